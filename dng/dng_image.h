#pragma once
// Images: a bounds rectangle, a plane count and a pixel type, with pixels reached through tile
// buffers that subclasses hand out (AcquireTileBuffer). Get and Put copy between an image and
// a caller's pixel buffer, converting pixel types as dng_pixel_buffer::CopyArea does.
#include <cstdint>
#include <memory>

#include "dng/dng_memory.h"
#include "dng/dng_pixel_buffer.h"
#include "dng/dng_rect.h"

class dng_image;
class dng_orientation;

// How Get fills the parts of a requested area that lie outside the image bounds.
enum edge_option {
  edge_none,              // left untouched
  edge_zero,              // zeros
  edge_repeat,            // the nearest edge pixels (with the given repeat period)
  edge_repeat_zero_last,  // as edge_repeat, the last plane zero
};

class dng_tile_buffer : public dng_pixel_buffer {
 public:
  ~dng_tile_buffer();
  dng_tile_buffer(const dng_tile_buffer&) = delete;
  dng_tile_buffer& operator=(const dng_tile_buffer&) = delete;

 protected:
  dng_tile_buffer(const dng_image& image, const dng_rect& tile, bool dirty);

  const dng_image& fImage;
  void* fRefData = nullptr;  // for subclasses of dng_image that need to remember something
  friend class dng_image;
};

class dng_const_tile_buffer : public dng_tile_buffer {
 public:
  dng_const_tile_buffer(const dng_image& image, const dng_rect& tile) : dng_tile_buffer(image, tile, false) {}
};

class dng_dirty_tile_buffer : public dng_tile_buffer {
 public:
  dng_dirty_tile_buffer(dng_image& image, const dng_rect& tile) : dng_tile_buffer(image, tile, true) {}
};

class dng_image {
 public:
  virtual ~dng_image();
  dng_image(const dng_image&) = delete;
  dng_image& operator=(const dng_image&) = delete;

  // A copy that owns its pixels.
  virtual std::unique_ptr<dng_image> Clone() const;

  const dng_rect& Bounds() const { return fBounds; }
  dng_point Size() const { return fBounds.Size(); }
  uint32_t Width() const { return fBounds.W(); }
  uint32_t Height() const { return fBounds.H(); }
  uint32_t Planes() const { return fPlanes; }
  uint32_t PixelType() const { return fPixelType; }
  uint32_t PixelSize() const;
  uint32_t PixelRange() const;

  // Changes the pixel type; only types of the same byte size are accepted (else 100000 with
  // "Cannot change pixel size for existing image").
  virtual void SetPixelType(uint32_t pixelType);

  // Geometry changes; the base refuses each with the library's program error.
  virtual void Trim(const dng_rect& r);
  virtual void Rotate(const dng_orientation& orientation);
  virtual void Offset(const dng_point& offset);

  // The tile pattern of the image's storage (the whole bounds for images in one block).
  virtual dng_rect RepeatingTile() const { return fBounds; }

  // Copies the buffer's area (planes buffer.fPlane ..) out of the image; parts outside the
  // bounds are filled as `edge` says, repeating with the given period.
  void Get(dng_pixel_buffer& buffer, edge_option edge = edge_none, uint32_t repeatV = 1, uint32_t repeatH = 1) const;
  // Copies the buffer's area (clipped to the bounds) into the image.
  void Put(const dng_pixel_buffer& buffer);

  // Copies an area of `planes` planes from another image.
  void CopyArea(const dng_image& src, const dng_rect& area, uint32_t srcPlane, uint32_t dstPlane, uint32_t planes);
  void CopyArea(const dng_image& src, const dng_rect& area, uint32_t plane, uint32_t planes) {
    CopyArea(src, area, plane, plane, planes);
  }
  void SetConstant(double value, const dng_rect& area);
  void SetZero(const dng_rect& area) { SetConstant(0.0, area); }

 protected:
  dng_image(const dng_rect& bounds, uint32_t planes, uint32_t pixelType);

  friend class dng_tile_buffer;
  // Describes the memory of `area` (clipped to the bounds) in `buffer`.
  virtual void AcquireTileBuffer(dng_tile_buffer& buffer, const dng_rect& area, bool dirty) const;
  virtual void ReleaseTileBuffer(dng_tile_buffer& buffer) const;

  dng_rect fBounds;
  uint32_t fPlanes;
  uint32_t fPixelType;
};

// An image that owns its pixels: one interleaved block, rows padded to 16 bytes.
class dng_simple_image : public dng_image {
 public:
  dng_simple_image(const dng_rect& bounds, uint32_t planes, uint32_t pixelType, dng_memory_allocator& allocator);

  std::unique_ptr<dng_image> Clone() const override;
  void SetPixelType(uint32_t pixelType) override;
  void Trim(const dng_rect& r) override;
  void Offset(const dng_point& offset) override;

  // The pixel buffer that describes the whole image.
  const dng_pixel_buffer& Buffer() const { return fBuffer; }

 protected:
  void AcquireTileBuffer(dng_tile_buffer& buffer, const dng_rect& area, bool dirty) const override;

  dng_pixel_buffer fBuffer;
  std::unique_ptr<dng_memory_block> fMemory;
  dng_memory_allocator& fAllocator;
};
