#pragma once
// The file as LibRaw reads it: LibRaw's own file stream, with every read and seek counted while
// LibRaw opens and identifies the file, and bounds on them. LibRaw's parsers trust the sizes,
// offsets and counts a file gives them, and some damaged files keep them busy for hours: reading
// (at the end of the file, or at a position a failed seek left them at, a read costs as much as any
// other), or working on what few bytes they read (a block of text that LibRaw scans once for each
// of its lines, a buffer it searches byte by byte at each of a thousand entries). Three bounds
// stop them, each checked at every read and seek:
// - the reads and seeks;
// - the bytes the reads ask for, whether the file holds them or not: LibRaw allocates what a read
//   asks for, and its work on a block grows with the block's size, up to its square;
// - the processor time of the thread that opens the file, for work that the other two do not
//   bound. The thread's own clock: a busy machine does not take a file for damaged.
// Past a bound every read and seek throws LibRaw's own I/O error, which LibRaw's open catches (it
// then returns LIBRAW_IO_ERROR and frees what it allocated), so the file fails as damaged within
// about a second. A read past the byte bound throws before LibRaw gets its bytes. Work that LibRaw
// does between two calls is stopped at the next call only: the byte bound keeps the costliest such
// work known (below) to half a second.
//
// Measured with LibRaw 0.20.2: the sample CR3 files, complete and cut short, make 1,415 to 1,705
// reads and seeks, ask for 2.9 to 5.5 KB and take 0.3 to 1.4 ms of processor time while LibRaw
// opens them; copies grown as a camera's file could grow (a fifth track, an 8 MiB preview, 900
// more maker-note entries, 20,000 more timed-metadata records) up to 61,705 calls, 126 KB and
// 13 ms. LibRaw's costliest work on few bytes known is a block of "Neutral " lines (tag 0xC516 in
// any TIFF directory), which it scans once for each line: 1 MiB of them takes it 0.5 s, 2.56 MB
// (the most it reads) 5 s.
//
// LibRaw decodes CRX planes on its own worker threads, where nothing may be thrown: the bounds are
// lifted before the planes are unpacked (Disarm).
//
// While LibRaw decodes CRX sensor data, the stream can also serve that data in pieces and keep how
// far the decoder read into each part of it (ServeInPieces): LibRaw's CRX reader takes whatever a
// read returns and asks for more only once it has used all it got, so how far the reads reached is
// how far the decoder got.
//
// The stream can show LibRaw a view of the file (SetView): a shorter file, and bytes read as zeros.
// LibRaw refuses a CR3 file whose walk of its boxes ends on bytes that are no box it knows, and one
// whose walk of a timed-metadata sample runs past the end of the file; a view ends the file at its
// last box, or hides the chunk offset of a sample the file cuts (see rawinput/Cr3LibRawWalk.h).
//
// The stream takes no lock of its own: its calls must not overlap, and a seek and the read that
// reads from its position must follow each other with no call between them. LibRaw's CRX decoder
// reads from several threads and makes each seek and the read after it inside one critical section
// (one lock for all its threads, which also makes each thread's writes seen by the next), so that
// every read starts where its own seek put the file.
#include <libraw/libraw_datastream.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct LibRawReadBudget {
  uint64_t calls;      // reads (fread, fgetc, fgets, fscanf) and seeks
  uint64_t bytes;      // bytes the reads ask for
  uint64_t cpuMillis;  // processor time of the opening thread since LibRaw's first read or seek
};

// Calls 586 times and bytes 189 times the samples' largest count, 16 and 8 times the grown copies';
// processor time 700 times the samples' and 75 times the grown copies'. LibRaw never reads the
// sensor data while it opens a file.
inline constexpr LibRawReadBudget kLibRawOpenBudget{1000000, uint64_t{1} << 20, 1000};

// The budget LibRaw opens files with: kLibRawOpenBudget unless a test set another.
LibRawReadBudget LibRawOpenBudget();
void SetLibRawOpenBudget(LibRawReadBudget budget);

// Bytes [begin, end) of a file.
struct FileRange {
  int64_t begin = 0;
  int64_t end = 0;
};

// The file as LibRaw is to see it: it ends at `end` (the file's own end when that comes first), and
// the bytes of `zeroed` (in file order, none overlapping) read as zeros.
struct LibRawFileView {
  int64_t end = INT64_MAX;
  std::vector<FileRange> zeroed;
};

class BoundedLibRawStream final : public LibRaw_abstract_datastream {
 public:
  // Opens `path` as LibRaw's open_file would (its iostream-based stream up to 250 MB, its FILE-based
  // one past that).
  BoundedLibRawStream(const char* path, LibRawReadBudget budget);
  ~BoundedLibRawStream() override;

  // From now on the file is served as `view` shows it: its size is the view's end, no read goes past
  // that end, and the zeroed bytes read as zeros.
  void SetView(LibRawFileView view);

  // Lifts the bounds and stops counting: from now on every call is passed on as it is.
  void Disarm() { armed_ = false; }
  // True once a call went past a bound.
  bool Exceeded() const { return exceeded_ != Bound::kNone; }
  // Which bound the file went past, a part of a sentence: "LibRaw's reads asked for 5099999 bytes
  // while it opened the file, past its bound of 1048576 (in 1712 reads and seeks)".
  std::string Reason() const;

  // From now on a read that starts inside one of `ranges` (in file order, none overlapping) returns
  // at most `piece` bytes (at least one item), and where the furthest such read in each range ended
  // is kept. With a `tail`, the last `tail` bytes of each range are served apart from the bytes
  // before them: a read that starts before them ends before them. Any thread may read, one call at
  // a time (see above); reads elsewhere are passed on as they are.
  void ServeInPieces(std::vector<FileRange> ranges, size_t piece, size_t tail = 0);
  // Ends ServeInPieces. For each of its ranges, in order: where the furthest read that started in
  // it ended, its begin when none did. Call once no other thread reads.
  std::vector<int64_t> StopPieces();

  int valid() override;
  int read(void* ptr, size_t size, size_t nmemb) override;
  int seek(INT64 offset, int whence) override;
  INT64 tell() override;
  INT64 size() override;
  int get_char() override;
  char* gets(char* str, int size) override;
  int scanf_one(const char* fmt, void* value) override;
  int eof() override;
  void* make_jas_stream() override;
  void buffering_off() override;
  int lock() override;
  void unlock() override;
  const char* fname() override;

 private:
  enum class Bound { kNone, kCalls, kBytes, kCpu };

  // Counts a call and the bytes it asks for while armed, before it is passed on; past a bound (and
  // at every call once past one) it throws LibRaw's I/O error.
  void Call(uint64_t bytes);
  // Counts bytes asked for, or read beyond what a call asked for (fscanf asks for none).
  void CountBytes(uint64_t bytes);
  [[noreturn]] void Exceed(Bound bound);
  int ReadInPieces(void* ptr, size_t size, size_t nmemb);
  // The items of `size` bytes of a read of `nmemb` at file position `at` that lie before the view's end.
  size_t ItemsInView(INT64 at, size_t size, size_t nmemb) const;
  // Zeroes what the view zeroes of the `bytes` bytes read into `ptr` from `at`.
  void ApplyZeroed(INT64 at, void* ptr, size_t bytes) const;

  std::unique_ptr<LibRaw_abstract_datastream> file_;
  LibRawReadBudget budget_;
  bool viewed_ = false;  // SetView gave a view
  LibRawFileView view_;
  bool armed_ = true;
  Bound exceeded_ = Bound::kNone;
  uint64_t calls_ = 0;
  uint64_t bytes_ = 0;
  int64_t cpuStart_ = -1;    // the thread's processor time at the first call, in nanoseconds
  int64_t cpuUsed_ = 0;      // since then, at its last reading
  int64_t lastReading_ = 0;  // the monotonic clock at that reading, in nanoseconds

  // ServeInPieces: set and taken on the thread that unpacks, before and after LibRaw's threads run.
  bool pieces_ = false;
  size_t piece_ = 0;
  size_t tail_ = 0;
  std::vector<FileRange> ranges_;
  std::vector<int64_t> reached_;  // per range
};
