#include "platform/AlignedAlloc.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <vector>

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kLargeBlock = 4 * kHugePage;
// Freed large blocks kept for the next request, in bytes: about two planes of a large sensor.
constexpr size_t kKeptLimit = size_t{256} << 20;

// Large blocks are mapped directly, aligned to 2 MiB and offered transparent huge pages: first
// touching a fresh plane then costs a few faults per 2 MiB instead of one per 4 KiB. A freed large
// block is kept and handed to the next large request, whose pages are then already there: the
// stages of a conversion free and allocate planes of the same few sizes one after the other, and
// the kernel would otherwise zero every fresh plane again. A kept block that is too long loses its
// tail; one that is too short has its pages moved to the front of a fresh mapping of the size asked.
class LargeBlocks {
 public:
  void* Allocate(size_t bytes) noexcept {
    const size_t size = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    Block kept{nullptr, 0};
    {
      std::lock_guard<std::mutex> lock(lock_);
      // The shortest kept block that is long enough, else the longest one.
      auto best = kept_.end();
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (best == kept_.end()) {
          best = it;
          continue;
        }
        const bool fits = it->size >= size, bestFits = best->size >= size;
        if (fits != bestFits ? fits : fits ? it->size < best->size : it->size > best->size) best = it;
      }
      if (best != kept_.end()) {
        kept = *best;
        keptBytes_ -= kept.size;
        kept_.erase(best);
      }
    }
    char* p = nullptr;
    if (kept.start && kept.size >= size) {
      if (kept.size > size) munmap(kept.start + size, kept.size - size);
      p = kept.start;
    } else {
      p = MapFresh(size);
      if (p && kept.start && mremap(kept.start, kept.size, kept.size, MREMAP_MAYMOVE | MREMAP_FIXED, p) == MAP_FAILED)
        munmap(kept.start, kept.size);
      if (!p && kept.start) munmap(kept.start, kept.size);
    }
    if (!p) return nullptr;
    std::lock_guard<std::mutex> lock(lock_);
    try {
      live_.push_back({p, size});
    } catch (...) {
      munmap(p, size);
      return nullptr;
    }
    return p;
  }

  // False when `p` is not a large block.
  bool Free(void* p) noexcept {
    std::vector<Block> unmap;
    {
      std::lock_guard<std::mutex> lock(lock_);
      auto it = std::find_if(live_.begin(), live_.end(), [p](const Block& b) { return b.start == p; });
      if (it == live_.end()) return false;
      const Block block = *it;
      live_.erase(it);
      if (block.size > kKeptLimit) {
        munmap(block.start, block.size);
        return true;
      }
      // The oldest kept blocks make room.
      while (keptBytes_ + block.size > kKeptLimit) {
        unmap.push_back(kept_.front());
        keptBytes_ -= kept_.front().size;
        kept_.erase(kept_.begin());
      }
      try {
        kept_.push_back(block);
        keptBytes_ += block.size;
      } catch (...) {
        unmap.push_back(block);
      }
    }
    for (const Block& b : unmap) munmap(b.start, b.size);
    return true;
  }

  void Release() noexcept {
    std::vector<Block> unmap;
    {
      std::lock_guard<std::mutex> lock(lock_);
      unmap.swap(kept_);
      keptBytes_ = 0;
    }
    for (const Block& b : unmap) munmap(b.start, b.size);
  }

 private:
  struct Block {
    char* start;
    size_t size;
  };

  // `size` bytes (a multiple of 2 MiB) of fresh pages at a 2 MiB boundary.
  static char* MapFresh(size_t size) noexcept {
    void* m = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    char* base = static_cast<char*>(m);
    char* start = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(base) + kHugePage - 1) & ~(kHugePage - 1));
    if (start > base) munmap(base, static_cast<size_t>(start - base));
    const size_t tail = static_cast<size_t>(base + size + kHugePage - (start + size));
    if (tail) munmap(start + size, tail);
    madvise(start, size, MADV_HUGEPAGE);
    return start;
  }

  std::mutex lock_;
  std::vector<Block> live_, kept_;  // kept_: oldest first
  size_t keptBytes_ = 0;
};

LargeBlocks& Large() {
  static LargeBlocks* blocks = new LargeBlocks;  // never destroyed: blocks may be freed at exit
  return *blocks;
}

// Under AddressSanitizer every block comes from the heap, whose bounds it checks.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepLargeBlocks = false;
#else
constexpr bool kKeepLargeBlocks = true;
#endif

void* AllocateBlock(size_t bytes, size_t alignment) noexcept {
  if (kKeepLargeBlocks && bytes >= kLargeBlock) return Large().Allocate(bytes);
  return std::aligned_alloc(alignment, (bytes + alignment - 1) & ~(alignment - 1));
}

void FreeBlock(void* block) noexcept {
  if (block && (!kKeepLargeBlocks || !Large().Free(block))) std::free(block);
}

}  // namespace

void* AlignedAlloc(int64_t bytes) noexcept {
  if (bytes <= 0 || bytes >= kAlignedAllocLimit) return nullptr;
  return AllocateBlock(static_cast<size_t>(bytes), 64);
}

void AlignedFree(void* block) noexcept { FreeBlock(block); }

void ReleaseKeptBlocks() noexcept { Large().Release(); }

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

void FreeFloatPlane(float* plane) noexcept { FreeBlock(plane); }
