// Names on Linux are bytes: the program takes them from its command line (a preset, folders) and
// from a second start as they are, whatever the locale, and writes each DNG beside its raw file.
#include <gtest/gtest.h>
#include <signal.h>

#include <wx/fileconf.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ProgramTestSupport.h"
#include "TestData.h"
#include "settings/CborMap.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStartMs = 30000;
constexpr int kConvertMs = 180000;

// Names as a Linux file system may hold them: ASCII, UTF-8, Latin-1 bytes, a control character
// (which the DNG's name leaves out).
const struct {
  std::string name, dng;
} kNames[] = {{"plain", "plain.dng"},
              {"caf\xC3\xA9", "caf\xC3\xA9.dng"},
              {"caf\xE9", "caf\xE9.dng"},
              {"line\nbreak", "linebreak.dng"}};

// Runs the toolkit's events until every one of `dngs` exists or `program` ends.
bool WaitForFiles(Child& program, const std::vector<fs::path>& dngs) {
  auto all = [&] {
    for (const fs::path& dng : dngs)
      if (!fs::is_regular_file(dng)) return false;
    return true;
  };
  return PumpUntil([&] { return all() || program.HasExited(); }, static_cast<int>(dngs.size()) * kConvertMs) && all();
}

TEST(FileNameBytes, CommandLineAndASecondStartKeepEveryName) {
  REQUIRE_TESTDATA(fixture, "cr2/canon-powershot-s90.cr2");
  UserSession session;
  const fs::path work = session.Work();
  // Per name: a folder "d_<name>" holding "b_<name>.cr2" (a folder argument of the first start),
  // and "second\xE9/s_<name>.cr2" (a relative name that a second start in that folder hands over).
  const fs::path preset = work / "look\xE9.vrzm";  // no previews: the option shows it was read
  CborMapWriter writer;
  writer.AddInt64("dngOptions_previewSize", 0);
  const std::vector<uint8_t> presetBytes = writer.Finish();
  std::ofstream(preset, std::ios::binary).write(reinterpret_cast<const char*>(presetBytes.data()), presetBytes.size());
  std::vector<std::string> firstArgs = {"-p", preset.string()}, secondArgs;
  std::vector<fs::path> firstDngs, secondDngs;
  const fs::path second = work / "second\xE9";
  fs::create_directories(second);
  for (const auto& n : kNames) {
    const fs::path folder = work / ("d_" + n.name);
    fs::create_directories(folder);
    fs::create_symlink(fixture, folder / ("b_" + n.name + ".cr2"));
    firstArgs.push_back(folder.string());
    firstDngs.push_back(folder / ("b_" + n.dng));

    fs::create_symlink(fixture, second / ("s_" + n.name + ".cr2"));
    secondArgs.push_back("s_" + n.name + ".cr2");
    secondDngs.push_back(second / ("s_" + n.dng));
  }

  // A UTF-8 locale: the toolkit's own conversion of the arguments would drop the Latin-1 ones.
  Child running(Program(firstArgs), session.Environment({"LANG=C.UTF-8", "LC_ALL=", "G_FILENAME_ENCODING="}), work,
                session.Root() / "running.txt");
  ASSERT_TRUE(WaitForFiles(running, firstDngs)) << running.Output();
  ASSERT_TRUE(PumpUntil([&] { return SocketListens(session.Socket()) || running.HasExited(); }, kStartMs));

  // The plain C locale for the second start.
  Child sender(Program(secondArgs), session.Environment({"LANG=", "LC_ALL=", "G_FILENAME_ENCODING="}), second,
               session.Root() / "sender.txt");
  ASSERT_TRUE(sender.WaitForExit(kStartMs));
  EXPECT_EQ(sender.ExitCode(), 0) << sender.Output();
  ASSERT_TRUE(WaitForFiles(running, secondDngs)) << running.Output();

  EXPECT_EQ(CountLines(running.Output(), "ERROR"), 0) << running.Output();
  EXPECT_EQ(CountLines(running.Output() + sender.Output(), "converted to Unicode"), 0)
      << running.Output() << sender.Output();
  running.Signal(SIGTERM);
  ASSERT_TRUE(running.WaitForExit(kStartMs)) << running.Output();
  EXPECT_EQ(running.ExitCode(), 0) << running.Output();
  wxFileConfig config(wxEmptyString, wxEmptyString, session.ConfigFile().string(), wxEmptyString,
                      wxCONFIG_USE_LOCAL_FILE);
  EXPECT_EQ(config.ReadLong("/dngOptions/previewSize", -1), 0);
}

}  // namespace
