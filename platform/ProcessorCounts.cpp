#include "platform/ProcessorCounts.h"

#include <atomic>

#include "platform/ProcessorTopology.h"

namespace {
std::atomic<bool> gReduceProcessorUse{false};
thread_local uint32_t tWorkerThreadCountOverride = 0;  // 0: none
std::atomic<uint32_t> gWorkerThreadCountOverride{0};   // 0: none
}  // namespace

ScopedWorkerThreadCount::ScopedWorkerThreadCount(uint32_t count) : previous_(tWorkerThreadCountOverride) {
  tWorkerThreadCountOverride = count ? count : 1u;
}

ScopedWorkerThreadCount::~ScopedWorkerThreadCount() { tWorkerThreadCountOverride = previous_; }

ScopedProcessWorkerThreadCount::ScopedProcessWorkerThreadCount(uint32_t count)
    : previous_(gWorkerThreadCountOverride.exchange(count ? count : 1u)) {}

ScopedProcessWorkerThreadCount::~ScopedProcessWorkerThreadCount() { gWorkerThreadCountOverride.store(previous_); }

void SetReduceProcessorUse(bool on) { gReduceProcessorUse.store(on, std::memory_order_relaxed); }

uint32_t WorkerThreadCountFor(const ProcessorTopology& topology, bool reduce, uint32_t systemCount) {
  uint32_t n = topology.logical;
  if (reduce) {
    // With the flag set an unknown topology gives 1, not the system count.
    return n <= 1 ? 1u : n / 2;
  }
  return n != 0 ? n : (systemCount ? systemCount : 1u);
}

uint32_t PhysicalCoreCountFor(const ProcessorTopology& topology, uint32_t systemCount) {
  if (topology.physical != 0) return topology.physical;
  if (topology.logical != 0) return topology.logical;
  return systemCount ? systemCount : 1u;
}

uint32_t GetWorkerThreadCount() {
  if (tWorkerThreadCountOverride) return tWorkerThreadCountOverride;
  if (const uint32_t n = gWorkerThreadCountOverride.load()) return n;
  return WorkerThreadCountFor(ReadProcessorTopology(), gReduceProcessorUse.load(std::memory_order_relaxed),
                              SystemProcessorCount());
}

uint32_t GetPhysicalCoreCount() { return PhysicalCoreCountFor(ReadProcessorTopology(), SystemProcessorCount()); }

uint64_t PaddedStride(uint64_t n) {
  uint64_t v = (n + 15) & ~uint64_t{15};
  while (v == 0 || (v & (v - 1)) == 0) v += 16;
  return v;
}
