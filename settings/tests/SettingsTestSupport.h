#pragma once
// Shared pieces of the settings tests (the toolkit's base library and temporary folders come from
// the shared test support): a configuration store in a temporary file, and a capture of the
// toolkit's error log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/fileconf.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestFiles.h"
#include "settings/ConfigStore.h"
#include "settings/SharedFileConfig.h"

namespace settings_test {

using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;
using testsupport::WriteText;

// A configuration store kept in a file of its own temporary folder.
class TempStore {
 public:
  TempStore()
      : file_(dir_ / "settings.conf"),
        config_(std::make_unique<wxFileConfig>(wxEmptyString, wxEmptyString, file_, wxEmptyString,
                                               wxCONFIG_USE_LOCAL_FILE)),
        store_(config_.get()) {}
  ConfigStore& store() { return store_; }
  wxFileConfig& config() { return *config_; }
  const TempFolder& dir() const { return dir_; }
  // A second configuration object over the same file, to see what was flushed.
  std::unique_ptr<wxFileConfig> Reopen() const {
    return std::make_unique<wxFileConfig>(wxEmptyString, wxEmptyString, file_, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  }

 private:
  TempFolder dir_{"brannock-settings"};
  std::string file_;
  std::unique_ptr<wxFileConfig> config_;
  ConfigStore store_;
};

// How many processes wait for an flock of the file with this inode (a lock the writers of the
// configuration file take).
inline int WaitersForTheLock(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string device = ":" + std::to_string(inode) + " ";
  std::string line;
  int waiters = 0;
  while (std::getline(locks, line)) {
    if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
        line.find(device) != std::string::npos)
      ++waiters;
  }
  return waiters;
}

// Looks at `done` until it is true (a bound only for how long to look, not a check of time); false
// when it did not become true.
inline bool LookUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Waits until `count` processes wait for the lock of the configuration file `file`; false when
// they did not come.
inline bool WaitForLockWaiters(const std::string& file, int count) {
  struct stat lock {};
  if (::stat((file + ".lock").c_str(), &lock) != 0) return false;
  return LookUntil([&] { return WaitersForTheLock(lock.st_ino) >= count; });
}

// Another process that holds the lock of the configuration file `file` from its construction until
// Release (or its end), as a copy inside its write, a hung copy or a script does.
class LockHolder {
 public:
  explicit LockHolder(const std::string& file) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int lock = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      char byte = 0;
      if (lock < 0 || ::flock(lock, LOCK_EX) != 0 || ::write(ready[1], &byte, 1) != 1) ::_exit(2);
      // Until the test lets go, or ends.
      ::close(release[1]);
      while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char byte = 0;
    held_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool Held() const { return held_; }
  void Release() {
    // A byte, not the end of the pipe: processes the test started since hold its end too.
    if (release_ >= 0) {
      const char byte = 0;
      while (::write(release_, &byte, 1) < 0 && errno == EINTR) {
      }
      ::close(release_);
    }
    release_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    held_ = false;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

// A configuration file that the store does not take as its own: made at `file` by `make` (0 when
// made), and what the error says it is. The file over the bound begins with lines that would read
// well.
struct OddSettingsFile {
  const char* name;
  std::function<int(const std::string& file)> make;
  const char* said;
};
inline std::vector<OddSettingsFile> OddSettingsFiles() {
  auto linkTo = [](const char* device) {
    return [device](const std::string& file) { return ::symlink(device, file.c_str()); };
  };
  return {
      {"a named pipe", [](const std::string& file) { return ::mkfifo(file.c_str(), 0600); },
       "is a named pipe, not a file"},
      {"a link to /dev/zero", linkTo("/dev/zero"), "is a device, not a file"},
      {"a link to /dev/urandom", linkTo("/dev/urandom"), "is a device, not a file"},
      {"a folder", [](const std::string& file) { return ::mkdir(file.c_str(), 0700); }, "is a folder, not a file"},
      {"a file over the bound",
       [](const std::string& file) {
         if (!WriteText(file, "[dngOptions]\npreviewQuality=2\n")) return -1;
         return ::truncate(file.c_str(), static_cast<off_t>(kMaxSettingsFileBytes + 1));  // sparse
       },
       "is larger than 1 MiB"},
  };
}

// While it lives, this process cannot make files larger than a byte (as on a full disk): the
// settings file's writes fail. Writes into pipes still go through.
class NoRoomForFiles {
 public:
  NoRoomForFiles() {
    ::getrlimit(RLIMIT_FSIZE, &limit_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = limit_;
    full.rlim_cur = 1;
    ::setrlimit(RLIMIT_FSIZE, &full);
  }
  ~NoRoomForFiles() {
    ::setrlimit(RLIMIT_FSIZE, &limit_);
    std::signal(SIGXFSZ, previous_);
  }
  NoRoomForFiles(const NoRoomForFiles&) = delete;
  NoRoomForFiles& operator=(const NoRoomForFiles&) = delete;

 private:
  rlimit limit_{};
  void (*previous_)(int) = nullptr;
};

// What this process writes on standard error while it lives, caught in a pipe (so that it is
// caught also while files cannot grow); up to the pipe's size.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    if (::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) return;
    saved_ = ::dup(2);
    ::dup2(pipe_[1], 2);
  }
  ~StderrCapture() { Text(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // What was written, once; standard error is the process's own again.
  std::string Text() {
    if (saved_ < 0) return std::string();
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
    ::close(pipe_[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(pipe_[0]);
    return text;
  }

 private:
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
};

// Collects the error lines (and, apart, the warnings) logged while it lives.
class LogCapture : public wxLog {
 public:
  struct Line {
    std::string text;
    std::string function;
  };
  LogCapture() { previous_ = wxLog::SetActiveTarget(this); }
  ~LogCapture() override { wxLog::SetActiveTarget(previous_); }
  const std::vector<Line>& lines() const { return lines_; }
  const std::vector<std::string>& warnings() const { return warnings_; }

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override {
    if (level == wxLOG_Error) lines_.push_back({msg.utf8_string(), info.func ? std::string(info.func) : std::string()});
    if (level == wxLOG_Warning) warnings_.push_back(msg.utf8_string());
  }

 private:
  wxLog* previous_ = nullptr;
  std::vector<Line> lines_;
  std::vector<std::string> warnings_;
};

}  // namespace settings_test
