#include "settings/SharedFileConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "settings/ConfigStore.h"
#include "settings/FilePaths.h"
#include "settings/SettingsLockFiles.h"

namespace {

// Reads `fd` to its end, but never more than `limit` + 1 bytes: a file that has grown past the
// limit since its size was looked at gives `limit` + 1.
bool ReadAll(int fd, size_t limit, std::string& out) {
  char buffer[16384];
  while (out.size() <= limit) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit + 1 - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// Why a configuration file is not read.
std::string MaxSettingsFileText() { return std::to_string(kMaxSettingsFileBytes >> 20) + " MiB"; }
std::string TooLarge() { return "is larger than " + MaxSettingsFileText() + ", more than any settings file holds"; }
std::string CannotRead(int error) { return "cannot be read (" + std::generic_category().message(error) + ")"; }

// What keeps the configuration file `st` from being read: what it is when it is not a file (a
// named pipe, whose open or read would wait for a writer, a device such as /dev/zero, which never
// ends, a folder), or its size past kMaxSettingsFileBytes. Empty when nothing does.
std::string Unreadable(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return std::string("is ") + KindOfFile(st.st_mode) + ", not a file";
  if (static_cast<uint64_t>(st.st_size) > kMaxSettingsFileBytes) return TooLarge();
  return std::string();
}

// Whether the file `now` is still the one `read` was taken of when it was read: the same inode,
// size, and modification and change times. A file written in place keeps its inode but not its
// change time.
bool SameFile(const struct stat& read, const struct stat& now) {
  return read.st_dev == now.st_dev && read.st_ino == now.st_ino && read.st_size == now.st_size &&
         read.st_mtim.tv_sec == now.st_mtim.tv_sec && read.st_mtim.tv_nsec == now.st_mtim.tv_nsec &&
         read.st_ctim.tv_sec == now.st_ctim.tv_sec && read.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
}

// The toolkit reports the lines it cannot parse; `quiet` keeps it from reporting them again each
// time the same file is read.
std::unique_ptr<wxFileConfig> ParseConfig(const std::string& text, bool quiet) {
  std::optional<wxLogNull> silence;
  if (quiet) silence.emplace();
  wxMemoryInputStream in(text.data(), text.size());
  auto config = std::make_unique<wxFileConfig>(in, wxConvUTF8);
  config->SetExpandEnvVars(false);
  config->SetRecordDefaults(false);
  return config;
}

// Whether `now`, a counter's value, is still at `from` or on its way from there to `to`: a counter
// starts again at 0 past the largest number.
bool OnTheWay(long now, long from, long to) { return from <= to ? now >= from && now < to : now >= from || now < to; }

}  // namespace

// The lock file and a wait for its lock. A wait that goes on past the bound runs in a thread of its
// own, which owns the object with the copy until the wait ends; the copy takes the lock from it
// then, or, when it has given up on the lock, the thread lets the lock go.
struct SharedFileConfig::LockWait {
  // Tries the locks of the configuration file `path`, without waiting.
  explicit LockWait(const std::string& path) : file(path) { lock.emplace(file, false); }
  int Fd() const { return lock->Fd(); }
  // Waits for the locks to the end of another holder's hold.
  void Wait() {
    lock.reset();
    lock.emplace(file, true);
  }

  const std::string file;
  std::optional<SettingsLock> lock;
  std::mutex mutex;
  std::condition_variable ended;
  bool waiting = false;  // a thread waits for the lock
};

namespace {

// The system's text for the errno value `error`.
wxString ErrorText(int error) { return wxString::FromUTF8(std::generic_category().message(error)); }

// A change's key or group from the root: `key` as it was given, relative to the group `path`.
wxString FromTheRoot(const wxString& path, const wxString& key) {
  if (key.StartsWith("/")) return key;
  return (path == "/" ? wxString() : path) + "/" + key;
}

}  // namespace

SharedFileConfig::SharedFileConfig(const wxString& path)
    : file_(PathBytes(path)), cache_(ParseConfig(std::string(), true)) {
  Refresh(true);
}

SharedFileConfig::~SharedFileConfig() {
  // Nobody comes back for a write left to the waiting thread now. At the end, a copy with bounded
  // waits waits for the lock once more, at most its bound, also for a hold it waited for already.
  // Changes that cannot be written then are lost, whatever kept them from the file, and the user
  // is told so on standard error: the program is ending, its log shows nothing any more, and a
  // message window now would keep it from ending.
  onWaiting_ = nullptr;
  ending_ = true;
  if (!pending_.empty() && !FlushWithin(bound_.value_or(std::chrono::milliseconds(0))))
    std::fputs(UnsavedChangesReport().c_str(), stderr);
  // A thread that still waits lets the lock go as soon as it has it.
  wait_.reset();
  if (heldFd_ >= 0) ::close(heldFd_);
}

void SharedFileConfig::BoundLockWaits(std::chrono::milliseconds bound, std::function<void()> onWaiting) {
  bound_ = bound;
  onWaiting_ = std::move(onWaiting);
}

std::chrono::milliseconds SharedFileConfig::WaitNow() const {
  return wait_ ? std::chrono::milliseconds(0) : bound_.value_or(std::chrono::milliseconds(0));
}

SharedFileConfig::LockTaken SharedFileConfig::TakeLock(std::shared_ptr<LockWait>& held,
                                                       std::chrono::milliseconds wait) {
  if (!wait_) {
    auto fresh = std::make_shared<LockWait>(file_);
    if (fresh->lock->Held()) {
      held = std::move(fresh);
      return LockTaken::kHeld;
    }
    if (!fresh->lock->Busy()) {
      lockFailure_ = fresh->lock->Failure();
      return LockTaken::kFailed;
    }
    bool threadStarted = false;
    if (bound_) {
      fresh->waiting = true;
      try {
        std::thread([fresh] {
          fresh->Wait();
          std::lock_guard<std::mutex> guard(fresh->mutex);
          fresh->waiting = false;
          fresh->ended.notify_all();
        }).detach();
        threadStarted = true;
      } catch (const std::system_error&) {
        fresh->waiting = false;
      }
    }
    if (!threadStarted) {
      // Without a bound, or without a thread to wait in, the wait is this thread's.
      fresh->Wait();
      if (!fresh->lock->Held()) {
        lockFailure_ = fresh->lock->Failure();
        return LockTaken::kFailed;
      }
      held = std::move(fresh);
      return LockTaken::kHeld;
    }
    wait_ = std::move(fresh);
  }
  {
    std::unique_lock<std::mutex> guard(wait_->mutex);
    if (!wait_->ended.wait_for(guard, wait, [this] { return !wait_->waiting; })) {
      guard.unlock();
      if (onWaiting_) onWaiting_();
      return LockTaken::kBusy;
    }
  }
  held = std::move(wait_);
  if (held->lock->Held()) return LockTaken::kHeld;
  lockFailure_ = held->lock->Failure();
  held.reset();
  return LockTaken::kFailed;
}

bool SharedFileConfig::WriteWaitingChanges() {
  if (!wait_) return true;
  std::shared_ptr<LockWait> held;
  switch (TakeLock(held, std::chrono::milliseconds(0))) {
    case LockTaken::kBusy: return false;
    case LockTaken::kHeld:
      if (!pending_.empty()) WriteHoldingTheLock(held->Fd());
      return true;
    case LockTaken::kFailed:
      if (!pending_.empty()) NotWritten(lockFailure_);
      return true;
  }
  return true;
}

bool SharedFileConfig::Refresh(bool force) const {
  struct stat now {};
  const bool exists = ::stat(file_.c_str(), &now) == 0;
  if (!exists && errno == ENOENT && (heldFd_ >= 0 || !readProblem_.empty())) {
    // The file this copy read, or found and could not read, was renamed or deleted: the copy goes
    // on with the options it has, and its next write writes them anew. A file that takes its place
    // before then is read as any other.
    if (heldFd_ >= 0) ::close(heldFd_);
    heldFd_ = -1;
    read_ = {};
    readProblem_.clear();
    gone_ = true;
    return true;
  }
  if (!force) {
    if (heldFd_ < 0 && !exists) return true;
    if (heldFd_ >= 0 && exists && SameFile(read_, now)) return true;
  }

  std::string bytes;
  int fd = -1;
  // Taken before the read: a write in place while it reads changes the file's change time.
  struct stat opened {};
  if (exists || errno != ENOENT) {
    std::string problem = exists ? Unreadable(now) : std::string();
    if (problem.empty()) {
      // Without waiting, for what may have taken the file's place since it was looked at.
      fd = OpenNoInterrupt(file_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
      if (fd >= 0 && ::fstat(fd, &opened) == 0) {
        problem = Unreadable(opened);
        if (problem.empty() && !ReadAll(fd, kMaxSettingsFileBytes, bytes)) problem = CannotRead(errno);
        if (problem.empty() && bytes.size() > kMaxSettingsFileBytes) problem = TooLarge();
      } else if (fd >= 0 || errno != ENOENT) {
        problem = CannotRead(errno);
      }
    }
    if (!problem.empty()) {
      if (fd >= 0) ::close(fd);
      failure_ = wxString::Format("The configuration file \"%s\" %s.", PathFromBytes(file_), problem);
      // Said once, not at every read while the file stays unreadable.
      if (readProblem_.empty() && !ending_) {
        wxLogError(
            "The configuration file \"%s\" %s: the program %s and does not write over it. Rename or delete it to let "
            "the program write a new one.",
            PathFromBytes(file_), problem, parsedOnce_ ? "keeps the options it has" : "uses the default options");
      }
      readProblem_ = problem;
      return false;
    }
  }
  readProblem_.clear();
  SettingsFileForm form;
  size_t oddLine = 0;
  auto fresh = ParseConfig(SettingsFileText(bytes, form, oddLine), parsedOnce_);
  if (oddLine != 0 && !parsedOnce_) {
    wxLogWarning(
        "Line %zu of the configuration file \"%s\" holds bytes that are not UTF-8 text; they are kept as they are.",
        oddLine, PathFromBytes(file_));
  }
  parsedOnce_ = true;
  gone_ = false;
  form_ = form;
  for (const Change& change : pending_) Apply(*fresh, change);
  fresh->SetPath(path_);
  cache_ = std::move(fresh);
  if (heldFd_ >= 0) ::close(heldFd_);
  heldFd_ = fd;
  read_ = opened;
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
    case Change::kAdvance: {
      const long now = ConfigStore(&config).ReadInt(change.key, static_cast<int>(change.absent), 0, INT_MAX);
      return !OnTheWay(now, change.from, change.number) || config.Write(change.key, change.number);
    }
  }
  return false;
}

bool SharedFileConfig::Record(Change change) {
  Refresh(false);
  switch (change.kind) {
    case Change::kText:
    case Change::kLong:
    case Change::kBinary:
    case Change::kAdvance: Use(change.key); break;
    case Change::kRenameEntry: Use(change.text); break;
    case Change::kRenameGroup: usedGroups_.insert(FromTheRoot(path_, change.text)); break;
    default: break;
  }
  change.path = path_;
  const bool ok = Apply(*cache_, change);
  cache_->SetPath(path_);
  if (ok) pending_.push_back(std::move(change));
  return ok;
}

void SharedFileConfig::Use(const wxString& key) const { usedKeys_.insert(FromTheRoot(path_, key)); }

bool SharedFileConfig::Used(const wxString& fromTheRoot) const {
  if (usedKeys_.count(fromTheRoot) != 0) return true;
  for (const wxString& group : usedGroups_) {
    if (group == "/" || fromTheRoot.StartsWith(group + "/")) return true;
  }
  return false;
}

std::unique_ptr<wxFileConfig> SharedFileConfig::UsedKeys() const {
  auto kept = ParseConfig(std::string(), true);
  // Group by group.
  std::function<void(const wxString&)> copy = [&](const wxString& group) {
    cache_->SetPath(group.empty() ? wxString("/") : group);
    std::vector<wxString> entries, groups;
    wxString name;
    long index = 0;
    for (bool more = cache_->GetFirstEntry(name, index); more; more = cache_->GetNextEntry(name, index))
      entries.push_back(name);
    for (bool more = cache_->GetFirstGroup(name, index); more; more = cache_->GetNextGroup(name, index))
      groups.push_back(name);
    for (const wxString& entry : entries) {
      const wxString key = group + "/" + entry;
      wxString value;
      if (Used(key) && cache_->Read(key, &value)) kept->Write(key, value);
    }
    for (const wxString& sub : groups) copy(group + "/" + sub);
  };
  copy(wxString());
  cache_->SetPath(path_);
  kept->SetPath(path_);
  return kept;
}

void SharedFileConfig::Note(const wxString& line) const {
  if (ending_) {
    std::fputs((line + "\n").utf8_string().c_str(), stderr);
  } else if (note_) {
    note_(line);
  } else {
    wxLogMessage("%s", line);
  }
}

bool SharedFileConfig::NotWritten(const wxString& why) const {
  failure_ = why;
  if (!ending_) wxLogError("%s", why);
  return false;
}

std::string SharedFileConfig::UnsavedChangesReport() const {
  const wxString& why = failure_;
  std::vector<wxString> keys;
  wxString counter;
  long from = 0, to = 0;
  for (const Change& change : pending_) {
    const wxString key =
        change.kind == Change::kDeleteAll ? wxString("all keys") : FromTheRoot(change.path, change.key);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    if (change.kind != Change::kAdvance || (!counter.empty() && key != counter)) continue;
    if (counter.empty()) from = change.from;
    counter = key;
    to = change.number;
  }
  wxString report = "The last changes of the settings were not saved. " + why + " Not saved:";
  for (size_t i = 0; i < keys.size(); ++i) report += (i == 0 ? " " : ", ") + keys[i];
  report += ".";
  // The numbers this copy gave past the counter in the file may be given again, by the next start
  // or another copy.
  if (!counter.empty()) {
    report += wxString::Format(
        " The sequence counter %s was not advanced from %ld to %ld: files may be numbered from %ld on again.", counter,
        from, to, from);
  }
  return (report + "\n").utf8_string();
}

bool SharedFileConfig::Flush(bool) { return FlushWithin(WaitNow()); }

bool SharedFileConfig::FlushWithin(std::chrono::milliseconds wait) {
  if (pending_.empty()) return true;
  if (heldLock_ >= 0) return WriteHoldingTheLock(heldLock_);
  // A file that cannot be read is never written over; its lock is not taken either.
  if (!Refresh(false)) return false;
  std::shared_ptr<LockWait> held;
  switch (TakeLock(held, wait)) {
    case LockTaken::kHeld: return WriteHoldingTheLock(held->Fd());
    // Kept: written once the waiting thread has the lock (WriteWaitingChanges) or by a later flush.
    case LockTaken::kBusy:
      failure_ = wxString::Format("Another program holds the lock file \"%s\".", PathFromBytes(LockBehindLinks(file_)));
      return false;
    case LockTaken::kFailed: break;
  }
  return NotWritten(lockFailure_);
}

SharedFileConfig::Step SharedFileConfig::Exclusively(const std::function<void()>& change) {
  if (heldLock_ >= 0) {
    change();
    return Flush() ? Step::kWritten : Step::kNotWritten;
  }
  if (!Refresh(false)) {
    // The file cannot be read and is not written: the change is made on the options this copy has.
    change();
    return Step::kNotWritten;
  }
  std::shared_ptr<LockWait> held;
  switch (TakeLock(held, WaitNow())) {
    case LockTaken::kHeld: break;
    // Nothing runs: a step that reads, advances and writes back a value cannot run on a file that
    // another copy may be changing; the caller comes back.
    case LockTaken::kBusy: return Step::kLockBusy;
    case LockTaken::kFailed:
      // The change is made all the same, on the file as this copy last read it; its flush reports
      // the lock it cannot take, and the writes wait for the next flush.
      failure_ = lockFailure_;
      change();
      return Step::kNotWritten;
  }
  struct Hold {
    explicit Hold(int& held, int fd) : held_(held) { held_ = fd; }
    ~Hold() { held_ = -1; }
    int& held_;
  } hold(heldLock_, held->Fd());
  const bool read = Refresh(false);
  change();
  return Flush() && read ? Step::kWritten : Step::kNotWritten;
}

bool SharedFileConfig::WriteHoldingTheLock(int lockFd) {
  // The file as the other copies left it, with this copy's changes on top: read again when another
  // copy has replaced it since (every copy replaces it whole, so an unchanged file is the one the
  // cache holds).
  if (!Refresh(false)) return false;
  // The system's reason (`error`) when there is one.
  auto notWritten = [this](int error) {
    const wxString cannot = wxString::Format("Cannot write the configuration file \"%s\"", PathFromBytes(file_));
    return NotWritten(error == 0 ? cannot + "." : cannot + ": " + ErrorText(error) + ".");
  };
  std::string target;
  if (!FileBehindLinks(file_, target)) return notWritten(errno);
  RemoveDeadWritersTemporary(lockFd, target);
  // A file that is gone (and no other in its place: the read above would have taken that one) is
  // written anew, as a new file is, with every key this copy has used: what it runs with, without
  // keys of others that may have made the file too large to write.
  std::unique_ptr<wxFileConfig> anew;
  SettingsFileForm form = form_;
  if (gone_) {
    anew = UsedKeys();
    size_t oddLine = 0;
    form = SettingsFileForm();
    SettingsFileText(std::string(), form, oddLine);
  }
  wxFileConfig& written = anew ? *anew : *cache_;
  wxMemoryOutputStream out;
  if (!written.Save(out, wxConvUTF8)) return notWritten(0);
  written.SetPath(path_);
  std::string text(out.GetLength(), '\0');
  if (!text.empty()) out.CopyTo(text.data(), text.size());
  const std::string bytes = SettingsFileBytes(text, form);
  // A file the next start would refuse is not written: the file stays as it is, and the changes
  // are kept as not saved.
  if (bytes.size() > kMaxSettingsFileBytes && anew) {
    return NotWritten(wxString::Format(
        "Cannot write the configuration file \"%s\" anew: with the options this copy runs with it would be %zu "
        "bytes, larger than the %s the program reads. Shorter texts make room for them.",
        PathFromBytes(file_), bytes.size(), MaxSettingsFileText()));
  }
  if (bytes.size() > kMaxSettingsFileBytes) {
    return NotWritten(wxString::Format(
        "Cannot write the configuration file \"%s\": with the changes it would be %zu bytes, larger than the %s "
        "the program reads. Shorter texts or fewer keys in the file make room for the changes, and so does renaming "
        "or deleting the file, which lets the program write a new one.",
        PathFromBytes(file_), bytes.size(), MaxSettingsFileText()));
  }
  int fd = -1;
  if (!ReplaceSettingsFile(bytes, target, lockFd, fd)) return notWritten(errno);
  if (heldFd_ >= 0) ::close(heldFd_);
  heldFd_ = fd;
  // Of the file as it was written: a change after this one is seen by the next read.
  if (::fstat(fd, &read_) != 0) read_ = {};
  pending_.clear();
  if (anew) {
    cache_ = std::move(anew);
    form_ = form;
    gone_ = false;
    Note(wxString::Format(
        "The configuration file \"%s\" was renamed or deleted while the program ran: it is written anew, with the "
        "options this copy runs with.",
        PathFromBytes(file_)));
  }
  return true;
}

void SharedFileConfig::SetPath(const wxString& path) {
  cache_->SetPath(path);
  path_ = cache_->GetPath();
}

bool SharedFileConfig::GetFirstGroup(wxString& name, long& index) const {
  Refresh(false);
  usedGroups_.insert(path_);
  return cache_->GetFirstGroup(name, index);
}

bool SharedFileConfig::GetNextGroup(wxString& name, long& index) const { return cache_->GetNextGroup(name, index); }

bool SharedFileConfig::GetFirstEntry(wxString& name, long& index) const {
  Refresh(false);
  usedGroups_.insert(path_);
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
  Use(name);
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
  Use(key);
  if (!cache_->Read(key, value)) return false;
  *value = ProgramText(*value);
  return true;
}

bool SharedFileConfig::DoReadLong(const wxString& key, long* value) const {
  Refresh(false);
  Use(key);
  return cache_->Read(key, value);
}

bool SharedFileConfig::DoReadBinary(const wxString& key, wxMemoryBuffer* value) const {
  Refresh(false);
  Use(key);
  return cache_->Read(key, value);
}

bool SharedFileConfig::DoWriteString(const wxString& key, const wxString& value) {
  // A value written back as the program read it (as a window does with the options it shows)
  // stays as it is stored, so its line keeps its bytes.
  Refresh(false);
  wxString stored;
  const bool asRead = cache_->Read(key, &stored) && ProgramText(stored) == value;
  Change change(Change::kText, key, asRead ? stored : ToolkitText(value));
  return Record(std::move(change));
}

bool SharedFileConfig::DoWriteLong(const wxString& key, long value) {
  Change change(Change::kLong, key);
  change.number = value;
  return Record(std::move(change));
}

bool SharedFileConfig::AdvanceCounter(const wxString& key, long from, long to, long absent) {
  Change change(Change::kAdvance, key);
  change.number = to;
  change.from = from;
  change.absent = absent;
  return Record(std::move(change));
}

bool SharedFileConfig::DoWriteBinary(const wxString& key, const wxMemoryBuffer& value) {
  Change change(Change::kBinary, key);
  change.binary = value;
  return Record(std::move(change));
}
