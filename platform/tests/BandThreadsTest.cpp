#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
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
  // Band 1 throws once the last thread has begun (no thread starts after a throw).
  std::atomic<int> finished{0};
  std::atomic<bool> lastThreadBegun{false};
  EXPECT_THROW(RunBandThreads(4,
                              [&](size_t b) {
                                if (b == 2) lastThreadBegun = true;
                                if (b == 1) {
                                  while (!lastThreadBegun) std::this_thread::yield();
                                  throw std::runtime_error("band failed");
                                }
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

TEST(BandThreads, RefusedThreadStartFollowsThePolicy) {
  // Start 1 of 3 (band 1) is refused: it runs on the caller or not at all.
  struct Case {
    BandStartFailure onFailure;
    CallerBand caller;
    std::vector<int> runs;       // times each band ran
    std::vector<bool> onCaller;  // bands that ran on the calling thread
  } cases[] = {
      {BandStartFailure::RunOnCaller, CallerBand::Last, {1, 1, 1, 1}, {false, true, false, true}},
      {BandStartFailure::Skip, CallerBand::Last, {1, 0, 1, 1}, {false, false, false, true}},
      {BandStartFailure::RunOnCaller, CallerBand::None, {1, 1, 1, 1}, {false, true, false, false}},
      {BandStartFailure::Skip, CallerBand::None, {1, 0, 1, 1}, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    int starts = 0;
    ScopedThreadStartHook hook([&] { return starts++ != 1; });
    std::vector<std::atomic<int>> runs(4);
    std::vector<std::atomic<bool>> onCaller(4);
    const std::thread::id caller = std::this_thread::get_id();
    EXPECT_FALSE(RunBandThreads(
        4,
        [&](size_t b) {
          ++runs[b];
          onCaller[b] = std::this_thread::get_id() == caller;
        },
        c.onFailure, c.caller));
    EXPECT_EQ(starts, c.caller == CallerBand::Last ? 3 : 4);
    for (size_t b = 0; b < 4; ++b) {
      EXPECT_EQ(runs[b].load(), c.runs[b]) << b;
      EXPECT_EQ(onCaller[b].load(), c.onCaller[b]) << b;
    }
  }
}

TEST(BandThreads, WorkQueueWorkersKeepTheirIndex) {
  // (threads asked for, items, refused start or -1): the indices stay below the worker count and
  // each belongs to one thread, the caller's being 0.
  struct Case {
    uint32_t threads;
    size_t items;
    int refuse;
    uint32_t workers;  // the worker count the indices must stay below
  } cases[] = {{1, 50, -1, 1}, {4, 500, -1, 4}, {16, 3, -1, 3}, {4, 500, 1, 4}};
  for (const Case& c : cases) {
    int starts = 0;
    ScopedThreadStartHook hook([&] { return starts++ != c.refuse; });
    std::mutex mutex;
    std::map<uint32_t, std::set<std::thread::id>> threadsOf;
    std::vector<std::atomic<int>> hits(c.items);
    const bool allStarted = RunWorkQueueOnWorkers(c.items, c.threads, [&](size_t i, uint32_t worker) {
      ++hits[i];
      std::lock_guard<std::mutex> lock(mutex);
      threadsOf[worker].insert(std::this_thread::get_id());
    });
    EXPECT_EQ(allStarted, c.refuse < 0) << c.threads;
    for (auto& h : hits) ASSERT_EQ(h.load(), 1) << c.threads;
    for (const auto& [worker, ids] : threadsOf) {
      EXPECT_LT(worker, c.workers);
      EXPECT_EQ(ids.size(), 1u) << worker;
      EXPECT_EQ(ids.count(std::this_thread::get_id()), worker == 0 ? 1u : 0u) << worker;
    }
  }
}
