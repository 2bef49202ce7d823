#pragma once
// The files beside the settings file that keep the copies of the program apart: the lock files,
// the links a write follows, and the temporary file a write replaces the settings file through.
//
// The lock file is beside the file a write replaces (the settings file, or the file its links end
// at), so that copies reaching it through different links take one lock; a link's copy also takes
// the lock file beside the link, which earlier versions take. A lock file that is not a file of its
// own (a symbolic link, a folder, a named pipe) is refused with an error, never written through.
//
// A writer names its temporary file in the lock file while the temporary exists, so the next
// write removes the temporary of a copy killed inside its write, and no other file: a temporary's
// name has a form no person gives a file (the name of the file it replaces, ".tmp-brannock-" and
// twelve letters and digits: ".settings.conf.tmp-brannock-x7Rk2QpZ0aLm"), and only a name of that
// form is removed.
#include <sys/types.h>
#include <wx/string.h>

#include <optional>
#include <string>

// open(2) with O_CLOEXEC, again when a signal interrupts it.
int OpenNoInterrupt(const char* path, int flags, mode_t mode = 0);

// What a file that is not a regular file is (a lock file or the configuration file), for the
// error that refuses it.
const char* KindOfFile(mode_t mode);

// The file a write replaces: `path`, or the file the symbolic link `path` names, link after link
// (the last may name a file that does not exist yet), in its resolved folder. False when a link
// cannot be read or after as many links as the system follows.
bool FileBehindLinks(const std::string& path, std::string& target);

// The lock file that keeps the copies apart: the one beside the file the links of `file` end at, or
// beside the name when the links cannot be followed.
std::string LockBehindLinks(const std::string& file);

// The lock file, and its exclusive lock once had, held while the object lives. The constructor
// only tries the lock; Wait waits for it as long as another holder keeps it.
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // False when the lock cannot be had (the lock file cannot be opened or locked).
  bool Wait();
  bool Held() const { return held_; }
  // Another holder keeps the lock.
  bool Busy() const { return busy_; }
  int Fd() const { return fd_; }
  // What the lock file is when it was refused for not being a file; empty otherwise.
  const std::string& Problem() const { return problem_; }

 private:
  bool Take(int operation);

  std::string problem_;
  int fd_;
  bool held_ = false;
  bool busy_ = false;
};

// Holds the locks of the configuration file `file` while it lives. Copies may reach one file
// through different symbolic links, so the lock that keeps them apart is the lock file beside the
// file the links end at (the file a write replaces). When `file` is a link, the lock file beside
// it is held too, as earlier versions hold only that one. Both are taken in the order of their
// paths (each in its resolved folder), the same in every copy, so that no copy waits for a lock
// while it holds one the other waits for. A link changed while this copy waited is followed anew.
// With `wait`, another holder's hold is waited for to its end; without, a lock that another holder
// keeps leaves this one holding none (Busy).
class SettingsLock {
 public:
  SettingsLock(const std::string& file, bool wait);
  SettingsLock(const SettingsLock&) = delete;
  SettingsLock& operator=(const SettingsLock&) = delete;

  bool Held() const { return recordFd_ >= 0; }
  // Another holder keeps a lock that this one, without waiting, did not take.
  bool Busy() const { return busy_; }
  // The lock file beside the file the links end at, which names its holder's temporary.
  int Fd() const { return recordFd_; }
  // Why the lock could not be taken, with the system's reason when there is one.
  wxString Failure() const;

 private:
  bool Take(std::optional<FileLock>& lock, const std::string& path, bool wait);

  std::optional<FileLock> first_, second_;
  int recordFd_ = -1;
  bool busy_ = false;
  std::string failedPath_;
  std::string problem_;
  int error_ = 0;  // the errno the lock file's open or lock left, when it failed
};

// Replaces `target` (the file, or the file its link names) with `bytes` through a temporary file
// beside it, which the lock file `lockFd` names meanwhile, synced and closed before it is renamed
// over the target, with the folder synced after; `newFd` is then the new file, open. False (errno
// tells) when it cannot be replaced.
bool ReplaceSettingsFile(const std::string& bytes, const std::string& target, int lockFd, int& newFd);

// Removes the temporary file of a copy that died inside its write, the one the lock file `lockFd`
// names beside `target`; under the lock.
void RemoveDeadWritersTemporary(int lockFd, const std::string& target);
