#include "platform/HeapReuse.h"

#include <malloc.h>

#include <climits>

#include "platform/AlignedAlloc.h"

void KeepFreedBlocksForReuse() noexcept {
  // Blocks up to 32 MiB (tile buffers, grids, the encoder's buffers) come from one heap instead of
  // fresh mappings, and a free never shrinks it on its own. Larger planes come from the aligned
  // allocator, which keeps them itself.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

void ReturnFreeHeapMemory() noexcept {
  ReleaseKeptBlocks();
  TrimFreeHeapMemory();
}

void TrimFreeHeapMemory() noexcept { malloc_trim(0); }
