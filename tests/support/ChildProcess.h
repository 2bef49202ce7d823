#pragma once
// Child processes for test programs that show windows (part of brannock_testsupport_wx): a program
// started with its output in a file, and a virtual X screen of its own (Xvfb, optionally with the
// openbox window manager) for tests that need a given screen size.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// A program (or another command) started as a child process, its standard output and error going
// to one file and its standard input from /dev/null. Toolkit warnings in that output fail the
// running test when the object is destroyed (see ToolkitWarningLines).
class Child {
 public:
  // `env` is the child's whole environment ("NAME=value" entries); `argv[0]` is a path.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::filesystem::path& cwd,
        const std::filesystem::path& outputFile);
  ~Child();  // kills a child that still runs, then checks its output
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  bool Started() const { return pid_ > 0; }
  // True once the child has ended (collects its status).
  bool HasExited();
  // Runs the toolkit's events until the child ends or `ms` pass; true when it ended.
  bool WaitForExit(int ms);
  // Exit code of a child that ended normally, else -1 (killed: -signal).
  int ExitCode() const { return exitCode_; }
  void Signal(int signal);
  std::string Output() const;
  // For a failure's message: the stacks of the threads of a child that still runs, as the debugger
  // shows them, or why they cannot be shown.
  std::string Stacks();

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int exitCode_ = -1;
  std::filesystem::path outputFile_;
};

// This process's environment with `changes` ("NAME=value") replacing or adding entries.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes);

// An X server of its own with one screen of `size` ("1024x768") on a free display, and openbox on
// it when `windowManager`; both end with the object. Their output goes to files in `logFolder`.
// The server never resets, however its clients come and go.
class VirtualScreen {
 public:
  VirtualScreen(const std::string& size, bool windowManager, const std::filesystem::path& logFolder);
  ~VirtualScreen();
  VirtualScreen(const VirtualScreen&) = delete;
  VirtualScreen& operator=(const VirtualScreen&) = delete;

  bool Ok() const { return problem_.empty(); }
  // What went wrong when not Ok().
  const std::string& Problem() const { return problem_; }
  // The display's name (":N").
  const std::string& Display() const { return display_; }
  // For failure messages: the display, whether its server still runs, and what the server and
  // the window manager printed.
  std::string Describe();

 private:
  std::unique_ptr<Child> server_, manager_;
  std::filesystem::path serverOutput_;
  std::string display_, problem_;
};
