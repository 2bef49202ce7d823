/*
 * Implements images as a bounds rectangle, a plane count and a pixel type, with pixels reached
 * only through tile buffers that a subclass describes in AcquireTileBuffer and releases in
 * ReleaseTileBuffer. Get, Put, CopyArea and SetConstant each open a const or dirty tile buffer
 * over the clipped area and let dng_pixel_buffer copy or fill it. Get can also fill the parts of a
 * request outside the bounds, either with zeros or by repeating edge rows and columns with a
 * chosen period. dng_simple_image owns one interleaved block, with each row padded to 16 bytes,
 * and answers every tile request with a view into that block.
 */
#include "dng/dng_image.h"

#include <algorithm>

#include "dng/dng_errors.h"
#include "dng/dng_safe_arithmetic.h"

namespace {

// Copies src's pixels starting at srcTL into dst's rectangle dstRect.
void CopyShifted(dng_pixel_buffer& dst, const dng_pixel_buffer& src, const dng_rect& dstRect, const dng_point& srcTL,
                 uint32_t plane, uint32_t planes) {
  if (dstRect.IsEmpty()) return;
  dng_pixel_buffer view = src;
  // The view's data now starts at srcTL, but its area is labelled dstRect, so CopyArea, which
  // matches buffers by coordinates, reads the source shifted by (srcTL - dstRect's top-left); the
  // view keeps src's steps and pixel type.
  view.fData = const_cast<void*>(src.ConstPixel(srcTL.v, srcTL.h, src.fPlane));
  view.fArea = dstRect;
  dst.CopyArea(view, dstRect, plane, planes);
}

int32_t MapInto(int32_t x, int32_t lo, int32_t hi, int32_t period) {
  // x outside [lo, hi): the matching position within the first (or last) `period` samples.
  period = std::max(1, std::min(period, hi - lo));
  if (x < lo) {
    // The double modulo keeps the phase in 0 .. period - 1 for negative offsets: lo = 0, period =
    // 2, x = -3 gives (-3 % 2 + 2) % 2 = 1, so the result is 1, and x = -2 gives 0.
    const int32_t phase = ((x - lo) % period + period) % period;
    return lo + phase;
  }
  if (x >= hi) {
    // Past the end, the phase is counted from the start of the last period: hi = 10, period = 2
    // gives base 8, so x = 11 maps to 9 and x = 12 maps to 8.
    const int32_t base = hi - period;
    const int32_t phase = ((x - base) % period + period) % period;
    return base + phase;
  }
  return x;
}

}  // namespace

dng_tile_buffer::dng_tile_buffer(const dng_image& image, const dng_rect& tile, bool dirty) : fImage(image) {
  // Acquiring in the constructor and releasing in the destructor ties the image's tile to the
  // buffer's scope, so the tile is released even when a copy throws.
  image.AcquireTileBuffer(*this, tile, dirty);
}

dng_tile_buffer::~dng_tile_buffer() { fImage.ReleaseTileBuffer(*this); }

dng_image::dng_image(const dng_rect& bounds, uint32_t planes, uint32_t pixelType)
    : fBounds(bounds), fPlanes(planes), fPixelType(pixelType) {
  bounds.W();  // overflow checks
  bounds.H();
  // A zero plane count, or a pixel type with no known size, is refused here, before any subclass
  // allocates memory.
  if (planes == 0 || TagTypeSize(pixelType) == 0) ThrowProgramError("Bad image");
}

dng_image::~dng_image() = default;

uint32_t dng_image::PixelSize() const { return TagTypeSize(fPixelType); }

uint32_t dng_image::PixelRange() const {
  switch (fPixelType) {
    case ttByte: return 0xFF;
    case ttShort:
    case ttSShort: return 0xFFFF;
    case ttLong: return 0xFFFFFFFF;
    // Pixel types other than the integer types listed here report a range of 1.
    default: return 1;
  }
}

std::unique_ptr<dng_image> dng_image::Clone() const {
  // The base clone always allocates with the default allocator; dng_simple_image overrides this to
  // reuse its own allocator.
  auto copy = std::make_unique<dng_simple_image>(fBounds, fPlanes, fPixelType, gDefaultDNGMemoryAllocator);
  copy->CopyArea(*this, fBounds, 0, fPlanes);
  return copy;
}

void dng_image::SetPixelType(uint32_t pixelType) {
  // Only the byte size is compared, so ttShort and ttSShort can be swapped, but ttByte cannot
  // become ttShort.
  if (TagTypeSize(pixelType) != TagTypeSize(fPixelType)) {
    ThrowProgramError("Cannot change pixel size for existing image");
  }
  fPixelType = pixelType;
}

void dng_image::Trim(const dng_rect&) { ThrowProgramError("Trim is not support by this dng_image subclass"); }
void dng_image::Rotate(const dng_orientation&) {
  ThrowProgramError("Rotate is not support by this dng_image subclass");
}
void dng_image::Offset(const dng_point&) { ThrowProgramError("Offset is not support by this dng_image subclass"); }

void dng_image::AcquireTileBuffer(dng_tile_buffer&, const dng_rect&, bool) const {
  ThrowProgramError("AcquireTileBuffer is not supported by this dng_image subclass");
}

// The base hands out no tiles, so it has nothing to release; subclasses that store state in
// fRefData release it here.
void dng_image::ReleaseTileBuffer(dng_tile_buffer&) const {}

void dng_image::Get(dng_pixel_buffer& buffer, edge_option edge, uint32_t repeatV, uint32_t repeatH) const {
  const dng_rect& area = buffer.fArea;
  if (area.IsEmpty()) return;
  // The plane check runs only after an empty area has returned, so an empty request never throws.
  if (buffer.fPlane + buffer.fPlanes > fPlanes) ThrowProgramError("Planes outside the image");
  const dng_rect inner = area & fBounds;
  if (inner.NotEmpty()) {
    // The tile is scoped inside this block, so it is released before the whole-image tile below is
    // acquired.
    dng_const_tile_buffer tile(*this, inner);
    buffer.CopyArea(tile, inner, buffer.fPlane, buffer.fPlanes);
  }
  if (edge == edge_none || inner == area) return;

  // The four regions outside the bounds: above, below (full width), left, right (inner rows).
  const dng_rect above(area.t, area.l, std::min(area.b, fBounds.t), area.r);
  // Above and below span the full requested width, corners included; left and right cover only the
  // rows from midT to midB that the area shares with the bounds, so no outside pixel is filled
  // twice.
  const dng_rect below(std::max(area.t, fBounds.b), area.l, area.b, area.r);
  const int32_t midT = std::max(area.t, fBounds.t);
  const int32_t midB = std::min(area.b, fBounds.b);
  const dng_rect left(midT, area.l, midB, std::min(area.r, fBounds.l));
  const dng_rect right(midT, std::max(area.l, fBounds.r), midB, area.r);
  const dng_rect outside[4] = {above, below, left, right};

  // An empty image has no pixel to repeat, so every edge mode falls back to zeros.
  if (edge == edge_zero || fBounds.IsEmpty()) {
    for (const dng_rect& r : outside) {
      if (r.NotEmpty()) buffer.SetZero(r, buffer.fPlane, buffer.fPlanes);
    }
    return;
  }

  // Repeat: every outside row/column takes the matching image row/column, read from the image.
  dng_const_tile_buffer all(*this, fBounds);
  // A repeat period of 0 is treated as 1, which means plain edge replication.
  const int32_t rv = static_cast<int32_t>(std::max<uint32_t>(repeatV, 1));
  const int32_t rh = static_cast<int32_t>(std::max<uint32_t>(repeatH, 1));
  for (const dng_rect& r : outside) {
    if (r.IsEmpty()) continue;
    for (int32_t row = r.t; row < r.b; ++row) {
      // Rows inside the bounds map to themselves, so the left and right regions read their own
      // row, while the above and below regions read the matching edge row.
      const int32_t srcRow = MapInto(row, fBounds.t, fBounds.b, rv);
      // Columns: left of the bounds, inside, right of the bounds.
      int32_t col = r.l;
      while (col < r.r) {
        // Each column outside the bounds maps to its own source column, so it is copied one pixel
        // at a time; the columns inside the bounds form one run and are copied in a single call.
        if (col < fBounds.l || col >= fBounds.r) {
          const int32_t srcCol = MapInto(col, fBounds.l, fBounds.r, rh);
          CopyShifted(buffer, all, dng_rect(row, col, row + 1, col + 1), dng_point(srcRow, srcCol), buffer.fPlane,
                      buffer.fPlanes);
          ++col;
        } else {
          const int32_t end = std::min(r.r, fBounds.r);
          CopyShifted(buffer, all, dng_rect(row, col, row + 1, end), dng_point(srcRow, col), buffer.fPlane,
                      buffer.fPlanes);
          col = end;
        }
      }
    }
  }
  // This runs after the repeat, so only the last requested plane of the outside regions ends up
  // zero, and the other planes keep their repeated values.
  if (edge == edge_repeat_zero_last) {
    for (const dng_rect& r : outside) {
      if (r.NotEmpty()) buffer.SetZero(r, buffer.fPlane + buffer.fPlanes - 1, 1);
    }
  }
}

void dng_image::Put(const dng_pixel_buffer& buffer) {
  // Put clips to the bounds, so pixels of the buffer outside the image are ignored rather than
  // refused.
  const dng_rect area = buffer.fArea & fBounds;
  if (area.IsEmpty()) return;
  if (buffer.fPlane + buffer.fPlanes > fPlanes) ThrowProgramError("Planes outside the image");
  dng_dirty_tile_buffer tile(*this, area);
  tile.CopyArea(buffer, area, buffer.fPlane, buffer.fPlanes);
}

void dng_image::CopyArea(const dng_image& src, const dng_rect& area, uint32_t srcPlane, uint32_t dstPlane,
                         uint32_t planes) {
  if (area.IsEmpty()) return;
  // Unlike Put and SetConstant, CopyArea does not clip: the area must lie wholly inside both
  // images, or it throws.
  if (!fBounds.Contains(area) || !src.fBounds.Contains(area)) ThrowProgramError("Copy area outside the images");
  dng_const_tile_buffer s(src, area);
  dng_dirty_tile_buffer d(*this, area);
  d.CopyArea(s, area, srcPlane, dstPlane, planes);
}

void dng_image::SetConstant(double value, const dng_rect& area) {
  const dng_rect clipped = area & fBounds;
  if (clipped.IsEmpty()) return;
  dng_dirty_tile_buffer d(*this, clipped);
  // Every plane of the image is set, from 0 to fPlanes.
  d.SetConstant(clipped, 0, fPlanes, value);
}

// ---- dng_simple_image ----

dng_simple_image::dng_simple_image(const dng_rect& bounds, uint32_t planes, uint32_t pixelType,
                                   dng_memory_allocator& allocator)
    : dng_image(bounds, planes, pixelType), fAllocator(allocator) {
  const uint32_t pixelSize = TagTypeSize(pixelType);
  // Row bytes are rounded up to a multiple of 16: width 10 with 3 planes of 2 bytes gives 60
  // bytes, padded to 64.
  const uint32_t rowBytes = (SafeUint32Mult(bounds.W(), planes, pixelSize) + 15) & ~15u;
  // A zero-height image still gets one row of memory, so fData always points into an allocated
  // block.
  const uint32_t bytes = SafeUint32Mult(rowBytes, std::max<uint32_t>(bounds.H(), 1), "Image too large");
  fMemory = allocator.Allocate(bytes);
  fBuffer.fArea = bounds;
  fBuffer.fPlane = 0;
  fBuffer.fPlanes = planes;
  fBuffer.fColStep = static_cast<int32_t>(planes);
  fBuffer.fPlaneStep = 1;
  // The row step counts samples, not bytes: 64 padded bytes of 2-byte samples give a step of 32.
  fBuffer.fRowStep = static_cast<int32_t>(rowBytes / pixelSize);
  fBuffer.fPixelType = pixelType;
  fBuffer.fPixelSize = pixelSize;
  fBuffer.fData = fMemory->Buffer();
  fBuffer.fDirty = false;
}

std::unique_ptr<dng_image> dng_simple_image::Clone() const {
  auto copy = std::make_unique<dng_simple_image>(fBounds, fPlanes, fPixelType, fAllocator);
  copy->CopyArea(*this, fBounds, 0, fPlanes);
  return copy;
}

void dng_simple_image::SetPixelType(uint32_t pixelType) {
  dng_image::SetPixelType(pixelType);
  fBuffer.fPixelType = pixelType;
  fBuffer.fPixelSize = TagTypeSize(pixelType);
}

void dng_simple_image::Trim(const dng_rect& r) {
  if (r.IsEmpty() || !fBounds.Contains(r)) ThrowProgramError("Trim outside the image");
  // Trimming moves only the data pointer and the area; the row step is unchanged, so the trimmed
  // rows keep their padded stride inside the same block.
  fBuffer.fData = fBuffer.DirtyPixel(r.t, r.l, 0);
  fBuffer.fArea = r;
  fBounds = r;
}

void dng_simple_image::Offset(const dng_point& offset) {
  // Offset changes only coordinates: fData still addresses the same first pixel, now under the new
  // top-left.
  const dng_rect moved(SafeInt32Add(fBounds.t, offset.v), SafeInt32Add(fBounds.l, offset.h),
                       SafeInt32Add(fBounds.b, offset.v), SafeInt32Add(fBounds.r, offset.h));
  fBounds = moved;
  fBuffer.fArea = moved;
}

void dng_simple_image::AcquireTileBuffer(dng_tile_buffer& buffer, const dng_rect& area, bool dirty) const {
  const dng_rect clipped = area & fBounds;
  // Copying fBuffer first gives the tile the image's steps, pixel type and pixel size; then only
  // its area and start pointer are narrowed to the clipped rectangle.
  static_cast<dng_pixel_buffer&>(buffer) = fBuffer;
  buffer.fArea = clipped;
  // An empty clip keeps the block's base pointer, so the tile never addresses a pixel outside the
  // bounds.
  buffer.fData = clipped.IsEmpty() ? fBuffer.fData : const_cast<void*>(fBuffer.ConstPixel(clipped.t, clipped.l, 0));
  buffer.fDirty = dirty;
}
