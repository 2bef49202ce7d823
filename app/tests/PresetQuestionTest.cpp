// A preset named on the command line that would start another program after each job asks first.
#include <gtest/gtest.h>
#include <signal.h>

#include <wx/fileconf.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ProgramTestSupport.h"
#include "settings/CborMap.h"

namespace fs = std::filesystem;

TEST(PresetQuestion, DecliningTheCommandLinePresetsViewerKeepsNone) {
  UserSession session;
  const fs::path preset = session.Work() / "viewer.vrzm";
  CborMapWriter writer;
  writer.AddBool("saveToOptions_openWithApp", true);
  writer.AddText("saveToOptions_openWithAppPath", "/bin/true");
  writer.AddInt64("rawOptions_clarityLevel", 4);
  testsupport::WriteBytes(preset, writer.Finish());

  Child program(Program({"-p", preset.string()}), session.Environment(), session.Work(), session.Root() / "out.txt");
  ASSERT_FALSE(WaitForDialog(program).empty()) << program.Output();
  EXPECT_EQ(WindowTitlesOf(program.Pid(), WindowKind::kDialog), std::vector<std::string>{"Sorvanel Brannock"});
  // The window manager's close button is not a Yes.
  ASSERT_EQ(CloseWindowsOf(program.Pid(), WindowKind::kDialog), 1);
  ASSERT_TRUE(PumpUntil([&] { return WindowTitlesOf(program.Pid(), WindowKind::kDialog).empty(); }, 30000));
  program.Signal(SIGTERM);
  ASSERT_TRUE(program.WaitForExit(30000)) << program.Output();

  wxFileConfig config(wxEmptyString, wxEmptyString, session.ConfigFile().string(), wxEmptyString,
                      wxCONFIG_USE_LOCAL_FILE);
  EXPECT_FALSE(config.ReadBool("/saveToOptions/openWithApp", false));
  EXPECT_TRUE(config.Read("/saveToOptions/openWithAppPath", wxString()).empty());
  EXPECT_EQ(config.ReadLong("/rawOptions/clarityLevel", -1), 4);  // the rest of the preset applies
}
