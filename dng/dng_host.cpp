/*
 * Base host. It hands out memory from its allocator or the default one and polls its sniffer. It
 * also runs area tasks and builds negatives and images through virtual methods that subclasses can
 * replace.
 */
#include "dng/dng_host.h"

#include "dng/dng_abort_sniffer.h"
#include "dng/dng_area_task.h"
#include "dng/dng_image.h"
#include "dng/dng_negative.h"

dng_host::dng_host(dng_memory_allocator* allocator, dng_abort_sniffer* sniffer)
    : fAllocator(allocator), fSniffer(sniffer) {}

dng_host::~dng_host() = default;

std::unique_ptr<dng_memory_block> dng_host::Allocate(uint32_t logicalSize) { return Allocator().Allocate(logicalSize); }

void dng_host::SniffForAbort() { dng_abort_sniffer::SniffForAbort(fSniffer); }

void dng_host::PerformAreaTask(dng_area_task& task, const dng_rect& area, dng_area_task_progress* progress) {
  dng_area_task::Perform(task, area, &Allocator(), fSniffer, progress);
}

// Reports one thread, matching the base PerformAreaTask, which runs the task on the calling
// thread.
uint32_t dng_host::PerformAreaTaskThreads() { return 1; }

std::unique_ptr<dng_negative> dng_host::Make_dng_negative() { return std::make_unique<dng_negative>(*this); }

std::unique_ptr<dng_image> dng_host::Make_dng_image(const dng_rect& bounds, uint32_t planes, uint32_t pixelType) {
  return std::make_unique<dng_simple_image>(bounds, planes, pixelType, Allocator());
}
