#include "ChildProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "TestFiles.h"
#include "WxTestSupport.h"
#include "XWindows.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// A busy machine (other servers, builds) can hold a starting or ending server up for many seconds.
constexpr int kServerWaitMs = 60000;

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& cwd,
             const fs::path& outputFile)
    : outputFile_(outputFile) {
  std::vector<char*> args, vars;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& v : env) vars.push_back(const_cast<char*>(v.c_str()));
  vars.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), vars.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
  if (pid_ > 0 && !HasExited()) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  const std::string warnings = ToolkitWarningLines(Output());
  if (!warnings.empty()) ADD_FAILURE() << "toolkit warnings from " << outputFile_.filename() << ":\n" << warnings;
}

bool Child::HasExited() {
  if (exited_ || pid_ <= 0) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  exited_ = true;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
  return true;
}

bool Child::WaitForExit(int ms) {
  return PumpUntil([this] { return HasExited(); }, ms);
}

void Child::Signal(int signal) {
  if (pid_ > 0 && !exited_) ::kill(pid_, signal);
}

std::string Child::Output() const { return testsupport::ReadText(outputFile_); }

std::string Child::Stacks() {
  if (pid_ <= 0 || HasExited()) return "(no stacks: the process has ended)\n";
  if (::access("/usr/bin/gdb", X_OK) != 0) return "(no stacks: gdb is not installed)\n";
  const std::string command =
      "timeout 120 /usr/bin/gdb -nx -batch -p " + std::to_string(pid_) + " -ex 'thread apply all bt' </dev/null 2>&1";
  std::string stacks;
  if (FILE* gdb = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, gdb)) > 0;) stacks.append(buffer, n);
    ::pclose(gdb);
  }
  // The threads' stacks only, without gdb's loading messages.
  const size_t first = stacks.find("\nThread ");
  return first == std::string::npos ? "(no stacks: " + stacks + ")\n" : stacks.substr(first + 1);
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& change : changes) replaced = replaced || nameOf(change) == nameOf(entry);
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), changes.begin(), changes.end());
  return env;
}

VirtualScreen::VirtualScreen(const std::string& size, bool windowManager, const fs::path& logFolder) {
  // The server picks a free display itself and writes its number once it accepts clients, so
  // test programs starting screens at the same time never race for one. It never resets: by
  // default an X server resets when its last client leaves, closing every connection, also one
  // that has just been accepted and waits for its setup reply; a short look-up of the windows
  // ending just as the program connects would then take the program's display away.
  const fs::path numberFile = logFolder / "xvfb-display.txt";
  serverOutput_ = logFolder / "xvfb.txt";
  std::error_code ec;
  fs::remove(numberFile, ec);
  server_ = std::make_unique<Child>(
      std::vector<std::string>{"/bin/sh", "-c",
                               "exec /usr/bin/Xvfb -displayfd 3 -noreset -screen 0 \"$1\" -nolisten tcp 3>\"$0\"",
                               numberFile.string(), size + "x24"},
      EnvironmentWith({}), logFolder, serverOutput_);
  std::string number;
  const bool reported = PumpUntil(
      [&] {
        number = testsupport::ReadText(numberFile);
        return number.find('\n') != std::string::npos || server_->HasExited();
      },
      kServerWaitMs);
  if (server_->HasExited() || number.empty() || number.find_first_not_of("0123456789\n") != std::string::npos) {
    problem_ = std::string(server_->HasExited() ? "Xvfb ended before it reported its display"
                           : reported           ? "Xvfb reported no display number"
                                                : "Xvfb reported no display within a minute") +
               ": " + testsupport::ReadText(serverOutput_);
    return;
  }
  display_ = ":" + number.substr(0, number.find('\n'));
  if (windowManager) {
    if (::access("/usr/bin/openbox", X_OK) != 0) {
      problem_ = "openbox is not installed (scripts/install-deps installs it)";
      return;
    }
    manager_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
                                       EnvironmentWith({"DISPLAY=" + display_}), logFolder, logFolder / "openbox.txt");
    // Windows mapped before it has taken over the screen would be placed without it.
    const bool runs =
        PumpUntil([&] { return testsupport::WindowManagerRuns(display_) || manager_->HasExited(); }, kServerWaitMs) &&
        !manager_->HasExited();
    if (manager_->HasExited())
      problem_ = "openbox ended: " + manager_->Output();
    else if (!runs)
      problem_ = "openbox did not take over the screen within a minute: " + manager_->Output();
  }
}

std::string VirtualScreen::Describe() {
  std::string text = "virtual screen " + (display_.empty() ? std::string("(no display)") : display_) +
                     (server_ && !server_->HasExited() ? "" : " (server ended)") + "; Xvfb output:\n" +
                     testsupport::ReadText(serverOutput_);
  if (manager_) text += "openbox output:\n" + manager_->Output();
  return text;
}

VirtualScreen::~VirtualScreen() {
  // The window manager first, then its server, each asked to end (a killed server leaves its lock).
  for (std::unique_ptr<Child>* child : {&manager_, &server_}) {
    if (!*child) continue;
    (*child)->Signal(SIGTERM);
    (*child)->WaitForExit(kServerWaitMs);
    child->reset();
  }
}
