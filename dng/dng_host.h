#pragma once
// The host: memory allocator, abort sniffer and thread scheduling for area tasks, plus the
// factories and the options that the writer and the negative consult. The base host runs
// every area task on the calling thread.
#include <cstdint>
#include <memory>

#include "dng/dng_memory.h"
#include "dng/dng_rect.h"
#include "dng/dng_types.h"

class dng_abort_sniffer;
class dng_area_task;
class dng_area_task_progress;
class dng_image;
class dng_negative;

class dng_host {
 public:
  // Either may be null: the default allocator, no sniffer.
  explicit dng_host(dng_memory_allocator* allocator = nullptr, dng_abort_sniffer* sniffer = nullptr);
  virtual ~dng_host();
  dng_host(const dng_host&) = delete;
  dng_host& operator=(const dng_host&) = delete;

  dng_memory_allocator& Allocator() { return fAllocator ? *fAllocator : gDefaultDNGMemoryAllocator; }
  // A block from the host's allocator (throws 100005 when memory is short).
  virtual std::unique_ptr<dng_memory_block> Allocate(uint32_t logicalSize);

  dng_abort_sniffer* Sniffer() const { return fSniffer; }
  void SetSniffer(dng_abort_sniffer* sniffer) { fSniffer = sniffer; }
  // Polls the sniffer (no-op without one).
  virtual void SniffForAbort();

  // Runs an area task over `area`; the base runs it on the calling thread.
  virtual void PerformAreaTask(dng_area_task& task, const dng_rect& area, dng_area_task_progress* progress = nullptr);
  // How many threads area tasks may be planned for (tile writers size their work by it).
  virtual uint32_t PerformAreaTaskThreads();

  virtual std::unique_ptr<dng_negative> Make_dng_negative();
  virtual std::unique_ptr<dng_image> Make_dng_image(const dng_rect& bounds, uint32_t planes, uint32_t pixelType);

  // The DNG version the writer aims at (0: the writer decides), whether images are for preview
  // only, and whether a linear (demosaiced) DNG is wanted.
  uint32_t SaveDNGVersion() const { return fSaveDNGVersion; }
  void SetSaveDNGVersion(uint32_t version) { fSaveDNGVersion = version; }
  bool ForPreview() const { return fForPreview; }
  void SetForPreview(bool preview) { fForPreview = preview; }
  bool SaveLinearDNG() const { return fSaveLinearDNG; }
  void SetSaveLinearDNG(bool linear) { fSaveLinearDNG = linear; }

 private:
  dng_memory_allocator* fAllocator;
  dng_abort_sniffer* fSniffer;
  uint32_t fSaveDNGVersion = 0;
  bool fForPreview = false;
  bool fSaveLinearDNG = false;
};
