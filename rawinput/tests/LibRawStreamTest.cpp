// The stream LibRaw reads a file through, while it serves parts of the file in pieces: reads that
// start inside one of the parts return at most a piece, with the file's own bytes, and how far the
// reads reached in each part is kept, whatever thread reads; reads elsewhere, and all reads once it
// stops, are served whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestFiles.h"
#include "rawinput/LibRawStream.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Numbered(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}

// A numbered file of `size` bytes in a temporary folder.
struct NumberedFile {
  explicit NumberedFile(size_t size) : bytes(Numbered(size)) { written = testsupport::WriteBytes(path, bytes); }
  const Bytes bytes;
  const testsupport::TempFolder dir{"brannock-stream"};
  const std::string path = dir / "file";
  bool written = false;
};

// A read of `count` items of `size` bytes at `at`, and the items it must get.
struct Read {
  int64_t at;
  size_t size, count;
  int got;
};

// Makes the reads in order; each gets its items of the file's own bytes and leaves the position after them.
void ExpectReads(BoundedLibRawStream& stream, const Bytes& file, const std::vector<Read>& reads) {
  for (const Read& r : reads) {
    SCOPED_TRACE(r.at);
    Bytes into(r.size * r.count);
    ASSERT_EQ(stream.seek(r.at, SEEK_SET), 0);
    ASSERT_EQ(stream.read(into.data(), r.size, r.count), r.got);
    const auto from = file.begin() + r.at;
    EXPECT_TRUE(std::equal(from, from + static_cast<long>(r.size) * r.got, into.begin()));
    EXPECT_EQ(stream.tell(), r.at + static_cast<int64_t>(r.size) * r.got);
  }
}

TEST(LibRawStream, ReadsStartingInsideTheRangesGetAPieceAndTheFurthestIsKept) {
  const NumberedFile file(100000);
  ASSERT_TRUE(file.written);
  BoundedLibRawStream stream(file.path.c_str(), kLibRawOpenBudget);
  stream.Disarm();
  stream.ServeInPieces({{1000, 11000}, {20000, 20100}, {30000, 40000}}, 4096);
  ExpectReads(stream, file.bytes,
              {
                  {0, 1, 50000, 50000},     // starts before the ranges: whole
                  {999, 1, 65536, 65536},   // one byte before the first range: whole
                  {1000, 1, 65536, 4096},   // the first range from its start, as LibRaw's reader asks for it
                  {5096, 1, 65536, 4096},   // on from where that read ended
                  {10000, 1, 1000, 1000},   // its last 1000 bytes: less than a piece is asked for
                  {11000, 1, 9000, 9000},   // just past its end: whole
                  {20050, 1, 50, 50},       // the second range from its middle to its end
                  {39999, 2, 30000, 2048},  // two-byte items: a piece's worth
              });
  EXPECT_EQ(stream.StopPieces(), (std::vector<int64_t>{11000, 20100, 39999 + 2 * 2048}));
  // Once stopped, every read is whole.
  Bytes into(20000);
  ASSERT_EQ(stream.seek(1000, SEEK_SET), 0);
  EXPECT_EQ(stream.read(into.data(), 1, into.size()), 20000);
  // A range that no read started in ends where it began.
  stream.ServeInPieces({{50000, 60000}}, 4096);
  EXPECT_EQ(stream.StopPieces(), std::vector<int64_t>{50000});
}

// The last bytes of each range are a piece of their own: a read that starts before them ends before
// them, so that how far the reads reached tells whether a reader asked for any of them.
TEST(LibRawStream, TheTailOfARangeIsServedApart) {
  const NumberedFile file(30000);
  ASSERT_TRUE(file.written);
  BoundedLibRawStream stream(file.path.c_str(), kLibRawOpenBudget);
  stream.Disarm();
  // Tails from 10500 and from 19800; the second range is shorter than its tail.
  stream.ServeInPieces({{1000, 11000}, {19900, 20000}}, 4096, 500);
  ExpectReads(stream, file.bytes,
              {
                  {1000, 1, 65536, 4096},   // a whole piece
                  {9000, 1, 65536, 1500},   // up to the tail
                  {10499, 1, 65536, 1},     // the last byte before the tail
                  {10500, 1, 500, 500},     // the tail, asked for to the range's end
                  {10000, 2, 1000, 250},    // two-byte items up to the tail
                  {10499, 2, 1000, 1},      // an item that reaches into the tail: at least one item
                  {19900, 1, 65536, 4096},  // a range shorter than its tail: a piece from its start
              });
  EXPECT_EQ(stream.StopPieces(), (std::vector<int64_t>{11000, 19900 + 4096}));
  // A reader that stops before the tail leaves the range reached to where the tail starts.
  stream.ServeInPieces({{1000, 11000}}, 4096, 500);
  for (int64_t at = 1000; at < 10500;) {
    Bytes into(65536);
    ASSERT_EQ(stream.seek(at, SEEK_SET), 0);
    const int got = stream.read(into.data(), 1, into.size());
    ASSERT_GT(got, 0);
    at += got;
  }
  EXPECT_EQ(stream.StopPieces(), std::vector<int64_t>{10500});
}

// LibRaw's CRX decoder reads each plane on a thread of its own, a subband at a time from its start;
// how far each thread got is kept for each subband. The stream takes no lock: LibRaw makes each seek
// and the read after it inside one critical section of its threads, as the lock here does.
TEST(LibRawStream, EveryThreadsReadsAreKeptForItsRanges) {
  constexpr int kThreads = 4;
  constexpr int64_t kPart = 50000;
  const NumberedFile numbered(kThreads * 2 * kPart);
  ASSERT_TRUE(numbered.written);
  const Bytes& file = numbered.bytes;
  BoundedLibRawStream stream(numbered.path.c_str(), kLibRawOpenBudget);
  stream.Disarm();
  // Thread t reads ranges 2t and 2t + 1 (of kPart bytes each), the first to its end, the second
  // to t thousand bytes short of it.
  std::vector<FileRange> ranges;
  for (int64_t r = 0; r < 2 * kThreads; ++r) ranges.push_back({r * kPart, (r + 1) * kPart});
  stream.ServeInPieces(ranges, 1000);
  std::mutex libRawLock;  // LibRaw's critical section
  std::vector<int> misread(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int half = 0; half < 2; ++half) {
        const FileRange& range = ranges[size_t(2 * t + half)];
        const int64_t end = range.end - (half == 1 ? t * 1000 : 0);
        Bytes into(65536);
        for (int64_t at = range.begin; at < end;) {
          std::lock_guard<std::mutex> hold(libRawLock);
          stream.seek(at, SEEK_SET);
          const int got = stream.read(into.data(), 1, size_t(end - at));
          if (got <= 0 || !std::equal(into.begin(), into.begin() + got, file.begin() + at)) ++misread[size_t(t)];
          at += got > 0 ? got : end - at;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(misread, std::vector<int>(kThreads));
  std::vector<int64_t> expected;
  for (int t = 0; t < kThreads; ++t) {
    expected.push_back(ranges[size_t(2 * t)].end);
    expected.push_back(ranges[size_t(2 * t + 1)].end - t * 1000);
  }
  EXPECT_EQ(stream.StopPieces(), expected);
}

// A view of the file ends it at the view's end for every call LibRaw reads with, a seek from the end
// too, and its zeroed bytes read as zeros wherever a read covers them, in pieces too. The view of the
// whole file unchanged is no view.
TEST(LibRawStream, AViewEndsTheFileAndReadsItsZeroedBytesAsZeros) {
  const NumberedFile file(10000);
  ASSERT_TRUE(file.written);
  BoundedLibRawStream stream(file.path.c_str(), kLibRawOpenBudget);
  stream.Disarm();
  stream.SetView({});
  EXPECT_EQ(stream.size(), 10000);
  stream.SetView({6000, {{100, 108}, {5990, 6010}}});
  EXPECT_EQ(stream.size(), 6000);
  Bytes seen = file.bytes;
  std::fill(seen.begin() + 100, seen.begin() + 108, 0);
  std::fill(seen.begin() + 5990, seen.begin() + 6010, 0);
  ExpectReads(stream, seen,
              {
                  {0, 1, 10000, 6000},  // the whole view and no more
                  {96, 4, 4, 4},        // across the first zeroed range
                  {200, 1, 100, 100},   // nothing zeroed
                  {5998, 4, 1, 0},      // an item that would end past the view's end
                  {5998, 1, 4, 2},
                  {6000, 1, 1, 0},
                  {9000, 1, 100, 0},  // in the file, past the view
              });
  ASSERT_EQ(stream.seek(104, SEEK_SET), 0);
  EXPECT_EQ(stream.get_char(), 0);
  EXPECT_EQ(stream.get_char(), 0);
  EXPECT_EQ(stream.get_char(), 0);
  EXPECT_EQ(stream.get_char(), 0);
  EXPECT_EQ(stream.get_char(), file.bytes[108]);
  ASSERT_EQ(stream.seek(-1, SEEK_END), 0);
  EXPECT_EQ(stream.tell(), 5999);
  EXPECT_FALSE(stream.eof());
  EXPECT_EQ(stream.get_char(), 0);
  EXPECT_EQ(stream.get_char(), -1);
  EXPECT_TRUE(stream.eof());
  char line[100];
  EXPECT_EQ(stream.gets(line, sizeof line), nullptr);
  // A line (no newline among bytes 5980 to 5999) read on to the view's end, as to the end of a file.
  ASSERT_EQ(stream.seek(5980, SEEK_SET), 0);
  ASSERT_EQ(stream.gets(line, sizeof line), line);
  EXPECT_EQ(stream.tell(), 6000);
  const auto* bytes = reinterpret_cast<const uint8_t*>(line);
  EXPECT_TRUE(std::equal(bytes, bytes + 10, seen.begin() + 5980));
  EXPECT_EQ(line[10], 0);
  // In pieces: a piece ends at the view's end.
  stream.ServeInPieces({{5000, 7000}}, 16);
  ExpectReads(stream, seen, {{5985, 1, 100, 15}, {5900, 1, 100, 16}});
  EXPECT_EQ(stream.StopPieces(), std::vector<int64_t>{6000});
}

}  // namespace
