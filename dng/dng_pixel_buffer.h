#pragma once
// A description of pixels in memory: the area they cover, which image planes, the steps between
// samples (counted in samples, not bytes), the pixel type and the data pointer of the sample at
// (area.t, area.l, first plane).
#include <cstdint>

#include "dng/dng_rect.h"
#include "dng/dng_types.h"

class dng_pixel_buffer {
 public:
  dng_rect fArea;
  uint32_t fPlane = 0;
  uint32_t fPlanes = 1;
  int32_t fRowStep = 0;
  int32_t fColStep = 0;
  int32_t fPlaneStep = 0;
  uint32_t fPixelType = ttUndefined;
  uint32_t fPixelSize = 0;
  void* fData = nullptr;
  bool fDirty = true;

  dng_pixel_buffer() = default;
  // A buffer over `data` laid out as `planarConfiguration` (pcInterleaved, pcPlanar,
  // pcRowInterleaved or pcRowInterleavedAlign16) with rows of exactly the area's width.
  dng_pixel_buffer(const dng_rect& area, uint32_t plane, uint32_t planes, uint32_t pixelType,
                   uint32_t planarConfiguration, void* data);

  // Bytes needed for an area of `size` (rows, columns) and `planes` planes in that layout.
  static uint32_t BufferSize(const dng_point& size, uint32_t planes, uint32_t pixelType, uint32_t planarConfiguration);

  // Address of a sample; row and col are image coordinates inside fArea, plane an image plane.
  const void* ConstPixel(int32_t row, int32_t col, uint32_t plane = 0) const {
    return static_cast<const uint8_t*>(fData) + SampleOffset(row, col, plane) * static_cast<int64_t>(fPixelSize);
  }
  void* DirtyPixel(int32_t row, int32_t col, uint32_t plane = 0) {
    return static_cast<uint8_t*>(fData) + SampleOffset(row, col, plane) * static_cast<int64_t>(fPixelSize);
  }
  const uint8_t* ConstPixel_uint8(int32_t row, int32_t col, uint32_t plane = 0) const {
    return static_cast<const uint8_t*>(ConstPixel(row, col, plane));
  }
  uint8_t* DirtyPixel_uint8(int32_t row, int32_t col, uint32_t plane = 0) {
    return static_cast<uint8_t*>(DirtyPixel(row, col, plane));
  }
  const uint16_t* ConstPixel_uint16(int32_t row, int32_t col, uint32_t plane = 0) const {
    return static_cast<const uint16_t*>(ConstPixel(row, col, plane));
  }
  uint16_t* DirtyPixel_uint16(int32_t row, int32_t col, uint32_t plane = 0) {
    return static_cast<uint16_t*>(DirtyPixel(row, col, plane));
  }
  const int16_t* ConstPixel_int16(int32_t row, int32_t col, uint32_t plane = 0) const {
    return static_cast<const int16_t*>(ConstPixel(row, col, plane));
  }
  const uint32_t* ConstPixel_uint32(int32_t row, int32_t col, uint32_t plane = 0) const {
    return static_cast<const uint32_t*>(ConstPixel(row, col, plane));
  }
  uint32_t* DirtyPixel_uint32(int32_t row, int32_t col, uint32_t plane = 0) {
    return static_cast<uint32_t*>(DirtyPixel(row, col, plane));
  }
  const float* ConstPixel_real32(int32_t row, int32_t col, uint32_t plane = 0) const {
    return static_cast<const float*>(ConstPixel(row, col, plane));
  }
  float* DirtyPixel_real32(int32_t row, int32_t col, uint32_t plane = 0) {
    return static_cast<float*>(DirtyPixel(row, col, plane));
  }

  // Copies `planes` planes of `area` from src (planes srcPlane..) into this buffer (planes
  // dstPlane..). Integer types copy values unchanged (8-bit to 16-bit zero-extends); to and
  // from 32-bit float they are scaled by the integer range (65535 for 16-bit, 255 for 8-bit,
  // signed 16-bit offset by 32768), float values clamped to [0, 1] and rounded.
  void CopyArea(const dng_pixel_buffer& src, const dng_rect& area, uint32_t srcPlane, uint32_t dstPlane,
                uint32_t planes);
  void CopyArea(const dng_pixel_buffer& src, const dng_rect& area, uint32_t plane, uint32_t planes) {
    CopyArea(src, area, plane, plane, planes);
  }

  // Sets every sample of the area's planes to a value given in the buffer's own type
  // (integer types) or as a float (ttFloat).
  void SetConstant(const dng_rect& area, uint32_t plane, uint32_t planes, double value);
  void SetZero(const dng_rect& area, uint32_t plane, uint32_t planes) { SetConstant(area, plane, planes, 0.0); }

  // Largest sample value of the pixel type (255, 65535, 0xFFFFFFFF; 1 for float).
  uint32_t PixelRange() const;

 private:
  int64_t SampleOffset(int32_t row, int32_t col, uint32_t plane) const {
    return static_cast<int64_t>(row - fArea.t) * fRowStep + static_cast<int64_t>(col - fArea.l) * fColStep +
           static_cast<int64_t>(static_cast<int32_t>(plane) - static_cast<int32_t>(fPlane)) * fPlaneStep;
  }
};
