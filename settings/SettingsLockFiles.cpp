#include "settings/SettingsLockFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string_view>
#include <system_error>

#include "platform/OutputFiles.h"
#include "settings/FilePaths.h"

int OpenNoInterrupt(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

namespace {

std::string FolderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : file.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string InFolder(const std::string& folder, std::string_view name) {
  return (folder == "/" ? std::string() : folder) + "/" + std::string(name);
}

// The folder's path without links, "." or ".." (as it is when it cannot be resolved), so that
// every copy names a file in it alike.
std::string ResolvedFolder(const std::string& folder) {
  char* resolved = ::realpath(folder.c_str(), nullptr);
  if (!resolved) return folder;
  std::string path(resolved);
  std::free(resolved);
  return path;
}

// `path` in its resolved folder, as every copy names it.
std::string InResolvedFolder(const std::string& path) { return InFolder(ResolvedFolder(FolderOf(path)), NameOf(path)); }

// A temporary file of this program's is named after the file it replaces, with a fixed marker and
// twelve letters and digits: ".settings.conf.tmp-brannock-x7Rk2QpZ0aLm". The lock file can be
// written by anyone who can write the folder, so what it names is removed only when it has that
// form, which no person gives a file (a backup such as ".settings.conf.backup" or a copy such as
// ".settings.conf.orig01" never has it). The temporaries of earlier versions, named with six
// letters and digits after ".settings.conf.", are left alone.
constexpr std::string_view kTemporaryMarker = ".tmp-brannock-";
constexpr size_t kTemporaryLetters = 12;

// The start of the names of the temporaries that replace `target`.
std::string TemporaryPrefix(const std::string& target) { return "." + NameOf(target) + std::string(kTemporaryMarker); }

bool IsTemporaryName(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kTemporaryLetters || name.substr(0, prefix.size()) != prefix) return false;
  for (const char c : name.substr(prefix.size())) {
    if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// Opens the lock file `path` to read and write it, made when it is not there. The holder of the
// lock writes the lock file (it names its temporary there), so a lock file that is not a file of
// its own is refused, never followed or opened for writing: a symbolic link (which would have the
// record written over the file it names, a file of the user's), a folder, a named pipe (whose open
// would wait for a writer), a device or a socket. -1 when it cannot be opened; `problem` then says
// what the lock file is when that is why, and is empty otherwise (errno tells).
int OpenLockFile(const std::string& path, std::string& problem) {
  problem.clear();
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    problem = KindOfFile(st.st_mode);
    return -1;
  }
  // Made in place of what the check saw between it and the open: O_NOFOLLOW fails on a link, and
  // O_NONBLOCK keeps the open of a pipe from waiting.
  const int fd = OpenNoInterrupt(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) {
    if (errno == ELOOP) problem = KindOfFile(S_IFLNK);
    return -1;
  }
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    problem = KindOfFile(st.st_mode);
    ok = false;
  }
  const int flags = ok ? ::fcntl(fd, F_GETFL) : -1;
  if (!ok || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// The lock file beside the name `file` (in its folder with the links resolved).
std::string LockBesideName(const std::string& file) { return InResolvedFolder(file) + ".lock"; }

// The lock file names the temporary file its holder writes, from before the temporary is made until
// it is renamed or removed: the name and a line end, or nothing.
bool NameTemporaryInLockFile(int lockFd, const std::string& name) {
  // Only a file of its own is written: one that has become something else since it was opened is
  // not, and one that has another name too (a hard link someone made) is left as it is, as the
  // record would change that file; its holder's temporary is then named nowhere.
  struct stat st {};
  if (::fstat(lockFd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  if (st.st_nlink > 1) return true;
  const std::string record = name.empty() ? std::string() : name + "\n";
  for (size_t done = 0; done < record.size();) {
    const ssize_t n = ::pwrite(lockFd, record.data() + done, record.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return ::ftruncate(lockFd, static_cast<off_t>(record.size())) == 0;
}

// The temporary the lock file names, when it is one of this program's in `folder`; empty otherwise.
// The lock file is read only as far as such a name can reach.
std::string TemporaryNamedInLockFile(int lockFd, const std::string& folder, std::string_view prefix) {
  const std::string start = InFolder(folder, "");
  std::string record(start.size() + prefix.size() + kTemporaryLetters + 2, '\0');
  size_t size = 0;
  while (size < record.size()) {
    const ssize_t n = ::pread(lockFd, record.data() + size, record.size() - size, static_cast<off_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<size_t>(n);
  }
  record.resize(size);
  if (record.empty() || record.back() != '\n') return std::string();
  record.pop_back();
  if (record.compare(0, start.size(), start) == 0 &&
      IsTemporaryName(std::string_view(record).substr(start.size()), prefix))
    return record;
  return std::string();
}

// The letters and digits that end a temporary's name.
std::string RandomLetters() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  std::mt19937_64 rng((static_cast<uint64_t>(device()) << 32) ^ device() ^ static_cast<uint64_t>(::getpid()));
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  std::string letters;
  for (size_t i = 0; i < kTemporaryLetters; ++i) letters += kLetters[pick(rng)];
  return letters;
}

}  // namespace

const char* KindOfFile(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a file";
}

bool FileBehindLinks(const std::string& path, std::string& target) {
  target = path;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (links == 40) {
      errno = ELOOP;
      return false;
    }
    char text[4096];
    const ssize_t n = ::readlink(target.c_str(), text, sizeof text);
    if (n <= 0 || static_cast<size_t>(n) == sizeof text) return false;
    const std::string named(text, static_cast<size_t>(n));
    target = named[0] == '/' ? named : InFolder(FolderOf(target), named);
  }
  target = InResolvedFolder(target);
  return true;
}

std::string LockBehindLinks(const std::string& file) {
  std::string target;
  return FileBehindLinks(file, target) ? target + ".lock" : LockBesideName(file);
}

FileLock::FileLock(const std::string& path) : fd_(OpenLockFile(path, problem_)) {
  if (fd_ < 0) return;
  held_ = Take(LOCK_EX | LOCK_NB);
  busy_ = !held_ && errno == EWOULDBLOCK;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileLock::Wait() {
  if (busy_) held_ = Take(LOCK_EX);
  busy_ = false;
  return held_;
}

bool FileLock::Take(int operation) {
  int rc;
  do {
    rc = ::flock(fd_, operation);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

SettingsLock::SettingsLock(const std::string& file, bool wait) {
  const std::string byName = LockBesideName(file);
  for (int attempt = 0; attempt < 40; ++attempt) {
    std::string target;
    const bool resolved = FileBehindLinks(file, target);
    // A link that cannot be followed is only the name's: the write then reports the file.
    const std::string behindLinks = resolved ? target + ".lock" : byName;
    const bool both = behindLinks != byName;
    const std::string& firstPath = both ? std::min(behindLinks, byName) : behindLinks;
    if (!Take(first_, firstPath, wait)) return;
    if (both) {
      const std::string& secondPath = std::max(behindLinks, byName);
      // Another name of the same lock file (a hard link) would wait for this copy's own lock.
      struct stat held {};
      struct stat other {};
      const bool same = ::fstat(first_->Fd(), &held) == 0 && ::lstat(secondPath.c_str(), &other) == 0 &&
                        held.st_dev == other.st_dev && held.st_ino == other.st_ino;
      if (!same && !Take(second_, secondPath, wait)) {
        first_.reset();
        return;
      }
    }
    const bool secondIsBehindLinks = both && behindLinks != firstPath && second_;
    recordFd_ = secondIsBehindLinks ? second_->Fd() : first_->Fd();
    std::string now;
    if (!resolved || (FileBehindLinks(file, now) && now == target)) return;
    recordFd_ = -1;
    second_.reset();
    first_.reset();
  }
  failedPath_ = byName;
}

wxString SettingsLock::Failure() const {
  if (problem_.empty()) {
    const wxString cannot = wxString::Format("Cannot lock the configuration file \"%s\"", PathFromBytes(failedPath_));
    return error_ == 0 ? cannot + "."
                       : cannot + ": " + wxString::FromUTF8(std::generic_category().message(error_)) + ".";
  }
  return wxString::Format(
      "Cannot write the configuration file: its lock file \"%s\" is %s, not a file. Once it is removed, the "
      "program makes a new one.",
      PathFromBytes(failedPath_), problem_);
}

bool SettingsLock::Take(std::optional<FileLock>& lock, const std::string& path, bool wait) {
  lock.emplace(path);
  if (wait) lock->Wait();
  if (lock->Held()) return true;
  error_ = errno;
  busy_ = lock->Busy();
  failedPath_ = path;
  problem_ = lock->Problem();
  lock.reset();
  return false;
}

bool ReplaceSettingsFile(const std::string& bytes, const std::string& target, int lockFd, int& newFd) {
  // The temporary is named in the lock file before it is made, so that the next writer can remove
  // it when this copy dies before the rename, and only it.
  const std::string folder = FolderOf(target);
  std::string name;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    name = InFolder(folder, TemporaryPrefix(target) + RandomLetters());
    struct stat there {};
    if (::lstat(name.c_str(), &there) == 0) continue;
    if (!NameTemporaryInLockFile(lockFd, name)) return false;
    fd = OpenNoInterrupt(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int saved = errno;
    NameTemporaryInLockFile(lockFd, std::string());
    errno = saved;
    return false;
  }
  // A file that is there keeps its permissions.
  struct stat old {};
  bool ok = true;
  if (::stat(target.c_str(), &old) == 0) ok = ::fchmod(fd, old.st_mode & 07777) == 0;
  // Synced before the rename, and the folder after it: a power loss at any moment leaves the old
  // file or the complete new one, never an empty one (the counter would start again). The new file
  // stays open through a second descriptor; the close of the written one says whether the data
  // reached the file.
  ok = ok && WriteAllBytes(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  const int held = ok ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  ok = ok && held >= 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(name.c_str(), target.c_str()) == 0;
  const int saved = errno;
  if (!ok) {
    ::unlink(name.c_str());
    if (held >= 0) ::close(held);
  }
  NameTemporaryInLockFile(lockFd, std::string());
  errno = saved;
  if (!ok) return false;
  // Not checked: the new file is in place, and every copy reads it from now on. A folder that
  // cannot be synced leaves only its name exposed to a power loss, and reporting the write as
  // failed would keep changes pending that the file holds already.
  SyncFolderOf(target);
  newFd = held;
  return true;
}

void RemoveDeadWritersTemporary(int lockFd, const std::string& target) {
  // A copy names its temporary in the lock file before it makes it and clears the name once the
  // temporary is renamed or removed, all while it holds the lock; the system lets the lock go when
  // its holder dies. So a name this copy finds there while it holds the lock is the temporary of a
  // copy that died inside its write. Any other file beside the settings file is left alone, and so
  // is any name the lock file holds that is not one of this program's temporaries beside the file
  // a write replaces (the file, or the file its links end at, beside which the lock file is).
  const std::string name = TemporaryNamedInLockFile(lockFd, FolderOf(target), TemporaryPrefix(target));
  struct stat st {};
  if (!name.empty() && ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(name.c_str());
}
