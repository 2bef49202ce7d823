#include "platform/OutputFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <map>
#include <random>
#include <utility>

namespace {

constexpr std::string_view kTemporaryEnd = ".tmp";
constexpr size_t kHexDigits = 16;
// "." + name + "." + hex + ".tmp" must fit in one file-name component.
constexpr size_t kMaxNameInTemporary = NAME_MAX - 1 - 1 - kHexDigits - kTemporaryEnd.size();

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A temporary of this process that is not published or removed yet.
struct LiveTemporary {
  OutputGiveUp* giveUp = nullptr;  // its writer's give-up state (null when it has none)
  std::string publishing;          // the final name its writer is taking now, if any
  struct stat file {};             // the file it gives that name
};

struct LiveTemporaries {
  std::timed_mutex lock;
  std::map<std::string, LiveTemporary> paths;
  bool abandoned = false;
};

thread_local OutputGiveUp* tGiveUp = nullptr;

// Never destroyed: workers may still write while the process ends.
LiveTemporaries& Live() {
  static auto* live = new LiveTemporaries;
  return *live;
}

void Forget(const std::string& path) {
  std::lock_guard<std::timed_mutex> guard(Live().lock);
  Live().paths.erase(path);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when `fd` (locked) is still the file under `path`.
bool StillNamed(int fd, const std::string& path) {
  struct stat opened {
  }, named{};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && SameFile(opened, named);
}

// Takes `name` for the complete file `from` without replacing anything; EEXIST when it exists.
bool LinkWithoutReplacing(const std::string& from, const std::string& name) {
  if (::link(from.c_str(), name.c_str()) == 0) return true;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
  // File systems without hard links (FAT, exFAT) still rename without replacing.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

std::string PathWithSuffix(const std::string& path, int n) {
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= nameStart) dot = path.size();
  return path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
}

bool IsOutputTemporaryName(std::string_view name) {
  const size_t fixed = 1 + 1 + kHexDigits + kTemporaryEnd.size();
  if (name.size() <= fixed || name.front() != '.') return false;
  if (name.substr(name.size() - kTemporaryEnd.size()) != kTemporaryEnd) return false;
  const std::string_view hex = name.substr(name.size() - kTemporaryEnd.size() - kHexDigits, kHexDigits);
  if (name[name.size() - kTemporaryEnd.size() - kHexDigits - 1] != '.') return false;
  for (const char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::mutex& OutputTemporary::CleanupLock() {
  static std::mutex lock;
  return lock;
}

void RemoveAbandonedTemporaries(const std::string& folder) {
  std::lock_guard<std::mutex> guard(OutputTemporary::CleanupLock());
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const int dirFd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsOutputTemporaryName(entry->d_name)) continue;
    const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {
    }, named{};
    // A living writer holds its lock; a file renamed or replaced meanwhile is not the one seen.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named)) {
      ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

void AbandonOutputTemporaries() {
  LiveTemporaries& live = Live();
  if (!live.lock.try_lock_for(std::chrono::seconds(1))) return;
  std::lock_guard<std::timed_mutex> guard(live.lock, std::adopt_lock);
  live.abandoned = true;
  for (const auto& [path, temporary] : live.paths) {
    ::unlink(path.c_str());
    // The link (or rename) that publishes a temporary and the removal of its name change the same
    // folder, one after the other: a link not done by now never will be, and one that is done has
    // given the file its final name, although its writer may not have seen it return yet.
    struct stat named {};
    if (temporary.giveUp && !temporary.publishing.empty() && ::lstat(temporary.publishing.c_str(), &named) == 0 &&
        SameFile(named, temporary.file))
      temporary.giveUp->SetPublished(temporary.publishing);
  }
  live.paths.clear();
}

void SetOutputGiveUp(OutputGiveUp* giveUp) { tGiveUp = giveUp; }

void RemoveGivenUpTemporaries() {
  LiveTemporaries& live = Live();
  if (!live.lock.try_lock_for(std::chrono::seconds(1))) return;
  std::lock_guard<std::timed_mutex> guard(live.lock, std::adopt_lock);
  for (auto it = live.paths.begin(); it != live.paths.end();) {
    if (it->second.giveUp && it->second.giveUp->GivenUp()) {
      ::unlink(it->first.c_str());
      it = live.paths.erase(it);
    } else {
      ++it;
    }
  }
}

OutputTemporary::~OutputTemporary() {
  if (!path_.empty() && !published_) {
    std::lock_guard<std::timed_mutex> guard(Live().lock);
    if (fd_ >= 0 && StillNamed(fd_, path_)) ::unlink(path_.c_str());
    Live().paths.erase(path_);
  }
  if (fd_ >= 0) ::close(fd_);
}

bool OutputTemporary::Create(const std::string& targetPath) {
  target_ = targetPath;
  const std::string folder = FolderOf(targetPath);
  RemoveAbandonedTemporaries(folder);
  std::string name = NameOf(targetPath);
  if (name.size() > kMaxNameInTemporary) name.resize(kMaxNameInTemporary);
  std::random_device device;
  std::mt19937_64 rng((static_cast<uint64_t>(device()) << 32) ^ device() ^ static_cast<uint64_t>(::getpid()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    char hex[kHexDigits + 1];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(rng()));
    const std::string candidate = (folder == "/" ? "" : folder) + "/." + name + "." + hex + std::string(kTemporaryEnd);
    std::lock_guard<std::timed_mutex> guard(Live().lock);
    if (Live().abandoned || (tGiveUp && tGiveUp->GivenUp())) {
      errno = ECANCELED;
      return false;
    }
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    // A clean-up that opened the new file before it was locked may have removed it: start again.
    if (::flock(fd, LOCK_EX) == 0 && StillNamed(fd, candidate)) {
      fd_ = fd;
      path_ = candidate;
      giveUp_ = tGiveUp;
      LiveTemporary live;
      live.giveUp = tGiveUp;
      Live().paths.emplace(candidate, std::move(live));
      return true;
    }
    ::close(fd);
  }
  errno = EEXIST;
  return false;
}

bool OutputTemporary::Reopen() {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX) != 0) {
    ::close(fd);
    return false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return true;
}

bool OutputTemporary::Sync() { return fd_ >= 0 && ::fsync(fd_) == 0; }

bool OutputTemporary::PublishUnderFreeName(std::string& published, int maxSuffix) {
  if (fd_ < 0) return false;
  if (!MayPublish()) {
    errno = ECANCELED;
    return false;
  }
  for (int n = 1; n <= maxSuffix; ++n) {
    const std::string candidate = n == 1 ? target_ : PathWithSuffix(target_, n);
    if (!TakingName(candidate)) return false;
    if (LinkWithoutReplacing(path_, candidate)) {
      Published(candidate, true);
      published = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

bool OutputTemporary::PublishReplacing() {
  if (fd_ < 0) return false;
  if (!MayPublish()) {
    errno = ECANCELED;
    return false;
  }
  if (!TakingName(target_)) return false;
  if (::rename(path_.c_str(), target_.c_str()) != 0) return false;
  Published(target_, false);
  return true;
}

bool OutputTemporary::TakingName(const std::string& name) {
  std::lock_guard<std::timed_mutex> guard(Live().lock);
  const auto it = Live().paths.find(path_);
  if (it == Live().paths.end()) {  // abandoned
    errno = ECANCELED;
    return false;
  }
  it->second.publishing = name;
  // The file as it is now: another writer may have replaced it under the temporary's name (Reopen).
  return ::fstat(fd_, &it->second.file) == 0;
}

void OutputTemporary::Published(const std::string& name, bool removeTemporary) {
  published_ = true;
  if (giveUp_) giveUp_->SetPublished(name);
  if (removeTemporary) ::unlink(path_.c_str());  // nothing when the file was renamed instead of linked
  Forget(path_);
  // Not checked: see PublishUnderFreeName.
  SyncFolderOf(name);
}

bool SyncFolderOf(const std::string& path) {
  const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return synced;
}

bool WriteAllBytes(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool CanCreateOutputFile(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string name = NameOf(path);
  auto fail = [](int error) {
    errno = error;
    return false;
  };
  if (name.empty() || name == "." || name == "..") return fail(EINVAL);
  if (path.size() >= PATH_MAX) return fail(ENAMETOOLONG);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  const long longestName = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (name.size() > static_cast<size_t>(longestName > 0 ? longestName : NAME_MAX)) return fail(ENAMETOOLONG);
  return true;
}
