/*
 * Presents caller memory as a dng_image without copying. The constructor fills one pixel buffer
 * describing the whole bounds. Each tile request hands out a view of that same memory, clipped to
 * the bounds, with the data pointer moved to the clipped corner. Steps count samples and are
 * scaled by the pixel size only when that pointer is computed.
 */
#include "dng/kq_dng_buffer_image.h"

#include <algorithm>

#include "dng/dng_errors.h"
#include "dng/dng_host.h"
#include "dng/dng_safe_arithmetic.h"

kq_dng_buffer_image::kq_dng_buffer_image(const dng_rect& bounds, uint32_t planes, uint32_t pixelType, void* data,
                                         int32_t rowStep, bool planar)
    : dng_image(bounds, planes, pixelType) {
  const uint32_t width = bounds.W();
  const uint32_t height = bounds.H();
  fBuffer.fArea = bounds;
  fBuffer.fPlane = 0;
  fBuffer.fPlanes = planes;
  fBuffer.fPixelType = pixelType;
  fBuffer.fPixelSize = TagTypeSize(pixelType);
  fBuffer.fData = data;
  fBuffer.fDirty = false;
  // Example with width 100 and 3 planes: interleaved gives a column step of 3 and a row step of
  // 300. Planar gives a column step of 1, a row step of 100 and a plane step of height x 100.
  if (!planar) {
    fBuffer.fColStep = ConvertUint32ToInt32(planes);
    fBuffer.fPlaneStep = 1;
    fBuffer.fRowStep = rowStep ? rowStep : ConvertUint32ToInt32(SafeUint32Mult(width, planes));
  } else {
    fBuffer.fColStep = 1;
    fBuffer.fRowStep = rowStep ? rowStep : ConvertUint32ToInt32(width);
    fBuffer.fPlaneStep = SafeInt32Mult(ConvertUint32ToInt32(height), fBuffer.fRowStep);
  }
}

kq_dng_buffer_image::~kq_dng_buffer_image() = default;

// The copy lives in memory the simple image owns, so it no longer depends on the caller's buffer.
std::unique_ptr<dng_image> kq_dng_buffer_image::Clone() const {
  dng_host host;  // default allocator, no sniffer
  auto copy = std::make_unique<dng_simple_image>(fBounds, fPlanes, fPixelType, host.Allocator());
  copy->CopyArea(*this, fBounds, 0, fPlanes);
  return copy;
}

void kq_dng_buffer_image::SetPixelType(uint32_t pixelType) {
  dng_image::SetPixelType(pixelType);
  fBuffer.fPixelType = pixelType;
  fBuffer.fPixelSize = TagTypeSize(pixelType);
}

void kq_dng_buffer_image::AcquireTileBuffer(dng_tile_buffer& buffer, const dng_rect& area, bool dirty) const {
  dng_rect clipped(std::max(area.t, fBounds.t), std::max(area.l, fBounds.l), std::min(area.b, fBounds.b),
                   std::min(area.r, fBounds.r));
  buffer.fArea = clipped;
  buffer.fPlane = fBuffer.fPlane;
  buffer.fPlanes = fBuffer.fPlanes;
  buffer.fRowStep = fBuffer.fRowStep;
  buffer.fColStep = fBuffer.fColStep;
  buffer.fPlaneStep = fBuffer.fPlaneStep;
  buffer.fPixelType = fBuffer.fPixelType;
  buffer.fPixelSize = fBuffer.fPixelSize;
  // Example: bounds top 10, left 20 and area top 12, left 25 with row step 300 and column step 3
  // give 2 x 300 + 5 x 3 = 615 samples. With 2-byte pixels that is 1230 bytes. The arithmetic is
  // 64-bit so large buffers do not overflow.
  const int64_t offset =
      (int64_t{clipped.t} - fBounds.t) * fBuffer.fRowStep + (int64_t{clipped.l} - fBounds.l) * fBuffer.fColStep;
  buffer.fData = static_cast<uint8_t*>(fBuffer.fData) + offset * static_cast<int64_t>(fBuffer.fPixelSize);
  buffer.fDirty = dirty;
}
