#pragma once
// A DNG image over pixels the caller owns (no copy): interleaved or planar samples with a row
// step in samples. The caller keeps the memory alive and in place while the image exists.
#include <cstdint>

#include "dng/dng_image.h"

class kq_dng_buffer_image : public dng_image {
 public:
  // rowStep 0 means tightly packed rows: (right - left) x planes samples interleaved, or
  // (right - left) samples planar (planes then follow one another).
  kq_dng_buffer_image(const dng_rect& bounds, uint32_t planes, uint32_t pixelType, void* data, int32_t rowStep = 0,
                      bool planar = false);
  ~kq_dng_buffer_image() override;

  std::unique_ptr<dng_image> Clone() const override;
  void SetPixelType(uint32_t pixelType) override;

  const dng_pixel_buffer& Buffer() const { return fBuffer; }

 protected:
  void AcquireTileBuffer(dng_tile_buffer& buffer, const dng_rect& area, bool dirty) const override;

 private:
  dng_pixel_buffer fBuffer;
};
