#pragma once
// The file as LibRaw reads it: LibRaw's own file stream, with every read and seek counted while
// LibRaw opens and identifies the file, and a budget on them. LibRaw's parsers trust the sizes,
// offsets and counts a file gives them, and some damaged files keep them reading for hours: at the
// end of the file, or at a position a failed seek left them at, a read costs as much as any other.
// Past the budget every read and seek throws LibRaw's own I/O error, which LibRaw's open catches
// (it then returns LIBRAW_IO_ERROR), so the file fails as damaged within a fraction of a second.
//
// Measured with LibRaw 0.20.2: the sample CR3 files, complete and cut short, make 1,415 to 1,705
// reads and seeks and read 2.3 to 4.9 KB while LibRaw opens them (the CR2 samples, which LibRaw
// never opens here, 731 to 1,020 calls and up to 12.6 KB). At 1,000,000 calls LibRaw has worked
// 0.1 to 0.15 s on the damaged copies tried, which without the budget kept it busy for 1.5 s (100
// maker notes of 1,000 colour-data entries), 4.4 s (8 million empty boxes), 17 s (1,000 such maker
// notes) and more than ten minutes (failed seeks to a negative chunk offset).
//
// LibRaw decodes CRX planes on its own worker threads, where nothing may be thrown: the budget is
// lifted before the planes are unpacked (Disarm).
#include <libraw/libraw_datastream.h>

#include <cstdint>
#include <memory>
#include <string>

struct LibRawReadBudget {
  uint64_t calls;  // reads (fread, fgetc, fgets, fscanf) and seeks
  uint64_t bytes;  // bytes read
};

// 586 times the calls and 13,000 times the bytes of the samples' largest count. A read of 64 MiB
// takes LibRaw a few tens of milliseconds; LibRaw never reads the sensor data while it opens a file.
inline constexpr LibRawReadBudget kLibRawOpenBudget{1000000, uint64_t{64} << 20};

// The budget LibRaw opens files with: kLibRawOpenBudget unless a test set another.
LibRawReadBudget LibRawOpenBudget();
void SetLibRawOpenBudget(LibRawReadBudget budget);

class BoundedLibRawStream final : public LibRaw_abstract_datastream {
 public:
  // Opens `path` as LibRaw's open_file would (its iostream-based stream up to 250 MB, its FILE-based
  // one past that).
  BoundedLibRawStream(const char* path, LibRawReadBudget budget);
  ~BoundedLibRawStream() override;

  // Lifts the budget and stops counting: from now on every call is passed on as it is.
  void Disarm() { armed_ = false; }
  // True once a call went past the budget.
  bool Exceeded() const { return exceeded_; }
  // Why the file failed, a part of a sentence: "LibRaw made 1000001 reads and seeks of 1520439
  // bytes in all while it opened the file, past its bound of 1000000 reads and seeks or 67108864
  // bytes".
  std::string Reason() const;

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
  // Count a call, and the bytes a call read, while armed; past the budget (and at every call once
  // past it) they throw LibRaw's I/O error.
  void Call();
  void CountBytes(uint64_t n);
  [[noreturn]] void Exceed();

  std::unique_ptr<LibRaw_abstract_datastream> file_;
  LibRawReadBudget budget_;
  bool armed_ = true;
  bool exceeded_ = false;
  uint64_t calls_ = 0;
  uint64_t bytes_ = 0;
};
