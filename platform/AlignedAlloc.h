#pragma once
// 64-byte-aligned heap blocks for 16-bit planes, tables and float planes.
#include <cstddef>
#include <cstdint>
#include <memory>

// Largest block the aligned allocator hands out; requests of this size or more fail.
inline constexpr int64_t kAlignedAllocLimit = (int64_t{1} << 31) - 72;

// Returns a 64-byte-aligned block of `bytes` bytes, or null when bytes <= 0,
// bytes >= kAlignedAllocLimit or memory is exhausted. Free with AlignedFree.
void* AlignedAlloc(int64_t bytes) noexcept;
void AlignedFree(void* block) noexcept;

// Unmaps the freed large blocks the allocator keeps for reuse (when the program goes idle).
void ReleaseKeptBlocks() noexcept;

struct AlignedDeleter {
  void operator()(void* p) const noexcept { AlignedFree(p); }
};
template <typename T>
using AlignedPtr = std::unique_ptr<T[], AlignedDeleter>;

template <typename T>
AlignedPtr<T> AlignedAllocArray(int64_t count) noexcept {
  if (count <= 0 || count > kAlignedAllocLimit / int64_t(sizeof(T))) return AlignedPtr<T>();
  return AlignedPtr<T>(static_cast<T*>(AlignedAlloc(count * int64_t(sizeof(T)))));
}

// Float planes: row step is 4 * width rounded up to a multiple of 64 bytes. Unlike the
// aligned allocator above, planes are not limited to 2 GiB (large sensors exceed it).
// Returns null when width or height is 0 or the size overflows.
float* AllocFloatPlane(int64_t width, int64_t height, int64_t* rowBytes) noexcept;
void FreeFloatPlane(float* plane) noexcept;
int64_t FloatPlaneRowBytes(int64_t width) noexcept;

struct FloatPlaneDeleter {
  void operator()(float* p) const noexcept { FreeFloatPlane(p); }
};
using FloatPlanePtr = std::unique_ptr<float, FloatPlaneDeleter>;
