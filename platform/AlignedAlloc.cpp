#include "platform/AlignedAlloc.h"

#include <sys/mman.h>

#include <cstdlib>
#include <limits>

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// Large blocks are aligned to 2 MiB and offered transparent huge pages: first touching a fresh
// plane then costs a few faults per 2 MiB instead of one per 4 KiB, which dominates the time of
// a stage on some virtual machines. Small blocks come from the ordinary heap.
void* AllocateBlock(size_t bytes, size_t alignment) noexcept {
  if (bytes >= 4 * kHugePage) {
    const size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p) madvise(p, rounded, MADV_HUGEPAGE);
    return p;
  }
  return std::aligned_alloc(alignment, (bytes + alignment - 1) & ~(alignment - 1));
}

}  // namespace

void* AlignedAlloc(int64_t bytes) noexcept {
  if (bytes <= 0 || bytes >= kAlignedAllocLimit) return nullptr;
  return AllocateBlock(static_cast<size_t>(bytes), 64);
}

void AlignedFree(void* block) noexcept { std::free(block); }

int64_t FloatPlaneRowBytes(int64_t width) noexcept {
  if (width <= 0 || width > std::numeric_limits<int64_t>::max() / 8) return 0;
  return (width * 4 + 63) & ~int64_t{63};
}

float* AllocFloatPlane(int64_t width, int64_t height, int64_t* rowBytes) noexcept {
  const int64_t step = FloatPlaneRowBytes(width);
  if (step == 0 || height <= 0 || height > std::numeric_limits<int64_t>::max() / step) return nullptr;
  const int64_t bytes = step * height;
  if (bytes > (int64_t{1} << 40)) return nullptr;
  void* p = AllocateBlock(static_cast<size_t>(bytes), 64);
  if (p && rowBytes) *rowBytes = step;
  return static_cast<float*>(p);
}

void FreeFloatPlane(float* plane) noexcept { std::free(plane); }
