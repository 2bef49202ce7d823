/*
 * Calls a sniffer's Sniff, holding one process-wide mutex for sniffers not marked thread-safe.
 */
#include "dng/dng_abort_sniffer.h"

#include <mutex>

void dng_abort_sniffer::SniffForAbort(dng_abort_sniffer* sniffer) {
  if (!sniffer) return;
  if (sniffer->ThreadSafe()) {
    sniffer->Sniff();
    return;
  }
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  sniffer->Sniff();
}
