// The viewer launch: an argv array reaches the program intact; only executable regular files run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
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

TEST(OpenWithApp, OnlyAnExecutableRegularFileIsStarted) {
  TempFolder dir{"brannock-engine"};
  const std::string plain = dir / "viewer.txt";
  std::ofstream(plain) << "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n";
  ::chmod(plain.c_str(), 0644);
  EXPECT_FALSE(LaunchViewerApplication(wxString::FromUTF8(plain), "/tmp/x.dng"));
  EXPECT_FALSE(LaunchViewerApplication(wxString::FromUTF8(dir.path()), "/tmp/x.dng"));  // a folder
  EXPECT_FALSE(LaunchViewerApplication(wxString::FromUTF8(dir / "missing"), "/tmp/x.dng"));
  EXPECT_FALSE(LaunchViewerApplication("", "/tmp/x.dng"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

}  // namespace
