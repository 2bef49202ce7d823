#pragma once
// Turns a caller's cancel flag (non-zero: stop) into the user-cancelled error 100003 at the
// next tile of any task that polls the sniffer. May be polled from several threads at once.
#include <atomic>
#include <cstdint>

#include "dng/dng_abort_sniffer.h"

class kq_dng_abort_sniffer : public dng_abort_sniffer {
 public:
  explicit kq_dng_abort_sniffer(const std::atomic<int32_t>* cancelFlag);
  ~kq_dng_abort_sniffer() override;

  bool ThreadSafe() const override { return true; }

 protected:
  void Sniff() override;

 private:
  std::atomic<int32_t> fLock{0};
  const std::atomic<int32_t>* fCancelFlag;
};
