/*
 * Polls an optional caller-owned cancel flag and throws the user-cancelled error once the flag is
 * non-zero. A null flag never cancels.
 */
#include "dng/kq_dng_abort_sniffer.h"

#include "dng/dng_errors.h"

kq_dng_abort_sniffer::kq_dng_abort_sniffer(const std::atomic<int32_t>* cancelFlag) : fCancelFlag(cancelFlag) {}

kq_dng_abort_sniffer::~kq_dng_abort_sniffer() = default;

void kq_dng_abort_sniffer::Sniff() {
  fLock.exchange(1);  // full barrier before the flag is read
  const int32_t flag = fCancelFlag ? fCancelFlag->load() : 0;
  fLock.store(0);
  if (flag != 0) Throw_dng_error(dng_error_user_canceled);
}
