#pragma once
// Area tasks: work over a rectangle cut into tiles. A host decides how many threads run the
// task (dng_host::PerformAreaTask); the task sees Start once with the thread count, Process
// for every tile on any thread (with that thread's index), and Finish once after all threads.
#include <cstdint>
#include <string>

#include "dng/dng_rect.h"
#include "dng/dng_types.h"

class dng_abort_sniffer;
class dng_memory_allocator;

// Told after every finished tile (may be called from several threads at once).
class dng_area_task_progress {
 public:
  virtual ~dng_area_task_progress() = default;
  virtual void FinishedTile(const dng_rect& tile) = 0;
};

class dng_area_task {
 public:
  explicit dng_area_task(const char* name = "unnamed dng_area_task");
  virtual ~dng_area_task();

  const char* Name() const { return fName.c_str(); }
  uint32_t MaxThreads() const { return fMaxThreads; }
  uint32_t MinTaskArea() const { return fMinTaskArea; }
  dng_point UnitCell() const { return fUnitCell; }
  dng_point MaxTileSize() const { return fMaxTileSize; }

  // Storage tile patterns of the images the task reads or writes; tiles are kept within them.
  // Empty rectangles (the default) mean no constraint.
  virtual dng_rect RepeatingTile1() const { return dng_rect(); }
  virtual dng_rect RepeatingTile2() const { return dng_rect(); }
  virtual dng_rect RepeatingTile3() const { return dng_rect(); }

  virtual void Start(uint32_t threadCount, const dng_rect& dstArea, const dng_point& tileSize,
                     dng_memory_allocator* allocator, dng_abort_sniffer* sniffer);
  virtual void Process(uint32_t threadIndex, const dng_rect& tile, dng_abort_sniffer* sniffer) = 0;
  virtual void Finish(uint32_t threadCount);

  // The tile size for an area: the largest tile up to MaxTileSize (and no larger than the area
  // or a non-empty repeating tile), in whole unit cells, at least one unit cell.
  dng_point FindTileSize(const dng_rect& area) const;

  // Processes every tile of `area` in rows of tiles from its top-left corner, sniffing before each.
  void ProcessOnThread(uint32_t threadIndex, const dng_rect& area, const dng_point& tileSize,
                       dng_abort_sniffer* sniffer, dng_area_task_progress* progress);

  // Runs the whole task on the calling thread: Start(1), every tile, Finish(1).
  static void Perform(dng_area_task& task, const dng_rect& area, dng_memory_allocator* allocator,
                      dng_abort_sniffer* sniffer, dng_area_task_progress* progress);

 protected:
  uint32_t fMaxThreads = kMaxMPThreads;
  uint32_t fMinTaskArea = 256 * 256;
  dng_point fUnitCell{1, 1};
  dng_point fMaxTileSize{256, 256};
  std::string fName;
};
