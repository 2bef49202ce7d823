/*
 * Runs a filter as an area task. Start allocates one source buffer and one destination buffer per
 * thread index. Each Process call reads the tile's source area from the source image, hands both
 * buffers to ProcessArea, and writes the result into the destination image. Start must run before
 * Process, since Process indexes the buffers Start made.
 */
#include "dng/dng_filter_task.h"

#include "dng/dng_errors.h"
#include "dng/dng_image.h"

dng_filter_task::dng_filter_task(const char* name, const dng_image& srcImage, dng_image& dstImage)
    : dng_area_task(name),
      fSrcImage(srcImage),
      fDstImage(dstImage),
      fSrcPlanes(srcImage.Planes()),
      fSrcPixelType(srcImage.PixelType()),
      fDstPlanes(dstImage.Planes()),
      fDstPixelType(dstImage.PixelType()) {}

dng_filter_task::~dng_filter_task() = default;

dng_point dng_filter_task::SrcTileSize(const dng_point& dstTileSize) { return SrcArea(dng_rect(dstTileSize)).Size(); }

void dng_filter_task::Start(uint32_t threadCount, const dng_rect&, const dng_point& tileSize,
                            dng_memory_allocator* allocator, dng_abort_sniffer*) {
  // A null allocator falls back to the default one, and ProcessTile uses the same choice when it
  // grows buffers.
  fAllocator = allocator ? allocator : &gDefaultDNGMemoryAllocator;
  fSrcTileSize = SrcTileSize(tileSize);
  // Source buffers are sized from SrcTileSize, not the tile size. For example, a SrcArea adding 2
  // pixels on every side turns a 256×256 tile into 260×260. fSrcSlack bytes are added on top.
  const uint32_t srcBytes =
      dng_pixel_buffer::BufferSize(fSrcTileSize, fSrcPlanes, fSrcPixelType, pcRowInterleavedAlign16) + fSrcSlack;
  const uint32_t dstBytes = dng_pixel_buffer::BufferSize(tileSize, fDstPlanes, fDstPixelType, pcRowInterleavedAlign16);
  // Clearing before resizing drops every block from an earlier Start, so each thread gets new
  // blocks of the current sizes.
  fSrcBuffer.clear();
  fDstBuffer.clear();
  fSrcBuffer.resize(threadCount);
  fDstBuffer.resize(threadCount);
  for (uint32_t i = 0; i < threadCount; ++i) {
    fSrcBuffer[i] = fAllocator->Allocate(srcBytes);
    fDstBuffer[i] = fAllocator->Allocate(dstBytes);
  }
}

void dng_filter_task::Process(uint32_t threadIndex, const dng_rect& tile, dng_abort_sniffer*) {
  // The check sits here because ProcessTile indexes the per-thread buffers without one.
  if (threadIndex >= fSrcBuffer.size()) ThrowProgramError("Thread index beyond the task's thread count");
  ProcessTile(threadIndex, tile, SrcArea(tile));
}

void dng_filter_task::ProcessTile(uint32_t threadIndex, const dng_rect& tile, const dng_rect& srcArea) {
  const uint32_t srcBytes =
      dng_pixel_buffer::BufferSize(srcArea.Size(), fSrcPlanes, fSrcPixelType, pcRowInterleavedAlign16) + fSrcSlack;
  // A source area larger than SrcTileSize predicted needs a bigger block. The block is replaced
  // when too small and never shrunk.
  if (srcBytes > fSrcBuffer[threadIndex]->LogicalSize()) fSrcBuffer[threadIndex] = fAllocator->Allocate(srcBytes);
  const uint32_t dstBytes =
      dng_pixel_buffer::BufferSize(tile.Size(), fDstPlanes, fDstPixelType, pcRowInterleavedAlign16);
  if (dstBytes > fDstBuffer[threadIndex]->LogicalSize()) fDstBuffer[threadIndex] = fAllocator->Allocate(dstBytes);

  dng_pixel_buffer src(srcArea, fSrcPlane, fSrcPlanes, fSrcPixelType, pcRowInterleavedAlign16,
                       fSrcBuffer[threadIndex]->Buffer());
  // Parts of srcArea outside the source image are filled by edge repetition, with fSrcRepeat's v
  // and h passed as the repeat sizes.
  fSrcImage.Get(src, edge_repeat, static_cast<uint32_t>(fSrcRepeat.v), static_cast<uint32_t>(fSrcRepeat.h));
  dng_pixel_buffer dst(tile, fDstPlane, fDstPlanes, fDstPixelType, pcRowInterleavedAlign16,
                       fDstBuffer[threadIndex]->Buffer());
  ProcessArea(threadIndex, src, dst);
  fDstImage.Put(dst);
}
