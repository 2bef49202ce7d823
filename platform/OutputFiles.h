#pragma once
// Publishing new output files. A file is written completely under a hidden temporary name in the
// target folder and only then given its final name, so a final name never holds a partial or empty
// file, whatever happens to the process. Two workers may aim at the same name: the name is taken
// atomically (link(), which fails when the name exists), so exactly one of them gets it and the
// other moves on to the next "-N" suffix.
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

// `path` with "-<n>" added to its file name before the extension (the last "." of the name part).
std::string PathWithSuffix(const std::string& path, int n);

// True for a name of the temporaries below: "." + name + "." + 16 lowercase hex digits + ".tmp".
bool IsOutputTemporaryName(std::string_view fileName);

// Removes the temporaries left in `folder` by writers that died (a crash, SIGKILL, a power loss).
// A temporary stays locked while its writer lives, so one that is being written is left alone.
void RemoveAbandonedTemporaries(const std::string& folder);

// Removes the temporary of every output file this process is writing and refuses new ones: the
// last act before the process ends with a job still running, so that no partial file is ever
// published. Waits at most a second for a writer that is creating or removing a temporary. A
// writer that was publishing has, once this returns, either its final name (its give-up state
// says which, see OutputGiveUp::Published) or none it can still take.
void AbandonOutputTemporaries();

// Forces the entries of the folder of `path` to the disk, so that a name given by a rename or a
// link there outlives a power loss. False (errno set) when the folder cannot be synced.
bool SyncFolderOf(const std::string& path);

// Whether the job of a writer that may be given up while it writes (a job abandoned inside a
// library) may still publish. Giving up and publishing exclude each other: a job is given up only
// before its writer has begun to publish, and a writer publishes only while its job is not given
// up, so a job reported as given up never leaves a file under a final name.
class OutputGiveUp {
 public:
  // A new job: neither given up nor begun to publish.
  void Reset() {
    int publishing = kPublishing;
    state_.compare_exchange_strong(publishing, kWriting);
    SetPublished(std::string());
  }
  // Gives the job up; false when its writer has already begun to publish.
  bool GiveUp() {
    int expected = kWriting;
    return state_.compare_exchange_strong(expected, kGivenUp) || expected == kGivenUp;
  }
  // Lets the writer publish; false once the job is given up.
  bool BeginPublishing() {
    int expected = kWriting;
    return state_.compare_exchange_strong(expected, kPublishing) || expected == kPublishing;
  }
  bool GivenUp() const { return state_.load() == kGivenUp; }

  // The file the job has published under its final name, empty while it has published none. Set
  // by the writer once the name is taken, or by AbandonOutputTemporaries for a writer whose name
  // was taken when the temporaries were abandoned (the writer has not seen its link return).
  void SetPublished(const std::string& path) {
    std::lock_guard<std::mutex> guard(publishedLock_);
    published_ = path;
  }
  std::string Published() const {
    std::lock_guard<std::mutex> guard(publishedLock_);
    return published_;
  }

 private:
  enum { kWriting, kGivenUp, kPublishing };
  std::atomic<int> state_{kWriting};
  mutable std::mutex publishedLock_;
  std::string published_;
};

// The writer on the calling thread may be given up through `giveUp`: once given up, the
// temporaries the thread creates are never published (PublishUnderFreeName and PublishReplacing
// fail with ECANCELED) and new ones are refused. Null (the default): never given up. The object
// must outlive the thread's temporaries.
void SetOutputGiveUp(OutputGiveUp* giveUp);

// Removes the temporaries of the writers given up (see above). Waits at most a second for a
// writer that is creating or removing a temporary.
void RemoveGivenUpTemporaries();

// The temporary of one output file. Unless published, the destructor removes it.
class OutputTemporary {
 public:
  OutputTemporary() = default;
  ~OutputTemporary();
  OutputTemporary(const OutputTemporary&) = delete;
  OutputTemporary& operator=(const OutputTemporary&) = delete;

  // Removes abandoned temporaries in the folder of `targetPath`, then creates and locks a new
  // temporary there (permissions 0666 less the umask). False (errno set) when it cannot be created
  // or the temporaries have been abandoned.
  bool Create(const std::string& targetPath);
  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }

  // After another writer replaced the file under the temporary's name (the XMP toolkit writes a
  // new file and renames it over the old one): opens and locks the file now under the name.
  bool Reopen();
  // Forces the written data to the disk. False on failure.
  bool Sync();

  // Gives the synced file the target name or, when that name is taken by anything, the first free
  // "<name>-2<.ext>", "<name>-3<.ext>" ... (up to `maxSuffix`), and removes the temporary name.
  // Sets `published`. False (errno set) on failure; the temporary is then removed by the destructor.
  // The folder is synced once the name is taken. A folder that cannot be synced does not undo the
  // publication, which then succeeds all the same: the complete file is under its name, and only a
  // power loss before the system writes the folder out could take that name back.
  bool PublishUnderFreeName(std::string& published, int maxSuffix = 100000);
  // Renames the synced file over the target (the replacement of an existing file), then syncs the
  // folder as above.
  bool PublishReplacing();

  // Held while a file under a temporary's name may be unlocked (see Reopen), so that no clean-up
  // of this process runs meanwhile.
  static std::mutex& CleanupLock();

 private:
  // False when the creating thread's job was given up; else no give-up can come any more.
  bool MayPublish() const { return !giveUp_ || giveUp_->BeginPublishing(); }
  // The writer is about to give the temporary `name`, which AbandonOutputTemporaries looks for.
  // False (errno set, ECANCELED when the temporaries have been abandoned) when it may not.
  bool TakingName(const std::string& name);
  // `name` is taken for the temporary: records it, removes the temporary name (nothing when the
  // file was renamed) and syncs the folder.
  void Published(const std::string& name, bool removeTemporary);

  std::string target_;
  std::string path_;
  int fd_ = -1;
  bool published_ = false;
  OutputGiveUp* giveUp_ = nullptr;  // the creating thread's
};

// Writes all `size` bytes of `data` to `fd`, going on after interrupted and short writes; false
// on an error (errno set) or when nothing more can be written.
bool WriteAllBytes(int fd, const void* data, size_t size);

// True when a new file `path` could be written: its folder exists and the process may create
// files in it, and the file name is a valid name of that folder's file system (not empty, "."
// or "..", not longer than the longest name, the whole path not longer than the longest path).
// Otherwise false with errno set (ENAMETOOLONG for a name or path beyond those limits).
bool CanCreateOutputFile(const std::string& path);
