#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/ConversionSettings.h"
#include "settings/DateTokens.h"
#include "settings/FileNaming.h"
#include "settings/SharedFileConfig.h"
#include "settings/tests/SettingsTestSupport.h"

namespace {

using settings_test::LogCapture;
using settings_test::TempStore;

struct FakeView : FileNamingView {
  wxString example;
  wxString startText;
  int startResets = 0;
  int incrementResets = 0;
  void ShowExampleName(const wxString& name) override { example = name; }
  void ShowSequenceStart(const wxString& text) override { startText = text; }
  void ResetSequenceStartText() override { ++startResets; }
  void ResetSequenceIncrementText() override { ++incrementResets; }
};

struct Naming {
  TempStore t;
  ConversionSettings live;
  FakeView view;
  FileNaming naming{t.store(), live, &view};
  Naming() { naming.ReadFromStore(); }
  void Parts(const wxString& a, const wxString& b = "", const wxString& c = "", const wxString& d = "") {
    naming.OnPartTextChange(0, a);
    naming.OnPartTextChange(1, b);
    naming.OnPartTextChange(2, c);
    naming.OnPartTextChange(3, d);
  }
};

TEST(FileNaming, DefaultOptions) {
  Naming n;
  EXPECT_EQ(n.naming.BuildOutputFileName("IMG_0042"), "IMG_0042.dng");
  EXPECT_EQ(n.view.example, "MyImageName.dng");
  EXPECT_EQ(n.live.dateFormatString, "%m%d%Y");
}

TEST(FileNaming, SequenceNumberReplacedAndCounterAdvanced) {
  Naming n;
  n.Parts("Original Name", "_", "Sequence Number");
  n.naming.OnSequenceDigitsChange(3);  // "4"
  n.naming.OnSequenceStartChange("7");
  EXPECT_EQ(n.naming.BuildOutputFileName("IMG_0042"), "IMG_0042_0007.dng");
  EXPECT_EQ(n.naming.SequenceStart(), 8);
  EXPECT_EQ(n.t.Reopen()->ReadLong("/fileNameOptions/sequenceStart", 0), 8);
  EXPECT_EQ(n.view.startText, "8");
  EXPECT_EQ(n.view.example, "MyImageName_0008.dng");

  n.naming.OnSequenceDigitsChange(2);  // "3"
  n.naming.SetSequenceStart(1234);
  EXPECT_EQ(n.naming.BuildOutputFileName("A"), "A_1234.dng");
}

TEST(FileNaming, EveryNameTakesOneNumber) {
  Naming n;
  EXPECT_EQ(n.naming.BuildOutputFileName("A"), "A.dng");
  EXPECT_EQ(n.naming.SequenceStart(), 2);
  n.Parts("Sequence Number", "-", "Sequence Number");
  n.naming.OnSequenceIncrementChange("5");
  EXPECT_EQ(n.naming.BuildOutputFileName("A"), "2-2.dng");
  EXPECT_EQ(n.naming.SequenceStart(), 7);
  // A "Sequence Number" inside the input name is replaced; one split across parts is not.
  n.Parts("Original Name", "Sequence ", "Number");
  EXPECT_EQ(n.naming.BuildOutputFileName("x Sequence Number"), "x 7Sequence Number.dng");
}

// Two copies of the program over one settings file number their files from one counter: neither
// repeats the other's numbers nor puts back the counter it read at its start.
TEST(FileNaming, TwoCopiesCountOnFromTheStoredCounter) {
  settings_test::TempFolder dir("brannock-naming");
  const std::string file = dir / "settings.conf";
  struct Copy {
    explicit Copy(const std::string& path) : config(path) { naming.ReadFromStore(); }
    SharedFileConfig config;
    ConversionSettings live;
    FileNaming naming{ConfigStore(&config), live};
  };
  Copy first(file);
  Copy second(file);
  second.naming.OnSequenceIncrementChange("2");
  EXPECT_EQ(first.naming.GetSequenceStartAndIncrement(), 1);
  EXPECT_EQ(first.naming.GetSequenceStartAndIncrement(), 2);
  EXPECT_EQ(second.naming.GetSequenceStartAndIncrement(), 3);
  EXPECT_EQ(first.naming.GetSequenceStartAndIncrement(), 5);
  EXPECT_EQ(first.naming.SequenceStart(), 6);
  second.naming.OnSequenceStartChange("40");
  EXPECT_EQ(first.naming.GetSequenceStartAndIncrement(), 40);
  EXPECT_EQ(ConfigStore(&second.config).ReadInt("/fileNameOptions/sequenceStart", 0), 41);
}

// Two copies are each handed a list while a third process holds the settings file's lock (as a copy
// inside its write does): each reads the counter only once it holds the lock itself, so the two
// take different numbers and the counter ends after both lists.
TEST(FileNaming, TwoCopiesWaitingForTheLockTakeDifferentNumbers) {
  settings_test::TempFolder dir("brannock-naming");
  const std::string file = dir / "settings.conf";
  constexpr int kCopies = 2;
  int ready[2], go[2], taken[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(taken), 0);
  std::vector<pid_t> copies;
  for (int i = 0; i < kCopies; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SharedFileConfig config(file);
      ConversionSettings live;
      FileNaming naming(ConfigStore(&config), live);
      naming.ReadFromStore();
      char byte = 0;
      if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(2);
      const int first = naming.ReserveSequenceNumbers(3).value().first;
      ::_exit(::write(taken[1], &first, sizeof first) == sizeof first ? 0 : 2);
    }
    copies.push_back(child);
  }
  char byte = 0;
  for (int i = 0; i < kCopies; ++i) ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  const int lock = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  for (int i = 0; i < kCopies; ++i) ASSERT_EQ(::write(go[1], &byte, 1), 1);
  EXPECT_TRUE(settings_test::WaitForLockWaiters(file, kCopies));
  ::close(lock);

  std::vector<int> firsts;
  for (const pid_t child : copies) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    int first = 0;
    ASSERT_EQ(::read(taken[0], &first, sizeof first), static_cast<ssize_t>(sizeof first));
    firsts.push_back(first);
  }
  std::sort(firsts.begin(), firsts.end());
  EXPECT_EQ(firsts, (std::vector<int>{1, 4}));
  SharedFileConfig config(file);
  EXPECT_EQ(ConfigStore(&config).ReadInt("/fileNameOptions/sequenceStart", 0), 7);
  for (int fd : {ready[0], ready[1], go[0], go[1], taken[0], taken[1]}) ::close(fd);
}

// A value whose bytes are not all UTF-8 text (a file-name part, keywords) is used as the program
// reads it: its UTF-8 as UTF-8, and each byte that is not UTF-8 as Latin-1, as the toolkit reads
// such bytes. The file keeps its bytes when the value is written back as read, and a value with
// such characters written anew is written as UTF-8.
TEST(FileNaming, ValueThatIsNotUtf8IsUsedAsLatin1Text) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    std::string bytes;  // in the file
    std::string text;   // as the program takes it, in UTF-8
  } cases[] = {
      {"a Latin-1 letter", "_caf\xE9", "_caf\xC3\xA9"},
      // UTF-8 stays UTF-8 beside bytes that are not: only those are read as Latin-1.
      {"UTF-8 beside a byte that is not UTF-8", "_\xC3\xA9\xE9", "_\xC3\xA9\xC3\xA9"},
      {"a word in UTF-8 and a letter in Latin-1", "_caf\xC3\xA9_\xE9", "_caf\xC3\xA9_\xC3\xA9"},
      {"a cut sequence before UTF-8", "_\xE2\x82\xC3\xA9", "_\xC3\xA2\xC2\x82\xC3\xA9"},
      {"a lead byte before a lead byte", "_\xC3\xC3\xA9", "_\xC3\x83\xC3\xA9"},
      {"a sequence cut by a byte that is not UTF-8", "_\xC3\xE9\xA9", "_\xC3\x83\xC3\xA9\xC2\xA9"},
      {"an overlong sequence beside UTF-8", "_\xC0\xAF\xE2\x82\xAC", "_\xC3\x80\xC2\xAF\xE2\x82\xAC"},
      {"UTF-8", "_caf\xC3\xA9", "_caf\xC3\xA9"},
      {"a NUL", "_x\0y"s, "_x\xEF\xBF\xBDy"},
      {"a NUL beside UTF-8", "_\xC3\xA9\0"s, "_\xC3\xA9\xEF\xBF\xBD"},
      {"a character of the range that stands for bytes", "_\xF4\x8F\xBD\x81", "_\xF4\x8F\xBD\x81"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_test::TempFolder dir("brannock-naming");
    const std::string before = "[fileNameOptions]\npart1=Original Name\npart2=" + c.bytes +
                               "\nsequenceStart=1\n[dngOptions]\nxmpKeywords=" + c.bytes + "\npreviewQuality=0\n";
    const std::string file = dir.Write("settings.conf", before).string();
    SharedFileConfig config(file);
    ConfigStore store(&config);
    ConversionSettings live;
    FileNaming naming(store, live);
    naming.ReadFromStore();
    const wxString text = wxString::FromUTF8(c.text.data(), c.text.size());
    EXPECT_EQ(naming.BuildOutputFileName("a"), "a" + text + ".dng");
    const wxString keywords = store.ReadText("/dngOptions/xmpKeywords", "");
    EXPECT_EQ(keywords, text);

    store.WriteText("/dngOptions/xmpKeywords", keywords);
    store.WriteInt("/dngOptions/previewQuality", 1);
    std::string after = before;
    after.replace(after.find("sequenceStart=1"), 15, "sequenceStart=2");
    after.replace(after.find("previewQuality=0"), 16, "previewQuality=1");
    EXPECT_EQ(testsupport::ReadText(file), after);
    store.WriteText("/dngOptions/xmpKeywords", keywords + "!");
    EXPECT_NE(testsupport::ReadText(file).find("\nxmpKeywords=" + c.text + "!\n"), std::string::npos);
  }
}

TEST(FileNaming, CounterStartsAgainAtZeroPastTheLargestNumber) {
  Naming n;
  n.naming.SetSequenceStart(INT_MAX);
  n.naming.OnSequenceIncrementChange("2");
  EXPECT_EQ(n.naming.GetSequenceStartAndIncrement(), INT_MAX);
  EXPECT_EQ(n.naming.GetSequenceStartAndIncrement(), 0);
}

// Numbers taken together are the numbers the calls one by one give (past the largest number
// included), and the store ends with the same counter.
TEST(FileNaming, ReservedRangeGivesTheNumbersOfCallsOneByOne) {
  const struct {
    int start, increment;
    size_t count;
  } cases[] = {{1, 1, 5}, {7, 3, 4}, {INT_MAX - 4, 2, 6}, {INT_MAX, 1, 3}, {5, 2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " + " << c.increment << " x " << c.count);
    Naming oneByOne, together;
    for (Naming* n : {&oneByOne, &together}) {
      n->naming.SetSequenceStart(c.start);
      n->naming.OnSequenceIncrementChange(wxString::Format("%d", c.increment));
    }
    std::vector<int> expected, taken;
    for (size_t i = 0; i < c.count; ++i) expected.push_back(oneByOne.naming.GetSequenceStartAndIncrement());
    const SequenceRange range = together.naming.ReserveSequenceNumbers(c.count).value();
    for (int number = range.first; taken.size() < c.count; number = NextSequenceNumber(number, range.increment))
      taken.push_back(number);
    EXPECT_EQ(taken, expected);
    EXPECT_EQ(together.naming.SequenceStart(), oneByOne.naming.SequenceStart());
    EXPECT_EQ(together.t.Reopen()->ReadLong("/fileNameOptions/sequenceStart", -1), oneByOne.naming.SequenceStart());
  }
}

TEST(FileNaming, CaseLeavesDateTimeTokensAndTheExtension) {
  Naming n;
  n.Parts("Original Name", "-", "Shot Date");
  n.naming.OnCaseChange(1);
  n.naming.OnDateFormatChange(2);
  n.naming.OnDateSeparatorChange(3);
  const wxString queued = n.naming.BuildOutputFileName("img_0042");
  EXPECT_EQ(queued, "IMG_0042-Shot Date.dng");
  EXPECT_EQ(n.live.dateFormatString, "%Y-%m-%d");
  const wxString saved =
      ResolveDateTimeTokens("/out/" + queued, {"2024:03:02 10:11:12", "", ""}, "", n.live.dateFormatString);
  EXPECT_EQ(saved, "/out/IMG_0042-2024-03-02.dng");

  n.naming.OnCaseChange(2);
  n.naming.OnExtChange(1);
  n.Parts("ABC Modification Time shot date");
  EXPECT_EQ(n.naming.BuildOutputFileName("X"), "abc Modification Time shot date.DNG");
  EXPECT_EQ(ApplyNameCase("Creation TimeCreation Date Shot Time x", 1), "Creation TimeCreation Date Shot Time X");
}

TEST(FileNaming, ExampleUsesTheCurrentMomentWithoutTakingANumber) {
  Naming n;
  n.Parts("Sequence Number", " Shot Date ", "Creation Time");
  n.naming.OnDateFormatChange(4);
  n.naming.OnDateSeparatorChange(2);
  const wxDateTime moment(2, wxDateTime::Mar, 2024, 10, 11, 12);
  EXPECT_EQ(n.naming.ExampleName(moment), "1 02.03.2024 10.11.12.dng");
  EXPECT_EQ(n.naming.SequenceStart(), 1);
}

TEST(FileNaming, FreeTextCannotLeaveTheFolder) {
  Naming n;
  const struct {
    const char* part;
    const char* name;
  } rows[] = {
      {"../../etc/passwd", "etcpasswd.dng"},  // no leading dots: the file is not hidden
      {".hidden", "hidden.dng"},
      {"...", "IMG_0042.dng"},
      {"..", "IMG_0042.dng"},
      {".", "IMG_0042.dng"},
      {"/", "IMG_0042.dng"},
      {"a/b", "ab.dng"},
      {"tab\there\x01", "tabhere.dng"},
      {"", "IMG_0042.dng"},  // all parts empty: the original name
  };
  for (const auto& r : rows) {
    n.Parts(r.part);
    EXPECT_EQ(n.naming.BuildOutputFileName("IMG_0042"), r.name) << r.part;
  }
  n.Parts("");
  EXPECT_EQ(n.naming.BuildOutputFileName(".IMG_0042"), "IMG_0042.dng");  // the original name as well
  EXPECT_EQ(SanitizeNameComponent("..."), "...");
  EXPECT_EQ(SanitizeNameComponent("../.."), "....");
}

TEST(FileNaming, DateFormatsForEveryItemAndSeparator) {
  const char* const expected[12][4] = {
      {"%m%d%Y", "%m_%d_%Y", "%m.%d.%Y", "%m-%d-%Y"},
      {"%m%d%y", "%m_%d_%y", "%m.%d.%y", "%m-%d-%y"},
      {"%Y%m%d", "%Y_%m_%d", "%Y.%m.%d", "%Y-%m-%d"},
      {"%y%m%d", "%y_%m_%d", "%y.%m.%d", "%y-%m-%d"},
      {"%d%m%Y", "%d_%m_%Y", "%d.%m.%Y", "%d-%m-%Y"},
      {"%d%m%y", "%d_%m_%y", "%d.%m.%y", "%d-%m-%y"},
      {"%m%Y", "%m_%Y", "%m.%Y", "%m-%Y"},
      {"%m%y", "%m_%y", "%m.%y", "%m-%y"},
      {"%Y", "%Y", "%Y", "%Y"},
      {"%y", "%y", "%y", "%y"},
      {"%m", "%m", "%m", "%m"},
      {"%d", "%d", "%d", "%d"},
  };
  const DateTimeFields moment{2024, 3, 2, 10, 11, 12};
  Naming n;
  for (int item = 0; item < 12; ++item) {
    for (int sep = 0; sep < 4; ++sep) {
      n.naming.OnDateFormatChange(item);
      n.naming.OnDateSeparatorChange(sep);
      EXPECT_EQ(n.naming.UpdateDateFormatString(), expected[item][sep]) << item << " " << sep;
      EXPECT_EQ(n.live.dateFormatString, expected[item][sep]);
    }
  }
  EXPECT_EQ(FormatDateTime("%m-%d-%Y|%y%m%d|%H.%M.%S|%%", moment), "03-02-2024|240302|10.11.12|%");
  for (auto [item, sep] : {std::pair{12, 0}, {-1, 0}, {0, 4}, {0, -1}})
    EXPECT_EQ(DateFormatString(item, sep), "%Y%m%d");
}

TEST(FileNaming, SequenceDigits) {
  const struct {
    int n, digits;
    const char* text;
  } rows[] = {{7, 1, "7"}, {7, 2, "07"}, {7, 8, "00000007"}, {1234, 3, "1234"}, {7, 0, "7"}, {7, 9, "7"}};
  for (const auto& r : rows) EXPECT_EQ(FormatSequenceNumber(r.n, r.digits), r.text);
}

TEST(FileNaming, IncrementAndStartBoxesAreValidated) {
  Naming n;
  for (const char* text : {"0", "-3", "abc", "12abc", "", "   ", "99999999999"}) {
    const int before = n.view.incrementResets;
    n.naming.OnSequenceIncrementChange(text);
    EXPECT_EQ(n.naming.sequenceIncrement, 1) << text;
    EXPECT_EQ(n.view.incrementResets, before + 1) << text;
  }
  n.naming.OnSequenceIncrementChange(" +12");
  EXPECT_EQ(n.naming.sequenceIncrement, 12);
  EXPECT_EQ(n.t.store().ReadInt("/fileNameOptions/sequenceIncrement", 0), 12);

  n.naming.OnSequenceStartChange("0");
  EXPECT_EQ(n.naming.SequenceStart(), 0);
  EXPECT_EQ(n.view.startResets, 0);
  n.naming.OnSequenceStartChange("-1");
  EXPECT_EQ(n.naming.SequenceStart(), 1);
  EXPECT_EQ(n.view.startResets, 1);
  n.naming.OnSequenceStartChange("007");
  EXPECT_EQ(n.naming.SequenceStart(), 7);
  EXPECT_EQ(n.view.startText, "7");

  int v = 0;
  EXPECT_TRUE(ParseSequenceValue("-2147483648", v));
  EXPECT_EQ(v, INT_MIN);
  EXPECT_FALSE(ParseSequenceValue("2147483648", v));
  EXPECT_FALSE(ParseSequenceValue("1 ", v));
  EXPECT_FALSE(ParseSequenceValue("+", v));
}

TEST(FileNaming, StoredKeysAreRangeCheckedAndAnEmptiedPartComesBack) {
  Naming n;
  n.naming.OnPartTextChange(0, "");
  EXPECT_FALSE(n.t.store().Exists("/fileNameOptions/part1"));
  wxFileConfig& c = n.t.config();
  c.Write("/fileNameOptions/caseFormat", 5L);
  c.Write("/fileNameOptions/extFormat", 2L);
  c.Write("/fileNameOptions/dateFormat", 12L);
  c.Write("/fileNameOptions/separatorFormat", -1L);
  c.Write("/fileNameOptions/sequenceStart", -5L);
  c.Write("/fileNameOptions/sequenceIncrement", 0L);
  c.Write("/fileNameOptions/sequenceDigits", 9L);
  n.naming.ReadFromStore();
  EXPECT_EQ(n.naming.part[0], "Original Name");
  EXPECT_EQ(n.naming.caseFormat, 0);
  EXPECT_EQ(n.naming.extFormat, 0);
  EXPECT_EQ(n.naming.dateFormat, 0);
  EXPECT_EQ(n.naming.separatorFormat, 0);
  EXPECT_EQ(n.naming.SequenceStart(), 1);
  EXPECT_EQ(n.naming.sequenceIncrement, 1);
  EXPECT_EQ(n.naming.sequenceDigits, 1);
}

TEST(FileNaming, MissingStoreStillAdvancesTheCounter) {
  ConversionSettings live;
  FakeView view;
  FileNaming naming(ConfigStore(), live, &view);
  naming.part[0] = "Original Name";
  LogCapture log;
  EXPECT_EQ(naming.BuildOutputFileName("A"), "A.dng");
  EXPECT_EQ(naming.SequenceStart(), 2);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text, "ERROR: Unable to load config file.\n");
  EXPECT_EQ(log.lines()[0].function, "GetSequenceStartAndIncrement");
  EXPECT_EQ(view.example, "MyImageName.dng");

  // A range taken together: one line for the whole range.
  EXPECT_EQ(naming.ReserveSequenceNumbers(1000).value().first, 2);
  EXPECT_EQ(naming.SequenceStart(), 1002);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[1].function, "ReserveSequenceNumbers");

  naming.OnCaseChange(1);
  ASSERT_EQ(log.lines().size(), 3u);
  EXPECT_EQ(log.lines()[2].function, "OnFileNameCaseChange");
  EXPECT_EQ(naming.caseFormat, 1);
  EXPECT_EQ(view.example, "MYIMAGENAME.dng");
}

// One copy of the program over a shared settings file.
struct SharedCopy {
  explicit SharedCopy(const std::string& path) : config(path) { naming.ReadFromStore(); }
  SharedFileConfig config;
  ConversionSettings live;
  FileNaming naming{ConfigStore(&config), live};
  // The numbers of a list of `count` files, waiting for another copy's hold of the lock.
  int Take(size_t count) {
    std::optional<SequenceRange> range;
    EXPECT_TRUE(settings_test::LookUntil([&] { return (range = naming.ReserveSequenceNumbers(count)).has_value(); }));
    return range ? range->first : -1;
  }
};

// Two copies that read the counter while the file was fine number files after the file can no
// longer be read, locked or written: neither number then comes from the file as it stands, so both
// may be the same, and each range says so and why. A file that is fine gives each copy its own
// numbers and says nothing.
TEST(FileNaming, NumbersNotTakenFromTheFileAsItStandsSaySo) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<void>(const std::string& file)> cause;  // lives while the copies number
    const char* said;  // in each range's reason; nullptr: the numbers are shared, no reason
  };
  const Case cases[] = {
      {"the file is fine", [](const std::string&) { return nullptr; }, nullptr},
      {"the file grew past the bound in place",
       [](const std::string& file) {
         EXPECT_EQ(::truncate(file.c_str(), static_cast<off_t>(kMaxSettingsFileBytes + 1)), 0);
         return nullptr;
       },
       "is larger than 1 MiB"},
      {"the file became a folder",
       [](const std::string& file) {
         std::filesystem::remove(file);
         std::filesystem::create_directory(file);
         return nullptr;
       },
       "is a folder, not a file"},
      {"the lock file became a folder",
       [](const std::string& file) {
         std::filesystem::remove(file + ".lock");
         std::filesystem::create_directory(file + ".lock");
         return nullptr;
       },
       "its lock file"},
      {"files cannot grow (as on a full disk)",
       [](const std::string&) { return std::make_shared<settings_test::NoRoomForFiles>(); },
       "Cannot write the configuration file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_test::TempFolder dir("brannock-naming");
    const std::string file = dir.Write("settings.conf", "[fileNameOptions]\nsequenceStart=9\n").string();
    SharedCopy a(file);
    SharedCopy b(file);
    ASSERT_EQ(a.Take(1), 9);
    ASSERT_EQ(b.Take(1), 10);
    settings_test::LogCapture log;
    const std::shared_ptr<void> cause = c.cause(file);
    const std::optional<SequenceRange> first = a.naming.ReserveSequenceNumbers(1);
    const std::optional<SequenceRange> second = b.naming.ReserveSequenceNumbers(1);
    ASSERT_TRUE(first && second);
    if (!c.said) {
      EXPECT_EQ(first->first, 11);
      EXPECT_EQ(second->first, 12);
      EXPECT_TRUE(first->notShared.empty()) << first->notShared;
      EXPECT_TRUE(second->notShared.empty()) << second->notShared;
      continue;
    }
    for (const SequenceRange& range : {*first, *second})
      EXPECT_NE(range.notShared.find(c.said), wxString::npos) << range.notShared;
  }
}

// Reading the naming options (at start, and again after a preset or a reset) writes no counter: a
// copy that read the counter before another copy numbered files neither puts that counter back nor
// hands out the other copy's numbers.
TEST(FileNaming, ReadingTheOptionsWritesNoCounter) {
  settings_test::TempFolder dir("brannock-naming");
  // "05": a write of the counter read would store it as "5".
  const std::string before = "[fileNameOptions]\npart1=Original Name\nsequenceStart=05\n";
  const std::string file = dir.Write("settings.conf", before).string();
  SharedCopy reader(file);
  EXPECT_EQ(reader.naming.SequenceStart(), 5);
  EXPECT_EQ(testsupport::ReadText(file), before);
  SharedCopy other(file);
  EXPECT_EQ(other.Take(3), 5);
  reader.naming.ReadFromStore();
  EXPECT_EQ(reader.naming.SequenceStart(), 8);
  EXPECT_EQ(reader.Take(2), 8);
  reader.naming.ReadFromStore();
  EXPECT_EQ(other.Take(1), 10);
  EXPECT_EQ(SharedCopy(file).naming.SequenceStart(), 11);
}

// Copies started while another copy's write waits for the lock (a third process holds it): a copy
// that waits to take its numbers and a copy that starts meanwhile, reading the counter and taking
// its numbers after the first. In child processes, each waiting without a bound as a copy did.
TEST(FileNaming, CopyStartedWhileAnotherWaitsForTheLockTakesTheNextNumbers) {
  settings_test::TempFolder dir("brannock-naming");
  const std::string file = dir.Write("settings.conf", "[fileNameOptions]\nsequenceStart=1\n").string();
  int taken[2], go[2];
  ASSERT_EQ(::pipe(taken), 0);
  ASSERT_EQ(::pipe(go), 0);
  settings_test::LockHolder holder(file);
  ASSERT_TRUE(holder.Held());
  // The first copy reads the settings, then waits for the lock to take three numbers.
  const pid_t first = ::fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    SharedCopy copy(file);
    const int number = copy.naming.ReserveSequenceNumbers(3).value().first;
    ::_exit(::write(taken[1], &number, sizeof number) == sizeof number ? 0 : 2);
  }
  ASSERT_TRUE(settings_test::WaitForLockWaiters(file, 1));
  // The second starts meanwhile, and takes its numbers when told.
  const pid_t second = ::fork();
  ASSERT_GE(second, 0);
  if (second == 0) {
    SharedCopy copy(file);
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) ::_exit(2);
    const int number = copy.naming.ReserveSequenceNumbers(3).value().first;
    ::_exit(::write(taken[1], &number, sizeof number) == sizeof number ? 0 : 2);
  }
  holder.Release();
  int number = 0;
  ASSERT_EQ(::read(taken[0], &number, sizeof number), static_cast<ssize_t>(sizeof number));
  EXPECT_EQ(number, 1);
  char byte = 0;
  ASSERT_EQ(::write(go[1], &byte, 1), 1);
  ASSERT_EQ(::read(taken[0], &number, sizeof number), static_cast<ssize_t>(sizeof number));
  EXPECT_EQ(number, 4);
  for (const pid_t child : {first, second}) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(SharedCopy(file).naming.SequenceStart(), 7);
  for (int fd : {taken[0], taken[1], go[0], go[1]}) ::close(fd);
}

// A copy's write of the counter fails (the user is told), then writes succeed again: what it
// could not write never puts back a counter that another copy advanced since, and no number the
// store has passed is handed out again. A start the user set is the user's choice: it is kept
// until it is written.
TEST(FileNaming, FailedCounterWriteFollowedByAGoodOne) {
  struct Case {
    const char* name;
    std::function<void(SharedCopy&)> failing;  // what the copy does while its writes fail
    bool otherCopyTakesThree;                  // then another copy numbers three files
    int next;                                  // the number the copy takes next
  };
  const Case cases[] = {
      {"numbers taken, another copy numbered since", [](SharedCopy& c) { EXPECT_EQ(c.Take(2), 1); }, true, 4},
      {"numbers taken, no other write since", [](SharedCopy& c) { EXPECT_EQ(c.Take(2), 1); }, false, 3},
      {"numbers taken twice, another copy numbered since",
       [](SharedCopy& c) {
         EXPECT_EQ(c.Take(2), 1);
         EXPECT_EQ(c.Take(1), 3);
       },
       true, 4},
      {"the start set by the user, another copy numbered since",
       [](SharedCopy& c) { c.naming.OnSequenceStartChange("100"); }, true, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_test::TempFolder dir("brannock-naming");
    const std::string file = dir.Write("settings.conf", "[fileNameOptions]\nsequenceStart=1\n").string();
    SharedCopy copy(file);
    settings_test::LogCapture log;
    {
      settings_test::NoRoomForFiles full;
      c.failing(copy);
    }
    EXPECT_FALSE(log.lines().empty());
    EXPECT_EQ(testsupport::ReadText(file), "[fileNameOptions]\nsequenceStart=1\n");
    if (c.otherCopyTakesThree) {
      EXPECT_EQ(SharedCopy(file).Take(3), 1);
    }
    EXPECT_EQ(copy.Take(1), c.next);
    EXPECT_EQ(SharedCopy(file).naming.SequenceStart(), c.next + 1);
  }
}

// While another process holds the settings file's lock, a copy whose waits are bounded takes no
// number at all (nothing it hands out could be another copy's): the test holds the lock through the
// calls, which would never return if they waited for it. The numbers come once the lock is free.
TEST(FileNaming, HeldLockHoldsTheNumbersNotTheCaller) {
  settings_test::TempFolder dir("brannock-naming");
  const std::string file = dir.Write("settings.conf", "[fileNameOptions]\nsequenceStart=7\n").string();
  SharedCopy copy(file);
  copy.config.BoundLockWaits(std::chrono::milliseconds(1), [] {});
  {
    settings_test::LockHolder holder(file);
    ASSERT_TRUE(holder.Held());
    for (int attempt = 0; attempt < 3; ++attempt) EXPECT_FALSE(copy.naming.ReserveSequenceNumbers(2).has_value());
    EXPECT_TRUE(settings_test::WaitForLockWaiters(file, 1));
    EXPECT_EQ(copy.naming.SequenceStart(), 7);
    // A list without files to number takes nothing and needs no lock.
    EXPECT_EQ(copy.naming.ReserveSequenceNumbers(0).value().first, 7);
  }
  EXPECT_EQ(copy.Take(2), 7);
  EXPECT_EQ(SharedCopy(file).naming.SequenceStart(), 9);
}

}  // namespace
