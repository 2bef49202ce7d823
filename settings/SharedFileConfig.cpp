#include "settings/SharedFileConfig.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/OutputFiles.h"
#include "settings/FilePaths.h"

namespace {

int OpenNoInterrupt(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool ReadAll(int fd, std::string& out) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::string FolderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : file.substr(0, slash);
}

// The toolkit reports the lines it cannot parse; `quiet` keeps it from reporting them again each
// time the same file is read.
std::unique_ptr<wxFileConfig> ParseConfig(const std::string& bytes, bool quiet) {
  std::optional<wxLogNull> silence;
  if (quiet) silence.emplace();
  wxMemoryInputStream in(bytes.data(), bytes.size());
  auto config = std::make_unique<wxFileConfig>(in);
  config->SetExpandEnvVars(false);
  config->SetRecordDefaults(false);
  return config;
}

// Holds the lock file's exclusive lock while it lives.
class FileLock {
 public:
  explicit FileLock(const std::string& path) : fd_(OpenNoInterrupt(path.c_str(), O_RDWR | O_CREAT, 0600)) {
    if (fd_ < 0) return;
    int rc;
    do {
      rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

SharedFileConfig::SharedFileConfig(const wxString& path)
    : file_(PathBytes(path)), lock_(file_ + ".lock"), cache_(ParseConfig(std::string(), true)) {
  Refresh(true);
}

SharedFileConfig::~SharedFileConfig() {
  if (!pending_.empty()) Flush();
  if (heldFd_ >= 0) ::close(heldFd_);
}

bool SharedFileConfig::Refresh(bool force) const {
  struct stat now {};
  const bool exists = ::stat(file_.c_str(), &now) == 0;
  if (!force) {
    struct stat held {};
    if (heldFd_ < 0 && !exists) return true;
    if (heldFd_ >= 0 && exists && ::fstat(heldFd_, &held) == 0 && SameFile(held, now)) return true;
  }

  std::string bytes;
  int fd = -1;
  if (exists || errno != ENOENT) {
    fd = OpenNoInterrupt(file_.c_str(), O_RDONLY);
    const bool opened = fd >= 0 || errno == ENOENT;
    if (!opened || (fd >= 0 && !ReadAll(fd, bytes))) {
      if (fd >= 0) ::close(fd);
      // Said once, not at every read while the file stays unreadable.
      if (!readFailed_) wxLogError("Cannot read the configuration file \"%s\".", PathFromBytes(file_));
      readFailed_ = true;
      return false;
    }
  }
  readFailed_ = false;
  auto fresh = ParseConfig(bytes, parsedOnce_);
  parsedOnce_ = true;
  for (const Change& change : pending_) Apply(*fresh, change);
  fresh->SetPath(path_);
  cache_ = std::move(fresh);
  if (heldFd_ >= 0) ::close(heldFd_);
  heldFd_ = fd;
  return true;
}

bool SharedFileConfig::Apply(wxFileConfig& config, const Change& change) {
  config.SetPath(change.path);
  switch (change.kind) {
    case Change::kText: return config.Write(change.key, change.text);
    case Change::kLong: return config.Write(change.key, change.number);
    case Change::kBinary: return config.Write(change.key, change.binary);
    case Change::kDeleteEntry: return config.DeleteEntry(change.key, change.flag);
    case Change::kDeleteGroup: return config.DeleteGroup(change.key);
    case Change::kRenameEntry: return config.RenameEntry(change.key, change.text);
    case Change::kRenameGroup: return config.RenameGroup(change.key, change.text);
    case Change::kDeleteAll:
      // The cache has no file of its own: this only empties it.
      return config.DeleteAll();
  }
  return false;
}

bool SharedFileConfig::Record(Change change) {
  Refresh(false);
  change.path = path_;
  const bool ok = Apply(*cache_, change);
  cache_->SetPath(path_);
  if (ok) pending_.push_back(std::move(change));
  return ok;
}

bool SharedFileConfig::ReplaceFile(const std::string& bytes, int& newFd) const {
  const std::string folder = FolderOf(file_);
  const size_t slash = file_.rfind('/');
  std::string name = folder + "/." + (slash == std::string::npos ? file_ : file_.substr(slash + 1)) + ".XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return false;
  // A file that is there keeps its permissions.
  struct stat old {};
  bool ok = true;
  if (::stat(file_.c_str(), &old) == 0) ok = ::fchmod(fd, old.st_mode & 07777) == 0;
  // Not synced, as the toolkit's own file never was: a program that ends at any moment still
  // leaves the old file or the new one, and a sync at every write would cost milliseconds for each
  // queued file (the sequence number is written for each).
  ok = ok && WriteAllBytes(fd, bytes.data(), bytes.size());
  ok = ok && ::rename(name.c_str(), file_.c_str()) == 0;
  if (!ok) {
    const int saved = errno;
    ::unlink(name.c_str());
    ::close(fd);
    errno = saved;
    return false;
  }
  newFd = fd;
  return true;
}

bool SharedFileConfig::Flush(bool) {
  if (pending_.empty()) return true;
  FileLock lock(lock_);
  if (!lock.Held()) {
    wxLogError("Cannot lock the configuration file \"%s\".", PathFromBytes(lock_));
    return false;
  }
  // The file as the other copies left it, with this copy's changes on top: read again when another
  // copy has replaced it since (every copy replaces it whole, so an unchanged file is the one the
  // cache holds).
  if (!Refresh(false)) return false;
  wxMemoryOutputStream out;
  if (!cache_->Save(out)) return false;
  cache_->SetPath(path_);
  std::string bytes(out.GetLength(), '\0');
  if (!bytes.empty()) out.CopyTo(bytes.data(), bytes.size());
  int fd = -1;
  if (!ReplaceFile(bytes, fd)) {
    wxLogError("Cannot write the configuration file \"%s\".", PathFromBytes(file_));
    return false;
  }
  if (heldFd_ >= 0) ::close(heldFd_);
  heldFd_ = fd;
  pending_.clear();
  return true;
}

void SharedFileConfig::SetPath(const wxString& path) {
  cache_->SetPath(path);
  path_ = cache_->GetPath();
}

bool SharedFileConfig::GetFirstGroup(wxString& name, long& index) const {
  Refresh(false);
  return cache_->GetFirstGroup(name, index);
}

bool SharedFileConfig::GetNextGroup(wxString& name, long& index) const { return cache_->GetNextGroup(name, index); }

bool SharedFileConfig::GetFirstEntry(wxString& name, long& index) const {
  Refresh(false);
  return cache_->GetFirstEntry(name, index);
}

bool SharedFileConfig::GetNextEntry(wxString& name, long& index) const { return cache_->GetNextEntry(name, index); }

size_t SharedFileConfig::GetNumberOfEntries(bool recursive) const {
  Refresh(false);
  return cache_->GetNumberOfEntries(recursive);
}

size_t SharedFileConfig::GetNumberOfGroups(bool recursive) const {
  Refresh(false);
  return cache_->GetNumberOfGroups(recursive);
}

bool SharedFileConfig::HasGroup(const wxString& name) const {
  Refresh(false);
  return cache_->HasGroup(name);
}

bool SharedFileConfig::HasEntry(const wxString& name) const {
  Refresh(false);
  return cache_->HasEntry(name);
}

bool SharedFileConfig::RenameEntry(const wxString& oldName, const wxString& newName) {
  Change change(Change::kRenameEntry, oldName, newName);
  return Record(std::move(change));
}

bool SharedFileConfig::RenameGroup(const wxString& oldName, const wxString& newName) {
  Change change(Change::kRenameGroup, oldName, newName);
  return Record(std::move(change));
}

bool SharedFileConfig::DeleteEntry(const wxString& key, bool deleteGroupIfEmpty) {
  Change change(Change::kDeleteEntry, key);
  change.flag = deleteGroupIfEmpty;
  return Record(std::move(change));
}

bool SharedFileConfig::DeleteGroup(const wxString& key) {
  Change change(Change::kDeleteGroup, key);
  return Record(std::move(change));
}

bool SharedFileConfig::DeleteAll() {
  Change change(Change::kDeleteAll, wxString());
  const bool ok = Record(std::move(change));
  if (ok) SetPath("/");
  return ok;
}

bool SharedFileConfig::DoReadString(const wxString& key, wxString* value) const {
  Refresh(false);
  return cache_->Read(key, value);
}

bool SharedFileConfig::DoReadLong(const wxString& key, long* value) const {
  Refresh(false);
  return cache_->Read(key, value);
}

bool SharedFileConfig::DoReadBinary(const wxString& key, wxMemoryBuffer* value) const {
  Refresh(false);
  return cache_->Read(key, value);
}

bool SharedFileConfig::DoWriteString(const wxString& key, const wxString& value) {
  Change change(Change::kText, key, value);
  return Record(std::move(change));
}

bool SharedFileConfig::DoWriteLong(const wxString& key, long value) {
  Change change(Change::kLong, key);
  change.number = value;
  return Record(std::move(change));
}

bool SharedFileConfig::DoWriteBinary(const wxString& key, const wxMemoryBuffer& value) {
  Change change(Change::kBinary, key);
  change.binary = value;
  return Record(std::move(change));
}
