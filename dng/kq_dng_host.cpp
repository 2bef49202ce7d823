/*
 * Runs DNG area tasks across worker threads. PerformAreaTask picks a thread count, then either
 * lets the tile-writing task pull tiles from its own queue on several threads or cuts the area
 * into horizontal bands, one per thread. A non-empty area gets Start with the thread count,
 * ProcessOnThread once per index and Finish with the same count. An empty area gets only Start and
 * Finish.
 */
#include "dng/kq_dng_host.h"

#include <algorithm>
#include <cstring>

#include "dng/dng_area_task.h"
#include "platform/BandThreads.h"
#include "platform/ProcessorCounts.h"

kq_dng_host::kq_dng_host(dng_memory_allocator* allocator, dng_abort_sniffer* sniffer)
    : dng_host(allocator, sniffer), fThreadCount(GetWorkerThreadCount()) {}

kq_dng_host::~kq_dng_host() = default;

uint32_t kq_dng_host::LogicalThreadCount() const { return GetWorkerThreadCount(); }

// Example: H 1000, W 100, n 4, minTaskArea 3200, tile height 16, unit cell 1. Rows start at 250
// with a minimum of 32. 250 x 100 is not a multiple of 32, nor is 249 x 100, but 248 x 100 = 24800
// is, so 248 rows are chosen.
uint32_t kq_dng_host::BandRows(uint32_t H, uint32_t W, uint32_t n, uint32_t minTaskArea, uint32_t tileHeight,
                               uint32_t unitCellHeight) {
  const uint32_t u = std::max<uint32_t>(unitCellHeight, 1);
  n = std::max<uint32_t>(n, 1);
  uint32_t rows = H / n;
  uint32_t minimum = std::max<uint32_t>(W ? minTaskArea / W : minTaskArea, tileHeight);
  if (minimum < 32) minimum = 32;
  rows -= rows % u;
  if (rows > minimum) {
    // Rows shrink by whole unit cells until rows x W is a multiple of 32, stopping at the minimum.
    while ((rows * W) % 32 != 0) {
      rows -= u;
      if (rows <= minimum) break;
    }
  }
  // Below the minimum, rows round up to a whole unit cell and then grow until rows x W is a
  // multiple of 32 or rows reach H.
  if (rows < minimum) {
    rows = (minimum + u - 1) / u * u;
    while (rows < H && (rows * W) % 32 != 0) rows += u;
  }
  // The result is at least 1 whenever H is non-zero, so dividing H by it is defined.
  return std::min(rows, H);
}

// Example: a 1000 x 3000 area with 256 x 256 tiles rounds to 4 tiles down and 12 across, so up to
// 12 threads, capped at n.
uint32_t kq_dng_host::SharedQueueThreads(uint32_t H, uint32_t W, const dng_point& tileSize, uint32_t n) {
  const double tileH = std::max(tileSize.v, 1);
  const double tileW = std::max(tileSize.h, 1);
  const uint32_t down = static_cast<uint32_t>(H / tileH + 0.5);
  const uint32_t across = static_cast<uint32_t>(W / tileW + 0.5);
  return std::min(std::max(down, across), n);
}

void kq_dng_host::PerformAreaTask(dng_area_task& task, const dng_rect& area, dng_area_task_progress* progress) {
  const dng_point tileSize = task.FindTileSize(area);
  // n is at least 1 and at most the smaller of the worker count and the task's own limit.
  const uint32_t n = std::max<uint32_t>(1, std::min(LogicalThreadCount(), task.MaxThreads()));
  fThreadCount = n;
  dng_memory_allocator* allocator = &Allocator();
  dng_abort_sniffer* sniffer = Sniffer();
  // The tile-writing task is recognised by its name prefix.
  const bool sharedQueue = std::strncmp(task.Name(), "dng_write_tiles", 15) == 0;
  const uint32_t H = area.H();
  const uint32_t W = area.W();

  auto runOnCaller = [&](dng_area_task_progress* p) {
    task.Start(1, area, tileSize, allocator, sniffer);
    task.ProcessOnThread(0, area, tileSize, sniffer, p);
    task.Finish(1);
  };

  if (H == 0 || W == 0) {  // nothing to process; the task still sees Start and Finish
    task.Start(1, area, tileSize, allocator, sniffer);
    task.Finish(1);
    return;
  }

  if (sharedQueue) {
    // Every worker takes tiles from the task's queue until it is empty, so the area each one
    // is given only needs to hold one tile; a worker whose thread cannot start runs on the
    // caller once the others have started.
    const uint32_t m = SharedQueueThreads(H, W, tileSize, n);
    if (m < 2) {
      runOnCaller(nullptr);
      return;
    }
    task.Start(m, area, tileSize, allocator, sniffer);
    const dng_rect oneTile(0, 0, tileSize.v, tileSize.h);
    RunBandThreads(
        m, [&](size_t j) { task.ProcessOnThread(static_cast<uint32_t>(j), oneTile, tileSize, sniffer, progress); },
        BandStartFailure::RunOnCaller, CallerBand::None);
    task.Finish(m);
    return;
  }

  const uint32_t rows = BandRows(H, W, n, task.MinTaskArea(), static_cast<uint32_t>(std::max(tileSize.v, 0)),
                                 static_cast<uint32_t>(std::max(task.UnitCell().v, 1)));
  // Rows left over after the last whole band are added to that band.
  const uint32_t bands = H / rows;
  if (bands < 2) {
    runOnCaller(progress);
    return;
  }
  task.Start(bands, area, tileSize, allocator, sniffer);
  RunBandThreads(bands, [&](size_t j) {
    // Positions are computed in 64 bits before narrowing to the band rectangle.
    const int64_t top = int64_t{area.t} + static_cast<int64_t>(j) * rows;
    const int64_t bottom = j + 1 == bands ? area.b : std::min<int64_t>(top + rows, area.b);
    const dng_rect band(static_cast<int32_t>(top), area.l, static_cast<int32_t>(bottom), area.r);
    task.ProcessOnThread(static_cast<uint32_t>(j), band, tileSize, sniffer, progress);
  });
  task.Finish(bands);
}
