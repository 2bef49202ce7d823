// The DNG glue classes: host band and shared-queue scheduling, buffer image, abort sniffer,
// file stream and the bit packer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "DngErrors.h"
#include "dng/dng_area_task.h"
#include "dng/dng_errors.h"
#include "dng/dng_orientation.h"
#include "dng/kq_dng_abort_sniffer.h"
#include "dng/kq_dng_buffer_image.h"
#include "dng/kq_dng_file_stream.h"
#include "dng/kq_dng_host.h"
#include "dngoutput/BitPacker.h"
#include "dngoutput/tests/DngTestImages.h"

namespace {

using testsupport::ErrorOf;
using testsupport::MessageOf;

using dngtest::TestHost;

// Records how the host drives an area task: the thread count given to Start and Finish, and the
// thread and index of each Process call. It also counts rows per band and can throw user-cancel on
// a chosen thread index.
class RecordingTask : public dng_area_task {
 public:
  explicit RecordingTask(const char* name = "recording") : dng_area_task(name) {
    fMinTaskArea = 1;
    // Tiles are at most 16 rows by 4096 columns.
    fMaxTileSize = dng_point(16, 4096);
  }
  void Start(uint32_t threadCount, const dng_rect&, const dng_point&, dng_memory_allocator*,
             dng_abort_sniffer*) override {
    startCount = threadCount;
    // One row counter per thread index, reset on every Start.
    rows.assign(threadCount, {});
  }
  void Process(uint32_t threadIndex, const dng_rect& tile, dng_abort_sniffer*) override {
    // Process runs on several threads at once, so all recording happens under the mutex.
    std::lock_guard<std::mutex> lock(mutex);
    ++processCalls;
    threads.insert(std::this_thread::get_id());
    indices.insert(threadIndex);
    // Only tiles starting at column 0 are counted, so each row counts once per band even when the
    // band is split across columns.
    if (threadIndex < rows.size()) rows[threadIndex] += tile.H() * (tile.l == 0 ? 1 : 0);
    if (threadIndex == throwOn) ThrowUserCanceled();
  }
  void Finish(uint32_t threadCount) override { finishCount = threadCount; }

  uint32_t startCount = 0, finishCount = 0;
  // The all-ones sentinel matches no thread index, so by default nothing throws.
  uint32_t throwOn = 0xFFFFFFFF;
  int processCalls = 0;
  std::vector<uint32_t> rows;  // rows processed per band (thread index)
  std::set<std::thread::id> threads;
  std::set<uint32_t> indices;
  std::mutex mutex;
};

// With 100 rows and 8 threads, each band would get 12.5 rows, below the 32-row minimum, so bands
// are 32 rows and 100 / 32 gives 3 bands. With 31 rows the image is smaller than the minimum and
// forms one band.
TEST(KqDngHost, BandHeightsTable) {
  // unit cell 1, minimum 32 rows (minimum area / width and tile height below 32)
  struct Row {
    uint32_t H, W, n, rows, bands;
  } table[] = {
      {100, 1000, 8, 32, 3},   {100, 1000, 1, 100, 1}, {4000, 1001, 16, 224, 17},
      {4000, 1001, 4, 992, 4}, {31, 64, 8, 31, 1},     {64, 33, 2, 32, 2},
  };
  for (const Row& r : table) {
    const uint32_t rows = kq_dng_host::BandRows(r.H, r.W, r.n, 1, 16, 1);
    EXPECT_EQ(rows, r.rows) << r.H << "x" << r.W << " n=" << r.n;
    // The band count is H / rows, so leftover rows join the last band instead of forming one of
    // their own.
    EXPECT_EQ(r.H / rows, r.bands) << r.H << "x" << r.W << " n=" << r.n;
  }
  // A unit cell of 4 rows and a minimum area of 100 rows' worth.
  EXPECT_EQ(kq_dng_host::BandRows(1000, 50, 4, 5000, 16, 4), 240u);   // 250 -> 248, lowered to 240
  EXPECT_EQ(kq_dng_host::BandRows(1000, 50, 40, 5000, 16, 4), 112u);  // raised to 100, then to 112
}

// One worker per 16 x 16 tile, capped at n: 64 wide gives 4 of 8, 24 wide rounds up to 2 tiles,
// and 640 wide gives 40 tiles capped at 8.
TEST(KqDngHost, SharedQueueThreadsTable) {
  struct Row {
    uint32_t H, W, n, m;
  } table[] = {{16, 64, 8, 4}, {16, 64, 2, 2}, {16, 16, 8, 1}, {16, 16 * 40, 8, 8}, {16, 24, 8, 2}};
  for (const Row& r : table) EXPECT_EQ(kq_dng_host::SharedQueueThreads(r.H, r.W, dng_point(16, 16), r.n), r.m);
}

// Bands of 32, 32 and 36 rows on 8 threads: Start and Finish see 3, and three distinct threads do
// the work.
TEST(KqDngHost, BandsRunOnThreadsAndTheCaller) {
  TestHost host(8);
  RecordingTask task;
  host.PerformAreaTask(task, dng_rect(0, 0, 100, 1000));
  EXPECT_EQ(host.PerformAreaTaskThreads(), 8u);
  EXPECT_EQ(task.startCount, 3u);
  EXPECT_EQ(task.finishCount, 3u);
  EXPECT_EQ(task.rows, (std::vector<uint32_t>{32, 32, 36}));
  EXPECT_EQ(host.startCalls, 2);  // the last band runs on the calling thread
  EXPECT_EQ(task.threads.size(), 3u);

  // With one thread, the whole 100 rows form a single band and no thread is started.
  TestHost single(1);
  RecordingTask one;
  single.PerformAreaTask(one, dng_rect(0, 0, 100, 1000));
  EXPECT_EQ(one.startCount, 1u);
  EXPECT_EQ(one.rows, (std::vector<uint32_t>{100}));
  EXPECT_EQ(single.startCalls, 0);
}

// A 16 x 64 area with 16 x 16 tiles gives four workers. The task's name is the only difference
// from RecordingTask besides the tile size.
TEST(KqDngHost, SharedQueueForTheTileWriter) {
  TestHost host(8);
  struct TileWriterTask : RecordingTask {
    TileWriterTask() : RecordingTask("dng_write_tiles_task") { fMaxTileSize = dng_point(16, 16); }
  } task;
  host.PerformAreaTask(task, dng_rect(0, 0, 16, 64));
  EXPECT_EQ(task.startCount, 4u);
  EXPECT_EQ(task.processCalls, 4);  // one tile-sized area per worker
  EXPECT_EQ(task.indices, (std::set<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(host.startCalls, 4);
  EXPECT_EQ(task.threads.count(std::this_thread::get_id()), 0u);  // the caller only waits
}

// The failed band runs on the caller instead, so the rows and the finish count equal those of the
// normal run.
TEST(KqDngHost, ThreadThatCannotStartRunsOnTheCaller) {
  TestHost host(8, 1);  // the second band's thread fails
  RecordingTask task;
  host.PerformAreaTask(task, dng_rect(0, 0, 100, 1000));
  EXPECT_EQ(task.rows, (std::vector<uint32_t>{32, 32, 36}));
  EXPECT_EQ(task.finishCount, 3u);
}

// A task that, like the tile writer, takes its items from a queue of its own on every thread.
class QueueTask : public dng_area_task {
 public:
  // Every Process call drains the same atomic counter of 40 items. Which thread takes which item
  // is free, but each item must be done exactly once.
  QueueTask() : dng_area_task("dng_write_tiles_queue") {
    fMinTaskArea = 16 * 16;
    fUnitCell = dng_point(16, 16);
    fMaxTileSize = dng_point(16, 16);
  }
  void Start(uint32_t threadCount, const dng_rect&, const dng_point&, dng_memory_allocator*,
             dng_abort_sniffer*) override {
    startCount = threadCount;
  }
  void Process(uint32_t threadIndex, const dng_rect&, dng_abort_sniffer*) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ranOn[threadIndex] = std::this_thread::get_id();
    }
    // next++ hands each index to one thread only; a thread stops when its index reaches kItems.
    for (int i = next++; i < kItems; i = next++) {
      std::lock_guard<std::mutex> lock(mutex);
      ++done[i];
    }
  }
  void Finish(uint32_t threadCount) override { finishCount = threadCount; }

  static constexpr int kItems = 40;
  std::atomic<int> next{0};
  std::vector<int> done = std::vector<int>(kItems, 0);
  uint32_t startCount = 0, finishCount = 0;
  std::map<uint32_t, std::thread::id> ranOn;  // thread index -> the thread that ran it
  std::mutex mutex;
};

// Whether the first or the last of four starts fails, every item is still done once. The caller
// runs the failed worker's Process and no other.
TEST(KqDngHost, SharedQueueWorkerThatCannotStartRunsOnTheCaller) {
  for (int failAt : {0, 3}) {  // the first and the last of the four starts
    TestHost host(8, failAt);
    QueueTask task;
    host.PerformAreaTask(task, dng_rect(0, 0, 16, 64));
    // All four starts are still attempted, even when one of them fails.
    EXPECT_EQ(host.startCalls, 4) << failAt;
    EXPECT_EQ(task.startCount, 4u);
    EXPECT_EQ(task.finishCount, 4u);
    EXPECT_EQ(task.done, std::vector<int>(QueueTask::kItems, 1)) << failAt;  // every item once
    ASSERT_EQ(task.ranOn.size(), 4u);
    for (const auto& [index, id] : task.ranOn) {  // the caller ran only the failed worker's part
      EXPECT_EQ(id == std::this_thread::get_id(), static_cast<int>(index) == failAt) << failAt << " " << index;
    }
  }
}

// A throw on index 0 (a started thread) or index 2 (the calling thread) must reach the caller as
// user-cancelled, and Finish is never called.
TEST(KqDngHost, ExceptionReachesTheCallerAfterTheJoins) {
  for (uint32_t throwOn : {0u, 2u}) {  // a started thread, the calling thread
    TestHost host(8);
    RecordingTask task;
    task.throwOn = throwOn;
    EXPECT_EQ(ErrorOf([&] { host.PerformAreaTask(task, dng_rect(0, 0, 100, 1000)); }), dng_error_user_canceled);
    EXPECT_EQ(task.finishCount, 0u);
  }
}

// A zero-height area still gets Start with one thread and Finish, but no Process call.
TEST(KqDngHost, EmptyAreaStartsAndFinishesOnly) {
  TestHost host(8);
  RecordingTask task;
  host.PerformAreaTask(task, dng_rect(0, 0, 0, 100));
  EXPECT_EQ(task.startCount, 1u);
  EXPECT_EQ(task.finishCount, 1u);
  EXPECT_EQ(task.processCalls, 0);
}

// Any nonzero flag, negative ones included, means cancel; zero means carry on, so ErrorOf gives 0.
TEST(KqDngAbortSniffer, CancelFlagGivesUserCancelled) {
  for (int32_t flag : {0, 1, -1, 7}) {
    std::atomic<int32_t> cancel{flag};
    kq_dng_abort_sniffer sniffer(&cancel);
    EXPECT_TRUE(sniffer.ThreadSafe());
    EXPECT_EQ(ErrorOf([&] { dng_abort_sniffer::SniffForAbort(&sniffer); }), flag ? dng_error_user_canceled : 0);
  }
}

// The first Process sets the shared flag, so the sniffer given to the host must stop the task well
// before all 25 tiles (400 rows / 16).
TEST(KqDngAbortSniffer, StopsARunningTask) {
  std::atomic<int32_t> cancel{0};
  kq_dng_abort_sniffer sniffer(&cancel);
  TestHost host(4);
  host.SetSniffer(&sniffer);
  struct CancellingTask : RecordingTask {
    std::atomic<int32_t>* flag;
    void Process(uint32_t i, const dng_rect& tile, dng_abort_sniffer* s) override {
      RecordingTask::Process(i, tile, s);
      flag->store(1);
    }
  } task;
  task.flag = &cancel;
  EXPECT_EQ(ErrorOf([&] { host.PerformAreaTask(task, dng_rect(0, 0, 400, 64)); }), dng_error_user_canceled);
  EXPECT_LT(task.processCalls, 25);  // stopped long before all 25 tiles of 16 rows
}

// Values go in high bit first. 0xABC then 0xDEF fill exactly three bytes, AB CD EF. Ten ones give
// FF then C0, with the low six bits cleared. A 0-bit put writes nothing.
TEST(BitPacker, PacksHighBitFirst) {
  uint8_t out[4] = {0x55, 0x55, 0x55, 0x55};
  BitPacker p;
  BitPackerReset(p, out);
  BitPackerPut(p, 12, 0xABC);
  BitPackerPut(p, 12, 0xDEF);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1], 0xCD);
  EXPECT_EQ(out[2], 0xEF);
  EXPECT_EQ(out[3], 0x55);  // never reached

  uint8_t two[3] = {0x55, 0x55, 0x55};
  BitPackerReset(p, two);
  BitPackerPut(p, 10, 0x3FF);
  EXPECT_EQ(two[0], 0xFF);
  EXPECT_EQ(two[1], 0xC0);
  EXPECT_EQ(two[2], 0x55);
  BitPackerPut(p, 0, 0xFFFF);  // nothing
  EXPECT_EQ(two[1], 0xC0);

  uint8_t bytes[3];
  BitPackerReset(p, bytes);
  for (uint32_t v : {0x12u, 0x34u, 0x56u}) BitPackerPut(p, 8, v);
  EXPECT_EQ(bytes[0], 0x12);
  EXPECT_EQ(bytes[2], 0x56);
  // wide starts zeroed. 4 bits of F then 32 bits of 0x12345678 give F1 23 45 67 80, the final 8
  // landing in the high nibble of byte 4.
  uint8_t wide[5] = {};
  BitPackerReset(p, wide);
  BitPackerPut(p, 4, 0xF);
  BitPackerPut(p, 32, 0x12345678);
  EXPECT_EQ(wide[0], 0xF1);
  EXPECT_EQ(wide[4], 0x80);
}

TEST(KqDngBufferImage, WrapsCallerMemory) {
  std::vector<uint16_t> rgb(4 * 3 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint16_t>(i);
  kq_dng_buffer_image image(dng_rect(3u, 4u), 3, ttShort, rgb.data());
  // An area reaching beyond the bounds is clipped; its data addresses the clipped top-left.
  uint16_t got[2 * 3];
  // dng_rect(1, 2, 2, 4) is one row and two pixels. Pixel (1, 2) starts at sample (1 * 4 + 2) * 3
  // = 18, and got[5] is the last plane of pixel (1, 3).
  dng_pixel_buffer b(dng_rect(1, 2, 2, 4), 0, 3, ttShort, pcInterleaved, got);
  image.Get(b);
  EXPECT_EQ(got[0], (1 * 4 + 2) * 3);
  EXPECT_EQ(got[5], (1 * 4 + 3) * 3 + 2);
  uint16_t seven[3] = {7, 7, 7};
  dng_pixel_buffer put(dng_rect(2, 3, 3, 4), 0, 3, ttShort, pcInterleaved, seven);
  image.Put(put);
  EXPECT_EQ(rgb[(2 * 4 + 3) * 3 + 1], 7);  // written straight into the caller's buffer

  // Only a pixel type of the same size is accepted: ttSShort is fine, while ttByte and ttFloat
  // fail, and so do Trim and Rotate.
  image.SetPixelType(ttSShort);
  EXPECT_EQ(image.PixelType(), static_cast<uint32_t>(ttSShort));
  EXPECT_EQ(ErrorOf([&] { image.SetPixelType(ttByte); }), dng_error_unknown);
  EXPECT_EQ(ErrorOf([&] { image.SetPixelType(ttFloat); }), dng_error_unknown);
  EXPECT_EQ(ErrorOf([&] { image.Trim(dng_rect(1u, 1u)); }), dng_error_unknown);
  EXPECT_EQ(ErrorOf([&] { image.Rotate(dng_orientation::Normal()); }), dng_error_unknown);

  image.SetPixelType(ttShort);
  // Clone copies the pixels, so changing rgb[0] afterwards leaves the clone's first sample at 0.
  auto clone = image.Clone();
  rgb[0] = 999;
  uint16_t first[3];
  dng_pixel_buffer c(dng_rect(1u, 1u), 0, 3, ttShort, pcInterleaved, first);
  clone->Get(c);
  EXPECT_EQ(first[0], 0);  // the clone owns its pixels
}

TEST(KqDngBufferImage, PlanarWithRowStep) {
  // Two planes of 2 x 3 samples in rows of 4 samples.
  std::vector<uint8_t> data(2 * 2 * 4);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  // Planar with a row step of 4: plane p, row r and column c sit at p * 8 + r * 4 + c, so pixel
  // (1, 2) reads 6 and 14.
  kq_dng_buffer_image image(dng_rect(2u, 3u), 2, ttByte, data.data(), 4, true);
  uint8_t got[2];
  dng_pixel_buffer b(dng_rect(1, 2, 2, 3), 0, 2, ttByte, pcInterleaved, got);
  image.Get(b);
  EXPECT_EQ(got[0], 4 + 2);
  EXPECT_EQ(got[1], 8 + 4 + 2);
}

// Without ownership the FILE stays open after the stream is destroyed; with ownership the stream's
// destructor closes it.
TEST(KqDngFileStream, WritesReadsAndClosesOnlyWhenOwned) {
  FILE* f = std::tmpfile();
  {
    kq_dng_file_stream stream(f, false);
    stream.Put_uint32(0x01020304);
    // Flush pushes the buffered bytes to the FILE before its size is checked.
    stream.Flush();
  }
  EXPECT_EQ(std::fseek(f, 0, SEEK_END), 0);  // still open
  EXPECT_EQ(std::ftell(f), 4);
  {
    kq_dng_file_stream stream(f, true);
    stream.SetReadPosition(0);
    EXPECT_EQ(stream.Get_uint32(), 0x01020304u);
    // Only 4 bytes exist, so a second read hits end of file.
    EXPECT_EQ(ErrorOf([&] { stream.Get_uint32(); }), dng_error_end_of_file);
    EXPECT_EQ(ErrorOf([&] { stream.SetLength(100); }), dng_error_unknown);  // the length only grows by writing
  }
  EXPECT_EQ(ErrorOf([] { kq_dng_file_stream s(nullptr, true); }), dng_error_open_file);
  // Every write to /dev/null opened for reading fails. Put_uint32 does not throw here; the failure
  // surfaces at Flush.
  FILE* readOnly = std::fopen("/dev/null", "rb");
  {
    kq_dng_file_stream stream(readOnly, true);
    stream.Put_uint32(1);
    EXPECT_EQ(ErrorOf([&] { stream.Flush(); }), dng_error_write_file);
  }
}

}  // namespace
