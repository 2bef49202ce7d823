/*
 * Helpers for the program tests that start the program as a child process and watch it from
 * outside. UserSession builds a private folder tree and an environment that points the child's
 * home, XDG folders and runtime folder into it. The window helpers filter the child's mapped
 * top-level windows by kind and then list, close or press keys in them. The socket and lock
 * helpers read the kernel's tables under /proc. SendList frames texts as forwarded messages,
 * writes them and reads a one-byte answer, confirming it when asked.
 */
#include "ProgramTestSupport.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <wx/fileconf.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "XWindows.h"
#include "engine/SingleInstance.h"
#include "platform/ForwardMessages.h"

extern char** environ;

namespace fs = std::filesystem;

// ---- session ----

UserSession::UserSession() : root_(folder_.path()) {
  for (const char* sub : {"home", "config", "data", "work"}) fs::create_directories(root_ / sub);
  // The runtime folder must be private to its owner (mode 0700), as the XDG base directory rules
  // require of XDG_RUNTIME_DIR.
  fs::create_directories(Runtime());
  ::chmod(Runtime().c_str(), 0700);
}

std::vector<std::string> UserSession::Environment(const std::vector<std::string>& changes) const {
  std::map<std::string, std::string> vars;
  // Starts from this process's environment; the map keeps each name once and yields the entries
  // sorted by name.
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  vars["HOME"] = (root_ / "home").string();
  vars["XDG_CONFIG_HOME"] = (root_ / "config").string();
  vars["XDG_DATA_HOME"] = (root_ / "data").string();
  vars["XDG_RUNTIME_DIR"] = Runtime().string();
  vars["NO_AT_BRIDGE"] = "1";
  vars["GSETTINGS_BACKEND"] = "memory";
  for (const std::string& change : changes) {
    const size_t eq = change.find('=');
    const std::string name = change.substr(0, eq);
    // A change with no '=' or an empty value removes the name: "DISPLAY=" erases DISPLAY, while
    // "DISPLAY=:7" sets it to ":7".
    if (eq == std::string::npos || eq + 1 == change.size()) {
      vars.erase(name);
    } else {
      vars[name] = change.substr(eq + 1);
    }
  }
  std::vector<std::string> env;
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  return env;
}

fs::path UserSession::CopyFixture(const fs::path& fixture, const std::string& name) const {
  const fs::path target = Work() / name;
  fs::create_directories(target.parent_path());
  fs::copy_file(fixture, target, fs::copy_options::overwrite_existing);
  // Owner read and write only, whatever the fixture's own mode, so the program can rewrite its
  // copy; overwrite_existing lets a name be copied again.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  return target;
}

std::vector<std::string> Program(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {BRANNOCK_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// ---- windows ----

namespace {

std::vector<testsupport::ShownWindow> WindowsOfKind(pid_t pid, WindowKind kind) {
  std::vector<testsupport::ShownWindow> windows;
  // For kOther the comparison is false == window.dialog, so only windows not marked as dialogs are
  // kept.
  for (const testsupport::ShownWindow& window : testsupport::WindowsOfProcess(pid))
    if (kind == WindowKind::kAny || (kind == WindowKind::kDialog) == window.dialog) windows.push_back(window);
  return windows;
}

}  // namespace

std::vector<std::string> WindowTitlesOf(pid_t pid, WindowKind kind) {
  std::vector<std::string> titles;
  for (const testsupport::ShownWindow& window : WindowsOfKind(pid, kind)) titles.push_back(window.title);
  return titles;
}

int CloseWindowsOf(pid_t pid, WindowKind kind, const std::string& title) {
  int asked = 0;
  for (const testsupport::ShownWindow& window : WindowsOfKind(pid, kind)) {
    // An empty title matches every window of the kind.
    if (!title.empty() && window.title != title) continue;
    testsupport::RequestClose(window.id);
    ++asked;
  }
  return asked;
}

bool PressKeyIn(pid_t pid, unsigned long key) {
  bool pressed = false;
  for (const testsupport::ShownWindow& window : testsupport::WindowsOfProcess(pid))
    pressed = testsupport::PressKey(window.id, key) || pressed;
  return pressed;
}

std::vector<std::string> WaitForDialog(Child& program, int ms) {
  std::vector<std::string> titles;
  PumpUntil(
      [&] {
        titles = WindowTitlesOf(program.Pid(), WindowKind::kDialog);
        // An ended program also stops the wait, so a crash does not run it to `ms`; the titles are
        // those of the last look.
        return !titles.empty() || program.HasExited();
      },
      ms);
  return titles;
}

int CountLines(const std::string& text, const std::string& needle) {
  std::istringstream in(text);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) ++count;
  }
  return count;
}

int ConnectToSocket(const std::string& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed, so copying at most size-1 bytes keeps the path terminated; a longer
  // path is cut short.
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SocketListens(const fs::path& socket) {
  // The kernel's table of Unix sockets: "Num RefCount Protocol Flags Type St Inode Path", a
  // listening socket flagged with __SO_ACCEPTCON.
  constexpr unsigned long kAcceptsConnections = 0x10000;
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string number, references, protocol, flags, type, state, inode, path;
    // Lines with fewer than seven fields are skipped; the rest of the line, spaces included, is
    // the path, empty for unnamed sockets.
    if (!(fields >> number >> references >> protocol >> flags >> type >> state >> inode)) continue;
    std::getline(fields >> std::ws, path);
    // Flags are hexadecimal: "00010000" has the bit set.
    if (path == socket.string() && (std::stoul(flags, nullptr, 16) & kAcceptsConnections)) return true;
  }
  return false;
}

bool WaitsForFileLock(pid_t pid, const fs::path& file) {
  struct stat held {};
  // No such file means no waiter.
  if (::stat(file.c_str(), &held) != 0) return false;
  // "Num: -> Class Kind Access Pid Major:Minor:Inode Start End", a request not granted yet marked
  // with the arrow.
  std::ifstream table("/proc/locks");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string number, arrow, lockClass, kind, access, owner, where;
    // Only requests marked "->" are counted; granted locks lack the arrow.
    if (!(fields >> number >> arrow >> lockClass >> kind >> access >> owner >> where) || arrow != "->") continue;
    // `where` reads like "08:02:123456"; the inode is the decimal after the last colon.
    const size_t inode = where.rfind(':');
    if (inode != std::string::npos && owner == std::to_string(pid) &&
        where.substr(inode + 1) == std::to_string(held.st_ino))
      return true;
  }
  return false;
}

char SendList(const UserSession& session, const std::vector<std::string>& texts, bool confirm) {
  const int fd = ConnectToSocket(session.Socket());
  if (fd < 0) return 0;
  std::string frames;
  // Every frame but the last says more follow: three texts give true, true, false.
  for (size_t i = 0; i < texts.size(); ++i) frames += FrameForwardMessage(kIpcTopic, texts[i], i + 1 < texts.size());
  char answer = 0;
  // The answer is read only once all frames went out within 30 s.
  if (WriteAllWithin(fd, frames, 30000)) answer = ReadAnswer(fd, 30000);
  // The confirming byte goes only after an acceptance.
  if (answer == kForwardAccepted && confirm) WriteAllWithin(fd, std::string(1, kForwardConfirmed), 30000);
  ::close(fd);
  return answer;
}

bool KeptOpen(int fd) {
  bool ended = false;
  // A zero timeout only looks: no answer byte and no end of stream means the connection is still
  // open.
  return ReadAnswer(fd, 0, &ended) == 0 && !ended;
}

std::string ConfigText(const fs::path& configFile, const char* key) {
  wxFileConfig config(wxEmptyString, wxEmptyString, configFile.string(), wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  wxString value;
  // "<absent>" keeps a missing key apart from an empty value.
  return config.Read(key, &value) ? value.utf8_string() : "<absent>";
}
