#pragma once
// Polled by long tasks between tiles: a sniffer that wants the task to stop throws (normally
// the user-cancelled error 100003) from Sniff.
class dng_abort_sniffer {
 public:
  virtual ~dng_abort_sniffer() = default;

  // Calls the sniffer's Sniff when there is one. Sniffers that are not thread-safe are called
  // under a process-wide lock.
  static void SniffForAbort(dng_abort_sniffer* sniffer);

  // True when Sniff may be called from several threads at once.
  virtual bool ThreadSafe() const { return false; }

 protected:
  virtual void Sniff() = 0;
};
