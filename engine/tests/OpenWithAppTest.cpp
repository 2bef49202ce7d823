// The viewer launch: an argv array reaches the program intact; only executable regular files run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "EngineTestSupport.h"
#include "engine/OpenWithApp.h"

namespace {

// A viewer stand-in that writes each argument it gets on its own line.
std::string WriteRecorder(const TempFolder& dir) {
  const std::string script = dir / "viewer.sh";
  std::ofstream(script)
      << "#!/bin/sh\n"
         "out=\"$(dirname \"$0\")/argv.txt\"\n"
         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";
  ::chmod(script.c_str(), 0755);
  return script;
}

TEST(OpenWithApp, TheViewerGetsTheDngPathAsOneArgument) {
  TempFolder dir{"brannock-engine"};
  const std::string script = WriteRecorder(dir);
  const std::string document = dir / "my photos/IMG 0001 \"best\" $HOME;'x'.dng";

  std::unique_ptr<wxThreadEvent> event(NewOpenWithAppEvent(wxString::FromUTF8(script), wxString::FromUTF8(document)));
  EXPECT_EQ(event->GetId(), kOpenWithAppEventId);
  OnOpenWithApp(*event);

  const std::string recorded = dir / "argv.txt";
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(recorded); }));
  EXPECT_EQ(testsupport::ReadText(recorded), document + "\n");
}

// The child processes of this process, running or ended and not yet waited for.
std::set<std::string> ChildProcesses() {
  std::set<std::string> children;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream list(task.path() / "children");
    for (std::string pid; list >> pid;) children.insert(pid);
  }
  return children;
}

// The child processes started since `before` was taken.
std::set<std::string> StartedSince(const std::set<std::string>& before) {
  std::set<std::string> started;
  for (const std::string& pid : ChildProcesses())
    if (!before.count(pid)) started.insert(pid);
  return started;
}

TEST(OpenWithApp, OnlyAnExecutableRegularFileIsStarted) {
  TempFolder dir{"brannock-engine"};
  const std::string plain = dir / "viewer.txt";
  std::ofstream(plain) << "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n";
  ::chmod(plain.c_str(), 0644);
  const std::set<std::string> before = ChildProcesses();
  EXPECT_FALSE(LaunchViewerApplication(wxString::FromUTF8(plain), "/tmp/x.dng"));
  EXPECT_FALSE(LaunchViewerApplication(wxString::FromUTF8(dir.path()), "/tmp/x.dng"));  // a folder
  EXPECT_FALSE(LaunchViewerApplication(wxString::FromUTF8(dir / "missing"), "/tmp/x.dng"));
  EXPECT_FALSE(LaunchViewerApplication("", "/tmp/x.dng"));
  // A process started is this one's child from its start until it is waited for.
  EXPECT_TRUE(StartedSince(before).empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));

  // The same look sees a viewer that is started.
  const std::string script = WriteRecorder(dir);
  EXPECT_TRUE(LaunchViewerApplication(wxString::FromUTF8(script), "/tmp/x.dng"));
  EXPECT_EQ(StartedSince(before).size(), 1u);
  EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(dir / "argv.txt"); }));
}

}  // namespace
