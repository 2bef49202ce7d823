#pragma once
// Keeps the system from sleeping while an object lives: a "sleep" inhibitor lock taken from
// systemd-logind over the system D-Bus. Where there is no system bus or no logind (containers,
// CI) nothing happens and nothing is reported.

class SleepInhibitor {
 public:
  // `why` is the reason logind shows to the user.
  explicit SleepInhibitor(const char* why);
  ~SleepInhibitor();
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  // True while the lock is held.
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;  // the lock: logind releases it when the descriptor is closed
};
