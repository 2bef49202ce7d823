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

// Runs body(b) for every band b in [0, bandCount). Returns true when every thread started.
bool RunBandThreads(size_t bandCount, const std::function<void(size_t)>& body,
                    BandStartFailure onFailure = BandStartFailure::RunOnCaller);

// Work-queue variant: `threads` workers (the caller counts as one) take item indices from a
// shared counter until all `items` are done. If a thread cannot be started the others (and the
// caller) take its share. After an exception no further items are handed out; it is rethrown
// once all workers have ended. Returns true when every thread started.
bool RunWorkQueue(size_t items, uint32_t threads, const std::function<void(size_t)>& body);
