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
      if (!error_) error_ = std::current_exception();
    }
  }
  bool Failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(error_);
  }
  void Rethrow() {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::mutex mutex_;
  std::exception_ptr error_;
};

}  // namespace

std::vector<RowBand> SplitRows(int64_t rows, int64_t bands) {
  rows = std::max<int64_t>(rows, 0);
  bands = std::clamp<int64_t>(bands, 1, std::max<int64_t>(rows, 1));
  std::vector<RowBand> out(static_cast<size_t>(bands));
  const int64_t each = rows / bands;
  for (int64_t b = 0; b < bands; ++b) {
    out[b].first = b * each;
    out[b].count = (b == bands - 1) ? rows - b * each : each;
  }
  return out;
}

bool RunBandThreads(size_t bandCount, const std::function<void(size_t)>& body, BandStartFailure onFailure) {
  if (bandCount == 0) return true;
  FirstError error;
  std::vector<std::thread> threads;
  std::vector<size_t> notStarted;
  threads.reserve(bandCount - 1);
  for (size_t b = 0; b + 1 < bandCount; ++b) {
    try {
      threads.emplace_back([&error, &body, b] { error.Run([&] { body(b); }); });
    } catch (const std::system_error&) {
      notStarted.push_back(b);
    }
  }
  error.Run([&] { body(bandCount - 1); });
  if (onFailure == BandStartFailure::RunOnCaller) {
    for (size_t b : notStarted) error.Run([&] { body(b); });
  }
  for (auto& t : threads) t.join();
  error.Rethrow();
  return notStarted.empty();
}

bool RunWorkQueue(size_t items, uint32_t threads, const std::function<void(size_t)>& body) {
  if (items == 0) return true;
  threads = std::max<uint32_t>(1, std::min<uint64_t>(threads, items));
  std::atomic<size_t> next{0};
  FirstError error;
  auto worker = [&] {
    for (;;) {
      if (error.Failed()) return;
      const size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= items) return;
      error.Run([&] { body(i); });
    }
  };
  std::vector<std::thread> pool;
  bool allStarted = true;
  for (uint32_t t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(worker);
    } catch (const std::system_error&) {
      allStarted = false;
      break;
    }
  }
  worker();
  for (auto& t : pool) t.join();
  error.Rethrow();
  return allStarted;
}
