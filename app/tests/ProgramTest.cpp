// The program started as a user starts it, each test in its own home and XDG folders.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/fileconf.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ProgramTestSupport.h"
#include "TestData.h"
#include "engine/SingleInstance.h"
#include "engine/tests/ExiftoolTags.h"
#include "platform/ForwardMessages.h"
#include "settings/CborMap.h"
#include "settings/ConversionSettings.h"
#include "settings/FilePaths.h"
#include "settings/tests/SettingsTestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStartMs = 30000;
constexpr int kConvertMs = 180000;
constexpr const char* kTitle = "Sorvanel Brannock";

bool HasTitle(const std::vector<std::string>& titles, const std::string& title) {
  return std::find(titles.begin(), titles.end(), title) != titles.end();
}

// The log line that ends the job of `fileName` (success or error).
bool JobEnded(const std::string& output, const std::string& fileName) {
  return CountLines(output, "] " + fileName + ": Success.") + CountLines(output, "] " + fileName + ": ERROR:") > 0;
}

// Pumps until the job of `fileName` has ended in `program`'s log, or the program has ended.
bool WaitForJob(Child& program, const std::string& fileName, int ms = kConvertMs) {
  return PumpUntil([&] { return program.HasExited() || JobEnded(program.Output(), fileName); }, ms) &&
         JobEnded(program.Output(), fileName);
}

// Starts a copy without images and waits until it serves its socket.
bool WaitUntilServing(Child& program, const UserSession& session) {
  return PumpUntil([&] { return SocketListens(session.Socket()) || program.HasExited(); }, kStartMs) &&
         !program.HasExited();
}

// Ends a copy as the session manager does; it must end cleanly.
void EndWithSigterm(Child& program) {
  program.Signal(SIGTERM);
  ASSERT_TRUE(program.WaitForExit(kStartMs)) << program.Output();
  EXPECT_EQ(program.ExitCode(), 0) << program.Output();
}

void ExpectConverted(const std::string& output, const fs::path& raw) {
  const std::string name = raw.filename().string();
  EXPECT_EQ(CountLines(output, "] " + name + ": Success. Saved to \"" + raw.parent_path().string()), 1) << output;
  EXPECT_TRUE(fs::exists(fs::path(raw).replace_extension(".dng"))) << raw;
}

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode;
}

// A preset file holding only the given integer options.
void WritePreset(const fs::path& path, const std::vector<std::pair<std::string, int64_t>>& options) {
  CborMapWriter writer;
  for (const auto& [label, value] : options) writer.AddInt64(label, value);
  const std::vector<uint8_t> bytes = writer.Finish();
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

long ConfigValue(const fs::path& configFile, const char* key) {
  wxFileConfig config(wxEmptyString, wxEmptyString, configFile.string(), wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  long value = -12345;
  config.Read(key, &value);
  return value;
}

// The compression list item that writes uncompressed DNGs.
int UncompressedItem() {
  for (int item = 0; item < kCompressionItemCount; ++item) {
    if (CompressionForItem(item).compressionType == 0) return item;
  }
  return -1;
}

TEST(Program, HelpPrintsUsageAndEnds) {
  UserSession session;
  for (const char* help : {"--help", "-h"}) {
    Child program(Program({help}), session.Environment(), session.Work(), session.Root() / "help.txt");
    ASSERT_TRUE(program.WaitForExit(kStartMs));
    EXPECT_EQ(program.ExitCode(), 0);
    const std::string usage = program.Output();
    EXPECT_NE(usage.find("Preset file path to load on launch"), std::string::npos) << usage;
    EXPECT_NE(usage.find("Image(s) or folder(s) to process"), std::string::npos) << usage;
  }
  Child bad(Program({"--bogus"}), session.Environment(), session.Work(), session.Root() / "bad.txt");
  ASSERT_TRUE(bad.WaitForExit(kStartMs));
  EXPECT_EQ(bad.ExitCode(), 1);
  EXPECT_NE(bad.Output().find("Preset file path to load on launch"), std::string::npos);
  EXPECT_FALSE(fs::exists(session.Socket()));
}

TEST(Program, ConvertsItsFileAndEndsCleanlyOnSigterm) {
  REQUIRE_TESTDATA(fixture, "cr2/canon-powershot-s90.cr2");
  UserSession session;
  const fs::path raw = session.CopyFixture(fixture, "canon-powershot-s90.cr2");

  Child program(Program({raw.string()}), session.Environment(), session.Work(), session.Root() / "out.txt");
  ASSERT_TRUE(WaitForJob(program, raw.filename().string())) << program.Output();
  ASSERT_FALSE(program.HasExited()) << program.Output();
  ExpectConverted(program.Output(), raw);

  // Private files: the configuration, the runtime folder's socket and lock.
  EXPECT_EQ(ModeOf(session.Socket()) & S_IFMT, static_cast<mode_t>(S_IFSOCK));
  EXPECT_EQ(ModeOf(session.Socket()) & 077, 0u);
  const fs::path lock = session.Runtime() / PathBytes(InstanceLockName(CurrentUserName()));
  EXPECT_TRUE(fs::is_regular_file(lock));
  EXPECT_EQ(ModeOf(lock) & 077, 0u);
  EXPECT_EQ(ModeOf(session.ConfigFile().parent_path()) & 077, 0u);

  EndWithSigterm(program);
  EXPECT_TRUE(fs::is_regular_file(session.UserSettings()));
  EXPECT_FALSE(fs::exists(session.Socket()));
  EXPECT_FALSE(fs::exists(lock));
}

TEST(Program, PresetOptionIsAppliedAfterTheUserSettingsAndBeforeTheFiles) {
  REQUIRE_TESTDATA(fixture, "cr2/canon-powershot-s90.cr2");
  UserSession session;
  const fs::path raw = session.CopyFixture(fixture, "canon-powershot-s90.cr2");
  const int uncompressed = UncompressedItem();
  ASSERT_GE(uncompressed, 0);
  // The stored user settings choose clarity 4 and compression item 5; the named preset then
  // chooses uncompressed output.
  WritePreset(session.UserSettings(), {{"rawOptions_clarityLevel", 4}, {"dngOptions_compressionOptionV4", 5}});
  const fs::path preset = session.Work() / "uncompressed.vrzm";
  WritePreset(preset, {{"dngOptions_compressionOptionV4", uncompressed}});

  Child program(Program({"-p", preset.string(), raw.string()}), session.Environment(), session.Work(),
                session.Root() / "out.txt");
  ASSERT_TRUE(WaitForJob(program, raw.filename().string())) << program.Output();
  ExpectConverted(program.Output(), raw);
  EndWithSigterm(program);

  EXPECT_EQ(ConfigValue(session.ConfigFile(), "/rawOptions/clarityLevel"), 4);
  EXPECT_EQ(ConfigValue(session.ConfigFile(), "/dngOptions/compressionOptionV4"), uncompressed);
  // The job was queued with the preset's options: the DNG's full-resolution image is uncompressed.
  auto tags = tooltest::FullResolutionTags("/usr/bin/exiftool", fs::path(raw).replace_extension(".dng").string());
  EXPECT_EQ(tags["Compression"], "1");
}

TEST(Program, SecondStartHandsItsFilesToTheRunningCopy) {
  REQUIRE_TESTDATA(fixture, "cr2/canon-powershot-s90.cr2");
  UserSession session;
  const fs::path first = session.CopyFixture(fixture, "first.cr2");
  const fs::path second = session.CopyFixture(fixture, "in a folder/second copy.CR2");

  Child running(Program({}), session.Environment(), session.Work(), session.Root() / "running.txt");
  ASSERT_TRUE(WaitUntilServing(running, session)) << running.Output();

  // Relative names are resolved in the sender's folder.
  Child sender(Program({"first.cr2", second.string()}), session.Environment(), session.Work(),
               session.Root() / "sender.txt");
  ASSERT_TRUE(sender.WaitForExit(kStartMs));
  EXPECT_EQ(sender.ExitCode(), 0) << sender.Output();

  ASSERT_TRUE(PumpUntil(
      [&] { return JobEnded(running.Output(), "first.cr2") && JobEnded(running.Output(), "second copy.CR2"); },
      2 * kConvertMs))
      << running.Output();
  const std::string log = running.Output();
  EXPECT_LT(log.find("] first.cr2:"), log.find("] second copy.CR2:"));
  ExpectConverted(log, first);
  ExpectConverted(log, second);

  EndWithSigterm(running);
}

// A start over stored texts longer than their fields take applies the record of the last close,
// then says in its log (its output), once for each option, what became of them: a text the
// record's own replaced, a text of the record too long for a setting (an older record's) that was
// left out, and a text that stays. No dialog is shown, and nothing waits for one: the file on the
// command line and the one a second start hands over are both converted.
TEST(Program, StartOverLongStoredTextsSaysThemInItsLogAndServesASecondStart) {
  REQUIRE_TESTDATA(fixture, "cr2/canon-powershot-s90.cr2");
  UserSession session;
  const fs::path first = session.CopyFixture(fixture, "first.cr2");
  const fs::path second = session.CopyFixture(fixture, "second.cr2");
  const std::string keywords(9000, 'k'), make(600000, 'm'), recordedModel(9000, 'r');
  fs::create_directories(session.ConfigFile().parent_path());
  ASSERT_TRUE(testsupport::WriteText(session.ConfigFile(),
                                     "[dngOptions]\nxmpKeywords=" + keywords + "\nmake=" + make + "\nmodel=Mo\n"));
  CborMapWriter record;
  record.AddText("dngOptions_xmpKeywords", "zzz");
  record.AddText("dngOptions_model", recordedModel);
  fs::create_directories(session.UserSettings().parent_path());
  ASSERT_TRUE(testsupport::WriteBytes(session.UserSettings(), record.Finish()));
  const std::string said[] = {
      "The stored text of \"Append XMP Keywords (comma separated)\" on the DNG Options page "
      "(/dngOptions/xmpKeywords) was 9000 characters long, longer than the 8192 characters its field takes: the "
      "record of the close put its own text in its place, and the jobs use that.",
      "The record of the close holds a text of \"Overwrite model\" on the DNG Options page (/dngOptions/model) that "
      "is 9000 characters long, longer than the 8192 characters a setting holds: it is left out, and the option "
      "keeps its value.",
      "The stored text of \"Overwrite make\" on the DNG Options page (/dngOptions/make) is 600000 characters long, "
      "longer than the 8192 characters its field takes: the settings file keeps the whole text and the jobs use it, "
      "presets (the record of the close among them) leave it out, and the field shows its first 8192 characters; a "
      "change in the field stores the field's text in its place."};

  // The second start comes once the start is over, its first file converted.
  Child running(Program({first.string()}), session.Environment(), session.Work(), session.Root() / "running.txt");
  ASSERT_TRUE(WaitForJob(running, "first.cr2")) << running.Output();
  ASSERT_TRUE(WaitUntilServing(running, session)) << running.Output();
  Child sender(Program({second.string()}), session.Environment(), session.Work(), session.Root() / "sender.txt");
  ASSERT_TRUE(sender.WaitForExit(kStartMs)) << running.Output();
  EXPECT_EQ(sender.ExitCode(), 0) << sender.Output();
  ASSERT_TRUE(WaitForJob(running, "second.cr2")) << running.Output();
  const std::string log = running.Output();
  ExpectConverted(log, first);
  ExpectConverted(log, second);
  for (const std::string& line : said) EXPECT_EQ(CountLines(log, line), 1) << line << "\n" << log;
  EXPECT_EQ(CountLines(log, "(/dngOptions/xmpKeywords) is "), 0) << log;
  EXPECT_TRUE(WindowTitlesOf(running.Pid(), WindowKind::kDialog).empty()) << log;

  EXPECT_EQ(ConfigText(session.ConfigFile(), "/dngOptions/xmpKeywords"), "zzz");
  EXPECT_TRUE(ConfigText(session.ConfigFile(), "/dngOptions/make") == make);
  EXPECT_EQ(ConfigText(session.ConfigFile(), "/dngOptions/model"), "Mo");
  EndWithSigterm(running);
}

// A name on the command line, or from a second start, that names no file is reported in the log
// instead of being dropped without a word.
TEST(Program, NamesOfMissingFilesAreReported) {
  UserSession session;
  const std::string cannotOpen = ": ERROR: The file cannot be opened (No such file or directory).";
  const fs::path absent = session.Work() / "absent.cr2";
  Child running(Program({absent.string()}), session.Environment(), session.Work(), session.Root() / "running.txt");
  ASSERT_TRUE(WaitUntilServing(running, session)) << running.Output();
  auto reported = [&](const fs::path& file) {
    return PumpUntil([&] { return CountLines(running.Output(), file.string() + cannotOpen) == 1; }, kStartMs);
  };
  EXPECT_TRUE(reported(absent)) << running.Output();

  // Relative names are resolved in the sender's folder.
  Child sender(Program({"gone.CR3"}), session.Environment(), session.Work(), session.Root() / "sender.txt");
  ASSERT_TRUE(sender.WaitForExit(kStartMs));
  EXPECT_EQ(sender.ExitCode(), 0) << sender.Output();
  EXPECT_TRUE(reported(session.Work() / "gone.CR3")) << running.Output();
  EndWithSigterm(running);
}

// The running copy asks whether to quit with jobs in the queue; while that question is open a
// second start is refused and says so. Not answering Yes keeps the copy and its queue alive.
TEST(Program, OpenQuestionInTheRunningCopyMakesTheSecondStartShowTheBusyMessage) {
  REQUIRE_TESTDATA(fixture, "cr2/canon-powershot-s90.cr2");
  UserSession session;
  const fs::path batch = session.Work() / "batch";
  fs::create_directories(batch);
  for (int i = 1; i <= 4; ++i) fs::create_symlink(fixture, batch / ("copy" + std::to_string(100 + i) + ".cr2"));
  const fs::path late = session.CopyFixture(fixture, "late.cr2");

  Child running(Program({batch.string()}), session.Environment(), session.Work(), session.Root() / "running.txt");
  ASSERT_TRUE(
      PumpUntil([&] { return CountLines(running.Output(), "] copy101.cr2:") > 0 || running.HasExited(); }, kConvertMs))
      << running.Output();
  // The close button of the main window: jobs remain, so the question comes up.
  ASSERT_EQ(CloseWindowsOf(running.Pid(), WindowKind::kOther, kTitle), 1);
  ASSERT_TRUE(
      PumpUntil([&] { return HasTitle(WindowTitlesOf(running.Pid(), WindowKind::kDialog), kTitle); }, kStartMs));
  EXPECT_TRUE(fs::is_regular_file(session.UserSettings()));  // saved before asking

  Child sender(Program({late.string()}), session.Environment(), session.Work(), session.Root() / "sender.txt");
  std::vector<std::string> busy;
  ASSERT_TRUE(PumpUntil(
      [&] {
        if (busy.empty()) busy = WindowTitlesOf(sender.Pid());
        return !busy.empty() || sender.HasExited();
      },
      kStartMs))
      << sender.Output();
  EXPECT_EQ(busy, std::vector<std::string>{kTitle});
  CloseWindowsOf(sender.Pid());
  ASSERT_TRUE(sender.WaitForExit(kStartMs));
  EXPECT_EQ(sender.ExitCode(), 1);

  // Dismissing the question is not a Yes: the copy goes on with its queue.
  ASSERT_EQ(CloseWindowsOf(running.Pid(), WindowKind::kDialog, kTitle), 1);
  ASSERT_TRUE(WaitForJob(running, "copy104.cr2", 4 * kConvertMs)) << running.Output();
  EXPECT_FALSE(running.HasExited());
  EXPECT_EQ(CountLines(running.Output(), "] late.cr2:"), 0);
  EndWithSigterm(running);
}

TEST(Program, StartWithoutImagesBecomesASecondCopyAndLeavesTheFirstReachable) {
  REQUIRE_TESTDATA(fixture, "cr2/canon-powershot-s90.cr2");
  UserSession session;
  const fs::path raw = session.CopyFixture(fixture, "late.cr2");

  Child firstCopy(Program({}), session.Environment(), session.Work(), session.Root() / "first.txt");
  ASSERT_TRUE(WaitUntilServing(firstCopy, session)) << firstCopy.Output();
  Child secondCopy(Program({}), session.Environment(), session.Work(), session.Root() / "second.txt");
  ASSERT_TRUE(PumpUntil([&] { return !WindowTitlesOf(secondCopy.Pid()).empty() || secondCopy.HasExited(); }, kStartMs));
  ASSERT_FALSE(secondCopy.HasExited()) << secondCopy.Output();
  EndWithSigterm(secondCopy);

  // The first copy still serves.
  Child sender(Program({raw.string()}), session.Environment(), session.Work(), session.Root() / "sender.txt");
  ASSERT_TRUE(sender.WaitForExit(kStartMs));
  EXPECT_EQ(sender.ExitCode(), 0) << sender.Output();
  EXPECT_TRUE(WaitForJob(firstCopy, "late.cr2")) << firstCopy.Output();
  EndWithSigterm(firstCopy);
}

TEST(Program, SocketOfAKilledCopyDoesNotBlockTheNextStart) {
  REQUIRE_TESTDATA(fixture, "cr2/canon-powershot-s90.cr2");
  UserSession session;
  const fs::path raw = session.CopyFixture(fixture, "after-crash.cr2");
  {
    Child crashed(Program({}), session.Environment(), session.Work(), session.Root() / "crashed.txt");
    ASSERT_TRUE(WaitUntilServing(crashed, session)) << crashed.Output();
    crashed.Signal(SIGKILL);
    ASSERT_TRUE(crashed.WaitForExit(kStartMs));
  }
  ASSERT_TRUE(fs::exists(session.Socket()));  // left behind

  Child next(Program({raw.string()}), session.Environment(), session.Work(), session.Root() / "next.txt");
  ASSERT_TRUE(WaitForJob(next, "after-crash.cr2")) << next.Output();
  EXPECT_FALSE(next.HasExited()) << next.Output();
  ExpectConverted(next.Output(), raw);
  EndWithSigterm(next);
}

}  // namespace

namespace {

// A session manager's SIGTERM ends the program also while one of its questions or messages is
// open: the dialog is ended, then the program closes as for a normal quit.
TEST(Program, SigtermEndsTheProgramWhileAModalDialogIsOpen) {
  REQUIRE_TESTDATA(fixture, "cr2/canon-powershot-s90.cr2");
  struct Case {
    const char* dialog;
    std::function<std::vector<std::string>(const UserSession&)> arguments;
    std::function<void(const UserSession&)> prepare;
  };
  const Case cases[] = {
      {"an unsupported file named on the command line",
       [](const UserSession& s) {
         std::ofstream(s.Work() / "photo.jpg") << "jpeg";
         return std::vector<std::string>{"photo.jpg"};
       },
       nullptr},
      {"the question about replacing a handed-over image",
       [&](const UserSession& s) {
         s.CopyFixture(fixture, "IMG_1.CR2");
         std::ofstream(s.Work() / "IMG_1.dng") << "II*";
         return std::vector<std::string>{"IMG_1.dng"};
       },
       nullptr},
      {"no raw file for a handed-over image",
       [](const UserSession& s) {
         std::ofstream(s.Work() / "lost.tif") << "II*";
         return std::vector<std::string>{"lost.tif"};
       },
       nullptr},
      {"the single-instance service could not be created",
       [](const UserSession&) { return std::vector<std::string>{}; },
       [](const UserSession& s) { fs::create_directories(s.Socket()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialog);
    UserSession session;
    if (c.prepare) c.prepare(session);
    Child program(Program(c.arguments(session)), session.Environment(), session.Work(), session.Root() / "out.txt");
    ASSERT_FALSE(WaitForDialog(program, kStartMs).empty()) << program.Output();
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.WaitForExit(kStartMs)) << program.Output();
    EXPECT_EQ(program.ExitCode(), 0) << program.Output();
    EXPECT_TRUE(fs::is_regular_file(session.UserSettings()));  // closed as a normal quit
    // Nothing was converted or replaced.
    EXPECT_FALSE(fs::exists(session.Work() / "IMG_1-2.dng"));
  }
}

// A settings file that is not a file (a named pipe, a link to a device that never ends, a folder)
// or is larger than any settings file holds back neither the window nor the end: the window shows,
// with the error about the file, SIGTERM ends the program, and the file stays as it was; the end
// says on standard error that the changes were not saved. (The build before waited in the open of
// the named pipe, and read the device until the memory ran out, before any window.)
TEST(Program, SettingsFileOfAnotherKindOrSizeHoldsNoWindow) {
  for (const settings_test::OddSettingsFile& c : settings_test::OddSettingsFiles()) {
    SCOPED_TRACE(c.name);
    UserSession session;
    const fs::path file = session.ConfigFile();
    fs::create_directories(file.parent_path());
    ASSERT_EQ(c.make(file), 0);
    struct stat before {};
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);

    Child program(Program({}), session.Environment(), session.Work(), session.Root() / "out.txt");
    ASSERT_TRUE(PumpUntil(
        [&] { return HasTitle(WindowTitlesOf(program.Pid(), WindowKind::kOther), kTitle) || program.HasExited(); },
        kStartMs))
        << program.Output();
    ASSERT_FALSE(program.HasExited()) << program.Output();
    EXPECT_TRUE(HasTitle(WaitForDialog(program, kStartMs), std::string(kTitle) + " Error")) << program.Output();
    EndWithSigterm(program);
    EXPECT_EQ(CountLines(program.Output(), "not saved. The configuration file \"" + file.string() + "\" " + c.said), 1)
        << program.Output();
    struct stat after {};
    ASSERT_EQ(::lstat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
  }
}

// SIGTERM while a long list is being added ends the program as soon: the list is queued a slice at a
// time, here held at its first file by the message about it. The whole list's sequence numbers were
// stored, with one write, before that.
TEST(Program, SigtermEndsTheProgramWhileALongListIsBeingAdded) {
  constexpr int kFiles = 100000;  // a card's worth, which took minutes with a write per file
  UserSession session;
  std::ofstream(session.Work() / "photo.jpg") << "jpeg";
  const fs::path card = session.Work() / "card";
  fs::create_directories(card);
  for (int i = 0; i < kFiles; ++i) std::ofstream(card / ("IMG_" + std::to_string(i) + ".CR3"));
  Child program(Program({"photo.jpg", card.string()}), session.Environment(), session.Work(),
                session.Root() / "out.txt");
  ASSERT_FALSE(WaitForDialog(program, kConvertMs).empty()) << program.Output();
  EXPECT_EQ(ConfigValue(session.ConfigFile(), "/fileNameOptions/sequenceStart"), kFiles + 1);
  program.Signal(SIGTERM);
  ASSERT_TRUE(program.WaitForExit(kStartMs)) << program.Output().substr(0, 4000);
  EXPECT_EQ(program.ExitCode(), 0);
  EXPECT_TRUE(fs::is_regular_file(session.UserSettings()));  // closed as a normal quit
  EXPECT_EQ(ConfigValue(session.ConfigFile(), "/fileNameOptions/sequenceStart"), kFiles + 1);
}

// The folder of a shoot converted again: every raw converts to a new name without any question,
// and the DNGs of the earlier conversion keep their bytes.
TEST(Program, FolderWithEarlierDngsConvertsEveryRawWithoutAQuestion) {
  REQUIRE_TESTDATA(fixture, "cr2/canon-powershot-s90.cr2");
  UserSession session;
  const fs::path shoot = session.Work() / "shoot";
  fs::create_directories(shoot);
  const std::string earlier = "an earlier conversion, edited since";
  for (const char* name : {"IMG_1", "IMG_2"}) {
    fs::create_symlink(fixture, shoot / (std::string(name) + ".CR2"));
    std::ofstream(shoot / (std::string(name) + ".dng")) << earlier << name;
  }
  Child program(Program({shoot.string()}), session.Environment(), session.Work(), session.Root() / "out.txt");
  bool asked = false;
  ASSERT_TRUE(PumpUntil(
      [&] {
        asked = asked || !WindowTitlesOf(program.Pid(), WindowKind::kDialog).empty();
        return program.HasExited() ||
               (JobEnded(program.Output(), "IMG_1.CR2") && JobEnded(program.Output(), "IMG_2.CR2"));
      },
      2 * kConvertMs))
      << program.Output();
  EXPECT_FALSE(asked);
  for (const char* name : {"IMG_1", "IMG_2"}) {
    EXPECT_EQ(CountLines(program.Output(), "] " + std::string(name) + ".CR2: Success. Saved to \"" +
                                               (shoot / (std::string(name) + "-2.dng")).string()),
              1)
        << program.Output();
    EXPECT_EQ(testsupport::ReadText(shoot / (std::string(name) + ".dng")), earlier + name);
  }
  EndWithSigterm(program);
}

// A copy that has begun to quit takes no more files. The first copy is told to end (SIGTERM)
// while it saves a large file; a second start right after must not hand its file to it, where the
// dropped queue would lose it: the second start converts its file itself, as the new running copy
// once the first has gone or on its own.
TEST(Program, SecondStartWhileTheFirstCopyQuitsConvertsItsFile) {
  REQUIRE_TESTDATA(large, "cr3/canon-eos-m50.cr3");
  REQUIRE_TESTDATA(small, "cr2/canon-powershot-s90.cr2");
  UserSession session;
  const fs::path first = session.CopyFixture(large, "first.cr3");
  const fs::path second = session.CopyFixture(small, "second.cr2");

  Child quitting(Program({first.string()}), session.Environment(), session.Work(), session.Root() / "first.txt");
  ASSERT_TRUE(PumpUntil(
      [&] { return CountLines(quitting.Output(), "] first.cr3: Saving...") > 0 || quitting.HasExited(); }, kConvertMs))
      << quitting.Output();
  ASSERT_FALSE(quitting.HasExited()) << quitting.Output();
  quitting.Signal(SIGTERM);
  // The second start comes once the first copy has begun to quit, which its answer to a list
  // tells (the list is not confirmed, so it is not taken); or once the first copy has ended.
  ASSERT_TRUE(PumpUntil(
      [&] { return quitting.HasExited() || SendList(session, {"\"/nowhere/probe.cr2\""}, false) == kForwardQuitting; },
      kConvertMs))
      << quitting.Output();
  Child sender(Program({second.string()}), session.Environment(), session.Work(), session.Root() / "second.txt");

  // The first copy ends. It finishes the write under way, or gives it up when the write outlasts
  // the quit's grace period (on a loaded machine): either the whole file or none of it.
  ASSERT_TRUE(quitting.WaitForExit(kConvertMs)) << quitting.Output();
  EXPECT_EQ(quitting.ExitCode(), 0) << quitting.Output();
  EXPECT_NE(fs::exists(fs::path(first).replace_extension(".dng")),
            CountLines(quitting.Output(), "the program ends without it, and its file is not saved") > 0)
      << quitting.Output();
  EXPECT_EQ(CountLines(quitting.Output(), "] second.cr2:"), 0) << quitting.Output();

  // The second start converts its file and stays, asking nothing.
  bool asked = false;
  ASSERT_TRUE(PumpUntil(
      [&] {
        asked = asked || !WindowTitlesOf(sender.Pid(), WindowKind::kDialog).empty();
        return asked || sender.HasExited() || JobEnded(sender.Output(), "second.cr2");
      },
      kConvertMs))
      << sender.Output();
  EXPECT_FALSE(asked);
  ASSERT_FALSE(sender.HasExited()) << "the second start ended without converting its file:\n" << sender.Output();
  ExpectConverted(sender.Output(), second);
  EndWithSigterm(sender);
}

// A DNG larger than the file-size limit: the write fails (SIGXFSZ does not end the program), the
// job reports the save failure, nothing stands under its name, and the program goes on.
TEST(Program, WriteOverTheFileSizeLimitFailsTheJobAndTheProgramLivesOn) {
  REQUIRE_TESTDATA(fixture, "cr2/canon-powershot-s90.cr2");
  UserSession session;
  const fs::path raw = session.CopyFixture(fixture, "big.cr2");
  std::vector<std::string> argv = {"/usr/bin/prlimit", "--fsize=1000000", BRANNOCK_PROGRAM, raw.string()};
  Child program(argv, session.Environment(), session.Work(), session.Root() / "out.txt");
  ASSERT_TRUE(WaitForJob(program, "big.cr2")) << program.Output();
  EXPECT_EQ(CountLines(program.Output(),
                       "] big.cr2: ERROR: File save failed. Check disk space, permissions and "
                       "ensure save to location exists (err=-1090)."),
            1)
      << program.Output();
  for (const auto& entry : fs::directory_iterator(session.Work()))
    EXPECT_EQ(entry.path().filename(), "big.cr2");  // no DNG, no temporary
  ASSERT_FALSE(program.HasExited()) << program.Output();
  EndWithSigterm(program);
}

// Another user took the shared fallback folder of the single-instance lock: the program runs on
// its own, says so in its log, and converts its files without a message box.
TEST(Program, FallbackFolderTakenByAnotherUserMeansRunningWithoutForwarding) {
  REQUIRE_TESTDATA(fixture, "cr2/canon-powershot-s90.cr2");
  UserSession session;
  const fs::path raw = session.CopyFixture(fixture, "alone.cr2");
  const fs::path temp = session.Root() / "tmp";
  const fs::path taken = temp / PathBytes(InstanceLockName(CurrentUserName()));
  fs::create_directories(taken);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);  // another user's
  } else {
    ::chmod(taken.c_str(), 0777);  // not private to this user
  }
  const std::vector<std::string> env = session.Environment({"XDG_RUNTIME_DIR=", "TMPDIR=" + temp.string()});
  Child program(Program({raw.string()}), env, session.Work(), session.Root() / "out.txt");
  ASSERT_TRUE(WaitForJob(program, "alone.cr2")) << program.Output();
  ExpectConverted(program.Output(), raw);
  EXPECT_TRUE(WindowTitlesOf(program.Pid(), WindowKind::kDialog).empty());
  EXPECT_EQ(CountLines(program.Output(), "running without forwarding"), 1) << program.Output();
  EndWithSigterm(program);
}

// Files that a second start was told were taken are work still to do while the running copy
// checks them: closing the window then asks the question about remaining jobs, as with queued
// files. Not answering yes keeps the copy, and the file is converted once its check ends.
TEST(Program, QuitAsksWhileAHandedOverFileIsStillChecked) {
  REQUIRE_TESTDATA(fixture, "cr2/canon-powershot-s90.cr2");
  UserSession session;
  const fs::path raw = session.CopyFixture(fixture, "held.cr2");
  const fs::path release = session.Root() / "release-the-check";
  Child running(Program({}),
                session.Environment({"LD_PRELOAD=" BRANNOCK_HOLD_OPEN, "BRANNOCK_TEST_HOLD_OPEN=/held.cr2",
                                     "BRANNOCK_TEST_HOLD_OPEN_UNTIL=" + release.string()}),
                session.Work(), session.Root() / "running.txt");
  ASSERT_TRUE(WaitUntilServing(running, session)) << running.Output();

  Child sender(Program({raw.string()}), session.Environment(), session.Work(), session.Root() / "sender.txt");
  ASSERT_TRUE(sender.WaitForExit(kStartMs));
  EXPECT_EQ(sender.ExitCode(), 0) << sender.Output();
  ASSERT_TRUE(PumpUntil([&] { return CountLines(running.Output(), "open held: ") > 0; }, kStartMs)) << running.Output();
  ASSERT_TRUE(PumpUntil([&] { return HasTitle(WindowTitlesOf(running.Pid(), WindowKind::kOther), kTitle); }, kStartMs));

  ASSERT_EQ(CloseWindowsOf(running.Pid(), WindowKind::kOther, kTitle), 1);
  ASSERT_TRUE(PumpUntil(
      [&] { return HasTitle(WindowTitlesOf(running.Pid(), WindowKind::kDialog), kTitle) || running.HasExited(); },
      kStartMs))
      << running.Output();
  ASSERT_FALSE(running.HasExited()) << "the copy quit without asking:\n" << running.Output();

  // Dismissing the question is not a yes.
  ASSERT_EQ(CloseWindowsOf(running.Pid(), WindowKind::kDialog, kTitle), 1);
  std::ofstream{release};
  ASSERT_TRUE(WaitForJob(running, "held.cr2")) << running.Output();
  ExpectConverted(running.Output(), raw);
  EXPECT_TRUE(WindowTitlesOf(running.Pid(), WindowKind::kDialog).empty());
  EndWithSigterm(running);
}

// A running copy that is stopped (as by Ctrl-Z in its terminal) with its socket's queue of
// connections full: a second start waits for it no longer than for a copy that does not answer,
// then shows the busy message and ends without handing anything over.
TEST(Program, SecondStartGivesUpOnAStoppedCopyWhoseSocketTakesNoConnection) {
  UserSession session;
  const fs::path raw = session.Work() / "late.cr2";
  std::ofstream(raw) << "x";
  Child running(Program({}), session.Environment(), session.Work(), session.Root() / "running.txt");
  ASSERT_TRUE(WaitUntilServing(running, session)) << running.Output();
  running.Signal(SIGSTOP);
  std::vector<int> queued;
  for (int fd; queued.size() < 256 && (fd = ConnectWithin(session.Socket().string(), 0)) >= 0;) queued.push_back(fd);
  ASSERT_EQ(errno, EAGAIN);

  Child sender(Program({raw.string()}), session.Environment(), session.Work(), session.Root() / "sender.txt");
  EXPECT_EQ(WaitForDialog(sender, kStartMs + 2 * kForwardTimeoutMs), std::vector<std::string>{kTitle})
      << "the second start still waits for the stopped copy";
  CloseWindowsOf(sender.Pid());
  EXPECT_TRUE(sender.WaitForExit(kStartMs)) << sender.Output();
  EXPECT_EQ(sender.ExitCode(), 1) << sender.Output();

  running.Signal(SIGCONT);
  for (int fd : queued) ::close(fd);
  EndWithSigterm(running);
  EXPECT_EQ(CountLines(running.Output(), "late.cr2"), 0) << running.Output();
}

}  // namespace
