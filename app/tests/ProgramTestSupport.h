#pragma once
// Shared by the program tests (the toolkit comes from WxTestSupport.h: an event loop for the
// in-process server): isolated user folders per test, the program started as a child process,
// and a look at the child's windows on the X display.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestFiles.h"
#include "WxTestSupport.h"

// A private home with its own configuration, data and runtime folders, and a work folder.
class UserSession {
 public:
  UserSession();
  UserSession(const UserSession&) = delete;
  UserSession& operator=(const UserSession&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path Work() const { return root_ / "work"; }
  std::filesystem::path Runtime() const { return root_ / "run"; }
  std::filesystem::path ConfigFile() const { return root_ / "config/SorvanelBrannock/settings.conf"; }
  std::filesystem::path UserSettings() const { return root_ / "data/SorvanelBrannock/Presets/UserSettings.vrzm"; }
  std::filesystem::path Socket() const { return Runtime() / "SorvanelBrannock.ipc"; }
  // The environment of a program started in this session, with `changes` ("NAME=value") replacing
  // or adding entries as EnvironmentWith does; "NAME=" removes NAME.
  std::vector<std::string> Environment(const std::vector<std::string>& changes = {}) const;
  // Copies a shared test file into the work folder under `name`.
  std::filesystem::path CopyFixture(const std::filesystem::path& fixture, const std::string& name) const;

 private:
  testsupport::TempFolder folder_{"brannock-program"};
  std::filesystem::path root_;
};

// A text of the settings file `configFile` ("<absent>" when the key is not there).
std::string ConfigText(const std::filesystem::path& configFile, const char* key);

// The arguments of the program under test.
std::vector<std::string> Program(const std::vector<std::string>& args);

enum class WindowKind { kAny, kDialog, kOther };
// Titles of the mapped top-level windows of process `pid` on the display (of one kind: windows
// marked as dialogs, or the others).
std::vector<std::string> WindowTitlesOf(pid_t pid, WindowKind kind = WindowKind::kAny);
// Asks the mapped top-level windows of `pid` of that kind and title (any title when empty) to
// close, as the window manager's close button does; returns how many were asked.
int CloseWindowsOf(pid_t pid, WindowKind kind = WindowKind::kAny, const std::string& title = "");
// Presses and releases `key` (an X key symbol) in the mapped top-level windows of `pid`, as the
// keyboard does.
bool PressKeyIn(pid_t pid, unsigned long key);
// Runs the toolkit's events until `program` shows a dialog or ends, at most `ms`; the titles of
// its dialogs then (empty when none came).
std::vector<std::string> WaitForDialog(Child& program, int ms = 30000);

// Lines of `text` that contain `needle`.
int CountLines(const std::string& text, const std::string& needle);

// A connection to the running copy's socket, as any program of the user can open one; -1 when
// nobody listens there.
int ConnectToSocket(const std::string& socket);

// True while a process listens on the Unix socket `socket`. Its name exists from the bind on, a
// moment before the listen: a connection in between is refused.
bool SocketListens(const std::filesystem::path& socket);

// True while process `pid` waits for a lock on `file` that another holds (the kernel's table of
// file locks lists the request it has not granted yet).
bool WaitsForFileLock(pid_t pid, const std::filesystem::path& file);

// Sends a list in messages of the given texts to the running copy of `session` on a connection of
// its own; the answer (0: none, or nobody listens), confirmed when it is an acceptance and
// `confirm` is set. A list not confirmed is never taken.
char SendList(const UserSession& session, const std::vector<std::string>& texts, bool confirm = true);

// True while the running copy keeps the connection `fd` open without an answer.
bool KeptOpen(int fd);
