#include "engine/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/snglinst.h>
#include <wx/utils.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "engine/CommandLine.h"
#include "engine/ModalDialogs.h"
#include "platform/ForwardMessages.h"
#include "platform/HeapReuse.h"
#include "settings/FilePaths.h"

namespace {

// Retry interval of lists held back while a modal dialog is shown.
constexpr int kPendingRetryMs = 200;
// Retry interval of a second start while the running copy does not serve.
constexpr int kInstanceRetryMs = 50;
// Bytes of lists freed after which the heap gives its free memory back to the system.
constexpr size_t kGiveBackAfterBytes = 4u << 20;

wxString WithoutTrailingSlashes(wxString path) {
  while (path.length() > 1 && path.Last() == '/') path.RemoveLast();
  return path;
}

bool SocketPathFits(const wxString& folder) {
  return PathBytes(IpcSocketPath(folder)).size() < sizeof(sockaddr_un{}.sun_path);
}

bool PeerIsThisUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::geteuid();
}

// The answer byte as a result.
ForwardResult ResultOf(char answer) {
  switch (answer) {
    case kForwardAccepted: return ForwardResult::kTaken;
    case kForwardBusy: return ForwardResult::kBusy;
    case kForwardQuitting: return ForwardResult::kQuitting;
    default: return ForwardResult::kNoAnswer;
  }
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
  const std::string p = PathBytes(path);
  return !p.empty() && ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

wxString ChooseInstanceFolder(const wxString& runtimeDir, const wxString& tempDir, const wxString& user) {
  const wxString runtime = WithoutTrailingSlashes(runtimeDir);
  if (runtime.StartsWith("/") && IsPrivateFolder(runtime) && SocketPathFits(runtime)) return runtime;
  const wxString temp = WithoutTrailingSlashes(tempDir);
  if (!temp.StartsWith("/") || user.empty() || user.Find('/') != wxNOT_FOUND) return wxString();
  const wxString folder = (temp == "/" ? wxString() : temp) + "/" + InstanceLockName(user);
  if (::mkdir(PathBytes(folder).c_str(), 0700) != 0 && errno != EEXIST) return wxString();
  if (!IsPrivateFolder(folder) || !SocketPathFits(folder)) return wxString();
  return folder;
}

wxString InstanceFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return ChooseInstanceFolder(PathFromBytes(runtime ? runtime : ""), wxFileName::GetTempDir(), CurrentUserName());
}

wxString IpcSocketPath(const wxString& folder) { return folder + "/" + kIpcSocketName; }

bool IsForwardTopic(const wxString& topic) { return topic.Lower() == kIpcTopic; }

wxArrayString FilesOfForwardedMessage(std::string_view text) { return ExpandImageArguments(SplitForwardedText(text)); }

// ---- server ----

// One connection being read: the messages of its list so far, then the wait for the sender's
// confirmation of the answer.
struct SorvanelServer::Connection {
  int fd = -1;
  std::chrono::steady_clock::time_point deadline;
  ForwardMessageReader reader;
  std::vector<std::string> texts;
  size_t listBytes = 0;
  size_t messages = 0;
  size_t received = 0;      // bytes read and still held here
  bool confirming = false;  // answered kForwardAccepted, waiting for kForwardConfirmed
  bool waiting = false;     // counted as a waiting list until it is confirmed or given up
};

SorvanelServer::SorvanelServer(ForwardedFilesHandler handler, int listDeadlineMs)
    : handler_(std::move(handler)), listDeadlineMs_(listDeadlineMs), retryTimer_(this) {
  ModalDialogs::Get();  // registered on the GUI thread, before the first dialog
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { DeliverPending(); });
}

SorvanelServer::~SorvanelServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
  }
  checkWanted_.notify_all();
  if (thread_.joinable()) {
    const char stop = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFds_[1], &stop, 1);
    thread_.join();
  }
  if (checker_.joinable()) checker_.join();
  for (int fd : {wakeFds_[0], wakeFds_[1]})
    if (fd >= 0) ::close(fd);
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(socketPath_.c_str());
  }
}

bool SorvanelServer::Create(const wxString& socketPath) {
  if (listenFd_ >= 0) return false;
  const std::string path = PathBytes(socketPath);
  sockaddr_un address;
  if (!UnixSocketAddress(path, address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  auto bindIt = [&] { return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0; };
  bool bound = bindIt();
  if (!bound && errno == EADDRINUSE) {
    // A socket nobody accepts on is left by a copy that died; a live copy's is kept.
    struct stat st {};
    // A live copy whose queue of connections is full counts as live.
    const int probe = ConnectWithin(path, 0);
    if (probe >= 0) {
      ::close(probe);
    } else if (errno == ECONNREFUSED && ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
               ::unlink(path.c_str()) == 0) {
      bound = bindIt();
    }
  }
  if (!bound || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0 || ::pipe2(wakeFds_, O_CLOEXEC) != 0) {
    if (bound) ::unlink(path.c_str());
    ::close(fd);
    return false;
  }
  listenFd_ = fd;
  socketPath_ = path;
  thread_ = std::thread(&SorvanelServer::Serve, this);
  checker_ = std::thread(&SorvanelServer::Check, this);
  return true;
}

bool SorvanelServer::IsModalDialogShown() const { return ModalDialogs::Get().AnyShown(); }

void SorvanelServer::StopTakingFiles() {
  std::lock_guard<std::mutex> lock(mutex_);
  quitting_.store(true);
}

size_t SorvanelServer::HoldFiles() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = true;
  return waitingLists_;
}

void SorvanelServer::ResumeTakingFiles() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = false;
}

char SorvanelServer::Answer(size_t bytes) {
  // One decision under the lock, so that a hold or a quit sees every list accepted before it.
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy that has begun to quit would drop the files with its queue: the sender serves them
  // itself. While a question is open, or too much waits for the window, the sender is told to
  // retry later.
  if (quitting_.load()) return kForwardQuitting;
  if (held_ || ModalDialogs::Get().OpenCount() > 0) return kForwardBusy;
  if (waitingLists_ >= kMaxWaitingForwardedLists ||
      (waitingLists_ > 0 && waitingBytes_ + bytes > kMaxWaitingForwardedBytes))
    return kForwardBusy;
  ++waitingLists_;
  waitingBytes_ += bytes;
  return kForwardAccepted;
}

void SorvanelServer::ListDone(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  --waitingLists_;
  waitingBytes_ -= bytes;
}

void SorvanelServer::GiveBackMemory(size_t bytes) {
  // The program's heap keeps what is freed for the next job (platform/HeapReuse): the buffers of
  // long lists would stay with the process for good.
  if (freedBytes_.fetch_add(bytes) + bytes < kGiveBackAfterBytes) return;
  freedBytes_.store(0);
  TrimFreeHeapMemory();
}

// The server's thread: up to kMaxServedConnections connections at a time, each bounded by the
// list's deadline, none waiting for another.
void SorvanelServer::Serve() {
  using Clock = std::chrono::steady_clock;
  std::vector<std::unique_ptr<Connection>> connections;
  std::vector<pollfd> fds;
  while (true) {
    const bool accepting = connections.size() < kMaxServedConnections;
    fds.assign({{wakeFds_[0], POLLIN, 0}, {accepting ? listenFd_ : -1, POLLIN, 0}});
    Clock::time_point first = Clock::time_point::max();
    for (const auto& c : connections) {
      fds.push_back({c->fd, POLLIN, 0});
      first = std::min(first, c->deadline);
    }
    int timeoutMs = -1;
    if (!connections.empty()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
      timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, listDeadlineMs_));
    }
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    const Clock::time_point now = Clock::now();
    size_t freed = 0;
    for (size_t i = 0; i < connections.size(); ++i) {
      Connection& c = *connections[i];
      bool open = fds[i + 2].revents == 0 || Receive(c);
      if (open && now >= c.deadline) {
        // Past its deadline, however much it sends: a confirmation that came at the last moment
        // still counts.
        if (c.confirming) Receive(c);
        open = false;
      }
      if (!open) {
        // An accepted list whose sender did not confirm it is not taken.
        if (c.waiting) ListDone(c.listBytes);
        freed += c.received;
        ::close(c.fd);
        c.fd = -1;
      }
    }
    connections.erase(std::remove_if(connections.begin(), connections.end(), [](const auto& c) { return c->fd < 0; }),
                      connections.end());
    if (freed > 0) GiveBackMemory(freed);
    if (accepting && (fds[1].revents & POLLIN) != 0) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) continue;
      if (!PeerIsThisUser(fd)) {
        ::close(fd);
        continue;
      }
      auto connection = std::make_unique<Connection>();
      connection->fd = fd;
      connection->deadline = now + std::chrono::milliseconds(listDeadlineMs_);
      connections.push_back(std::move(connection));
    }
  }
  for (const auto& c : connections) ::close(c->fd);
}

bool SorvanelServer::Receive(Connection& c) {
  if (c.confirming) {
    char reply = 0;
    const ssize_t n = ::recv(c.fd, &reply, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n == 1 && reply == kForwardConfirmed && !c.texts.empty()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        confirmed_.push_back({std::move(c.texts), c.listBytes});
      }
      c.waiting = false;  // the checker has it now
      c.received = 0;
      checkWanted_.notify_one();
    }
    return false;
  }
  uint8_t buffer[64 * 1024];
  const ssize_t n = ::recv(c.fd, buffer, std::min(sizeof buffer, c.reader.Missing()), MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  if (n <= 0) return false;  // the peer has gone before the end of its list
  c.received += static_cast<size_t>(n);
  switch (c.reader.Add(buffer, static_cast<size_t>(n))) {
    case ForwardMessageReader::State::kNeedMore: return true;
    case ForwardMessageReader::State::kRefused: return false;
    case ForwardMessageReader::State::kComplete: break;
  }
  // One message of the list is in; nothing of it is taken before its last message is.
  const std::string_view topic = c.reader.Topic();
  if (!IsForwardTopic(wxString::FromUTF8(topic.data(), topic.size()))) return false;
  const std::string_view text = c.reader.Text();
  c.listBytes += text.size();
  if (++c.messages > kMaxForwardMessages || c.listBytes > kMaxForwardList) return false;
  if (!text.empty()) c.texts.emplace_back(text);
  const bool more = c.reader.MoreFollow();
  c.reader = ForwardMessageReader();
  if (more) return true;
  const char answer = Answer(c.listBytes);
  c.waiting = answer == kForwardAccepted;
  // A sender that has gone gets no answer, and its list is not taken.
  if (::send(c.fd, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1 || answer != kForwardAccepted) return false;
  c.confirming = true;
  c.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kForwardConfirmTimeoutMs);
  return true;
}

void SorvanelServer::Check() {
  while (true) {
    TakenList list;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      checkWanted_.wait(lock, [this] { return stopping_.load() || !confirmed_.empty(); });
      if (stopping_.load()) return;
      list = std::move(confirmed_.front());
      confirmed_.pop_front();
    }
    // Item by item, so that the list costs little more than its text, however many names it has.
    auto checked = std::make_shared<CheckedList>();
    checked->bytes = list.bytes;
    for (std::string& text : list.texts) {
      const bool whole = ForEachForwardedItem(text, [&](std::string&& item) {
        if (stopping_.load()) return false;
        CheckImageArgument(PathFromBytes(item), checked->files);
        return true;
      });
      if (!whole) return;
      std::string().swap(text);
    }
    std::vector<std::string>().swap(list.texts);
    GiveBackMemory(list.bytes);
    if (checked->files.empty()) {
      ListDone(list.bytes);
      continue;
    }
    CallAfter([this, checked] {
      pending_.push_back(std::move(*checked));
      if (!retryTimer_.IsRunning()) DeliverPending();
    });
  }
}

void SorvanelServer::DeliverPending() {
  if (IsModalDialogShown()) {
    // A dialog opened after the message was taken: the files wait until it is closed.
    retryTimer_.StartOnce(kPendingRetryMs);
    return;
  }
  std::vector<CheckedList> lists;
  lists.swap(pending_);
  // From the handler on, the window owns the files.
  for (const CheckedList& list : lists) {
    if (handler_) handler_(list.files);
    ListDone(list.bytes);
  }
}

// ---- client ----

ForwardResult ForwardToRunningInstance(const wxString& socketPath, const wxArrayString& items, const wxString& cwd) {
  // Items go in messages within the reader's limit, all on one connection.
  const size_t room = kMaxForwardPayload - std::strlen(kIpcTopic) - 1;
  std::vector<std::string> texts(1);
  size_t listBytes = 0;
  for (const wxString& item : items) {
    const wxString absolute = MakeAbsolutePath(item, cwd);
    const std::string one = PathBytes(BuildForwardedText(wxArrayString(1, &absolute)));
    std::string* text = &texts.back();
    if (!text->empty() && text->size() + 1 + one.size() > room) text = &texts.emplace_back();
    if (!text->empty()) *text += ' ';
    *text += one;
    listBytes += one.size() + 1;
  }
  if (listBytes > kMaxForwardList || texts.size() > kMaxForwardMessages) return ForwardResult::kNoAnswer;
  // A copy that is stopped (or hangs) with a full queue of connections makes room for none: past
  // the deadline it is as a copy that does not answer.
  const int fd = ConnectWithin(PathBytes(socketPath), kForwardTimeoutMs);
  if (fd < 0) return errno == EAGAIN ? ForwardResult::kNoAnswer : ForwardResult::kNoServer;
  bool sent = true;
  for (size_t i = 0; i < texts.size() && sent; ++i)
    sent = WriteAllWithin(fd, FrameForwardMessage(kIpcTopic, texts[i], i + 1 < texts.size()), kForwardTimeoutMs);
  // A connection ended without an answer was still waiting when the copy closed its socket
  // (or the copy is of another version, which refuses the message): nobody serves there.
  bool ended = false;
  const char answer = ReadAnswer(fd, sent ? kForwardTimeoutMs : 0, &ended);
  // The files are the running copy's only once this start confirms that it leaves them there; a
  // copy that went meanwhile has taken nothing.
  if (answer == kForwardAccepted && !WriteAllWithin(fd, std::string(1, kForwardConfirmed), kForwardTimeoutMs)) {
    ::close(fd);
    return ForwardResult::kNoServer;
  }
  ::close(fd);
  if (answer == 0 && ended) return ForwardResult::kNoServer;
  return ResultOf(answer);
}

SecondStart HandOverOrTakeOver(std::unique_ptr<wxSingleInstanceChecker>& checker, const wxString& folder,
                               const wxArrayString& items, const wxString& cwd, int waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (true) {
    checker = std::make_unique<wxSingleInstanceChecker>();
    bool named = false;
    {
      wxLogNull quiet;  // a refused lock file only means no single-instance test
      named = checker->Create(InstanceLockName(CurrentUserName()), folder);
    }
    if (named && !checker->IsAnotherRunning()) return SecondStart::kServe;
    checker.reset();
    if (!named) return SecondStart::kOnItsOwn;
    switch (ForwardToRunningInstance(IpcSocketPath(folder), items, cwd)) {
      case ForwardResult::kTaken: return SecondStart::kHandedOver;
      case ForwardResult::kBusy:
      case ForwardResult::kNoAnswer: return SecondStart::kRefused;
      case ForwardResult::kQuitting:
      case ForwardResult::kNoServer: break;  // the copy is starting or ending: its socket or its lock comes free soon
    }
    if (std::chrono::steady_clock::now() >= deadline) return SecondStart::kOnItsOwn;
    wxMilliSleep(kInstanceRetryMs);
  }
}
