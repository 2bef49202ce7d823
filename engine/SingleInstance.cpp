#include "engine/SingleInstance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <wx/dialog.h>
#include <wx/filename.h>
#include <wx/modalhook.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "engine/CommandLine.h"

namespace {

std::string FsBytes(const wxString& name) {
  const wxScopedCharBuffer bytes = name.fn_str();
  return bytes.data() ? std::string(bytes.data(), bytes.length()) : std::string();
}

wxString WithoutTrailingSlashes(wxString path) {
  while (path.length() > 1 && path.Last() == '/') path.RemoveLast();
  return path;
}

bool SocketPathFits(const wxString& folder) {
  return FsBytes(IpcSocketPath(folder)).size() < sizeof(sockaddr_un{}.sun_path);
}

bool Exists(const wxString& path) {
  struct stat st {};
  return ::lstat(FsBytes(path).c_str(), &st) == 0;
}

}  // namespace

wxString CurrentUserName() {
  const wxString user = wxGetUserId();
  if (user.empty() || user.Find('/') != wxNOT_FOUND) return wxString::Format("%lu", (unsigned long)::getuid());
  return user;
}

wxString InstanceLockName(const wxString& user) { return "SorvanelBrannock-" + user; }

bool IsPrivateFolder(const wxString& path) {
  struct stat st {};
  const std::string p = FsBytes(path);
  return !p.empty() && ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

wxString ChooseInstanceFolder(const wxString& runtimeDir, const wxString& tempDir, const wxString& user) {
  const wxString runtime = WithoutTrailingSlashes(runtimeDir);
  if (runtime.StartsWith("/") && IsPrivateFolder(runtime) && SocketPathFits(runtime)) return runtime;
  const wxString temp = WithoutTrailingSlashes(tempDir);
  if (!temp.StartsWith("/") || user.empty() || user.Find('/') != wxNOT_FOUND) return wxString();
  const wxString folder = (temp == "/" ? wxString() : temp) + "/" + InstanceLockName(user);
  if (::mkdir(FsBytes(folder).c_str(), 0700) != 0 && errno != EEXIST) return wxString();
  if (!IsPrivateFolder(folder) || !SocketPathFits(folder)) return wxString();
  return folder;
}

wxString InstanceFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return ChooseInstanceFolder(runtime ? wxString(runtime, *wxConvFileName) : wxString(),
                              wxFileName::GetTempDir(), CurrentUserName());
}

wxString IpcSocketPath(const wxString& folder) { return folder + "/" + kIpcSocketName; }

bool IsForwardTopic(const wxString& topic) { return topic.Lower() == kIpcTopic; }

// ---- connection ----

SorvanelConnection::SorvanelConnection(ForwardedFilesHandler handler) : handler_(std::move(handler)) {}

SorvanelConnection::~SorvanelConnection() = default;

bool SorvanelConnection::OnExec(const wxString&, const wxString& data) {
  if (data.empty()) return true;
  const wxArrayString files = ExpandImageArguments(SplitForwardedText(data));
  if (!files.empty() && handler_) handler_(files);
  return true;
}

// ---- server ----

// Counts the modal dialogs being shown, the toolkit's native ones (message boxes, file
// dialogs) included.
class SorvanelServer::ModalDialogCounter : public wxModalDialogHook {
 public:
  ModalDialogCounter() { Register(); }
  int open = 0;

 protected:
  int Enter(wxDialog*) override {
    ++open;
    return wxID_NONE;
  }
  void Exit(wxDialog*) override {
    if (open > 0) --open;
  }
};

SorvanelServer::SorvanelServer(ForwardedFilesHandler handler)
    : handler_(std::move(handler)), modalDialogs_(std::make_unique<ModalDialogCounter>()) {}

SorvanelServer::~SorvanelServer() = default;

bool SorvanelServer::IsModalDialogShown() const {
  if (modalDialogs_->open > 0) return true;
  for (wxWindow* window : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<wxDialog*>(window);
    if (dialog && dialog->IsModal() && dialog->IsShown()) return true;
  }
  return false;
}

wxConnectionBase* SorvanelServer::OnAcceptConnection(const wxString& topic) {
  if (!IsForwardTopic(topic)) return nullptr;
  if (IsModalDialogShown()) return nullptr;
  return new SorvanelConnection(handler_);
}

// ---- client ----

SorvanelClient::SorvanelClient() = default;

SorvanelClient::~SorvanelClient() = default;

wxConnectionBase* SorvanelClient::OnMakeConnection() { return new SorvanelConnection(); }

bool ForwardToRunningInstance(const wxString& socketPath, const wxArrayString& items, const wxString& cwd,
                              int startWaitMs) {
  // A copy that has just taken the lock may not listen yet.
  for (int waited = 0; !Exists(socketPath) && waited < startWaitMs; waited += 50) wxMilliSleep(50);
  SorvanelClient client;
  std::unique_ptr<wxConnectionBase> connection(client.MakeConnection(kIpcHost, socketPath, kIpcTopic));
  if (!connection) return false;
  wxArrayString absolute;
  for (const wxString& item : items) absolute.push_back(MakeAbsolutePath(item, cwd));
  connection->Execute(BuildForwardedText(absolute));
  connection->Disconnect();
  return true;
}
