#include "dng/kq_dng_host.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <vector>

#include "dng/dng_area_task.h"
#include "platform/ProcessorCounts.h"

namespace {

// Keeps the first exception of any band; later bands are skipped once one failed.
class BandErrors {
 public:
  void Run(const std::function<void()>& f) noexcept {
    if (Failed()) return;
    try {
      f();
    } catch (...) {
      std::lock_guard<std::mutex> lock(fMutex);
      if (!fError) fError = std::current_exception();
    }
  }
  bool Failed() {
    std::lock_guard<std::mutex> lock(fMutex);
    return static_cast<bool>(fError);
  }
  void Rethrow() {
    if (fError) std::rethrow_exception(fError);
  }

 private:
  std::mutex fMutex;
  std::exception_ptr fError;
};

// What one started thread works on.
struct ThreadRecord {
  dng_area_task* task;
  uint32_t threadIndex;
  dng_rect area;
  dng_point tileSize;
  dng_abort_sniffer* sniffer;
  dng_area_task_progress* progress;
};

}  // namespace

kq_dng_host::kq_dng_host(dng_memory_allocator* allocator, dng_abort_sniffer* sniffer)
    : dng_host(allocator, sniffer), fThreadCount(GetWorkerThreadCount()) {}

kq_dng_host::~kq_dng_host() = default;

uint32_t kq_dng_host::LogicalThreadCount() const { return GetWorkerThreadCount(); }

bool kq_dng_host::StartThread(std::thread& thread, std::function<void()> entry) {
  try {
    thread = std::thread(std::move(entry));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

uint32_t kq_dng_host::BandRows(uint32_t H, uint32_t W, uint32_t n, uint32_t minTaskArea, uint32_t tileHeight,
                               uint32_t unitCellHeight) {
  const uint32_t u = std::max<uint32_t>(unitCellHeight, 1);
  n = std::max<uint32_t>(n, 1);
  uint32_t rows = H / n;
  uint32_t minimum = std::max<uint32_t>(W ? minTaskArea / W : minTaskArea, tileHeight);
  if (minimum < 32) minimum = 32;
  rows -= rows % u;
  if (rows > minimum) {
    while ((rows * W) % 32 != 0) {
      rows -= u;
      if (rows <= minimum) break;
    }
  }
  if (rows < minimum) {
    rows = (minimum + u - 1) / u * u;
    while (rows < H && (rows * W) % 32 != 0) rows += u;
  }
  return std::min(rows, H);
}

uint32_t kq_dng_host::SharedQueueThreads(uint32_t H, uint32_t W, const dng_point& tileSize, uint32_t n) {
  const double tileH = std::max(tileSize.v, 1);
  const double tileW = std::max(tileSize.h, 1);
  const uint32_t down = static_cast<uint32_t>(H / tileH + 0.5);
  const uint32_t across = static_cast<uint32_t>(W / tileW + 0.5);
  return std::min(std::max(down, across), n);
}

void kq_dng_host::PerformAreaTask(dng_area_task& task, const dng_rect& area, dng_area_task_progress* progress) {
  const dng_point tileSize = task.FindTileSize(area);
  const uint32_t n = std::max<uint32_t>(1, std::min(LogicalThreadCount(), task.MaxThreads()));
  fThreadCount = n;
  dng_memory_allocator* allocator = &Allocator();
  dng_abort_sniffer* sniffer = Sniffer();
  const bool sharedQueue = std::strncmp(task.Name(), "dng_write_tiles", 15) == 0;
  const uint32_t H = area.H();
  const uint32_t W = area.W();

  auto runOnCaller = [&](const dng_rect& whole, dng_area_task_progress* p) {
    task.Start(1, whole, tileSize, allocator, sniffer);
    task.ProcessOnThread(0, whole, tileSize, sniffer, p);
    task.Finish(1);
  };

  if (H == 0 || W == 0) {  // nothing to process; the task still sees Start and Finish
    task.Start(1, area, tileSize, allocator, sniffer);
    task.Finish(1);
    return;
  }

  // Starts one thread per record (all but those run by the caller), joins them in order.
  auto runThreads = [&](std::vector<ThreadRecord>& records, uint32_t startedCount, const ThreadRecord* callerRecord,
                        bool failedThreadTakesWholeArea) {
    BandErrors errors;
    std::vector<std::thread> threads(startedCount);
    std::vector<bool> started(startedCount, false);
    for (uint32_t j = 0; j < startedCount; ++j) {
      if (errors.Failed()) break;
      ThreadRecord* rec = &records[j];
      started[j] = StartThread(threads[j], [rec, &errors] {
        errors.Run([rec] {
          rec->task->ProcessOnThread(rec->threadIndex, rec->area, rec->tileSize, rec->sniffer, rec->progress);
        });
      });
      if (!started[j]) {
        const dng_rect whole = failedThreadTakesWholeArea ? area : rec->area;
        errors.Run([&] { task.ProcessOnThread(rec->threadIndex, whole, tileSize, sniffer, rec->progress); });
      }
    }
    if (callerRecord && callerRecord->area.NotEmpty()) {
      errors.Run([&] {
        task.ProcessOnThread(callerRecord->threadIndex, callerRecord->area, tileSize, sniffer, callerRecord->progress);
      });
    }
    for (uint32_t j = 0; j < startedCount; ++j) {
      if (started[j]) threads[j].join();
    }
    errors.Rethrow();
  };

  // The per-thread records; when they cannot be allocated the whole task runs on the caller.
  std::vector<ThreadRecord> records;
  auto allocateRecords = [&](uint32_t count, dng_area_task_progress* fallbackProgress) {
    try {
      records.resize(count);
      return true;
    } catch (const std::bad_alloc&) {
      runOnCaller(area, fallbackProgress);
      return false;
    }
  };

  if (sharedQueue) {
    const uint32_t m = SharedQueueThreads(H, W, tileSize, n);
    if (m < 2) {
      runOnCaller(area, nullptr);
      return;
    }
    if (!allocateRecords(m, nullptr)) return;
    task.Start(m, area, tileSize, allocator, sniffer);
    for (uint32_t j = 0; j < m; ++j) {
      records[j] = {&task, j, dng_rect(0, 0, tileSize.v, tileSize.h), tileSize, sniffer, progress};
    }
    runThreads(records, m, nullptr, true);
    task.Finish(m);
    return;
  }

  const uint32_t rows = BandRows(H, W, n, task.MinTaskArea(), static_cast<uint32_t>(std::max(tileSize.v, 0)),
                                 static_cast<uint32_t>(std::max(task.UnitCell().v, 1)));
  const uint32_t bands = H / rows;
  if (bands < 2) {
    runOnCaller(area, progress);
    return;
  }
  if (!allocateRecords(bands, progress)) return;
  task.Start(bands, area, tileSize, allocator, sniffer);
  for (uint32_t j = 0; j < bands; ++j) {
    const int64_t top = int64_t{area.t} + int64_t{j} * rows;
    const int64_t bottom = j + 1 == bands ? area.b : std::min<int64_t>(top + rows, area.b);
    records[j] = {&task,    j,       dng_rect(static_cast<int32_t>(top), area.l, static_cast<int32_t>(bottom), area.r),
                  tileSize, sniffer, progress};
  }
  runThreads(records, bands - 1, &records[bands - 1], false);
  task.Finish(bands);
}
