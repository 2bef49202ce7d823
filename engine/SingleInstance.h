#pragma once
// One running copy per user. The copy that starts first holds the single-instance lock and serves
// a local (Unix-domain) socket; a later start that names images sends them over that socket and
// ends. The lock and the socket live in a folder only the user can enter: $XDG_RUNTIME_DIR, else a
// private folder of the user's under the temporary folder. No network port is ever opened.
//
// The socket carries the program's own bounded messages (platform/ForwardMessages.h). They are
// read by a thread of the server, never by the GUI thread, with a length limit and a deadline;
// only peers of the same user are heard; a file list reaches the window only once its message
// is complete and its folders are expanded.
#include <wx/arrstr.h>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

inline constexpr const char* kIpcTopic = "sorvanel_cmdline_args";
inline constexpr const char* kIpcSocketName = "SorvanelBrannock.ipc";
inline constexpr const char* kBusyMessage =
    "Sorry, the existing Sorvanel Brannock application may be too busy to respond.\n"
    "Please close any open dialogs and retry.";
inline constexpr const char* kIpcServiceFailedMessage = "Failed to create Sorvanel Brannock IPC service.";

// Deadline of one message, for the reader in the running copy and for the sender's wait for the
// answer.
inline constexpr int kForwardTimeoutMs = 10000;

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

// Receives the file list of one forwarded text (folders already expanded); runs on the GUI thread.
using ForwardedFilesHandler = std::function<void(const wxArrayString& files)>;

// The file list of the text of one received message (the caller has checked its topic): its
// items, with folders expanded. Empty for a text without items.
wxArrayString FilesOfForwardedMessage(std::string_view text);

class SorvanelServer : public wxEvtHandler {
 public:
  explicit SorvanelServer(ForwardedFilesHandler handler);
  ~SorvanelServer() override;  // stops serving and removes the socket

  // Listens on `socketPath` (permissions 0600). A socket file left by a copy that died is
  // replaced; one that a live copy serves is not. False when it cannot listen.
  bool Create(const wxString& socketPath);

  // True while a modal dialog of this process is shown (GUI thread).
  bool IsModalDialogShown() const;

 private:
  void Serve();
  void Answer(int connection);
  void Deliver(const wxArrayString& files);
  void DeliverPending();

  ForwardedFilesHandler handler_;
  std::string socketPath_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::thread thread_;
  std::vector<wxArrayString> pending_;  // lists that arrived while a modal dialog was shown
  wxTimer retryTimer_;
};

// Sends `items` to the copy serving `socketPath`, each made absolute against `cwd`. False when the
// running copy refused (busy), did not answer, or no connection was had. While the socket does not
// exist yet (the running copy is still starting) it is awaited for up to `startWaitMs` milliseconds.
// A list longer than one message goes in several.
bool ForwardToRunningInstance(const wxString& socketPath, const wxArrayString& items, const wxString& cwd,
                              int startWaitMs = 3000);
