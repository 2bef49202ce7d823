/*
 * Runs a per-index body across threads in two ways: fixed bands, each given its own thread or the
 * calling thread, and a shared work queue that a pool of workers pulls item indices from. Both
 * paths start threads through StartThread, which first asks the thread-local test hook, and both
 * catch every exception into one FirstError shared by all workers. Once that holds an exception,
 * no new thread starts and the queue hands out no more items. Every started thread is joined
 * before the saved exception is rethrown, so bodies may capture the caller's locals by reference.
 */
#include "platform/BandThreads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// Keeps the first exception thrown by any band.
class FirstError {
 public:
  template <typename F>
  void Run(F&& f) noexcept {
    try {
      f();
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Only the first exception is kept; later ones from other bands are dropped.
      if (!error_) error_ = std::current_exception();
    }
  }
  bool Failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(error_);
  }
  // Reads error_ without the lock; both callers call it only after joining every thread.
  void Rethrow() {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::mutex mutex_;
  std::exception_ptr error_;
};

// The innermost ScopedThreadStartHook of this thread.
thread_local const std::function<bool()>* tStartHook = nullptr;

// Appends a thread running `entry`; false when the thread cannot be started.
template <typename F>
bool StartThread(std::vector<std::thread>& threads, F&& entry) {
  // A hook that returns false is treated exactly like a std::system_error from the thread
  // constructor.
  if (tStartHook && !(*tStartHook)()) return false;
  try {
    threads.emplace_back(std::forward<F>(entry));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

std::vector<RowBand> SplitRows(int64_t rows, int64_t bands) {
  rows = std::max<int64_t>(rows, 0);
  // With rows = 10 and bands = 3, each is 3 and the bands are 0+3, 3+3 and 6+4; bands = 20 becomes
  // 10 bands of one row, and rows = 0 gives one band of count 0.
  bands = std::clamp<int64_t>(bands, 1, std::max<int64_t>(rows, 1));
  std::vector<RowBand> out(static_cast<size_t>(bands));
  const int64_t each = rows / bands;
  for (int64_t b = 0; b < bands; ++b) {
    out[b].first = b * each;
    out[b].count = (b == bands - 1) ? rows - b * each : each;
  }
  return out;
}

bool RunBandThreads(size_t bandCount, const std::function<void(size_t)>& body, BandStartFailure onFailure,
                    CallerBand caller) {
  if (bandCount == 0) return true;
  FirstError error;
  const size_t onThreads = caller == CallerBand::Last ? bandCount - 1 : bandCount;
  std::vector<std::thread> threads;
  std::vector<size_t> notStarted;
  threads.reserve(onThreads);
  // Once Failed() is true the loop stops without recording the remaining bands in notStarted, so
  // those bands are never run, even with RunOnCaller.
  for (size_t b = 0; b < onThreads && !error.Failed(); ++b) {
    if (!StartThread(threads, [&error, &body, b] { error.Run([&] { body(b); }); })) notStarted.push_back(b);
  }
  if (caller == CallerBand::Last) error.Run([&] { body(bandCount - 1); });
  if (onFailure == BandStartFailure::RunOnCaller) {
    for (size_t b : notStarted) error.Run([&] { body(b); });
  }
  for (auto& t : threads) t.join();
  error.Rethrow();
  return notStarted.empty();
}

bool RunWorkQueueOnWorkers(size_t items, uint32_t threads, const std::function<void(size_t, uint32_t)>& body) {
  if (items == 0) return true;
  // With items = 3 and threads = 8 there are 3 workers; threads = 0 still gives one, the caller.
  threads = std::max<uint32_t>(1, std::min<uint64_t>(threads, items));
  std::atomic<size_t> next{0};
  FirstError error;
  auto worker = [&](uint32_t index) {
    for (;;) {
      if (error.Failed()) return;
      const size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= items) return;
      error.Run([&] { body(i, index); });
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  bool allStarted = true;
  for (uint32_t t = 1; t < threads && !error.Failed(); ++t) {
    // After the first refused start no further start is tried; the workers already running, with
    // the caller as worker 0, drain the remaining items.
    if (!StartThread(pool, [&worker, t] { worker(t); })) {
      allStarted = false;
      break;
    }
  }
  worker(0);
  for (auto& t : pool) t.join();
  error.Rethrow();
  return allStarted;
}

bool RunWorkQueue(size_t items, uint32_t threads, const std::function<void(size_t)>& body) {
  return RunWorkQueueOnWorkers(items, threads, [&body](size_t i, uint32_t) { body(i); });
}

ScopedThreadStartHook::ScopedThreadStartHook(std::function<bool()> allow)
    : allow_(std::move(allow)), previous_(tStartHook) {
  // The destructor restores previous_, so nested instances must end in reverse order of creation.
  tStartHook = &allow_;
}

ScopedThreadStartHook::~ScopedThreadStartHook() { tStartHook = previous_; }
