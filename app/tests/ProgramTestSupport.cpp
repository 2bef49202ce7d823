#include "ProgramTestSupport.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "XWindows.h"

extern char** environ;

namespace fs = std::filesystem;

// ---- session ----

UserSession::UserSession() : root_(folder_.path()) {
  for (const char* sub : {"home", "config", "data", "work"}) fs::create_directories(root_ / sub);
  fs::create_directories(Runtime());
  ::chmod(Runtime().c_str(), 0700);
}

std::vector<std::string> UserSession::Environment(const std::vector<std::string>& changes) const {
  std::map<std::string, std::string> vars;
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
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
