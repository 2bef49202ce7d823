#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/BandThreads.h"

TEST(BandThreads, SplitRowsLayout) {
  struct Case {
    int64_t rows, bands;
    std::vector<int64_t> counts;
  } cases[] = {
      {10, 3, {3, 3, 4}}, {8, 8, {1, 1, 1, 1, 1, 1, 1, 1}}, {5, 8, {1, 1, 1, 1, 1}}, {1000, 1, {1000}}, {0, 4, {0}},
      {7, 0, {7}},
  };
  for (const auto& c : cases) {
    auto bands = SplitRows(c.rows, c.bands);
    ASSERT_EQ(bands.size(), c.counts.size()) << c.rows << "/" << c.bands;
    int64_t next = 0;
    for (size_t i = 0; i < bands.size(); ++i) {
      EXPECT_EQ(bands[i].first, next);
      EXPECT_EQ(bands[i].count, c.counts[i]);
      next += bands[i].count;
    }
    EXPECT_EQ(next, std::max<int64_t>(c.rows, 0));
  }
}

TEST(BandThreads, LastBandRunsOnCallerAndAllAreJoined) {
  std::vector<std::thread::id> ids(5);
  std::atomic<int> done{0};
  EXPECT_TRUE(RunBandThreads(5, [&](size_t b) {
    ids[b] = std::this_thread::get_id();
    std::this_thread::sleep_for(std::chrono::milliseconds(b == 0 ? 30 : 1));
    ++done;
  }));
  EXPECT_EQ(done.load(), 5);  // every band ended before the call returned
  EXPECT_EQ(ids[4], std::this_thread::get_id());
  for (size_t b = 0; b < 4; ++b) EXPECT_NE(ids[b], std::this_thread::get_id());
}

TEST(BandThreads, ExceptionInABandReachesCallerAfterJoin) {
  std::atomic<int> finished{0};
  EXPECT_THROW(RunBandThreads(4,
                              [&](size_t b) {
                                if (b == 1) throw std::runtime_error("band failed");
                                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                ++finished;
                              }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 3);
}

TEST(BandThreads, WorkQueueProcessesEveryItemOnce) {
  for (uint32_t threads : {1u, 3u, 16u}) {
    std::vector<std::atomic<int>> hits(1000);
    EXPECT_TRUE(RunWorkQueue(hits.size(), threads, [&](size_t i) { ++hits[i]; }));
    for (auto& h : hits) ASSERT_EQ(h.load(), 1) << threads;
  }
}

TEST(BandThreads, WorkQueueRethrowsAfterAllWorkersEnd) {
  std::atomic<int> running{0}, maxRunningAtEnd{0};
  EXPECT_THROW(RunWorkQueue(200, 4,
                            [&](size_t i) {
                              ++running;
                              if (i == 10) {
                                --running;
                                throw std::logic_error("item failed");
                              }
                              std::this_thread::sleep_for(std::chrono::microseconds(200));
                              --running;
                            }),
               std::logic_error);
  EXPECT_EQ(running.load(), 0);
}
