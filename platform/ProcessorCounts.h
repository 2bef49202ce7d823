#pragma once
// Processor counts that size the stages' band threads and the application's worker pool.
#include <cstdint>

struct ProcessorTopology;

// Process-wide flag: when set, stages use half the logical processors (at least 1).
void SetReduceProcessorUse(bool on);

// Threads a stage may use, at least 1. Read afresh by every stage at its start.
uint32_t GetWorkerThreadCount();

// Tests: while an instance lives, GetWorkerThreadCount on the thread that made it returns
// `count` (at least 1), so stages can be run with a chosen number of bands and stripes.
class ScopedWorkerThreadCount {
 public:
  explicit ScopedWorkerThreadCount(uint32_t count);
  ~ScopedWorkerThreadCount();
  ScopedWorkerThreadCount(const ScopedWorkerThreadCount&) = delete;
  ScopedWorkerThreadCount& operator=(const ScopedWorkerThreadCount&) = delete;

 private:
  uint32_t previous_;
};

// Tests: while an instance lives, GetWorkerThreadCount returns `count` (at least 1) on every
// thread without an override of its own, so a whole conversion on the application's workers runs
// with a chosen number of bands and stripes.
class ScopedProcessWorkerThreadCount {
 public:
  explicit ScopedProcessWorkerThreadCount(uint32_t count);
  ~ScopedProcessWorkerThreadCount();
  ScopedProcessWorkerThreadCount(const ScopedProcessWorkerThreadCount&) = delete;
  ScopedProcessWorkerThreadCount& operator=(const ScopedProcessWorkerThreadCount&) = delete;

 private:
  uint32_t previous_;
};

// Physical cores, at least 1: sizes the worker pool.
uint32_t GetPhysicalCoreCount();

// Smallest multiple of 16 that is >= n and not a power of two (0 counts as one).
uint64_t PaddedStride(uint64_t n);

// The counting rules on a given topology, for tests and for the functions above.
uint32_t WorkerThreadCountFor(const ProcessorTopology& topology, bool reduce, uint32_t systemCount);
uint32_t PhysicalCoreCountFor(const ProcessorTopology& topology, uint32_t systemCount);
