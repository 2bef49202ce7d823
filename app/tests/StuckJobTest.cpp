// A job stuck inside a library does not hold the program. The disk stand-in never returns from
// syncing the job's DNG (a preloaded fsync), or the raw decoder never returns (a preloaded open of
// LibRaw); the quit then ends the program after its grace, the job's temporary removed and nothing
// published under the final name. A job held after its file has its final name is said to have
// saved it.
#include <gtest/gtest.h>
#include <signal.h>

#include <X11/keysym.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ProgramTestSupport.h"
#include "TestData.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStartMs = 30000;
constexpr int kConvertMs = 180000;

TEST(StuckJob, SigtermAndTheWindowsCloseEndTheProgramWithoutTheJobsFile) {
  REQUIRE_TESTDATA(fixture, "cr2/canon-powershot-s90.cr2");
  const struct {
    const char* how;
    std::function<void(Child&)> quit;
  } ways[] = {
      {"SIGTERM", [](Child& program) { program.Signal(SIGTERM); }},
      {"the window's close, confirmed",
       [](Child& program) {
         ASSERT_EQ(CloseWindowsOf(program.Pid(), WindowKind::kOther, "Sorvanel Brannock"), 1);
         // "Processing jobs remain in queue. Cancel all processing and quit?": Yes is the default.
         ASSERT_FALSE(WaitForDialog(program, kStartMs).empty()) << program.Output();
         PumpEvents(200);
         EXPECT_TRUE(PressKeyIn(program.Pid(), XK_Return));
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    UserSession session;
    const fs::path raw = session.CopyFixture(fixture, "stuck.cr2");
    Child program(Program({raw.string()}),
                  session.Environment({"LD_PRELOAD=" BRANNOCK_STALL_FSYNC, "BRANNOCK_TEST_STALL_FSYNC=/.stuck.dng."}),
                  session.Work(), session.Root() / "out.txt");
    ASSERT_TRUE(PumpUntil([&] { return program.HasExited() || CountLines(program.Output(), "fsync stalled: ") > 0; },
                          kConvertMs))
        << program.Output();
    ASSERT_FALSE(program.HasExited()) << program.Output();

    way.quit(program);
    ASSERT_TRUE(program.WaitForExit(kStartMs)) << program.Output();
    EXPECT_EQ(program.ExitCode(), 0) << program.Output();
    EXPECT_EQ(CountLines(program.Output(), "A job was still running"), 1) << program.Output();
    EXPECT_EQ(CountLines(program.Output(), "stuck.cr2: Saving..."), 1) << program.Output();
    for (const auto& entry : fs::directory_iterator(session.Work()))
      EXPECT_EQ(entry.path().filename(), "stuck.cr2");  // no DNG, no temporary
    EXPECT_TRUE(fs::is_regular_file(session.UserSettings()));
    EXPECT_FALSE(fs::exists(session.Socket()));
  }
}

// A job held once its DNG has its final name (the link that publishes it never returns, as on a
// disk that hangs there) has saved its file: the quit after the grace says so and names it, not
// that the file is not saved, and the file is the complete DNG.
TEST(StuckJob, AJobHeldOnceItsFileIsPublishedIsSaidToHaveSavedIt) {
  REQUIRE_TESTDATA(fixture, "cr2/canon-powershot-s90.cr2");
  UserSession session;
  const fs::path raw = session.CopyFixture(fixture, "held.cr2");
  const fs::path dng = session.Work() / "held.dng";
  Child program(Program({raw.string()}),
                session.Environment({"LD_PRELOAD=" BRANNOCK_STALL_LINK, "BRANNOCK_TEST_STALL_LINK=/held.dng"}),
                session.Work(), session.Root() / "out.txt");
  ASSERT_TRUE(
      PumpUntil([&] { return program.HasExited() || CountLines(program.Output(), "link stalled: ") > 0; }, kConvertMs))
      << program.Output();
  ASSERT_FALSE(program.HasExited()) << program.Output();

  program.Signal(SIGTERM);
  ASSERT_TRUE(program.WaitForExit(kStartMs)) << program.Output();
  EXPECT_EQ(program.ExitCode(), 0) << program.Output();
  EXPECT_EQ(CountLines(program.Output(),
                       "A job was still running 5 seconds after the quit: the program ends without "
                       "it, and its file \"" +
                           dng.string() + "\" is saved."),
            1)
      << program.Output();
  EXPECT_EQ(CountLines(program.Output(), "is not saved"), 0) << program.Output();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(session.Work())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"held.cr2", "held.dng"}));  // no temporary left
  EXPECT_EQ(testsupport::ReadText(dng).substr(0, 4), std::string("II*\0", 4));
  EXPECT_FALSE(fs::exists(session.Socket()));
}

// A raw decoder that loops for ever (LibRaw's file stream, preloaded) holds the quit no longer
// than any stuck job: the program ends after its grace with the same message, saving nothing.
TEST(StuckJob, ADecoderThatNeverReturnsEndsWithTheQuitsGrace) {
  REQUIRE_TESTDATA(fixture, "cr3/canon-eos-r6-crop.cr3");
  UserSession session;
  const fs::path raw = session.CopyFixture(fixture, "stuck.cr3");
  Child program(Program({raw.string()}),
                session.Environment({"LD_PRELOAD=" BRANNOCK_STALL_DECODER, "BRANNOCK_TEST_STALL_DECODER=/stuck.cr3"}),
                session.Work(), session.Root() / "out.txt");
  ASSERT_TRUE(PumpUntil([&] { return program.HasExited() || CountLines(program.Output(), "decoder stalled: ") > 0; },
                        kConvertMs))
      << program.Output();
  ASSERT_FALSE(program.HasExited()) << program.Output();

  program.Signal(SIGTERM);
  ASSERT_TRUE(program.WaitForExit(kStartMs)) << program.Output();
  EXPECT_EQ(program.ExitCode(), 0) << program.Output();
  EXPECT_EQ(CountLines(program.Output(), "A job was still running"), 1) << program.Output();
  EXPECT_EQ(CountLines(program.Output(), "stuck.cr3: Loading RAW image..."), 1) << program.Output();
  EXPECT_EQ(CountLines(program.Output(), "stuck.cr3: Canceled."), 0) << program.Output();
  for (const auto& entry : fs::directory_iterator(session.Work())) EXPECT_EQ(entry.path().filename(), "stuck.cr3");
  EXPECT_FALSE(fs::exists(session.Socket()));
}

}  // namespace
