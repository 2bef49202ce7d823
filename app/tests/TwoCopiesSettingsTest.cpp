// Two complete copies of the program open at once share one configuration: a change made in either
// survives both quitting, in either order, in the configuration file and in the user-settings
// preset the next start loads.
#include <gtest/gtest.h>
#include <signal.h>
#include <wx/fileconf.h>
#include <wx/stopwatch.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "ProgramTestSupport.h"
#include "dngoutput/EmbeddedProfiles.h"
#include "engine/SingleInstance.h"
#include "settings/CborMap.h"
#include "settings/OptionKeys.h"
#include "settings/tests/SettingsTestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStartMs = 30000;
constexpr const char* kQualityKey = "/dngOptions/previewQuality";
constexpr const char* kQualityLabel = "dngOptions_previewQuality";
constexpr int kMedium = 0;  // DNG Options, Quality: Medium, High, Maximum
constexpr int kHigh = 1;

long ConfigValue(const fs::path& configFile, const char* key) {
  wxFileConfig config(wxEmptyString, wxEmptyString, configFile.string(), wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  long value = -1;
  config.Read(key, &value);
  return value;
}

int64_t PresetValue(const fs::path& preset, std::string_view label) {
  const std::vector<uint8_t> bytes = testsupport::ReadBytes(preset);
  const std::string_view wanted[] = {label};
  CborLabelReader reader;
  int64_t value = -1;
  if (!reader.Parse(bytes, wanted) || !reader.GetInt64(label, value)) return -1;
  return value;
}

std::string PresetText(const fs::path& preset, std::string_view label) {
  const std::vector<uint8_t> bytes = testsupport::ReadBytes(preset);
  const std::string_view wanted[] = {label};
  CborLabelReader reader;
  std::string_view text;
  if (!reader.Parse(bytes, wanted) || !reader.GetText(label, text)) return "<absent>";
  return std::string(text);
}

// The user camera profile a preset carries: name and bytes (both empty when it carries none).
std::pair<std::string, std::vector<uint8_t>> PresetProfile(const fs::path& preset) {
  const std::vector<uint8_t> bytes = testsupport::ReadBytes(preset);
  const std::string_view wanted[] = {kLabelCameraProfileName, kLabelCameraProfileData};
  CborLabelReader reader;
  std::string_view name;
  std::span<const uint8_t> data;
  if (!reader.Parse(bytes, wanted) || !reader.GetText(kLabelCameraProfileName, name) ||
      !reader.GetBytes(kLabelCameraProfileData, data))
    return {};
  return {std::string(name), std::vector<uint8_t>(data.begin(), data.end())};
}

bool ShowsAWindow(Child& program) {
  return PumpUntil([&] { return !WindowTitlesOf(program.Pid()).empty() || program.HasExited(); }, kStartMs) &&
         !program.HasExited();
}

void EndWithSigterm(Child& program) {
  program.Signal(SIGTERM);
  ASSERT_TRUE(program.WaitForExit(kStartMs)) << program.Output();
  EXPECT_EQ(program.ExitCode(), 0) << program.Output();
}

enum class Changer { kFirstCopy, kSecondCopy };
enum class QuitsLast { kFirstCopy, kSecondCopy };

// Ends both copies with SIGTERM, `last` after the other.
void QuitBoth(Child& first, Child& second, QuitsLast last) {
  Child& earlier = last == QuitsLast::kFirstCopy ? second : first;
  EndWithSigterm(earlier);
  EndWithSigterm(&earlier == &first ? second : first);
}

// Both copies run; one of them sets Quality to High after the other has read the settings. The
// change goes through the program's own preset loading: a preset named with "-p" on a start
// without images (the second copy), or one whose viewer question holds the first copy's change
// back until the second copy has started.
void ChangeInOneCopyAndQuitBoth(Changer changer, QuitsLast last) {
  UserSession session;
  CborMapWriter high;
  high.AddInt64(kQualityLabel, kHigh);
  const fs::path highPreset = session.Work() / "high.vrzm";
  ASSERT_TRUE(testsupport::WriteBytes(highPreset, high.Finish()));
  CborMapWriter highWithViewer;
  highWithViewer.AddInt64(kQualityLabel, kHigh);
  highWithViewer.AddBool("saveToOptions_openWithApp", true);
  highWithViewer.AddText("saveToOptions_openWithAppPath", "/bin/true");
  const fs::path questionPreset = session.Work() / "high-with-viewer.vrzm";
  ASSERT_TRUE(testsupport::WriteBytes(questionPreset, highWithViewer.Finish()));

  const bool firstChanges = changer == Changer::kFirstCopy;
  std::vector<std::string> firstArgs;
  if (firstChanges) firstArgs = {"-p", questionPreset.string()};
  Child first(Program(firstArgs), session.Environment(), session.Work(), session.Root() / "first.txt");
  if (firstChanges) {
    // The preset's keys wait for the answer to the viewer question.
    ASSERT_FALSE(WaitForDialog(first, kStartMs).empty()) << first.Output();
  } else {
    ASSERT_TRUE(PumpUntil([&] { return SocketListens(session.Socket()) || first.HasExited(); }, kStartMs));
    ASSERT_TRUE(ShowsAWindow(first)) << first.Output();
  }

  std::vector<std::string> secondArgs;
  if (!firstChanges) secondArgs = {"-p", highPreset.string()};
  Child second(Program(secondArgs), session.Environment(), session.Work(), session.Root() / "second.txt");
  ASSERT_TRUE(ShowsAWindow(second)) << second.Output();

  if (firstChanges) {
    // Not a Yes: the viewer stays off, Quality is set.
    ASSERT_EQ(CloseWindowsOf(first.Pid(), WindowKind::kDialog), 1);
  }
  ASSERT_TRUE(PumpUntil([&] { return ConfigValue(session.ConfigFile(), kQualityKey) == kHigh; }, kStartMs))
      << "first:\n"
      << first.Output() << "second:\n"
      << second.Output();

  QuitBoth(first, second, last);
  EXPECT_EQ(ConfigValue(session.ConfigFile(), kQualityKey), kHigh);
  EXPECT_EQ(PresetValue(session.UserSettings(), kQualityLabel), kHigh);

  // The next start shows High.
  Child next(Program({}), session.Environment(), session.Work(), session.Root() / "next.txt");
  ASSERT_TRUE(ShowsAWindow(next)) << next.Output();
  EndWithSigterm(next);
  EXPECT_EQ(ConfigValue(session.ConfigFile(), kQualityKey), kHigh);
  EXPECT_EQ(PresetValue(session.UserSettings(), kQualityLabel), kHigh);
}

// The last close left Quality at Medium and a user camera profile selected; the first copy starts
// from that record and Quality is then set to High in it. A second copy started without files
// while it runs takes the running copy's settings, not the older record, and still holds the user
// camera profile, which only the record carries: the preset saved at its close has it, selected.
void SecondStartKeepsTheRunningCopysChange(QuitsLast last) {
  UserSession session;
  const std::span<const uint8_t> block = FindEmbeddedProfile(ProfileFamily::kSorvanelStandard, 0x80000421);
  ASSERT_FALSE(block.empty());
  const std::vector<uint8_t> profile(block.begin(), block.end());
  const std::string profileName = "Studio R5";
  CborMapWriter lastClose;
  lastClose.AddInt64(kQualityLabel, kMedium);
  lastClose.AddInt64(kLabelCameraProfileTypeV3, kUserCameraProfileType);
  lastClose.AddBytes(kLabelCameraProfileData, profile);
  lastClose.AddText(kLabelCameraProfileName, profileName);
  fs::create_directories(session.UserSettings().parent_path());
  ASSERT_TRUE(testsupport::WriteBytes(session.UserSettings(), lastClose.Finish()));
  CborMapWriter high;
  high.AddInt64(kQualityLabel, kHigh);
  const fs::path highPreset = session.Work() / "high.vrzm";
  ASSERT_TRUE(testsupport::WriteBytes(highPreset, high.Finish()));

  Child first(Program({"-p", highPreset.string()}), session.Environment(), session.Work(),
              session.Root() / "first.txt");
  ASSERT_TRUE(PumpUntil([&] { return SocketListens(session.Socket()) || first.HasExited(); }, kStartMs));
  ASSERT_TRUE(ShowsAWindow(first)) << first.Output();
  ASSERT_TRUE(PumpUntil([&] { return ConfigValue(session.ConfigFile(), kQualityKey) == kHigh; }, kStartMs))
      << first.Output();
  ASSERT_EQ(ConfigValue(session.ConfigFile(), kKeyCameraProfileTypeV3), kUserCameraProfileType);

  Child second(Program({}), session.Environment(), session.Work(), session.Root() / "second.txt");
  ASSERT_TRUE(ShowsAWindow(second)) << second.Output();
  EXPECT_EQ(ConfigValue(session.ConfigFile(), kQualityKey), kHigh) << second.Output();
  EXPECT_EQ(ConfigValue(session.ConfigFile(), kKeyCameraProfileTypeV3), kUserCameraProfileType);

  QuitBoth(first, second, last);
  EXPECT_EQ(ConfigValue(session.ConfigFile(), kQualityKey), kHigh);
  EXPECT_EQ(ConfigValue(session.ConfigFile(), kKeyCameraProfileTypeV3), kUserCameraProfileType);
  EXPECT_EQ(PresetValue(session.UserSettings(), kQualityLabel), kHigh);
  EXPECT_EQ(PresetValue(session.UserSettings(), kLabelCameraProfileTypeV3), kUserCameraProfileType);
  const auto [savedName, savedProfile] = PresetProfile(session.UserSettings());
  EXPECT_EQ(savedName, profileName);
  EXPECT_TRUE(savedProfile == profile) << savedProfile.size() << " bytes";
}

// A value that the second copy sets and that the first copy, which read the settings before, must
// not undo: not at its close, not in the user-settings record of its close, not when it queues a
// file.
struct SetInTheSecondCopy {
  const char* what;
  std::function<void(CborMapWriter&)> preset;  // the second copy's "-p" preset
  std::function<bool(const fs::path& configFile)> stored;
  bool firstCopyQueuesAFile;
  std::function<void(const UserSession&)> expect;  // after both have quit
};

// The first copy runs; the second, started with only "-p preset", stores the preset's values and
// quits; then the first quits (after queueing a file when the case says so).
void SecondCopySetsAndQuitsFirst(const SetInTheSecondCopy& c) {
  SCOPED_TRACE(c.what);
  UserSession session;
  CborMapWriter writer;
  c.preset(writer);
  const fs::path preset = session.Work() / "second.vrzm";
  ASSERT_TRUE(testsupport::WriteBytes(preset, writer.Finish()));

  Child first(Program({}), session.Environment(), session.Work(), session.Root() / "first.txt");
  ASSERT_TRUE(PumpUntil([&] { return SocketListens(session.Socket()) || first.HasExited(); }, kStartMs));
  ASSERT_TRUE(ShowsAWindow(first)) << first.Output();
  Child second(Program({"-p", preset.string()}), session.Environment(), session.Work(), session.Root() / "second.txt");
  ASSERT_TRUE(ShowsAWindow(second)) << second.Output();
  ASSERT_TRUE(PumpUntil([&] { return c.stored(session.ConfigFile()); }, kStartMs)) << second.Output();
  EndWithSigterm(second);
  ASSERT_TRUE(c.stored(session.ConfigFile()));

  if (c.firstCopyQueuesAFile) {
    // Not a raw image inside: the job fails at once, the name was taken when it was queued.
    ASSERT_TRUE(testsupport::WriteBytes(session.Work() / "IMG_0001.CR3", std::vector<uint8_t>(64, 0)));
    Child sender(Program({"IMG_0001.CR3"}), session.Environment(), session.Work(), session.Root() / "sender.txt");
    ASSERT_TRUE(sender.WaitForExit(kStartMs));
    ASSERT_EQ(sender.ExitCode(), 0) << sender.Output();
    ASSERT_TRUE(PumpUntil([&] { return !c.stored(session.ConfigFile()); }, kStartMs)) << first.Output();
  }
  EndWithSigterm(first);
  c.expect(session);
}

TEST(TwoCopies, KeywordsSetInTheSecondCopySurviveTheFirstCopysClose) {
  SecondCopySetsAndQuitsFirst(
      {"keywords",
       [](CborMapWriter& w) {
         w.AddBool("dngOptions_appendKeywords", true);
         w.AddText("dngOptions_xmpKeywords", "fromB");
       },
       [](const fs::path& config) { return ConfigText(config, "/dngOptions/xmpKeywords") == "fromB"; }, false,
       [](const UserSession& session) {
         EXPECT_EQ(ConfigText(session.ConfigFile(), "/dngOptions/xmpKeywords"), "fromB");
         EXPECT_EQ(ConfigValue(session.ConfigFile(), "/dngOptions/appendKeywords"), 1);
         EXPECT_EQ(PresetText(session.UserSettings(), "dngOptions_xmpKeywords"), "fromB");
       }});
}

TEST(TwoCopies, OtherValuesSetInTheSecondCopySurviveTheFirstCopy) {
  const std::span<const uint8_t> block = FindEmbeddedProfile(ProfileFamily::kSorvanelStandard, 0x80000421);
  ASSERT_FALSE(block.empty());
  const std::vector<uint8_t> profile(block.begin(), block.end());
  const SetInTheSecondCopy cases[] = {
      {"user camera profile and its selection",
       [&](CborMapWriter& w) {
         w.AddInt64(kLabelCameraProfileTypeV3, kUserCameraProfileType);
         w.AddBytes(kLabelCameraProfileData, profile);
         w.AddText(kLabelCameraProfileName, "fromB");
       },
       [](const fs::path& config) { return ConfigValue(config, kKeyCameraProfileTypeV3) == kUserCameraProfileType; },
       false,
       [&](const UserSession& session) {
         EXPECT_EQ(ConfigValue(session.ConfigFile(), kKeyCameraProfileTypeV3), kUserCameraProfileType);
         EXPECT_EQ(PresetValue(session.UserSettings(), kLabelCameraProfileTypeV3), kUserCameraProfileType);
         const auto [name, bytes] = PresetProfile(session.UserSettings());
         EXPECT_EQ(name, "fromB");
         EXPECT_TRUE(bytes == profile) << bytes.size() << " bytes";
       }},
      // The first copy's own counter is still 1: its file takes number 100, not 1, and the
      // counter goes on to 101.
      {"file-name sequence counter", [](CborMapWriter& w) { w.AddInt64("fileNameOptions_sequenceStart", 100); },
       [](const fs::path& config) { return ConfigValue(config, "/fileNameOptions/sequenceStart") == 100; }, true,
       [](const UserSession& session) {
         EXPECT_EQ(ConfigValue(session.ConfigFile(), "/fileNameOptions/sequenceStart"), 101);
         EXPECT_EQ(PresetValue(session.UserSettings(), "fileNameOptions_sequenceStart"), 101);
       }},
  };
  for (const SetInTheSecondCopy& c : cases) SecondCopySetsAndQuitsFirst(c);
}

TEST(TwoCopies, SecondStartKeepsTheFirstCopysChangeWhenTheSecondQuitsLast) {
  SecondStartKeepsTheRunningCopysChange(QuitsLast::kSecondCopy);
}

TEST(TwoCopies, SecondStartKeepsTheFirstCopysChangeWhenTheFirstQuitsLast) {
  SecondStartKeepsTheRunningCopysChange(QuitsLast::kFirstCopy);
}

TEST(TwoCopies, ChangeInTheSecondCopySurvivesWhenTheFirstQuitsLast) {
  ChangeInOneCopyAndQuitBoth(Changer::kSecondCopy, QuitsLast::kFirstCopy);
}

TEST(TwoCopies, ChangeInTheSecondCopySurvivesWhenItQuitsLast) {
  ChangeInOneCopyAndQuitBoth(Changer::kSecondCopy, QuitsLast::kSecondCopy);
}

TEST(TwoCopies, ChangeInTheFirstCopySurvivesWhenTheSecondQuitsLast) {
  ChangeInOneCopyAndQuitBoth(Changer::kFirstCopy, QuitsLast::kSecondCopy);
}

TEST(TwoCopies, ChangeInTheFirstCopySurvivesWhenItQuitsLast) {
  ChangeInOneCopyAndQuitBoth(Changer::kFirstCopy, QuitsLast::kFirstCopy);
}

// Settings whose output names end in the sequence number, the counter at 5.
void WriteNumberedNaming(const UserSession& session) {
  fs::create_directories(session.ConfigFile().parent_path());
  ASSERT_TRUE(testsupport::WriteText(session.ConfigFile(),
                                     "[fileNameOptions]\npart1=Original Name\npart2=_\npart3=Sequence Number\n"
                                     "sequenceStart=5\n"));
}

// A second start hands IMG_0001.CR3 to the running copy. Not a raw image inside: the job fails at
// once; the name is taken when the file is queued.
void HandOverAFileThatIsNoImage(const UserSession& session) {
  ASSERT_TRUE(testsupport::WriteBytes(session.Work() / "IMG_0001.CR3", std::vector<uint8_t>(64, 0)));
  Child sender(Program({"IMG_0001.CR3"}), session.Environment(), session.Work(), session.Root() / "sender.txt");
  ASSERT_TRUE(sender.WaitForExit(kStartMs));
  ASSERT_EQ(sender.ExitCode(), 0) << sender.Output();
}

// Another program holds the settings file's lock through the whole of what follows (a hung copy, a
// script): a copy started meanwhile shows its window and ends on SIGTERM, and the running copy's
// window takes a file handed to it, whose number waits for the lock. The stored counter stays as
// it was until the lock is free; then the file takes its number and the counter goes on.
TEST(TwoCopies, HeldSettingsLockHoldsNoWindow) {
  UserSession session;
  ASSERT_NO_FATAL_FAILURE(WriteNumberedNaming(session));
  Child first(Program({}), session.Environment(), session.Work(), session.Root() / "first.txt");
  ASSERT_TRUE(PumpUntil([&] { return SocketListens(session.Socket()) || first.HasExited(); }, kStartMs));
  ASSERT_TRUE(ShowsAWindow(first)) << first.Output();

  settings_test::LockHolder holder(session.ConfigFile().string());
  ASSERT_TRUE(holder.Held());
  ASSERT_NO_FATAL_FAILURE(HandOverAFileThatIsNoImage(session));
  // The running copy, which has nothing else to write, has the file once it waits for the lock to
  // number it.
  const fs::path lockFile = session.ConfigFile().string() + ".lock";
  ASSERT_TRUE(PumpUntil([&] { return WaitsForFileLock(first.Pid(), lockFile) || first.HasExited(); }, kStartMs));
  ASSERT_FALSE(first.HasExited()) << first.Output();

  Child second(Program({}), session.Environment(), session.Work(), session.Root() / "second.txt");
  ASSERT_TRUE(ShowsAWindow(second)) << second.Output();
  EndWithSigterm(second);
  EXPECT_TRUE(holder.Held());
  EXPECT_EQ(ConfigValue(session.ConfigFile(), "/fileNameOptions/sequenceStart"), 5);

  holder.Release();
  ASSERT_TRUE(
      PumpUntil([&] { return ConfigValue(session.ConfigFile(), "/fileNameOptions/sequenceStart") == 6; }, kStartMs))
      << first.Output();
  EndWithSigterm(first);
  EXPECT_EQ(ConfigValue(session.ConfigFile(), "/fileNameOptions/sequenceStart"), 6);
}

// The settings folder is taken away while a copy runs (a file is where it was, which no write
// passes, root's neither): a file handed to the copy takes its number all the same, its job's log
// says that the number may be given again and why, and the quit says on standard error which
// changes were not saved, why, and that the numbers from the counter in the file on may be given
// again.
TEST(TwoCopies, QuitSaysWhichSettingsChangesAreLostAndWhy) {
  UserSession session;
  ASSERT_NO_FATAL_FAILURE(WriteNumberedNaming(session));
  Child first(Program({}), session.Environment(), session.Work(), session.Root() / "first.txt");
  ASSERT_TRUE(PumpUntil([&] { return SocketListens(session.Socket()) || first.HasExited(); }, kStartMs));
  ASSERT_TRUE(ShowsAWindow(first)) << first.Output();

  const fs::path folder = session.ConfigFile().parent_path();
  fs::remove_all(folder);
  ASSERT_TRUE(testsupport::WriteText(folder, "not a folder\n"));
  ASSERT_NO_FATAL_FAILURE(HandOverAFileThatIsNoImage(session));
  ASSERT_TRUE(PumpUntil([&] { return CountLines(first.Output(), "] IMG_0001.CR3: ERROR:") > 0; }, kStartMs))
      << first.Output();
  const std::string file = (fs::canonical(session.Root()) / "config/SorvanelBrannock/settings.conf").string();
  EXPECT_EQ(CountLines(first.Output(),
                       "] IMG_0001.CR3: WARNING: Sequence number 5 may be given again, by another copy of the program "
                       "or a later start: the counter after it is not in the settings file. The configuration file \"" +
                           file + "\" cannot be read (" + std::generic_category().message(ENOTDIR) + ")."),
            1)
      << first.Output();

  EndWithSigterm(first);
  // One line, which goes on with what the window stores of itself at its close.
  EXPECT_EQ(CountLines(first.Output(), "The last changes of the settings were not saved. The configuration file \"" +
                                           file + "\" cannot be read (" + std::generic_category().message(ENOTDIR) +
                                           "). Not saved: /fileNameOptions/sequenceStart, "),
            1)
      << first.Output();
  EXPECT_EQ(CountLines(first.Output(),
                       ". The sequence counter /fileNameOptions/sequenceStart was not advanced from 5 "
                       "to 6: files may be numbered from 5 on again."),
            1)
      << first.Output();
}

// The settings file is deleted while a copy runs (settings with sharpening 4, the make overwritten
// with "Mk", names of the sequence number alone, the counter at 5). A file handed to the copy takes
// number 5: the settings file is written anew with every option and the counter after it, and the
// output says so. The record of the close holds the same options and counter.
TEST(TwoCopies, SettingsFileDeletedWhileACopyRunsIsWrittenAnew) {
  UserSession session;
  fs::create_directories(session.ConfigFile().parent_path());
  ASSERT_TRUE(testsupport::WriteText(session.ConfigFile(),
                                     "[rawOptions]\nsharpeningLevelV2=4\n[dngOptions]\noverwriteMake=1\nmake=Mk\n"
                                     "[fileNameOptions]\npart1=Sequence Number\nsequenceStart=5\n"));
  Child first(Program({}), session.Environment(), session.Work(), session.Root() / "first.txt");
  ASSERT_TRUE(PumpUntil([&] { return SocketListens(session.Socket()) || first.HasExited(); }, kStartMs));
  ASSERT_TRUE(ShowsAWindow(first)) << first.Output();

  fs::remove(session.ConfigFile());
  ASSERT_NO_FATAL_FAILURE(HandOverAFileThatIsNoImage(session));
  const std::string file = (fs::canonical(session.Root()) / "config/SorvanelBrannock/settings.conf").string();
  const std::string said = "The configuration file \"" + file +
                           "\" was renamed or deleted while the program ran: it is written anew, with the options "
                           "this copy runs with.";
  ASSERT_TRUE(PumpUntil([&] { return CountLines(first.Output(), "] IMG_0001.CR3: ERROR:") > 0; }, kStartMs))
      << first.Output();
  EXPECT_TRUE(PumpUntil([&] { return CountLines(first.Output(), said) > 0; }, kStartMs)) << first.Output();
  auto expectEveryOption = [&](const char* when) {
    EXPECT_EQ(ConfigValue(session.ConfigFile(), "/rawOptions/sharpeningLevelV2"), 4) << when;
    EXPECT_EQ(ConfigValue(session.ConfigFile(), "/dngOptions/overwriteMake"), 1) << when;
    EXPECT_EQ(ConfigText(session.ConfigFile(), "/dngOptions/make"), "Mk") << when;
    EXPECT_EQ(ConfigText(session.ConfigFile(), "/fileNameOptions/part1"), "Sequence Number") << when;
    EXPECT_EQ(ConfigValue(session.ConfigFile(), "/fileNameOptions/sequenceStart"), 6) << when;
  };
  expectEveryOption(" while the copy runs");

  EndWithSigterm(first);
  EXPECT_EQ(CountLines(first.Output(), said), 1) << first.Output();
  expectEveryOption(" after the quit");
  EXPECT_EQ(PresetValue(session.UserSettings(), "rawOptions_sharpeningLevelV2"), 4);
  EXPECT_EQ(PresetText(session.UserSettings(), "dngOptions_make"), "Mk");
  EXPECT_EQ(PresetText(session.UserSettings(), "fileNameOptions_part1"), "Sequence Number");
  EXPECT_EQ(PresetValue(session.UserSettings(), "fileNameOptions_sequenceStart"), 6);
}

// A settings file from before the bound on texts (or written by hand) holds longer texts. No start
// writes them back, cut or whole: not the first copy's, not a second copy's beside it, not the next
// start's, which applies the record of the last close. Each start says so in its log (its output),
// once for each text, naming the option as the window does and its key, and shows no dialog. The
// record leaves the texts out, so that it neither cuts them nor brings them back.
TEST(TwoCopies, StartsKeepStoredTextsLongerThanTheirFieldsWhole) {
  UserSession session;
  const struct {
    const char* key;
    const char* name;  // as the window names the option
    std::string text;
  } texts[] = {{"/fileNameOptions/part2", "part 2 of the file name on the File Naming page", std::string(9000, 'p')},
               {"/dngOptions/xmpKeywords", "\"Append XMP Keywords (comma separated)\" on the DNG Options page",
                std::string(600000, 'k')},
               {"/dngOptions/make", "\"Overwrite make\" on the DNG Options page", std::string(9000, 'm')}};
  fs::create_directories(session.ConfigFile().parent_path());
  ASSERT_TRUE(testsupport::WriteText(session.ConfigFile(), "[fileNameOptions]\npart2=" + texts[0].text +
                                                               "\n[dngOptions]\nxmpKeywords=" + texts[1].text +
                                                               "\nmake=" + texts[2].text + "\n"));
  auto expectWhole = [&](const char* when) {
    for (const auto& t : texts) EXPECT_TRUE(ConfigText(session.ConfigFile(), t.key) == t.text) << t.key << when;
  };
  auto lineOf = [](const auto& t) {
    return "The stored text of " + std::string(t.name) + " (" + t.key + ") is " + std::to_string(t.text.size()) +
           " characters long, longer than the 8192 characters its field takes: the settings file keeps the whole "
           "text and the jobs use it, presets (the record of the close among them) leave it out, and the field "
           "shows its first 8192 characters; a change in the field stores the field's text in its place.";
  };
  auto saysEachOnceWithoutADialog = [&](Child& program) {
    auto saidAll = [&] {
      for (const auto& t : texts)
        if (CountLines(program.Output(), lineOf(t)) == 0) return false;
      return true;
    };
    ASSERT_TRUE(PumpUntil([&] { return saidAll() || program.HasExited(); }, kStartMs) && saidAll()) << program.Output();
    ASSERT_TRUE(ShowsAWindow(program)) << program.Output();
    for (const auto& t : texts) EXPECT_EQ(CountLines(program.Output(), lineOf(t)), 1) << t.key;
    EXPECT_TRUE(WindowTitlesOf(program.Pid(), WindowKind::kDialog).empty()) << program.Output();
  };

  Child first(Program({}), session.Environment(), session.Work(), session.Root() / "first.txt");
  ASSERT_TRUE(PumpUntil([&] { return SocketListens(session.Socket()) || first.HasExited(); }, kStartMs));
  saysEachOnceWithoutADialog(first);
  Child second(Program({}), session.Environment(), session.Work(), session.Root() / "second.txt");
  saysEachOnceWithoutADialog(second);
  expectWhole(" while both copies run");
  QuitBoth(first, second, QuitsLast::kFirstCopy);
  expectWhole(" after both copies quit");
  for (const char* label : {"fileNameOptions_part2", "dngOptions_xmpKeywords", "dngOptions_make"}) {
    const std::string recorded = PresetText(session.UserSettings(), label);
    EXPECT_TRUE(recorded == "<absent>") << label << ": " << recorded.size() << " characters";
  }
  EXPECT_EQ(PresetText(session.UserSettings(), "saveToOptions_saveToSubfolderName"), "SorvanelExports");

  Child next(Program({}), session.Environment(), session.Work(), session.Root() / "next.txt");
  saysEachOnceWithoutADialog(next);
  EndWithSigterm(next);
  expectWhole(" after the next start");
}

// Two copies run side by side over one settings file, each serving the second starts of a session
// of its own (a runtime folder each), while another program holds the settings file's lock: the
// three files handed to each copy wait for their numbers, and the lock is let go once both copies
// wait for it, while later files may still be on their way. Then the six files take six numbers,
// each number once: the counter goes from 5 to 11, and no job says that its number may be given
// again. A wait that ends without its state says which it was, after how long, both copies' logs
// and where the threads of those still running are.
TEST(TwoCopies, CopiesNumberingFilesWhileTheLockIsHeldTakeOneNumberEach) {
  // At load 120 on 6 cores a copy took more than 30 s to show its window.
  constexpr int kBusyWaitMs = 120000;
  UserSession session;
  ASSERT_NO_FATAL_FAILURE(WriteNumberedNaming(session));
  const fs::path otherRuntime = session.Root() / "run-other";
  fs::create_directories(otherRuntime);
  fs::permissions(otherRuntime, fs::perms::owner_all);
  const struct {
    const char* name;
    std::vector<std::string> environment;
    fs::path socket;
  } sessions[] = {
      {"first", session.Environment(), session.Socket()},
      {"second", session.Environment({"XDG_RUNTIME_DIR=" + otherRuntime.string()}), otherRuntime / kIpcSocketName}};
  const std::string config = session.ConfigFile().string();
  std::vector<std::unique_ptr<Child>> copies;
  // Both copies' logs and the settings file, for a failure's message.
  const auto logs = [&] {
    std::string text;
    for (size_t i = 0; i < copies.size(); ++i)
      text += std::string("\n--- the ") + sessions[i].name + " copy's log:\n" + copies[i]->Output();
    return text + "\n--- the settings file:\n" + testsupport::ReadText(config);
  };
  // Empty when `state` came within the wait, else what the wait saw.
  const auto waitFor = [&](const std::string& what, const std::function<bool()>& state) {
    wxStopWatch clock;
    if (PumpUntil(state, kBusyWaitMs)) return std::string();
    std::string text =
        "The wait for " + what + " ended after " + std::to_string(clock.Time()) + " ms without it." + logs();
    for (size_t i = 0; i < copies.size(); ++i) {
      text += std::string("\n--- the ") + sessions[i].name + " copy ";
      text += copies[i]->HasExited() ? "has ended (" + std::to_string(copies[i]->ExitCode()) + ")\n"
                                     : "runs; its threads:\n" + copies[i]->Stacks();
    }
    return text;
  };

  for (const auto& s : sessions) {
    copies.push_back(std::make_unique<Child>(Program({}), s.environment, session.Work(),
                                             session.Root() / (std::string(s.name) + ".txt")));
    Child& copy = *copies.back();
    const std::string missed = waitFor(std::string("the ") + s.name + " copy's socket and window", [&] {
      return (SocketListens(s.socket) && !WindowTitlesOf(copy.Pid()).empty()) || copy.HasExited();
    });
    ASSERT_TRUE(missed.empty() && !copy.HasExited()) << missed << logs();
  }

  settings_test::LockHolder holder(config);
  ASSERT_TRUE(holder.Held());
  // Not raw images inside: the jobs fail at once; the names are taken when the files are queued.
  std::vector<std::unique_ptr<Child>> senders;
  std::vector<std::string> files[2];
  for (int i = 1; i <= 6; ++i) {
    const std::string file = "IMG_000" + std::to_string(i) + ".CR3";
    ASSERT_TRUE(testsupport::WriteBytes(session.Work() / file, std::vector<uint8_t>(64, 0)));
    const int copy = (i - 1) % 2;
    files[copy].push_back(file);
    senders.push_back(std::make_unique<Child>(Program({file}), sessions[copy].environment, session.Work(),
                                              session.Root() / ("sender-" + std::to_string(i) + ".txt")));
  }
  const fs::path lockFile = config + ".lock";
  std::string missed = waitFor("both copies to wait for the lock", [&] {
    return (WaitsForFileLock(copies[0]->Pid(), lockFile) && WaitsForFileLock(copies[1]->Pid(), lockFile)) ||
           copies[0]->HasExited() || copies[1]->HasExited();
  });
  ASSERT_TRUE(missed.empty()) << missed;
  holder.Release();
  for (auto& sender : senders) {
    missed = waitFor("a second start's end", [&] { return sender->HasExited(); });
    ASSERT_TRUE(missed.empty()) << missed << "\n--- the second start's output:\n" << sender->Output();
    ASSERT_EQ(sender->ExitCode(), 0) << sender->Output() << logs();
  }

  // Each copy has ended the jobs of its three files.
  const auto jobsEnded = [&] {
    for (size_t copy = 0; copy < 2; ++copy) {
      const std::string log = copies[copy]->Output();
      for (const std::string& file : files[copy])
        if (CountLines(log, "] " + file + ": ERROR:") == 0) return false;
    }
    return true;
  };
  missed = waitFor("the jobs of the six files",
                   [&] { return jobsEnded() || copies[0]->HasExited() || copies[1]->HasExited(); });
  ASSERT_TRUE(missed.empty() && jobsEnded()) << missed << logs();
  EXPECT_EQ(ConfigValue(session.ConfigFile(), "/fileNameOptions/sequenceStart"), 11) << logs();
  for (size_t copy = 0; copy < 2; ++copy) {
    const std::string log = copies[copy]->Output();
    for (const std::string& file : files[copy])
      EXPECT_EQ(CountLines(log, "] " + file + ": ERROR:"), 1) << file << logs();
    EXPECT_EQ(CountLines(log, "may be given again"), 0) << logs();
  }
  for (auto& copy : copies) {
    copy->Signal(SIGTERM);
    missed = waitFor("a copy's end after SIGTERM", [&] { return copy->HasExited(); });
    ASSERT_TRUE(missed.empty()) << missed;
    EXPECT_EQ(copy->ExitCode(), 0) << logs();
  }
  EXPECT_EQ(ConfigValue(session.ConfigFile(), "/fileNameOptions/sequenceStart"), 11) << logs();
}
}  // namespace
