#include "WxTestEnvironment.h"

#include <execinfo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace testsupport {

namespace {
wxString gConfigPath;

// This process's number as text, made before any signal comes (the handler formats nothing).
char gPidText[24];

// Prints the stacks of this program's threads on standard error. They come from gdb, started as a
// process of its own, which reads them with their symbols; without gdb, this thread's stack as far
// as the program's own symbols go. Only calls that a signal handler may make, but backtrace's.
void PrintStacks() {
  if (::access("/usr/bin/gdb", X_OK) == 0) {
    const pid_t gdb = ::fork();
    if (gdb == 0) {
      ::dup2(STDERR_FILENO, STDOUT_FILENO);
      ::execl("/usr/bin/gdb", "gdb", "-nx", "-batch", "-p", gPidText, "-ex", "thread apply all bt", nullptr);
      ::_exit(127);
    }
    int status = 0;
    if (gdb > 0 && ::waitpid(gdb, &status, 0) == gdb && WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  }
  void* frames[64];
  ::backtrace_symbols_fd(frames, ::backtrace(frames, 64), STDERR_FILENO);
}

void Say(const char* text) {
  if (::write(STDERR_FILENO, text, std::strlen(text)) < 0) {
    // Nothing else to say it with.
  }
}

// Says that a trap ends the program and where each of its threads was, then lets the signal end it.
void SayWhereTheProgramEnds(int signal) {
  Say("\n*** The test program got SIGTRAP (a breakpoint trap: a fatal GLib error, or a toolkit assertion that no "
      "handler took). The stacks of its threads:\n");
  PrintStacks();
  // The handler was reset on entry: the signal ends the program now, as it would have.
  ::raise(signal);
}

}  // namespace

void PrepareToolkitStart() {
  // A toolkit assertion fails the running test instead of waiting for an answer or trapping, also
  // one that fires while the toolkit starts or in a thread of its own.
  wxSetAssertHandler(
      [](const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
        ADD_FAILURE() << "wx assertion " << cond << " (" << msg << ") in " << func << " at " << file << ":" << line;
        // Where the first one came from (an assertion may fire again and again).
        static std::atomic<bool> shown{false};
        if (!shown.exchange(true)) PrintStacks("The stacks of the test program's threads at the toolkit assertion:\n");
      });
  std::snprintf(gPidText, sizeof gPidText, "%d", static_cast<int>(::getpid()));
  // The first call loads what backtrace needs, which a signal handler must not do.
  void* frame[1];
  ::backtrace(frame, 1);
  struct sigaction report {};
  report.sa_handler = SayWhereTheProgramEnds;
  sigemptyset(&report.sa_mask);
  report.sa_flags = SA_RESETHAND | SA_NODEFER;
  ::sigaction(SIGTRAP, &report, nullptr);
}

void StartToolkitServices(const char* program) {
  delete wxLog::SetActiveTarget(new wxLogStderr);
  gConfigPath = wxFileName::CreateTempFileName(wxString::Format("brannock-%s-config", program));
  delete wxConfigBase::Set(
      new wxFileConfig(wxEmptyString, wxEmptyString, gConfigPath, wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
}

void StopToolkitServices() {
  delete wxConfigBase::Set(nullptr);
  // A store emptied by its DeleteAll has removed the file already.
  if (!gConfigPath.empty() && wxFileExists(gConfigPath)) wxRemoveFile(gConfigPath);
  gConfigPath.clear();
  delete wxLog::SetActiveTarget(nullptr);
}

wxString PrivateConfigPath() { return gConfigPath; }

void PrintStacks(const char* heading) {
  Say(heading);
  PrintStacks();
}

}  // namespace testsupport
