#pragma once
// Filter tasks: an area task that reads an area of a source image (SrcArea of each destination
// tile, edges repeated) into a per-thread buffer of fSrcPixelType, lets ProcessArea compute the
// destination tile into a buffer of fDstPixelType, and writes it into the destination image.
// Both buffers are row-interleaved with rows aligned to 16 bytes.
#include <memory>
#include <vector>

#include "dng/dng_area_task.h"
#include "dng/dng_memory.h"
#include "dng/dng_pixel_buffer.h"

class dng_image;

class dng_filter_task : public dng_area_task {
 public:
  dng_filter_task(const char* name, const dng_image& srcImage, dng_image& dstImage);
  ~dng_filter_task() override;

  // The source area a destination area needs (the default: the same area).
  virtual dng_rect SrcArea(const dng_rect& dstArea) { return dstArea; }
  // The largest source area a destination tile of this size needs (the default: SrcArea of a
  // tile at the origin). Buffers grow when an actual source area turns out larger.
  virtual dng_point SrcTileSize(const dng_point& dstTileSize);

  virtual void ProcessArea(uint32_t threadIndex, dng_pixel_buffer& srcBuffer, dng_pixel_buffer& dstBuffer) = 0;

  void Start(uint32_t threadCount, const dng_rect& dstArea, const dng_point& tileSize, dng_memory_allocator* allocator,
             dng_abort_sniffer* sniffer) override;
  void Process(uint32_t threadIndex, const dng_rect& tile, dng_abort_sniffer* sniffer) override;

 protected:
  // Process's work once the source area is known: the buffers (grown when needed), the source
  // read, ProcessArea and the write. threadIndex is checked by the caller.
  void ProcessTile(uint32_t threadIndex, const dng_rect& tile, const dng_rect& srcArea);

  const dng_image& fSrcImage;
  dng_image& fDstImage;
  uint32_t fSrcPlane = 0;
  uint32_t fSrcPlanes;
  uint32_t fSrcPixelType;
  uint32_t fDstPlane = 0;
  uint32_t fDstPlanes;
  uint32_t fDstPixelType;
  dng_point fSrcRepeat{1, 1};
  dng_point fSrcTileSize;
  uint32_t fSrcSlack = 0;  // bytes allocated past each source buffer's end
  dng_memory_allocator* fAllocator = nullptr;
  std::vector<std::unique_ptr<dng_memory_block>> fSrcBuffer;  // one per thread index
  std::vector<std::unique_ptr<dng_memory_block>> fDstBuffer;
};
