#pragma once
// The program's DNG host: runs area tasks on the band threads (platform/BandThreads) as one
// thread per band of rows (the last band on the calling thread), or, for the tile writer, as
// threads that share the task's own tile queue while the caller waits. Every started thread is
// joined before PerformAreaTask returns; an exception from any band is rethrown after the joins.
#include <cstdint>

#include "dng/dng_host.h"
#include "dng/dng_rect.h"

class kq_dng_host : public dng_host {
 public:
  explicit kq_dng_host(dng_memory_allocator* allocator = nullptr, dng_abort_sniffer* sniffer = nullptr);
  ~kq_dng_host() override;

  void PerformAreaTask(dng_area_task& task, const dng_rect& area, dng_area_task_progress* progress = nullptr) override;
  // The thread limit of the last PerformAreaTask (before the first: the logical processor count).
  uint32_t PerformAreaTaskThreads() override { return fThreadCount; }

  // Band height for an area of H x W rows/columns on n threads (unsigned 32-bit arithmetic):
  // at least 32 rows, at least minTaskArea / W and the tile height, whole unit cells, and where
  // possible rows x W a multiple of 32.
  static uint32_t BandRows(uint32_t H, uint32_t W, uint32_t n, uint32_t minTaskArea, uint32_t tileHeight,
                           uint32_t unitCellHeight);
  // Worker threads of the shared-queue mode: min(max(round(H / tileH), round(W / tileW)), n).
  static uint32_t SharedQueueThreads(uint32_t H, uint32_t W, const dng_point& tileSize, uint32_t n);

 protected:
  // Logical processors available to one task (GetWorkerThreadCount); tests may override it.
  virtual uint32_t LogicalThreadCount() const;

 private:
  uint32_t fThreadCount;
};
