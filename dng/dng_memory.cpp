#include "dng/dng_memory.h"

#include <cstdlib>
#include <new>

#include "dng/dng_errors.h"
#include "platform/AlignedAlloc.h"

namespace {

class heap_memory_block : public dng_memory_block {
 public:
  explicit heap_memory_block(uint32_t size) : dng_memory_block(size) {
    // Round the allocation up to whole 64-byte lines (aligned_alloc requires it) and keep one
    // spare line so that readers with a little slack never leave the block. The aligned allocator
    // reuses the pages of freed image buffers.
    const size_t bytes = (static_cast<size_t>(size) + 127) / 64 * 64;
    fPlatform = bytes < static_cast<size_t>(kAlignedAllocLimit);
    void* p = fPlatform ? AlignedAlloc(static_cast<int64_t>(bytes)) : std::aligned_alloc(64, bytes);
    if (!p) ThrowMemoryFull();
    SetBuffer(p);
  }
  ~heap_memory_block() override {
    if (fPlatform)
      AlignedFree(Buffer());
    else
      std::free(Buffer());
  }

 private:
  bool fPlatform;
};

}  // namespace

dng_memory_allocator gDefaultDNGMemoryAllocator;

std::unique_ptr<dng_memory_block> dng_memory_allocator::Allocate(uint32_t size) {
  try {
    return std::make_unique<heap_memory_block>(size);
  } catch (const std::bad_alloc&) {
    ThrowMemoryFull();
  }
}

std::unique_ptr<dng_memory_block> dng_memory_block::Clone(dng_memory_allocator& allocator) const {
  auto copy = allocator.Allocate(fLogicalSize);
  if (fLogicalSize) std::memcpy(copy->Buffer(), fBuffer, fLogicalSize);
  return copy;
}
