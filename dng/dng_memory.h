#pragma once
// Memory blocks and the allocator that hands them out. Blocks are 64-byte aligned; a failed
// allocation throws 100005.
#include <cstdint>
#include <cstring>
#include <memory>

class dng_memory_block {
 public:
  virtual ~dng_memory_block() = default;
  dng_memory_block(const dng_memory_block&) = delete;
  dng_memory_block& operator=(const dng_memory_block&) = delete;

  uint32_t LogicalSize() const { return fLogicalSize; }
  void* Buffer() { return fBuffer; }
  const void* Buffer() const { return fBuffer; }

  template <typename T>
  T* Buffer_T() {
    return static_cast<T*>(fBuffer);
  }
  template <typename T>
  const T* Buffer_T() const {
    return static_cast<const T*>(fBuffer);
  }
  uint8_t* Buffer_uint8() { return Buffer_T<uint8_t>(); }
  const uint8_t* Buffer_uint8() const { return Buffer_T<uint8_t>(); }
  uint16_t* Buffer_uint16() { return Buffer_T<uint16_t>(); }
  const uint16_t* Buffer_uint16() const { return Buffer_T<uint16_t>(); }
  uint32_t* Buffer_uint32() { return Buffer_T<uint32_t>(); }
  const uint32_t* Buffer_uint32() const { return Buffer_T<uint32_t>(); }
  float* Buffer_real32() { return Buffer_T<float>(); }
  const float* Buffer_real32() const { return Buffer_T<float>(); }
  double* Buffer_real64() { return Buffer_T<double>(); }
  const double* Buffer_real64() const { return Buffer_T<double>(); }

  // A copy of this block from the given allocator.
  std::unique_ptr<dng_memory_block> Clone(class dng_memory_allocator& allocator) const;

 protected:
  explicit dng_memory_block(uint32_t logicalSize) : fLogicalSize(logicalSize) {}
  void SetBuffer(void* p) { fBuffer = p; }

 private:
  uint32_t fLogicalSize;
  void* fBuffer = nullptr;
};

class dng_memory_allocator {
 public:
  virtual ~dng_memory_allocator() = default;
  // A new block of `size` bytes (contents undefined; a size of 0 gives a valid empty block).
  virtual std::unique_ptr<dng_memory_block> Allocate(uint32_t size);
};

// The process-wide default allocator (heap, 64-byte aligned).
extern dng_memory_allocator gDefaultDNGMemoryAllocator;
