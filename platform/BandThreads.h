#pragma once
// The one threading scheme of the stages: rows cut into bands, one thread per band but the
// last, which runs on the calling thread; every band joined before the call returns. An
// exception thrown in any band is rethrown to the caller after all bands have been joined.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct RowBand {
  int64_t first = 0;  // first row
  int64_t count = 0;  // rows in the band
};

// Cuts `rows` into `bands` runs of rows/bands rows each; the last band takes what is left.
// bands is limited to [1, rows] (an empty image gives one empty band).
std::vector<RowBand> SplitRows(int64_t rows, int64_t bands);

enum class BandStartFailure {
  RunOnCaller,  // a band whose thread cannot start runs on the calling thread
  Skip,         // it is not run at all (the caller reports the failure)
};

enum class CallerBand {
  Last,  // the last band runs on the calling thread
  None,  // every band has a thread of its own; the caller only waits (and runs failed starts)
};

// Runs body(b) for every band b in [0, bandCount). Returns true when every thread started.
// Once a band has thrown, no further thread is started: the bands still without one are not run.
bool RunBandThreads(size_t bandCount, const std::function<void(size_t)>& body,
                    BandStartFailure onFailure = BandStartFailure::RunOnCaller, CallerBand caller = CallerBand::Last);

// Work-queue variant: `threads` workers (the caller counts as one) take item indices from a
// shared counter until all `items` are done. If a thread cannot be started the others (and the
// caller) take its share. After an exception no further items are handed out; it is rethrown
// once all workers have ended. Returns true when every thread started.
bool RunWorkQueue(size_t items, uint32_t threads, const std::function<void(size_t)>& body);

// The same, with the index of the worker that runs the item: 0 for the caller, 1 ... n - 1 for
// the started threads, where n = min(threads, items) at least 1; a worker keeps its index for
// all its items.
bool RunWorkQueueOnWorkers(size_t items, uint32_t threads, const std::function<void(size_t, uint32_t)>& body);

// Tests: while an instance lives, every thread start of RunBandThreads and RunWorkQueue on the
// thread that made it first calls `allow`; when that returns false, the start fails as when the
// system refuses a thread. Instances nest; the innermost decides.
class ScopedThreadStartHook {
 public:
  explicit ScopedThreadStartHook(std::function<bool()> allow);
  ~ScopedThreadStartHook();
  ScopedThreadStartHook(const ScopedThreadStartHook&) = delete;
  ScopedThreadStartHook& operator=(const ScopedThreadStartHook&) = delete;

 private:
  std::function<bool()> allow_;
  const std::function<bool()>* previous_;
};
