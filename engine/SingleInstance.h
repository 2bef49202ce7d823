#pragma once
// One running copy per user. The copy that starts first holds the single-instance lock and serves
// a local (Unix-domain) socket; a later start that names images sends them over that socket and
// ends. The lock and the socket live in a folder only the user can enter: $XDG_RUNTIME_DIR, else a
// private folder of the user's under the temporary folder. No network port is ever opened.
//
// The socket carries the program's own bounded messages (platform/ForwardMessages.h). They are
// read by a thread of the server, never by the GUI thread, with limits on a list's bytes and
// messages and one deadline for the whole list; only peers of the same user are heard. The
// server reads up to kMaxServedConnections connections side by side, so a peer that is slow or
// silent holds up no other start. A list is taken whole or not at all: only once all of its
// messages are complete and its sender has confirmed the answer. A second thread of the server
// then expands its folders and tries each file for reading; the window gets the files that can be
// opened and a short account of those that cannot.
//
// A copy that has begun to quit takes no more files: it answers so, and the second start waits
// until that copy has given up the lock, then runs as the single instance itself.
//
// A list is the server's from its acceptance until the window has been handed its files: the
// close question counts such lists as work still to do, and their number and bytes are bounded
// (further lists are answered as by a busy copy until the window has taken some).
#include <wx/arrstr.h>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/CommandLine.h"
#include "platform/ForwardMessages.h"

class wxSingleInstanceChecker;

inline constexpr const char* kIpcTopic = "sorvanel_cmdline_args";
inline constexpr const char* kIpcSocketName = "SorvanelBrannock.ipc";
inline constexpr const char* kBusyMessage =
    "Sorry, the existing Sorvanel Brannock application may be too busy to respond.\n"
    "Please close any open dialogs and retry.";
inline constexpr const char* kIpcServiceFailedMessage = "Failed to create Sorvanel Brannock IPC service.";

// Deadline of one list, for the reader in the running copy (from the connection on), and of the
// sender's wait for the answer.
inline constexpr int kForwardTimeoutMs = 10000;
// How long the running copy waits for the sender's confirmation of its answer (the sender
// confirms at once).
inline constexpr int kForwardConfirmTimeoutMs = 5000;
// Connections the running copy reads side by side; further ones wait until one ends.
inline constexpr size_t kMaxServedConnections = 16;
// Lists accepted that the window has not been handed yet: at most this many, and of at most this
// many bytes together, except that a list is always taken while no other waits.
inline constexpr size_t kMaxWaitingForwardedLists = 32;
inline constexpr size_t kMaxWaitingForwardedBytes = kMaxForwardList;
// How long a second start waits for a running copy that does not serve yet or has begun to quit,
// before it runs on its own.
inline constexpr int kInstanceWaitMs = 10000;

// The user's login name (the numeric user id when there is none).
wxString CurrentUserName();
// Name of the single-instance lock: "SorvanelBrannock-<user>".
wxString InstanceLockName(const wxString& user);

// True when `path` is a folder (not a symbolic link) that belongs to the user and grants nothing
// to group or others.
bool IsPrivateFolder(const wxString& path);

// The folder for the lock and the socket: `runtimeDir` when it is an absolute private folder;
// otherwise "<tempDir>/SorvanelBrannock-<user>", created with permissions 0700 when missing (an
// existing one must be private). Empty when neither is usable or the socket path would not fit
// in a socket address.
wxString ChooseInstanceFolder(const wxString& runtimeDir, const wxString& tempDir, const wxString& user);
// The same from the environment ($XDG_RUNTIME_DIR, the temporary folder, the user).
wxString InstanceFolder();
// "<folder>/SorvanelBrannock.ipc".
wxString IpcSocketPath(const wxString& folder);

// The forwarding topic, matched without regard to letter case.
bool IsForwardTopic(const wxString& topic);

// Receives the files of one forwarded list (folders already expanded, each file tried for
// reading); runs on the GUI thread.
using ForwardedFilesHandler = std::function<void(const CheckedFiles& files)>;

// The file list of the text of one received message (the caller has checked its topic): its
// items, with folders expanded. Empty for a text without items.
wxArrayString FilesOfForwardedMessage(std::string_view text);

class SorvanelServer : public wxEvtHandler {
 public:
  // `listDeadlineMs`: the deadline of one list from its connection on (tests that send lists of
  // tens of megabytes on a busy machine lengthen it; a real copy keeps kForwardTimeoutMs).
  explicit SorvanelServer(ForwardedFilesHandler handler, int listDeadlineMs = kForwardTimeoutMs);
  ~SorvanelServer() override;  // stops serving and removes the socket

  // Listens on `socketPath` (permissions 0600). A socket file left by a copy that died is
  // replaced; one that a live copy serves is not. False when it cannot listen.
  bool Create(const wxString& socketPath);

  // True while a modal dialog of this process is shown (GUI thread).
  bool IsModalDialogShown() const;

  // The copy has begun to quit: every list from now on is answered as refused for that reason,
  // and the sender serves it itself. Lists taken before go the way of the queue.
  void StopTakingFiles();

  // For the close question: from now until ResumeTakingFiles, lists are answered as by a busy
  // copy, so the number returned stays the whole of the lists accepted that the window has not
  // been handed yet (those whose sender has still to confirm included).
  size_t HoldFiles();
  void ResumeTakingFiles();

 private:
  struct Connection;
  // A list accepted, with the bytes of its text counted against kMaxWaitingForwardedBytes.
  struct TakenList {
    std::vector<std::string> texts;
    size_t bytes = 0;
  };
  struct CheckedList {
    CheckedFiles files;
    size_t bytes = 0;
  };
  void Serve();
  // Takes what arrived on `connection`; false when it has ended.
  bool Receive(Connection& connection);
  // The server's second thread: expands and tries the files of the confirmed lists, in order.
  void Check();
  void DeliverPending();
  // The answer to a complete list of `bytes`; an acceptance counts the list as waiting.
  char Answer(size_t bytes);
  // A list accepted is no longer waiting: the window has its files, or it came to nothing.
  void ListDone(size_t bytes);
  // `bytes` of lists have been freed: past a few MiB the heap gives its free memory back.
  void GiveBackMemory(size_t bytes);

  ForwardedFilesHandler handler_;
  std::string socketPath_;
  const int listDeadlineMs_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::thread thread_;
  std::thread checker_;
  std::atomic<bool> quitting_{false};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable checkWanted_;
  std::deque<TakenList> confirmed_;    // lists not checked yet
  std::vector<CheckedList> pending_;   // checked lists not handed to the window yet (GUI thread)
  size_t waitingLists_ = 0;            // accepted, not handed to the window yet (mutex_)
  size_t waitingBytes_ = 0;            // their bytes (mutex_)
  bool held_ = false;                  // the close question is deciding (mutex_)
  std::atomic<size_t> freedBytes_{0};  // freed since the heap last gave memory back
  wxTimer retryTimer_;
};

// The answer to a file list sent to the copy serving a socket.
enum class ForwardResult {
  kTaken,     // it queued the files
  kBusy,      // it has a question open (the user is asked to retry)
  kQuitting,  // it has begun to quit and takes no more files
  kNoServer,  // nobody serves the socket (the copy is starting or ending, or serves none), or the
              // connection was ended without an answer
  kNoAnswer,  // it did not answer in time (or the list is longer than any list taken)
};

// Sends `items`, each made absolute against `cwd`, to the copy serving `socketPath`, on one
// connection: a list longer than one message goes in several, and is answered as a whole.
ForwardResult ForwardToRunningInstance(const wxString& socketPath, const wxArrayString& items, const wxString& cwd);

// What a start that names images does when another copy holds the single-instance lock.
enum class SecondStart {
  kHandedOver,  // the running copy took the images: this start ends
  kRefused,     // the running copy is busy or did not answer: this start says so and ends
  kServe,       // the lock was given up and this start took it: it is the single instance now
  kOnItsOwn,    // no copy served within the wait: this start runs without the lock and the socket
};

// Hands `items` to the copy that holds the lock in `folder`. While that copy does not serve yet
// or has begun to quit, this retries for up to `waitMs` milliseconds; once the lock is free it is
// taken into `checker` (kServe). `checker` holds nothing otherwise.
SecondStart HandOverOrTakeOver(std::unique_ptr<wxSingleInstanceChecker>& checker, const wxString& folder,
                               const wxArrayString& items, const wxString& cwd, int waitMs = kInstanceWaitMs);
