#pragma once
// The program's configuration file, shared by every copy of the program that runs at the same time
// (a second start without images opens a complete second copy). The file keeps the toolkit's INI
// format, so a file written by a plain wxFileConfig reads the same and the other way round.
//
// A copy never writes back what it read earlier: a flush takes the lock file beside the
// configuration file, reads the file as it is now, applies only the changes this copy made since
// its last flush (a key written, a key or group deleted, ...), and replaces the file as a whole
// (a temporary file in the same folder, renamed over it). A configuration file that is a symbolic
// link stays one: the file the link names is replaced, through a temporary beside that file. The
// lock file is beside the file a write replaces, so that copies reaching it through different links
// take one lock; a link's copy also takes the lock file beside the link, which earlier versions
// take. A lock file that is not a file of its own (a symbolic link, a folder, a named pipe) is
// refused with an error, never written through. A read first checks whether
// the file was replaced or written in place since it was last read (inode, size, and modification
// and change times to the nanosecond, as they were when it was read) and reads it again when it
// was, so it sees what another copy or the user wrote, with this copy's unflushed changes still on
// top.
//
// A write gives back every line it did not change byte for byte, also lines the toolkit cannot
// take as text (settings/SettingsFileText.h). The lock files and the temporaries a write replaces
// the file through are in settings/SettingsLockFiles.h.
//
// A configuration file that is not a file (a named pipe, a link to a device, a folder) or is larger
// than kMaxSettingsFileBytes is not read, never waited on, and never written over: the error names
// the file and what is wrong with it and says to rename or delete it, the copy goes on with the
// default options, and its changes are kept in memory only (the destructor says on standard error
// that they were not saved). Nor is a file written that would be larger than kMaxSettingsFileBytes:
// the file stays as it is, the changes are kept as not saved, and the error says what makes room
// for them (shorter texts or fewer keys in the file, or a new file).
//
// A file that this copy read, or found and could not read, and that is no longer there (renamed or
// deleted while the program runs) leaves the copy with the options it has: reads go on giving them,
// and the next write writes the file anew with every key this copy has read or written (the options
// it runs with, the sequence counter as it last read or advanced it), in place of only the changes
// since; keys it never used (another program's, or those that made the file too large to write)
// are left out. A note says that the file was written anew. A file put in its place meanwhile is
// read as any file is. A copy that starts where there is no file writes a new one with its changes
// only, and says nothing: it runs with the defaults, which the keys left out read as.
//
// Changes are kept in memory until Flush (ConfigStore flushes after every write); the destructor
// flushes what is left. Changes it cannot write are lost; it says so on standard error, whatever
// kept them from the file (another program's lock, a lock file or file that cannot be made, read
// or replaced), with the system's reason, the keys they change, and the sequence counter when the
// numbers this copy gave may be given again.
//
// A copy whose writes run on the window's thread bounds its waits for the lock (BoundLockWaits): a
// write that does not have the lock within the bound keeps its changes, and the wait goes on in a
// thread of its own; the next write or step of this copy does not wait for that hold again, and
// the changes are written once the thread has the lock (WriteWaitingChanges).
#include <sys/stat.h>
#include <wx/confbase.h>
#include <wx/fileconf.h>
#include <wx/string.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "settings/SettingsFileText.h"

// The largest configuration file that is read. The program's own file is a few kilobytes; with
// every option set and each text at the longest path the system takes (4095 characters, all of
// them escaped in the file) it is 84,232 bytes, a twelfth of the bound. A larger file did not come
// from the program, and the toolkit's parser takes a time that grows with the square of the number
// of lines: 1 MB of short lines took 2.4 s, 4 MB took 31 s.
inline constexpr uint64_t kMaxSettingsFileBytes = 1 << 20;

class SharedFileConfig : public wxConfigBase {
 public:
  // `path` is the configuration file; its folder must exist. The lock file is the file a write
  // replaces (`path`, or the file its links end at) + ".lock".
  explicit SharedFileConfig(const wxString& path);
  ~SharedFileConfig() override;
  SharedFileConfig(const SharedFileConfig&) = delete;
  SharedFileConfig& operator=(const SharedFileConfig&) = delete;

  void SetPath(const wxString& path) override;
  const wxString& GetPath() const override { return path_; }

  bool GetFirstGroup(wxString& name, long& index) const override;
  bool GetNextGroup(wxString& name, long& index) const override;
  bool GetFirstEntry(wxString& name, long& index) const override;
  bool GetNextEntry(wxString& name, long& index) const override;
  size_t GetNumberOfEntries(bool recursive = false) const override;
  size_t GetNumberOfGroups(bool recursive = false) const override;

  bool HasGroup(const wxString& name) const override;
  bool HasEntry(const wxString& name) const override;

  // Writes this copy's changes into the file as it is now. False when the file cannot be replaced,
  // or another copy holds the lock past the bound; the changes are then kept for the next flush.
  bool Flush(bool currentOnly = false) override;

  // What Exclusively did.
  enum class Step {
    kWritten,     // `change` ran holding the lock and what it wrote is in the file
    kNotWritten,  // `change` ran, but the lock could not be taken or the file not read or replaced
    kLockBusy,    // another copy holds the lock past the bound: `change` did not run
  };
  // Runs `change` while this copy holds the lock file, on the file read again once the lock is
  // held, and writes what it changed before the lock is let go: no other copy reads or writes the
  // file in between, so a value that `change` reads, advances and writes back is taken by one copy
  // only. When the lock cannot be taken at all (the lock file cannot be opened), `change` runs on
  // the file as this copy last read it and its writes wait for the next flush; so does it when the
  // file cannot be read: what `change` read is then this copy's own, not the file's, and Failure
  // says why. With bounded waits, a lock that another copy holds past the bound runs nothing: the
  // caller tries again later.
  Step Exclusively(const std::function<void()>& change);
  // Why the last read or write of the file, or the last step, did not reach the file (a sentence).
  const wxString& Failure() const { return failure_; }

  // Stores the counter `to` under `key`, advanced from `from`, the value read holding the lock (a
  // key that is not there or not a number from 0 up counts as `absent`). Kept for a later flush
  // when it cannot be written, the change is applied again only to a counter that is still at
  // `from` or on its way to `to` (a counter starts again at 0 past the largest number): it never
  // puts back a counter that another copy has advanced since, nor one set lower meanwhile.
  bool AdvanceCounter(const wxString& key, long from, long to, long absent);

  // Bounds each wait for another copy's hold of the lock to `bound`, for a copy whose writes run on
  // the window's thread. A write or step that does not have the lock within it leaves the wait to
  // a thread that goes on waiting, and `onWaiting` is called (on the caller's thread) so that the
  // caller comes back to WriteWaitingChanges; later writes and steps do not wait for that hold
  // again. The destructor waits at most `bound` once more for changes not written yet.
  void BoundLockWaits(std::chrono::milliseconds bound, std::function<void()> onWaiting);
  // Where the notes on what the store did go, one line (without its line feed) at a time, on the
  // thread that wrote: the program's log. Without one they are the toolkit's log messages. The
  // destructor's notes go to standard error.
  void SendNotesTo(std::function<void(const wxString&)> note) { note_ = std::move(note); }

  // Once the waiting thread has the lock: writes the changes kept meanwhile and lets the lock go.
  // False while the lock is still waited for.
  bool WriteWaitingChanges();
  // True from a wait left to the thread until the lock it had is taken (by WriteWaitingChanges, or
  // the next write or step).
  bool WaitingForTheLock() const { return wait_ != nullptr; }

  bool RenameEntry(const wxString& oldName, const wxString& newName) override;
  bool RenameGroup(const wxString& oldName, const wxString& newName) override;
  bool DeleteEntry(const wxString& key, bool deleteGroupIfEmpty = true) override;
  bool DeleteGroup(const wxString& key) override;
  bool DeleteAll() override;

 protected:
  bool DoReadString(const wxString& key, wxString* value) const override;
  bool DoReadLong(const wxString& key, long* value) const override;
  bool DoReadBinary(const wxString& key, wxMemoryBuffer* value) const override;
  bool DoWriteString(const wxString& key, const wxString& value) override;
  bool DoWriteLong(const wxString& key, long value) override;
  bool DoWriteBinary(const wxString& key, const wxMemoryBuffer& value) override;

 private:
  // One change, kept to be applied again on the file as another copy left it.
  struct Change {
    enum Kind { kText, kLong, kBinary, kDeleteEntry, kDeleteGroup, kRenameEntry, kRenameGroup, kDeleteAll, kAdvance };
    Change(Kind k, const wxString& name, const wxString& value = wxString()) : kind(k), key(name), text(value) {}
    Kind kind;
    wxString path;  // the current group when the change was made (keys may be relative to it)
    wxString key;
    wxString text;    // kText's value, or the new name of a rename
    long number = 0;  // kLong's value, kAdvance's counter after the advance
    long from = 0;    // kAdvance: the counter it advanced
    long absent = 0;  // kAdvance: what a missing counter counts as
    wxMemoryBuffer binary;
    bool flag = false;  // kDeleteEntry: delete the group when left empty
  };

  // How a wait for the lock ended.
  enum class LockTaken { kHeld, kBusy, kFailed };
  // The lock file and a wait for its lock, in the thread that asked or in a thread of its own.
  struct LockWait;
  // Takes the lock for one write or step into `held` (let go when it is dropped): from the
  // waiting thread when that has had it, else anew, waiting for another copy's hold to its end, or
  // with bounded waits up to `wait`, past which a thread goes on waiting.
  LockTaken TakeLock(std::shared_ptr<LockWait>& held, std::chrono::milliseconds wait);
  // How long a write or step waits now: not again for a hold the waiting thread waits for.
  std::chrono::milliseconds WaitNow() const;
  bool FlushWithin(std::chrono::milliseconds wait);

  static bool Apply(wxFileConfig& config, const Change& change);
  bool Record(Change change);

  // Reads the file again when it was replaced since it was last read (`force`: in any case), and
  // applies the unflushed changes on top. False when the file exists but cannot be read.
  bool Refresh(bool force) const;
  // Writes the file under the lock whose file is `lockFd`.
  bool WriteHoldingTheLock(int lockFd);
  // Keeps `key` (relative to the current group) as one this copy reads or writes.
  void Use(const wxString& key) const;
  // Whether the key `fromTheRoot` is one this copy has used, itself or through a group it walked.
  bool Used(const wxString& fromTheRoot) const;
  // The cache with only the keys this copy has used, for a file written anew.
  std::unique_ptr<wxFileConfig> UsedKeys() const;
  // Says `line`: to the note target, or at the end on standard error.
  void Note(const wxString& line) const;
  // Keeps `why` (a sentence) as the reason the changes are not in the file, and logs it unless the
  // copy is ending. False.
  bool NotWritten(const wxString& why) const;
  // The destructor's line on standard error: the changes kept and why they are not in the file.
  std::string UnsavedChangesReport() const;

  std::string file_;  // the configuration file's bytes path
  wxString path_ = "/";
  mutable std::unique_ptr<wxFileConfig> cache_;
  mutable SettingsFileForm form_;  // of the file the cache was read from
  // The file last read, kept open so that its inode number is not given to another file while it
  // is compared with the file under the name; -1 when there was no file.
  mutable int heldFd_ = -1;
  mutable struct stat read_ {};  // heldFd_'s file as it was when it was read or written
  std::vector<Change> pending_;
  mutable std::string readProblem_;  // what keeps the file from being read, while it is not read
  mutable bool parsedOnce_ = false;
  int heldLock_ = -1;                               // the lock file while Exclusively holds it
  std::optional<std::chrono::milliseconds> bound_;  // none: waits last as long as the other's hold
  std::function<void()> onWaiting_;
  std::shared_ptr<LockWait> wait_;  // the thread that waits for the lock past the bound
  wxString lockFailure_;            // why the lock could not be taken, when it could not
  mutable wxString failure_;        // why the last read or write of the file failed
  bool ending_ = false;             // the destructor's last flush: nothing is logged
  // The file this copy read (or found and could not read) is gone, and no other is in its place
  // yet: the next write writes it anew.
  mutable bool gone_ = false;
  mutable std::set<wxString> usedKeys_;    // from the root
  mutable std::set<wxString> usedGroups_;  // walked as a whole
  std::function<void(const wxString&)> note_;
};
