/*
 * Cuts an area into tiles and runs a task over them. FindTileSize picks a tile no larger than the
 * maximum, any non-empty repeating tile or the area, rounded down to whole unit cells.
 * ProcessOnThread walks the tiles in rows, polls the sniffer before each one, then calls Process
 * and reports progress. Perform runs Start, the tile loop on thread index 0, and Finish on the
 * calling thread, so a sniffer that throws skips Finish.
 */
#include "dng/dng_area_task.h"

#include <algorithm>

#include "dng/dng_abort_sniffer.h"
#include "dng/dng_errors.h"

dng_area_task::dng_area_task(const char* name) : fName(name ? name : "") {}
dng_area_task::~dng_area_task() = default;

void dng_area_task::Start(uint32_t, const dng_rect&, const dng_point&, dng_memory_allocator*, dng_abort_sniffer*) {}
void dng_area_task::Finish(uint32_t) {}

dng_point dng_area_task::FindTileSize(const dng_rect& area) const {
  // A zero or negative maximum is treated as 1.
  int32_t v = std::max(fMaxTileSize.v, 1);
  int32_t h = std::max(fMaxTileSize.h, 1);
  const dng_rect repeats[3] = {RepeatingTile1(), RepeatingTile2(), RepeatingTile3()};
  for (const dng_rect& r : repeats) {
    if (r.NotEmpty()) {
      v = std::min<int64_t>(v, r.H());
      h = std::min<int64_t>(h, r.W());
    }
  }
  if (area.NotEmpty()) {
    v = std::min<int64_t>(v, area.H());
    h = std::min<int64_t>(h, area.W());
  }
  const int32_t uv = std::max(fUnitCell.v, 1);
  const int32_t uh = std::max(fUnitCell.h, 1);
  // Rounds down to whole unit cells, but never below one cell. Example: maximum 256 and unit 3
  // gives 255; an area 2 wide with unit 3 still gives 3.
  v = std::max(uv, v / uv * uv);
  h = std::max(uh, h / uh * uh);
  return dng_point(v, h);
}

void dng_area_task::ProcessOnThread(uint32_t threadIndex, const dng_rect& area, const dng_point& tileSize,
                                    dng_abort_sniffer* sniffer, dng_area_task_progress* progress) {
  if (area.IsEmpty()) return;
  // Positions are 64-bit so row + tv cannot overflow near the int32 limit.
  const int64_t tv = std::max(tileSize.v, 1);
  const int64_t th = std::max(tileSize.h, 1);
  for (int64_t row = area.t; row < area.b; row += tv) {
    for (int64_t col = area.l; col < area.r; col += th) {
      // Tiles on the right and bottom edges are cut at the area's edge, so they can be smaller
      // than tileSize.
      const dng_rect tile(static_cast<int32_t>(row), static_cast<int32_t>(col),
                          static_cast<int32_t>(std::min<int64_t>(row + tv, area.b)),
                          static_cast<int32_t>(std::min<int64_t>(col + th, area.r)));
      // Sniffing before Process lets an abort stop the work before the next tile starts.
      dng_abort_sniffer::SniffForAbort(sniffer);
      Process(threadIndex, tile, sniffer);
      if (progress) progress->FinishedTile(tile);
    }
  }
}

void dng_area_task::Perform(dng_area_task& task, const dng_rect& area, dng_memory_allocator* allocator,
                            dng_abort_sniffer* sniffer, dng_area_task_progress* progress) {
  const dng_point tileSize = task.FindTileSize(area);
  task.Start(1, area, tileSize, allocator, sniffer);
  task.ProcessOnThread(0, area, tileSize, sniffer, progress);
  task.Finish(1);
}
