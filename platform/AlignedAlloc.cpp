#include "platform/AlignedAlloc.h"

#include <cstdlib>
#include <limits>

void* AlignedAlloc(int64_t bytes) noexcept {
  if (bytes <= 0 || bytes >= kAlignedAllocLimit) return nullptr;
  const size_t rounded = (static_cast<size_t>(bytes) + 63) & ~size_t{63};
  return std::aligned_alloc(64, rounded);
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
  void* p = std::aligned_alloc(64, static_cast<size_t>(bytes));
  if (p && rowBytes) *rowBytes = step;
  return static_cast<float*>(p);
}

void FreeFloatPlane(float* plane) noexcept { std::free(plane); }
