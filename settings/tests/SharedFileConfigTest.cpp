// Two copies of the program over one configuration file: each object below stands for one copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/fileconf.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "settings/ConfigStore.h"
#include "settings/SharedFileConfig.h"
#include "settings/tests/SettingsTestSupport.h"

using settings_test::TempFolder;
using namespace std::string_literals;

namespace {

// One running copy: the shared configuration and the store the program reads and writes through.
struct Copy {
  explicit Copy(const std::string& file) : config(file), store(&config) {}
  SharedFileConfig config;
  ConfigStore store;
};

// What a plain reader of the file finds under `key` (-1 when absent).
long InFile(const std::string& file, const char* key) {
  wxFileConfig config(wxEmptyString, wxEmptyString, file, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  long value = -1;
  config.Read(key, &value);
  return value;
}

ino_t InodeOf(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(SharedFileConfig, EachCopySeesTheKeysTheOtherWrote) {
  TempFolder dir("brannock-shared");
  const std::string file = dir / "settings.conf";
  Copy first(file);
  Copy second(file);
  // Both have read the (missing) file before either writes.
  EXPECT_EQ(first.store.ReadInt("/dngOptions/previewQuality", 0), 0);
  EXPECT_EQ(second.store.ReadInt("/rawOptions/clarityLevel", 0), 0);

  ASSERT_TRUE(first.store.WriteInt("/dngOptions/previewQuality", 1));
  ASSERT_TRUE(second.store.WriteInt("/rawOptions/clarityLevel", 4));
  // A change of the same length (0 -> 2) is seen too: the file was replaced.
  ASSERT_TRUE(first.store.WriteInt("/rawOptions/clarityLevel", 2));

  for (Copy* copy : {&first, &second}) {
    EXPECT_EQ(copy->store.ReadInt("/dngOptions/previewQuality", 0), 1);
    EXPECT_EQ(copy->store.ReadInt("/rawOptions/clarityLevel", 0), 2);
  }
  EXPECT_EQ(InFile(file, "/dngOptions/previewQuality"), 1);
  EXPECT_EQ(InFile(file, "/rawOptions/clarityLevel"), 2);
  // The values read are still range-checked.
  ASSERT_TRUE(second.store.WriteInt("/dngOptions/previewQuality", 7));
  EXPECT_EQ(first.store.ReadInt("/dngOptions/previewQuality", 0, 0, 2), 0);
}

// The copy that writes last has read the file long before; its one change must not put back what
// it read then.
TEST(SharedFileConfig, AStaleCopyChangesOnlyWhatItWrites) {
  struct Case {
    const char* name;
    std::function<void(ConfigStore&)> otherCopy;  // made after the stale copy last read the file
    std::function<void(const std::string& file)> expect;
  };
  const Case cases[] = {
      {"a key the other copy wrote", [](ConfigStore& s) { s.WriteInt("/dngOptions/previewQuality", 1); },
       [](const std::string& file) { EXPECT_EQ(InFile(file, "/dngOptions/previewQuality"), 1); }},
      {"a key the other copy deleted", [](ConfigStore& s) { s.DeleteEntry("/dngOptions/xmpKeywords"); },
       [](const std::string& file) {
         wxFileConfig config(wxEmptyString, wxEmptyString, file, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
         EXPECT_FALSE(config.HasEntry("/dngOptions/xmpKeywords"));
         EXPECT_EQ(config.ReadLong("/dngOptions/previewQuality", -1), 0);
       }},
      {"a group the other copy deleted", [](ConfigStore& s) { s.DeleteGroup("/dngOptions"); },
       [](const std::string& file) {
         wxFileConfig config(wxEmptyString, wxEmptyString, file, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
         EXPECT_FALSE(config.HasGroup("/dngOptions"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir("brannock-shared");
    const std::string file = dir / "settings.conf";
    {
      Copy setup(file);
      setup.store.WriteInt("/dngOptions/previewQuality", 0);
      setup.store.WriteText("/dngOptions/xmpKeywords", "travel");
      setup.store.WriteInt("/rawOptions/clarityLevel", 1);
    }
    Copy stale(file);
    Copy other(file);
    // The stale copy reads every option now, as a window does at start.
    EXPECT_EQ(stale.store.ReadInt("/dngOptions/previewQuality", -1), 0);
    EXPECT_EQ(stale.store.ReadText("/dngOptions/xmpKeywords", ""), "travel");
    c.otherCopy(other.store);

    ASSERT_TRUE(stale.store.WriteBool("/beepOnFileCompletion", true));
    ASSERT_TRUE(stale.config.Flush());
    c.expect(file);
    EXPECT_EQ(InFile(file, "/beepOnFileCompletion"), 1);
    EXPECT_EQ(InFile(file, "/rawOptions/clarityLevel"), 1);
  }
}

// A copy that deletes a group removes what the other copy wrote into it since, and the other copy
// writing elsewhere does not bring the group back.
TEST(SharedFileConfig, DeletedGroupStaysDeleted) {
  TempFolder dir("brannock-shared");
  const std::string file = dir / "settings.conf";
  Copy first(file);
  Copy second(file);
  ASSERT_TRUE(first.store.WriteInt("/rawOptions/clarityLevel", 3));
  ASSERT_TRUE(first.store.WriteInt("/dngOptions/previewQuality", 2));
  EXPECT_EQ(second.store.ReadInt("/rawOptions/clarityLevel", 0), 3);
  ASSERT_TRUE(first.store.WriteInt("/rawOptions/sharpening", 5));  // second has not read this one

  ASSERT_TRUE(second.store.DeleteGroup("/rawOptions"));
  ASSERT_TRUE(first.store.WriteBool("/reduceProcessorUse", true));

  for (Copy* copy : {&first, &second}) {
    EXPECT_FALSE(copy->config.HasGroup("/rawOptions"));
    EXPECT_FALSE(copy->store.Exists("/rawOptions/sharpening"));
    EXPECT_EQ(copy->store.ReadInt("/dngOptions/previewQuality", 0), 2);
    EXPECT_TRUE(copy->store.ReadBool("/reduceProcessorUse", false));
  }
  EXPECT_EQ(InFile(file, "/rawOptions/clarityLevel"), -1);
  EXPECT_EQ(InFile(file, "/rawOptions/sharpening"), -1);
}

// Writes held back (a preset's many keys are flushed once) are read by their own copy at once and
// stay on top when the file is read again after another copy's write; the flush adds them to it.
TEST(SharedFileConfig, UnflushedChangesSurviveAReadOfTheOtherCopysWrite) {
  TempFolder dir("brannock-shared");
  const std::string file = dir / "settings.conf";
  Copy first(file);
  Copy second(file);
  first.store.SetAutoFlush(false);
  ASSERT_TRUE(first.store.WriteInt("/rawOptions/clarityLevel", 4));
  EXPECT_EQ(first.store.ReadInt("/rawOptions/clarityLevel", 0), 4);
  EXPECT_EQ(InFile(file, "/rawOptions/clarityLevel"), -1);  // not in the file yet
  EXPECT_EQ(second.store.ReadInt("/rawOptions/clarityLevel", 0), 0);

  ASSERT_TRUE(second.store.WriteInt("/dngOptions/previewQuality", 2));
  EXPECT_EQ(first.store.ReadInt("/dngOptions/previewQuality", 0), 2);
  EXPECT_EQ(first.store.ReadInt("/rawOptions/clarityLevel", 0), 4);

  ASSERT_TRUE(first.store.Flush());
  EXPECT_EQ(InFile(file, "/dngOptions/previewQuality"), 2);
  EXPECT_EQ(InFile(file, "/rawOptions/clarityLevel"), 4);
  EXPECT_EQ(second.store.ReadInt("/rawOptions/clarityLevel", 0), 4);
}

// Unflushed changes are written when the copy ends.
TEST(SharedFileConfig, EndingCopyWritesWhatItHeldBack) {
  TempFolder dir("brannock-shared");
  const std::string file = dir / "settings.conf";
  Copy other(file);
  ASSERT_TRUE(other.store.WriteInt("/dngOptions/previewQuality", 1));
  {
    Copy ending(file);
    ending.store.SetAutoFlush(false);
    ASSERT_TRUE(ending.store.WriteText("/dngOptions/xmpKeywords", "held back"));
    ASSERT_TRUE(other.store.WriteInt("/rawOptions/clarityLevel", 3));
  }
  EXPECT_EQ(other.store.ReadText("/dngOptions/xmpKeywords", ""), "held back");
  EXPECT_EQ(InFile(file, "/dngOptions/previewQuality"), 1);
  EXPECT_EQ(InFile(file, "/rawOptions/clarityLevel"), 3);
}

// The file keeps the toolkit's format: lines a write does not touch keep their bytes, so files of
// earlier versions go on working, and a plain wxFileConfig reads what the shared one writes.
TEST(SharedFileConfig, KeepsTheFileFormatAndTheUntouchedLines) {
  TempFolder dir("brannock-shared");
  const std::string before =
      "optionsPanelShowing=0\n"
      "# written by hand\n"
      "[dngOptions]\n"
      "previewQuality=0\n"
      "xmpKeywords=caf\xc3\xa9, \"quoted\"\n"
      "[rawOptions]\n"
      "clarityLevel=2\n";
  const std::string file = dir.Write("settings.conf", before).string();
  Copy copy(file);
  EXPECT_EQ(copy.store.ReadText("/dngOptions/xmpKeywords", ""), wxString::FromUTF8("caf\xc3\xa9, \"quoted\""));
  ASSERT_TRUE(copy.store.WriteInt("/dngOptions/previewQuality", 1));
  std::string after = before;
  after.replace(after.find("previewQuality=0"), 16, "previewQuality=1");
  EXPECT_EQ(testsupport::ReadText(file), after);
}

// A line the toolkit cannot parse is reported when the program starts, not again each time the
// file is read anew (after every write, by either copy); the line itself is kept.
TEST(SharedFileConfig, DamagedLineIsReportedOnce) {
  TempFolder dir("brannock-shared");
  const std::string file = dir.Write("settings.conf", "[dngOptions]\nno equals sign here\npreviewQuality=0\n").string();
  settings_test::LogCapture log;
  Copy first(file);
  const size_t atStart = log.lines().size();
  EXPECT_GE(atStart, 1u);
  Copy second(file);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(first.store.WriteInt("/dngOptions/previewQuality", i));
    ASSERT_TRUE(second.store.WriteInt("/rawOptions/clarityLevel", i));
    EXPECT_EQ(first.store.ReadInt("/rawOptions/clarityLevel", -1), i);
  }
  EXPECT_EQ(log.lines().size(), 2 * atStart);  // once for each copy
  EXPECT_NE(testsupport::ReadText(file).find("no equals sign here\n"), std::string::npos);
}

// ASCII text as UTF-16 with its byte-order mark, as a Windows editor saves it.
std::string Utf16(std::string_view ascii, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char c : ascii) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  return out;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A file the toolkit cannot take as it is (bytes that are not text, another encoding, other line
// ends, lines it does not parse): a write of one key leaves every other line as it was, byte for
// byte, and the keys after the odd line read as before.
TEST(SharedFileConfig, OddFileKeepsEveryLineAWriteDoesNotChange) {
  const std::string tail = "outputFolder=/home/me/dng\n[rawOptions]\nclarityLevel=2\n";
  const std::string longLine = "xmpKeywords=" + std::string(100000, 'k') + "\n";
  const std::string ascii = "[dngOptions]\r\npreviewQuality=0\r\noutputFolder=/home/me/dng\r\n";
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // empty: `before` with previewQuality 0 turned into 1
    wxString keywords;  // what /dngOptions/xmpKeywords reads
    bool warned;        // said once that the file holds bytes that are not text
  };
  const Case cases[] = {
      {"a NUL byte in a value", "[dngOptions]\nxmpKeywords=tra\0vel\npreviewQuality=0\n"s + tail, "",
       wxString::FromUTF8("tra\xEF\xBF\xBDvel"), true},
      {"bytes that are not UTF-8 beside UTF-8",
       "[dngOptions]\nxmpKeywords=caf\xC3\xA9 caf\xE9 \xC3\npreviewQuality=0\n" + tail, "",
       wxString::FromUTF8("caf\xC3\xA9 caf\xC3\xA9 \xC3\x83"), true},
      {"a UTF-8 byte-order mark", "\xEF\xBB\xBF[dngOptions]\nxmpKeywords=a\npreviewQuality=0\n" + tail, "", "a", false},
      {"a UTF-16 mark before UTF-8 text", "\xFF\xFE[dngOptions]\nxmpKeywords=a\npreviewQuality=0\n" + tail, "", "a",
       false},
      {"UTF-16 little-endian text", Utf16(ascii + "xmpKeywords=a\r\n", false),
       Utf16(Replaced(ascii, "previewQuality=0", "previewQuality=1") + "xmpKeywords=a\r\n", false), "a", false},
      {"UTF-16 big-endian text", Utf16(ascii + "xmpKeywords=a\r\n", true),
       Utf16(Replaced(ascii, "previewQuality=0", "previewQuality=1") + "xmpKeywords=a\r\n", true), "a", false},
      {"CR LF line ends", ascii + "xmpKeywords=a\r\n", "", "a", false},
      {"a CR inside a line", "[dngOptions]\nxmpKeywords=a\rb\npreviewQuality=0\n" + tail, "", "a\rb", false},
      {"a line without '='", "[dngOptions]\nxmpKeywords=a\nno equals sign here\npreviewQuality=0\n" + tail, "", "a",
       false},
      {"empty lines and comments", "\n[dngOptions]\n\n# note\nxmpKeywords=a\n\npreviewQuality=0\n\n" + tail + "\n", "",
       "a", false},
      {"an over-long line", "[dngOptions]\n" + longLine + "previewQuality=0\n" + tail, "",
       wxString(std::string(100000, 'k')), false},
      {"no line end after the last line", "[dngOptions]\npreviewQuality=0\noutputFolder=/home/me/dng\nxmpKeywords=a",
       "[dngOptions]\npreviewQuality=1\noutputFolder=/home/me/dng\nxmpKeywords=a\n", "a", false},
      {"characters of the range that stands for bytes",
       "[dngOptions]\nxmpKeywords=\xF4\x8F\xBC\x80\n#\xF4\x8F\xB8\x80\npreviewQuality=0\n" + tail, "",
       wxString(wxUniChar(0x10FF00)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir("brannock-shared");
    const std::string file = dir.Write("settings.conf", c.before).string();
    settings_test::LogCapture log;
    Copy copy(file);
    EXPECT_EQ(copy.store.ReadText("/dngOptions/xmpKeywords", "absent"), c.keywords);
    EXPECT_EQ(copy.store.ReadText("/dngOptions/outputFolder", ""), "/home/me/dng");
    ASSERT_TRUE(copy.store.WriteInt("/dngOptions/previewQuality", 1));
    const std::string expected = c.after.empty() ? Replaced(c.before, "previewQuality=0", "previewQuality=1") : c.after;
    EXPECT_EQ(testsupport::ReadText(file), expected);
    EXPECT_EQ(log.warnings().size(), c.warned ? 1u : 0u);
    // Another copy reads what was kept.
    Copy other(file);
    EXPECT_EQ(other.store.ReadInt("/dngOptions/previewQuality", -1), 1);
    EXPECT_EQ(other.store.ReadText("/dngOptions/xmpKeywords", "absent"), c.keywords);
  }
}

// Lines that end in CR LF and lines that end in LF in one file: every line a write does not change
// keeps its own end; a changed line keeps the end of the line it replaces, and a new line takes the
// end most lines of the file have.
TEST(SharedFileConfig, MixedLineEndsStayWithTheirLines) {
  // Five lines end in LF, four in CR LF.
  const std::string before =
      "[dngOptions]\r\npreviewQuality=0\nxmpKeywords=a\r\n\r\n# note\n\n[rawOptions]\nclarityLevel=2\r\nsharpening=1\n";
  struct Case {
    const char* name;
    std::string before;
    std::function<void(ConfigStore&)> write;
    std::string after;
  };
  const Case cases[] = {
      {"a key on a line ending in LF", before, [](ConfigStore& s) { s.WriteInt("/dngOptions/previewQuality", 1); },
       Replaced(before, "previewQuality=0", "previewQuality=1")},
      {"a key on a line ending in CR LF", before, [](ConfigStore& s) { s.WriteInt("/rawOptions/clarityLevel", 3); },
       Replaced(before, "clarityLevel=2", "clarityLevel=3")},
      {"writes one after the other", before,
       [](ConfigStore& s) {
         s.WriteInt("/rawOptions/clarityLevel", 3);
         s.WriteInt("/rawOptions/added", 1);
         s.WriteInt("/dngOptions/previewQuality", 1);
       },
       Replaced(Replaced(before, "clarityLevel=2", "clarityLevel=3"), "previewQuality=0", "previewQuality=1") +
           "added=1\n"},
      {"a deleted key", before, [](ConfigStore& s) { s.DeleteEntry("/dngOptions/xmpKeywords"); },
       Replaced(before, "xmpKeywords=a\r\n", "")},
      {"a new key", before, [](ConfigStore& s) { s.WriteInt("/rawOptions/added", 1); }, before + "added=1\n"},
      {"a changed key and a new key after it", before,
       [](ConfigStore& s) {
         s.SetAutoFlush(false);
         s.WriteInt("/dngOptions/xmpKeywords", 2);
         s.WriteInt("/dngOptions/added", 1);
         s.Flush();
       },
       Replaced(before, "xmpKeywords=a\r\n", "xmpKeywords=2\r\nadded=1\n")},
      {"a new group in a file whose lines end mostly in CR LF", "[a]\r\nx=1\r\ny=2\n",
       [](ConfigStore& s) { s.WriteInt("/b/z", 3); }, "[a]\r\nx=1\r\ny=2\n[b]\r\nz=3\r\n"},
      {"a last line without an end", "[a]\r\nx=1\r\ny=2\nw=0", [](ConfigStore& s) { s.WriteInt("/a/x", 4); },
       "[a]\r\nx=4\r\ny=2\nw=0\r\n"},
      {"UTF-16 text", Utf16("[dngOptions]\r\npreviewQuality=0\nxmpKeywords=a\r\n", false),
       [](ConfigStore& s) { s.WriteInt("/dngOptions/previewQuality", 1); },
       Utf16("[dngOptions]\r\npreviewQuality=1\nxmpKeywords=a\r\n", false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir("brannock-shared");
    const std::string file = dir.Write("settings.conf", c.before).string();
    Copy copy(file);
    c.write(copy.store);
    EXPECT_EQ(testsupport::ReadText(file), c.after);
  }
  // The ends are in no name or value read.
  TempFolder dir("brannock-shared");
  Copy copy(dir.Write("settings.conf", before).string());
  EXPECT_EQ(copy.store.ReadText("/dngOptions/xmpKeywords", ""), "a");
  EXPECT_EQ(copy.store.ReadInt("/rawOptions/clarityLevel", 0), 2);
  wxString group;
  long index = 0;
  ASSERT_TRUE(copy.config.GetFirstGroup(group, index));
  EXPECT_EQ(group, "dngOptions");
  ASSERT_TRUE(copy.config.GetNextGroup(group, index));
  EXPECT_EQ(group, "rawOptions");
}

// A value holding bytes that are not text, written back as it was read (as a window does with the
// options it shows), keeps its bytes.
TEST(SharedFileConfig, ValueWithOddBytesWrittenBackAsReadKeepsItsBytes) {
  TempFolder dir("brannock-shared");
  const std::string before = "[dngOptions]\nxmpKeywords=tra\0vel \xFF\n"s;
  const std::string file = dir.Write("settings.conf", before).string();
  Copy copy(file);
  const wxString keywords = copy.store.ReadText("/dngOptions/xmpKeywords", "");
  ASSERT_TRUE(copy.store.WriteText("/dngOptions/xmpKeywords", keywords));
  EXPECT_EQ(testsupport::ReadText(file), before);
  ASSERT_TRUE(copy.store.WriteText("/dngOptions/xmpKeywords", "travel"));
  EXPECT_EQ(testsupport::ReadText(file), "[dngOptions]\nxmpKeywords=travel\n");
}

// The file is replaced whole: a reader finds either the old or the new file, never a part of one,
// and no temporary file is left beside it.
TEST(SharedFileConfig, ReplacesTheFileWholeAndLeavesNoTemporary) {
  TempFolder dir("brannock-shared");
  const std::string file = dir / "settings.conf";
  Copy writer(file);
  // Longer than the store lets a text be, written past it.
  const wxString big(wxUniChar('k'), 50000);
  ASSERT_TRUE(writer.config.Write("/a/big", big) && writer.config.Flush());
  ASSERT_TRUE(writer.store.WriteText("/z/last", "end"));

  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::atomic<int> partial{0};
  std::thread reader([&] {
    while (!stop.load() || reads.load() < 20) {
      const std::string text = testsupport::ReadText(file);
      ++reads;
      if (text.size() < 50000 || text.find("[z]\nlast=end\n") == std::string::npos) ++partial;
    }
  });
  // Held open, the first file's inode cannot be taken by a later file.
  const int first = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  struct stat before {};
  ASSERT_EQ(::fstat(first, &before), 0);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(writer.store.WriteInt("/a/round", i));
  stop = true;
  reader.join();
  EXPECT_EQ(partial.load(), 0) << "of " << reads.load() << " reads";
  struct stat after {};
  ASSERT_EQ(::fstat(first, &after), 0);
  ::close(first);
  // Replaced, not rewritten in place: the first file is no longer the one named, and unchanged.
  EXPECT_NE(InodeOf(file), before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"settings.conf", "settings.conf.lock"}));
}

// In a child process, what a writer does up to its rename: takes the lock (held until the process
// ends), names its temporary in the lock file, makes it and writes `text` into it. The
// temporary's path; empty when a step failed.
std::string WriteTemporaryUnderLock(const TempFolder& dir, std::string_view text) {
  const int lock = ::open((dir / "settings.conf.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return std::string();
  const std::string name = dir / ".settings.conf.tmp-brannock-Wr1tr9Wr1tr9";
  const std::string record = name + "\n";
  if (::pwrite(lock, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size())) return std::string();
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return std::string();
  return name;
}

// Files beside the settings file that are not a dead writer's temporary: a person's (a backup, a
// copy), an earlier version's temporaries (six letters and digits), names near a temporary's, and
// one named as a temporary is that no lock file names.
const std::vector<std::string> kUserFiles = {".settings.conf.backup",
                                             ".settings.conf.orig01",
                                             ".settings.conf.Ab3xZ9",
                                             ".settings.conf.Ab3",
                                             ".settings.conf.Ab3_Z9",
                                             "settings.conf.Ab3xZ9",
                                             ".other.conf.Ab3xZ9",
                                             ".settings.conf.Ab3xZ9.keep",
                                             ".settings.conf.tmp-brannock-Ab3xZ9Ab3xZ9",
                                             ".settings.conf.tmp-brannock-Ab3xZ9",
                                             ".settings.conf.tmp-brannock-Ab3xZ9_b3xZ9",
                                             ".settings.conf.tmp-brannock-Ab3xZ9Ab3xZ9.keep",
                                             "settings.conf.tmp-brannock-Ab3xZ9Ab3xZ9",
                                             ".other.conf.tmp-brannock-Ab3xZ9Ab3xZ9",
                                             "notes.txt",
                                             "sub"};

void WriteUserFiles(const TempFolder& dir) {
  std::filesystem::create_directory(dir.path() / "sub");
  for (const std::string& name : kUserFiles) {
    if (name != "sub") dir.Write(name, "the user's");
  }
  dir.Write("sub/.settings.conf.tmp-brannock-Ab3xZ9Ab3xZ9", "the user's");
}

std::vector<std::string> WithTheSettingsFiles(std::vector<std::string> names) {
  names.push_back("settings.conf");
  names.push_back("settings.conf.lock");
  std::sort(names.begin(), names.end());
  return names;
}

// A copy killed inside its write (holding the lock, its temporary half written) leaves the
// temporary behind; the next write removes it, and no file of the user's, also not one named as a
// temporary would be.
TEST(SharedFileConfig, NextWriteRemovesTheTemporaryOfAKilledWriter) {
  TempFolder dir("brannock-shared");
  const std::string file = dir / "settings.conf";
  WriteUserFiles(dir);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!WriteTemporaryUnderLock(dir, "[dngOptions]\npreview").empty()) ::raise(SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(dir.Names().size(), kUserFiles.size() + 2);  // the lock file and the temporary

  Copy copy(file);
  ASSERT_TRUE(copy.store.WriteInt("/dngOptions/previewQuality", 1));
  EXPECT_EQ(dir.Names(), WithTheSettingsFiles(kUserFiles));
  EXPECT_EQ(testsupport::ReadText(dir / "sub/.settings.conf.tmp-brannock-Ab3xZ9Ab3xZ9"), "the user's");
  EXPECT_EQ(InFile(file, "/dngOptions/previewQuality"), 1);
  EXPECT_EQ(testsupport::ReadText(file + ".lock"), "");
}

// The lock file can be written by others too: a write removes nothing it names but a temporary of
// this program's beside the settings file, named whole. Every file of the user's stays.
TEST(SharedFileConfig, WriteRemovesNoFileOfTheUsers) {
  struct Case {
    const char* name;
    std::string lockFile;  // "@" stands for the folder
  };
  const Case cases[] = {
      {"nothing named", ""},
      {"a file of another name", "@/notes.txt\n"},
      {"a backup", "@/.settings.conf.backup\n"},
      {"a copy", "@/.settings.conf.orig01\n"},
      {"an earlier version's temporary", "@/.settings.conf.Ab3xZ9\n"},
      {"a temporary's name in a folder inside", "@/sub/.settings.conf.tmp-brannock-Ab3xZ9Ab3xZ9\n"},
      {"a temporary's name through a folder inside", "@/sub/../.settings.conf.tmp-brannock-Ab3xZ9Ab3xZ9\n"},
      {"a name without its folder", ".settings.conf.tmp-brannock-Ab3xZ9Ab3xZ9\n"},
      {"a name without its line end", "@/.settings.conf.tmp-brannock-Ab3xZ9Ab3xZ9"},
      {"a name with more after it", "@/.settings.conf.tmp-brannock-Ab3xZ9Ab3xZ9\nmore\n"},
      {"a name with a NUL", "@/.settings.conf.tmp-brannock-Ab3xZ9\0b3xZ9\n"s},
      {"a name shorter than a temporary's", "@/.settings.conf.tmp-brannock-Ab3xZ9\n"},
      {"a name longer than a temporary's", "@/.settings.conf.tmp-brannock-Ab3xZ9Ab3xZ9.keep\n"},
      {"a name with a character no temporary's has", "@/.settings.conf.tmp-brannock-Ab3xZ9_b3xZ9\n"},
      {"a temporary's name of another file", "@/.other.conf.tmp-brannock-Ab3xZ9Ab3xZ9\n"},
      {"a folder", "@/sub\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir("brannock-shared");
    const std::string file = dir / "settings.conf";
    WriteUserFiles(dir);
    std::string lockFile = c.lockFile;
    if (!lockFile.empty() && lockFile[0] == '@') lockFile.replace(0, 1, dir.str());
    dir.Write("settings.conf.lock", lockFile);

    Copy copy(file);
    ASSERT_TRUE(copy.store.WriteInt("/dngOptions/previewQuality", 1));
    EXPECT_EQ(dir.Names(), WithTheSettingsFiles(kUserFiles));
    for (const std::string& name : kUserFiles) {
      if (name != "sub") {
        EXPECT_EQ(testsupport::ReadText(dir / name), "the user's") << name;
      }
    }
    EXPECT_EQ(testsupport::ReadText(dir / "sub/.settings.conf.tmp-brannock-Ab3xZ9Ab3xZ9"), "the user's");
    EXPECT_EQ(InFile(file, "/dngOptions/previewQuality"), 1);
  }
}

// The temporary of a copy that is writing now is never taken away: a write waits for the lock
// before it removes anything, and finds the other copy's file in place when it gets it.
TEST(SharedFileConfig, LiveWritersTemporaryIsLeftAlone) {
  TempFolder dir("brannock-shared");
  const std::string file = dir / "settings.conf";
  int ready[2];
  int go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string name = WriteTemporaryUnderLock(dir, "[live]\nwriter=1\n");
    char byte = 0;
    if (name.empty()) ::_exit(2);
    if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(2);
    // Fails when the other copy has removed the temporary.
    ::_exit(::rename(name.c_str(), file.c_str()) == 0 ? 0 : 1);
  }
  // Only the child writes to `ready` and reads `go`: a child that ends early ends the read below.
  ::close(ready[1]);
  ::close(go[0]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  Copy copy(file);
  std::atomic<bool> written{false};
  std::thread writer([&] { written = copy.store.WriteInt("/parent/key", 1); });
  // Let the write reach the lock first.
  settings_test::WaitForLockWaiters(file, 1);
  EXPECT_EQ(::write(go[1], &byte, 1), 1);
  writer.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(written.load());
  EXPECT_EQ(InFile(file, "/live/writer"), 1);
  EXPECT_EQ(InFile(file, "/parent/key"), 1);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"settings.conf", "settings.conf.lock"}));
  ::close(ready[0]);
  ::close(go[1]);
}

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A settings file that is a symbolic link (into a folder of configuration files of one's own)
// stays a link: a write replaces the file it names, through a temporary beside that file, and
// keeps that file's permissions. A link that names a file not there yet gets that file. The lock
// file that names a writer's temporary is beside that file too; the one beside the link is the
// lock file earlier versions take.
TEST(SharedFileConfig, WriteThroughALinkKeepsTheLink) {
  struct Case {
    const char* name;
    std::string link;       // what config/settings.conf names; "@" stands for the test's folder
    std::string otherLink;  // what dots/link.conf names, if there is such a link
    bool targetThere;       // dots/brannock.conf, the file behind the links
  };
  const Case cases[] = {
      {"a link into another folder", "@/dots/brannock.conf", "", true},
      {"a relative link", "../dots/brannock.conf", "", true},
      {"a link to a link", "../dots/link.conf", "brannock.conf", true},
      {"a link to a file not there yet", "../dots/brannock.conf", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir("brannock-shared");
    std::filesystem::create_directory(dir.path() / "config");
    std::filesystem::create_directory(dir.path() / "dots");
    const std::string file = dir / "config/settings.conf";
    const std::string target = dir / "dots/brannock.conf";
    if (c.targetThere) {
      dir.Write("dots/brannock.conf", "# mine\n[dngOptions]\npreviewQuality=0\n");
      ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    }
    std::string link = c.link;
    if (link[0] == '@') link.replace(0, 1, dir.str());
    ASSERT_EQ(::symlink(link.c_str(), file.c_str()), 0);
    if (!c.otherLink.empty()) {
      ASSERT_EQ(::symlink(c.otherLink.c_str(), (dir / "dots/link.conf").c_str()), 0);
    }
    // A dead writer's temporary beside the file the link names is removed as one beside the file.
    const std::string dead = dir.Write("dots/.brannock.conf.tmp-brannock-Dead01Dead01", "[half").string();
    dir.Write("dots/brannock.conf.lock", dead + "\n");

    Copy copy(file);
    ASSERT_TRUE(copy.store.WriteInt("/dngOptions/previewQuality", 1));
    ASSERT_TRUE(copy.store.WriteInt("/dngOptions/previewQuality", 2));
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(std::filesystem::read_symlink(file).string(), link);
    EXPECT_EQ(testsupport::ReadText(target),
              c.targetThere ? "# mine\n[dngOptions]\npreviewQuality=2\n" : "[dngOptions]\npreviewQuality=2\n");
    struct stat st {};
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.targetThere ? 0640u : 0600u);
    EXPECT_EQ(NamesIn(dir.path() / "config"), (std::vector<std::string>{"settings.conf", "settings.conf.lock"}));
    std::vector<std::string> besideTarget = {"brannock.conf", "brannock.conf.lock"};
    if (!c.otherLink.empty()) besideTarget.push_back("link.conf");
    EXPECT_EQ(NamesIn(dir.path() / "dots"), besideTarget);
    Copy other(file);
    EXPECT_EQ(other.store.ReadInt("/dngOptions/previewQuality", -1), 2);
  }
}

// A folder with a configuration file reached by several names: config/a.conf and config/b.conf
// link to dots/brannock.conf, other/c.conf links to it by its whole path, config/chain.conf links
// to config/a.conf, and linked/ is a link to config/.
void MakeLinksToOneFile(const TempFolder& dir) {
  for (const char* folder : {"config", "dots", "other"}) std::filesystem::create_directory(dir.path() / folder);
  const std::pair<std::string, std::string> links[] = {{"config/a.conf", "../dots/brannock.conf"},
                                                       {"config/b.conf", "../dots/brannock.conf"},
                                                       {"other/c.conf", dir / "dots/brannock.conf"},
                                                       {"config/chain.conf", "a.conf"},
                                                       {"linked", "config"}};
  for (const auto& [name, named] : links) ASSERT_EQ(::symlink(named.c_str(), (dir / name).c_str()), 0) << name;
}

// Two processes writing at the same time lose none of each other's keys: the read, change and
// replace of one write is never interleaved with another's, also when they reach the file through
// different links (each takes two lock files then, which never leaves both waiting).
TEST(SharedFileConfig, ConcurrentWritersLoseNothing) {
  struct Case {
    const char* name;
    const char* childsName;
    const char* parentsName;
  };
  const Case cases[] = {
      {"one name", "config/settings.conf", "config/settings.conf"},
      {"two links", "config/a.conf", "config/b.conf"},
      {"a link and the file", "config/a.conf", "dots/brannock.conf"},
      {"a link to a link and a link in another folder", "config/chain.conf", "other/c.conf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir("brannock-shared");
    MakeLinksToOneFile(dir);
    constexpr int kRounds = 40;
    auto writeKeys = [&](const std::string& file, const char* group) {
      Copy copy(file);
      bool ok = true;
      for (int i = 0; i < kRounds; ++i) ok = copy.store.WriteInt(wxString::Format("/%s/key%d", group, i), i) && ok;
      return ok;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(writeKeys(dir / c.childsName, "child") ? 0 : 1);
    EXPECT_TRUE(writeKeys(dir / c.parentsName, "parent"));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    wxFileConfig config(wxEmptyString, wxEmptyString, dir / c.parentsName, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    for (const char* group : {"child", "parent"}) {
      for (int i = 0; i < kRounds; ++i)
        EXPECT_EQ(config.ReadLong(wxString::Format("/%s/key%d", group, i), -1), i) << group << " " << i;
    }
  }
}

// A copy in a child process that holds the lock of the configuration file `name`, in the middle of
// adding one to /counter/n, until it is told to go on. An earlier version's copy takes only the
// lock file beside `name` and writes nothing.
class LockHolder {
 public:
  LockHolder(const std::string& name, bool earlierVersion) {
    if (::pipe(ready_) != 0 || ::pipe(go_) != 0) return;
    child_ = ::fork();
    if (child_ != 0) {
      ::close(ready_[1]);
      ::close(go_[0]);
      return;
    }
    char byte = 0;
    auto holdUntilGo = [&] { return ::write(ready_[1], &byte, 1) == 1 && ::read(go_[0], &byte, 1) == 1; };
    if (earlierVersion) {
      const int lock = ::open((name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ::_exit(lock >= 0 && ::flock(lock, LOCK_EX) == 0 && holdUntilGo() ? 0 : 1);
    }
    Copy holder(name);
    bool held = false;
    const bool ok = holder.config.Exclusively([&] {
      holder.config.Write("/counter/n", holder.config.ReadLong("/counter/n", 0) + 1);
      held = holdUntilGo();
    }) == SharedFileConfig::Step::kWritten;
    ::_exit(ok && held ? 0 : 1);
  }
  ~LockHolder() {
    if (child_ > 0 && !ended_) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    for (int fd : {ready_[0], go_[1]}) ::close(fd);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // True once the child holds the lock.
  bool Holds() {
    char byte = 0;
    return child_ > 0 && ::read(ready_[0], &byte, 1) == 1;
  }
  // Lets the child go on and end; true when it did all it was to do.
  bool Release() {
    char byte = 0;
    int status = 0;
    ended_ = ::write(go_[1], &byte, 1) == 1 && ::waitpid(child_, &status, 0) == child_;
    return ended_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  int ready_[2] = {-1, -1};
  int go_[2] = {-1, -1};
  pid_t child_ = -1;
  bool ended_ = false;
};

// Adds one to /counter/n in `copy` on a thread of its own, holding the lock.
std::thread AddOne(Copy& copy, std::atomic<bool>& written) {
  return std::thread([&] {
    written = copy.config.Exclusively([&] {
      copy.config.Write("/counter/n", copy.config.ReadLong("/counter/n", 0) + 1);
    }) == SharedFileConfig::Step::kWritten;
  });
}

// Copies that reach one file through different links take one lock: while one holds it (in the
// middle of advancing a counter), a copy through another link waits for it, and then advances what
// the first wrote. A copy of an earlier version, which takes only the lock file beside the name it
// was given, is waited for by a copy given that name.
TEST(SharedFileConfig, CopiesThroughDifferentLinksTakeOneLock) {
  struct Case {
    const char* name;
    const char* holdersName;  // the name the copy holding the lock was given
    const char* waitersName;  // the name the other copy was given
    bool targetThere;         // dots/brannock.conf
    bool earlierVersion;      // the holder is a copy of an earlier version
  };
  const Case cases[] = {
      {"two links in one folder", "config/a.conf", "config/b.conf", true, false},
      {"links in two folders", "config/a.conf", "other/c.conf", true, false},
      {"a link and the file", "config/a.conf", "dots/brannock.conf", true, false},
      {"the file and a link", "dots/brannock.conf", "config/a.conf", true, false},
      {"a link to a link and the link", "config/chain.conf", "config/a.conf", true, false},
      {"a link through a linked folder and a link", "linked/a.conf", "config/b.conf", true, false},
      {"two links to a file not there yet", "config/a.conf", "config/b.conf", false, false},
      {"an earlier version through the same link", "config/a.conf", "config/a.conf", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir("brannock-shared");
    MakeLinksToOneFile(dir);
    if (c.targetThere) dir.Write("dots/brannock.conf", "[counter]\nn=0\n");
    LockHolder holder(dir / c.holdersName, c.earlierVersion);
    ASSERT_TRUE(holder.Holds());

    Copy waiter(dir / c.waitersName);
    std::atomic<bool> written{false};
    std::thread writer = AddOne(waiter, written);
    // The lock file the holder takes and the waiter has to wait for.
    const std::string held = c.earlierVersion ? dir / c.holdersName : dir / "dots/brannock.conf";
    EXPECT_TRUE(settings_test::WaitForLockWaiters(held, 1)) << "the other copy did not wait for the lock";
    EXPECT_TRUE(holder.Release());
    writer.join();
    EXPECT_TRUE(written.load());
    EXPECT_EQ(InFile(dir / "dots/brannock.conf", "/counter/n"), c.earlierVersion ? 1 : 2);
    // Every name still names the one file.
    for (const char* name : {"config/a.conf", "config/b.conf", "other/c.conf", "config/chain.conf"})
      EXPECT_TRUE(std::filesystem::is_symlink(dir / name)) << name;
  }
}

// A link changed to name another file while a copy waits for the lock of the file it named: the
// copy takes the lock of the file the link names now before it writes, so it waits for a copy that
// holds that one and advances what that copy wrote.
TEST(SharedFileConfig, LinkChangedWhileACopyWaitsIsFollowedAnew) {
  TempFolder dir("brannock-shared");
  MakeLinksToOneFile(dir);
  dir.Write("dots/brannock.conf", "[counter]\nn=0\n");
  dir.Write("dots/other.conf", "[counter]\nn=10\n");
  ASSERT_EQ(::symlink((dir / "dots/other.conf").c_str(), (dir / "other/other.conf").c_str()), 0);
  // Both hold their locks before this process opens a lock file, which they would share.
  LockHolder first(dir / "config/a.conf", false);
  ASSERT_TRUE(first.Holds());
  LockHolder second(dir / "other/other.conf", false);
  ASSERT_TRUE(second.Holds());
  Copy waiter(dir / "config/b.conf");
  std::atomic<bool> written{false};
  std::thread writer = AddOne(waiter, written);
  EXPECT_TRUE(settings_test::WaitForLockWaiters(dir / "dots/brannock.conf", 1));

  // config/b.conf now names dots/other.conf, whose lock the second copy holds.
  const std::string relinked = dir / "config/b.conf.new";
  ASSERT_EQ(::symlink("../dots/other.conf", relinked.c_str()), 0);
  ASSERT_EQ(::rename(relinked.c_str(), (dir / "config/b.conf").c_str()), 0);
  EXPECT_TRUE(first.Release());
  EXPECT_TRUE(settings_test::WaitForLockWaiters(dir / "dots/other.conf", 1)) << "the copy did not follow the link";
  EXPECT_TRUE(second.Release());
  writer.join();
  EXPECT_TRUE(written.load());
  EXPECT_EQ(InFile(dir / "dots/brannock.conf", "/counter/n"), 1);
  EXPECT_EQ(InFile(dir / "dots/other.conf", "/counter/n"), 12);
}

// What is in a folder: each entry's name, and for a file its bytes, for a link what it names.
std::vector<std::pair<std::string, std::string>> Snapshot(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string what = "?";
    if (entry.is_symlink())
      what = "-> " + std::filesystem::read_symlink(entry.path()).string();
    else if (entry.is_regular_file())
      what = testsupport::ReadText(entry.path());
    else if (entry.is_directory())
      what = "folder";
    entries.emplace_back(entry.path().filename(), what);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A lock file that is not a file of the program's own is never written through: a write reports
// it, naming the lock file and what it is, changes no file (also not the one a link names), and
// waits on nothing; the lock file is made anew once it is removed. A lock file that is also
// another name of a user's file (a hard link) is locked but never written, so that file keeps its
// bytes.
TEST(SharedFileConfig, LockFileOfAnotherKindIsNotWrittenThrough) {
  struct Case {
    const char* name;
    const char* lockFile;  // made by `make`
    std::function<int(const TempFolder& dir, const std::string& lock)> make;
    const char* said;  // in the error; empty when the write is made
  };
  auto linkTo = [](const char* named) {
    return [named](const TempFolder& dir, const std::string& lock) {
      return ::symlink((dir / named).c_str(), lock.c_str());
    };
  };
  const Case cases[] = {
      {"a link to a file of the user's", "settings.conf.lock", linkTo("notes.txt"), "is a symbolic link"},
      {"a link to a file not there", "settings.conf.lock", linkTo("missing.txt"), "is a symbolic link"},
      {"a link to a folder", "settings.conf.lock", linkTo("sub"), "is a symbolic link"},
      {"a link to a named pipe", "settings.conf.lock", linkTo("pipe"), "is a symbolic link"},
      {"a named pipe", "settings.conf.lock",
       [](const TempFolder&, const std::string& lock) { return ::mkfifo(lock.c_str(), 0600); }, "is a named pipe"},
      {"a folder", "settings.conf.lock",
       [](const TempFolder&, const std::string& lock) { return ::mkdir(lock.c_str(), 0700); }, "is a folder"},
      {"a link beside the file a link names", "dots/brannock.conf.lock", linkTo("notes.txt"), "is a symbolic link"},
      {"a hard link of a file of the user's", "settings.conf.lock",
       [](const TempFolder& dir, const std::string& lock) { return ::link((dir / "notes.txt").c_str(), lock.c_str()); },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir("brannock-shared");
    std::filesystem::create_directory(dir.path() / "sub");
    std::filesystem::create_directory(dir.path() / "dots");
    dir.Write("notes.txt", "sixteen bytes.\n");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const bool throughLink = std::string_view(c.lockFile).substr(0, 5) == "dots/";
    std::string file = dir / "settings.conf";
    if (throughLink) {
      ASSERT_EQ(::symlink("dots/brannock.conf", file.c_str()), 0);
      dir.Write("dots/brannock.conf", "[dngOptions]\npreviewQuality=0\n");
      dir.Write("settings.conf.lock", "");  // as an earlier version leaves it
    } else {
      dir.Write("settings.conf", "[dngOptions]\npreviewQuality=0\n");
    }
    const std::string lock = dir / c.lockFile;
    ASSERT_EQ(c.make(dir, lock), 0);
    const auto before = Snapshot(dir.path());
    const auto beforeDots = Snapshot(dir.path() / "dots");

    settings_test::LogCapture log;
    Copy copy(file);
    const bool said = *c.said != '\0';
    EXPECT_EQ(copy.store.WriteInt("/dngOptions/previewQuality", 1), !said);
    EXPECT_EQ(copy.config.Exclusively([&] { copy.config.Write("/counter/n", 1L); }) == SharedFileConfig::Step::kWritten,
              !said);
    if (said) {
      EXPECT_EQ(log.lines().size(), 1u);  // by the write; Exclusively leaves its writes to the next
      for (const auto& line : log.lines()) {
        EXPECT_NE(line.text.find("\"" + lock + "\" " + c.said), std::string::npos) << line.text;
      }
      EXPECT_EQ(Snapshot(dir.path()), before);
      EXPECT_EQ(Snapshot(dir.path() / "dots"), beforeDots);
      // Removed, the lock file is made anew and the changes held back are written.
      std::filesystem::remove(lock);
      EXPECT_TRUE(copy.config.Flush());
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
    EXPECT_EQ(testsupport::ReadText(dir / "notes.txt"), "sixteen bytes.\n");
    EXPECT_EQ(InFile(file, "/dngOptions/previewQuality"), 1);
    EXPECT_EQ(InFile(file, "/counter/n"), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.txt"));
    EXPECT_EQ(NamesIn(dir.path() / "sub"), std::vector<std::string>{});
  }
}

// A configuration file that the store cannot take as its own is not read, never waited on and never
// written over: a named pipe (whose open waits for a writer), a link to a device that never ends, a
// folder where the file should be, a file larger than any settings file (whose first lines would
// read well). The copy starts with the default options, and the error names the file and what is
// wrong with it, once. Its changes are kept in the copy only, and its end says on standard error
// that they were not saved. The folder stays as it was: no lock file is made beside the file.
TEST(SharedFileConfig, FileOfAnotherKindOrSizeIsNeitherReadNorWritten) {
  for (const settings_test::OddSettingsFile& c : settings_test::OddSettingsFiles()) {
    SCOPED_TRACE(c.name);
    TempFolder dir("brannock-shared");
    const std::string file = dir / "settings.conf";
    ASSERT_EQ(c.make(file), 0);
    struct stat before {};
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);
    const auto folderBefore = Snapshot(dir.path());

    settings_test::LogCapture log;
    testing::internal::CaptureStderr();
    {
      Copy copy(file);
      EXPECT_EQ(copy.store.ReadInt("/dngOptions/previewQuality", -1), -1);
      EXPECT_FALSE(copy.store.WriteInt("/dngOptions/previewQuality", 1));
      EXPECT_EQ(copy.store.ReadInt("/dngOptions/previewQuality", -1), 1);
      EXPECT_EQ(copy.config.Exclusively([&] { copy.config.Write("/counter/n", 1L); }),
                SharedFileConfig::Step::kNotWritten);
      EXPECT_EQ(copy.store.ReadInt("/counter/n", -1), 1);
      EXPECT_FALSE(copy.config.Flush());
    }
    const std::string stderrText = testing::internal::GetCapturedStderr();
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].text.find("\"" + file + "\" " + c.said), std::string::npos) << log.lines()[0].text;
    EXPECT_NE(stderrText.find("not saved. The configuration file \"" + file + "\" " + c.said), std::string::npos)
        << stderrText;

    struct stat after {};
    ASSERT_EQ(::lstat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(Snapshot(dir.path()), folderBefore);
  }
}

// A copy whose writes run on the window's thread bounds its waits for the lock. While another
// process holds the lock, nothing such a copy does waits for it: the test holds the lock through
// every call below, so a call that waited for it would never return. What the copy cannot do yet
// is left to a thread of its own, which waits for the lock (seen in the system's list of lock
// waiters); the changes are written once it has it, and the lock is let go.
TEST(SharedFileConfig, CopyWithBoundedWaitsLeavesAHeldLockToItsThread) {
  struct Case {
    const char* name;
    std::function<bool(Copy&)> act;  // true when the copy did it at once
    long keptValue;                  // what the copy reads of /a/x meanwhile (-1: absent)
    long written;                    // what the file holds of /a/x in the end (-1: absent)
  };
  const Case cases[] = {
      {"a write", [](Copy& c) { return c.store.WriteInt("/a/x", 1); }, 1, 1},
      {"two writes", [](Copy& c) { return c.store.WriteInt("/a/x", 1) | c.store.WriteInt("/a/x", 2); }, 2, 2},
      {"a step", [](Copy& c) { return c.store.Exclusively([&] { c.store.WriteInt("/a/x", 3); }); }, -1, -1},
      {"a write, then a step",
       [](Copy& c) {
         c.store.WriteInt("/a/x", 4);
         return c.store.Exclusively([&] { c.store.WriteInt("/a/x", 5); });
       },
       4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir("brannock-shared");
    const std::string file = dir.Write("settings.conf", "[b]\ny=1\n").string();
    Copy copy(file);
    int waits = 0;
    copy.config.BoundLockWaits(std::chrono::milliseconds(1), [&] { ++waits; });
    settings_test::LockHolder holder(file);
    ASSERT_TRUE(holder.Held());

    EXPECT_FALSE(c.act(copy));
    EXPECT_GE(waits, 1);
    EXPECT_TRUE(copy.config.WaitingForTheLock());
    EXPECT_TRUE(settings_test::WaitForLockWaiters(file, 1));
    EXPECT_FALSE(copy.config.WriteWaitingChanges());
    EXPECT_EQ(copy.store.ReadInt("/a/x", -1), c.keptValue);
    EXPECT_EQ(testsupport::ReadText(file), "[b]\ny=1\n");

    holder.Release();
    EXPECT_TRUE(settings_test::LookUntil([&] { return copy.config.WriteWaitingChanges(); }));
    EXPECT_FALSE(copy.config.WaitingForTheLock());
    EXPECT_EQ(InFile(file, "/a/x"), c.written);
    EXPECT_EQ(InFile(file, "/b/y"), 1);
    // The lock was let go: a copy that waits without a bound has it at once.
    Copy other(file);
    EXPECT_TRUE(other.store.WriteInt("/b/y", 2));
    EXPECT_EQ(copy.store.ReadInt("/b/y", -1), 2);
  }
}

// A copy that ends while another process holds the lock waits at most its bound once more and
// ends; what it could not write is lost (and said on standard error), the file is left as it was,
// and its thread lets the lock go once it has had it.
TEST(SharedFileConfig, CopyWithBoundedWaitsEndsWhileTheLockIsHeld) {
  TempFolder dir("brannock-shared");
  const std::string file = dir.Write("settings.conf", "[b]\ny=1\n").string();
  {
    settings_test::LockHolder holder(file);
    ASSERT_TRUE(holder.Held());
    Copy ending(file);
    ending.config.BoundLockWaits(std::chrono::milliseconds(1), [] {});
    EXPECT_FALSE(ending.store.WriteInt("/a/x", 1));
  }
  EXPECT_EQ(testsupport::ReadText(file), "[b]\ny=1\n");
  Copy other(file);
  EXPECT_TRUE(other.store.WriteInt("/b/y", 2));
  EXPECT_EQ(InFile(file, "/a/x"), -1);
}

// A counter advance that could not be written is applied again only to a counter still on its way
// from the value it advanced to the value it stored; a plain write is applied as it is.
TEST(SharedFileConfig, UnwrittenCounterAdvanceNeverPutsBackANewerCounter) {
  struct Case {
    const char* name;
    long from, to;
    const char* fileNow;  // the counter's line another copy left, "" for none
    long expected;        // what this copy reads, and the file holds after its next write
  };
  const Case cases[] = {
      {"advanced further since", 1, 3, "n=4\n", 4},
      {"still where it was read", 1, 3, "n=1\n", 3},
      {"advanced part of the way", 1, 5, "n=3\n", 5},
      {"set lower since", 5, 7, "n=2\n", 2},
      {"gone: counts as the value absent", 1, 3, "", 3},
      {"not a number: counts as the value absent", 1, 3, "n=many\n", 3},
      {"past the largest number, further since", 2147483646, 0, "n=1\n", 1},
      {"past the largest number, still before", 2147483646, 0, "n=2147483647\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir("brannock-shared");
    const std::string file = dir.Write("settings.conf", "[c]\nn=" + std::to_string(c.from) + "\n").string();
    Copy copy(file);
    {
      // The lock cannot be had while another process holds it: the write stays a change of this copy.
      settings_test::LockHolder holder(file);
      copy.config.BoundLockWaits(std::chrono::milliseconds(1), [] {});
      EXPECT_FALSE(copy.store.AdvanceCounter("/c/n", c.from, c.to, 1));
      EXPECT_EQ(copy.store.ReadInt("/c/n", -1), c.to);
      // Another copy's write: a new file under the name.
      dir.Write("settings.new", "[c]\n"s + c.fileNow);
      ASSERT_EQ(::rename((dir / "settings.new").c_str(), file.c_str()), 0);
    }
    EXPECT_EQ(copy.store.ReadInt("/c/n", -1), c.expected);
    EXPECT_TRUE(settings_test::LookUntil([&] { return copy.config.WriteWaitingChanges(); }));
    EXPECT_EQ(InFile(file, "/c/n"), c.expected);
  }
}

// A file written in place (by an editor writing through, by `>>`, by a program that grows it) keeps
// its inode: it is read again all the same, as its size and change time are not those it was read
// at. A step after the change counts on from the file's counter, keeps what the user added and does
// not write over a file grown past the bound.
TEST(SharedFileConfig, FileWrittenInPlaceIsReadAgain) {
  struct Case {
    const char* name;
    int flags;                 // the open of the write in place
    std::string text;          // what it writes
    off_t growTo;              // then the file's size, when not 0
    long counterRead;          // what the step after it reads
    const char* mineInTheEnd;  // what the file holds under /mine/keep in the end (nullptr: the file is left)
  };
  const Case cases[] = {
      {"written through from its start", O_WRONLY | O_TRUNC, "[fileNameOptions]\nsequenceStart=100\n[mine]\nkeep=yes\n",
       0, 100, "yes"},
      {"appended to", O_WRONLY | O_APPEND, "[mine]\nkeep=too\n", 0, 8, "too"},
      {"grown past the bound", O_WRONLY | O_APPEND, "", static_cast<off_t>(kMaxSettingsFileBytes + 1), 8, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir("brannock-shared");
    const std::string file = dir.Write("settings.conf", "[fileNameOptions]\nsequenceStart=7\n").string();
    Copy copy(file);
    auto step = [&copy](long& read) {
      return copy.config.Exclusively([&] {
        read = copy.config.ReadLong("/fileNameOptions/sequenceStart", 1);
        copy.config.Write("/fileNameOptions/sequenceStart", read + 1);
      });
    };
    long read = 0;
    ASSERT_EQ(step(read), SharedFileConfig::Step::kWritten);
    ASSERT_EQ(read, 7);

    const ino_t inode = InodeOf(file);
    const int fd = ::open(file.c_str(), c.flags);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, c.text.data(), c.text.size()), static_cast<ssize_t>(c.text.size()));
    if (c.growTo != 0) {
      ASSERT_EQ(::ftruncate(fd, c.growTo), 0);
    }
    ::close(fd);
    const std::string written = testsupport::ReadText(file);

    settings_test::LogCapture log;
    EXPECT_EQ(step(read), c.mineInTheEnd ? SharedFileConfig::Step::kWritten : SharedFileConfig::Step::kNotWritten);
    EXPECT_EQ(read, c.counterRead);
    if (!c.mineInTheEnd) {
      EXPECT_EQ(InodeOf(file), inode);
      EXPECT_TRUE(testsupport::ReadText(file) == written);  // a megabyte: not printed
      continue;
    }
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(InFile(file, "/fileNameOptions/sequenceStart"), c.counterRead + 1);
    wxFileConfig plain(wxEmptyString, wxEmptyString, file, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    EXPECT_EQ(plain.Read("/mine/keep", wxString()), c.mineInTheEnd);
  }
}

// A write that would make the file larger than a start reads is not made: the file stays as it
// is, byte for byte, and reads as before in a copy that starts now; the error says why, and the
// copy keeps its change (unsaved, said at its end). The file may be at the bound already (a file
// made by hand, read well, to which the end of the program adds the window's place), or the
// change itself too long (a text set past the store's own bound on texts).
TEST(SharedFileConfig, WriteThatWouldPassTheBoundLeavesTheFileAsItIs) {
  struct Case {
    const char* name;
    std::string text;  // the file before
    std::function<bool(Copy&)> change;
  };
  const std::string head = "[mine]\nfill=";
  const Case cases[] = {
      {"a file at the bound, one key more", head + std::string(kMaxSettingsFileBytes - head.size() - 1, 'x') + "\n",
       [](Copy& copy) { return copy.store.WriteInt("/window/x", 10); }},
      {"a text past the bound", "[mine]\nfill=x\n",
       [](Copy& copy) { return copy.config.Write("/window/x", wxString(kMaxSettingsFileBytes, 'k')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir("brannock-shared");
    const std::string file = dir.Write("settings.conf", c.text).string();
    ASSERT_LE(c.text.size(), kMaxSettingsFileBytes);
    const ino_t inode = InodeOf(file);
    std::string said;
    {
      settings_test::LogCapture log;
      settings_test::StderrCapture stderrText;
      {
        Copy copy(file);
        EXPECT_FALSE(c.change(copy) && copy.config.Flush());
        EXPECT_TRUE(copy.config.HasEntry("/window/x"));
      }
      said = stderrText.Text();
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_NE(log.lines()[0].text.find("Cannot write the configuration file \"" + file + "\": with the changes it "),
                std::string::npos)
          << log.lines()[0].text;
      EXPECT_NE(log.lines()[0].text.find("bytes, larger than the 1 MiB the program reads. Shorter texts or fewer keys "
                                         "in the file make room for the changes, and so does renaming or deleting "
                                         "the file, which lets the program write a new one."),
                std::string::npos)
          << log.lines()[0].text;
    }
    EXPECT_NE(said.find("not saved. Cannot write the configuration file"), std::string::npos) << said;
    EXPECT_NE(said.find("Not saved: /window/x."), std::string::npos) << said;
    EXPECT_EQ(InodeOf(file), inode);
    EXPECT_TRUE(testsupport::ReadText(file) == c.text);  // up to a megabyte: not printed
    settings_test::LogCapture log;
    Copy next(file);
    EXPECT_TRUE(next.config.HasEntry("/mine/fill"));
    EXPECT_TRUE(log.lines().empty());
  }

  // What the error says frees the file does: with fewer keys in the file, or once the file is
  // renamed, the next write writes the changes kept.
  const struct {
    const char* name;
    std::function<void(const std::string& file)> free;
  } ways[] = {
      {"the long key removed by hand",
       [](const std::string& file) { ASSERT_TRUE(testsupport::WriteText(file, "[mine]\nkeep=1\n")); }},
      {"the file renamed", [](const std::string& file) { std::filesystem::rename(file, file + ".old"); }},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    TempFolder dir("brannock-shared");
    const std::string file =
        dir.Write("settings.conf", head + std::string(kMaxSettingsFileBytes - head.size() - 1, 'x') + "\n").string();
    Copy copy(file);
    settings_test::LogCapture log;
    EXPECT_FALSE(copy.store.WriteInt("/window/x", 10));
    w.free(file);
    EXPECT_TRUE(copy.store.WriteInt("/window/y", 20));
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(InFile(file, "/window/x"), 10);
    EXPECT_EQ(InFile(file, "/window/y"), 20);
    EXPECT_LT(std::filesystem::file_size(file), 1000u);
  }
}

// A text in the file ("<absent>" when the key is not there).
std::string TextInFile(const std::string& file, const char* key) {
  wxFileConfig config(wxEmptyString, wxEmptyString, file, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  wxString value;
  return config.Read(key, &value) ? value.utf8_string() : "<absent>";
}

// Settings with sharpening 4, the make overwritten with "Mk", names of the sequence number alone
// and the counter at 5, and a note of the user's own that the program never reads.
constexpr const char* kNumberedOptions =
    "[rawOptions]\nsharpeningLevelV2=4\n[dngOptions]\noverwriteMake=1\nmake=Mk\n"
    "[fileNameOptions]\npart1=Sequence Number\nsequenceStart=5\n[mine]\nnote=the user's own\n";
constexpr const char* kCounterKey = "/fileNameOptions/sequenceStart";

// The options a copy reads at its start (the model is not in the file).
void ReadTheOptions(Copy& copy) {
  copy.store.ReadInt(kCounterKey, 1);
  copy.store.ReadInt("/rawOptions/sharpeningLevelV2", 3);
  copy.store.ReadBool("/dngOptions/overwriteMake", false);
  copy.store.ReadText("/dngOptions/make", "generic");
  copy.store.ReadText("/dngOptions/model", "generic");
  copy.store.ReadText("/fileNameOptions/part1", "Original Name");
}

// The number a file takes: the counter read and stored advanced in one step (-1: the step did not
// run).
long TakeANumber(Copy& copy) {
  long taken = -1;
  copy.store.Exclusively([&] {
    taken = copy.store.ReadInt(kCounterKey, 1, 0, INT_MAX);
    copy.store.AdvanceCounter(kCounterKey, static_cast<int>(taken), static_cast<int>(taken) + 1, 1);
  });
  return taken;
}

std::string WrittenAnew(const std::string& file) {
  return "The configuration file \"" + file +
         "\" was renamed or deleted while the program ran: it is written anew, with the options this copy runs with.";
}

// A settings file renamed or deleted while the copy runs leaves the copy with the options it has,
// and its next write writes the file anew with them: every key it read or wrote, as it has them,
// the sequence counter going on from where it was, also after a write refused as too large and an
// option changed since. Keys the copy never used are left out: the user's note, and the long key
// of another program that made the file too large to write. The log says once that the file was
// written anew. Through a symbolic link, the file is written where it was taken away: at the link's
// name when the link went, behind the link when the file it names went.
TEST(SharedFileConfig, FileTakenAwayWhileTheCopyRunsIsWrittenAnewWithItsOptions) {
  struct Case {
    const char* name;
    bool link;            // the copy reaches the file through config/settings.conf -> ../dots/brannock.conf
    bool tooLarge;        // a long key makes the file too large for a write of one key more
    bool numberedBefore;  // the copy numbered a file before the file went
    std::function<void(const std::string& name, const std::string& target)> takeAway;
    bool linkStays;
  };
  auto deleteName = [](const std::string& name, const std::string&) { ASSERT_EQ(::unlink(name.c_str()), 0); };
  const Case cases[] = {
      {"deleted before any write", false, false, false, deleteName, false},
      {"deleted between two numbered files", false, false, true, deleteName, false},
      {"renamed after a write refused as too large", false, true, false,
       [](const std::string& name, const std::string&) { std::filesystem::rename(name, name + ".old"); }, false},
      {"the link deleted", true, false, true, deleteName, false},
      {"the file the link names deleted", true, false, true,
       [](const std::string&, const std::string& target) { ASSERT_EQ(::unlink(target.c_str()), 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir("brannock-shared");
    std::filesystem::create_directory(dir.path() / "config");
    std::filesystem::create_directory(dir.path() / "dots");
    const std::string file = dir / "config/settings.conf";
    const std::string target = c.link ? dir / "dots/brannock.conf" : file;
    std::string text = kNumberedOptions;
    if (c.tooLarge) text += "fill=" + std::string(kMaxSettingsFileBytes - text.size() - 6, 'x') + "\n";
    ASSERT_TRUE(testsupport::WriteText(target, text));
    if (c.link) {
      ASSERT_EQ(::symlink("../dots/brannock.conf", file.c_str()), 0);
    }

    settings_test::LogCapture log;
    std::vector<std::string> notes;
    Copy copy(file);
    copy.config.SendNotesTo([&](const wxString& line) { notes.push_back(line.utf8_string()); });
    ReadTheOptions(copy);
    long next = 5;
    if (c.numberedBefore) {
      EXPECT_EQ(TakeANumber(copy), next);
      ++next;
    }
    if (c.tooLarge) {
      EXPECT_FALSE(copy.store.WriteInt("/rawOptions/clarityLevel", 2));
    }
    c.takeAway(file, target);
    ASSERT_FALSE(std::filesystem::exists(file));
    // Until it writes, the copy goes on with what it has.
    EXPECT_EQ(copy.store.ReadInt("/rawOptions/sharpeningLevelV2", 3), 4);
    EXPECT_EQ(copy.store.ReadInt(kCounterKey, 1), next);
    EXPECT_TRUE(notes.empty());
    EXPECT_TRUE(copy.store.WriteText("/dngOptions/model", "Md"));
    EXPECT_EQ(TakeANumber(copy), next);

    EXPECT_EQ(notes, std::vector<std::string>{WrittenAnew(file)});
    EXPECT_EQ(log.lines().size(), c.tooLarge ? 1u : 0u);
    EXPECT_EQ(InFile(file, "/rawOptions/sharpeningLevelV2"), 4);
    EXPECT_EQ(InFile(file, "/dngOptions/overwriteMake"), 1);
    EXPECT_EQ(TextInFile(file, "/dngOptions/make"), "Mk");
    EXPECT_EQ(TextInFile(file, "/dngOptions/model"), "Md");
    EXPECT_EQ(TextInFile(file, "/fileNameOptions/part1"), "Sequence Number");
    EXPECT_EQ(InFile(file, "/rawOptions/clarityLevel"), c.tooLarge ? 2 : -1);
    EXPECT_EQ(InFile(file, kCounterKey), next + 1);
    EXPECT_EQ(TextInFile(file, "/mine/note"), "<absent>");
    EXPECT_EQ(TextInFile(file, "/mine/fill"), "<absent>");
    EXPECT_EQ(std::filesystem::is_symlink(file), c.linkStays);
    // What the copy reads is what the file holds, and a copy that starts now reads the same.
    EXPECT_EQ(copy.store.ReadText("/mine/note", "<absent>"), "<absent>");
    Copy later(file);
    EXPECT_EQ(later.store.ReadText("/dngOptions/make", ""), "Mk");
    EXPECT_EQ(later.store.ReadInt(kCounterKey, 1), next + 1);
  }
}

// A file is written anew only where one was when the copy read it, with the options the copy runs
// with. A first start without a file writes its changes alone, as the keys it leaves out read as the
// defaults it runs with; a file put in the place of the one read is read, as any file another
// program writes is (here with sharpening 2 and the counter at 40), and the copy's changes go into
// it; a file too large to read and then deleted is written anew with the defaults the copy ran with
// and its changes.
TEST(SharedFileConfig, OnlyAFileTakenAwayIsWrittenAnew) {
  struct Case {
    const char* name;
    std::function<void(const TempFolder& dir, const std::string& file)> before;  // before the copy starts
    std::function<void(const std::string& file)> meanwhile;                      // after its start
    long taken;                                                                  // the number the file takes
    long sharpening;                                                             // in the file in the end
    bool noted;
  };
  const Case cases[] = {
      {"no file at the start", [](const TempFolder&, const std::string&) {}, [](const std::string&) {}, 1, -1, false},
      {"another file put in the place of the one read",
       [](const TempFolder&, const std::string& file) { ASSERT_TRUE(testsupport::WriteText(file, kNumberedOptions)); },
       [](const std::string& file) {
         ASSERT_EQ(::unlink(file.c_str()), 0);
         ASSERT_TRUE(
             testsupport::WriteText(file, "[rawOptions]\nsharpeningLevelV2=2\n[fileNameOptions]\nsequenceStart=40\n"));
       },
       40, 2, false},
      {"a file too large to read, deleted",
       [](const TempFolder&, const std::string& file) {
         ASSERT_TRUE(testsupport::WriteText(file, kNumberedOptions));
         ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(kMaxSettingsFileBytes + 1)), 0);
       },
       [](const std::string& file) { ASSERT_EQ(::unlink(file.c_str()), 0); }, 1, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir("brannock-shared");
    const std::string file = dir / "settings.conf";
    c.before(dir, file);
    settings_test::LogCapture log;
    std::vector<std::string> notes;
    Copy copy(file);
    copy.config.SendNotesTo([&](const wxString& line) { notes.push_back(line.utf8_string()); });
    ReadTheOptions(copy);
    c.meanwhile(file);
    EXPECT_TRUE(copy.store.WriteText("/dngOptions/model", "Md"));
    EXPECT_EQ(TakeANumber(copy), c.taken);

    EXPECT_EQ(notes, c.noted ? std::vector<std::string>{WrittenAnew(file)} : std::vector<std::string>{});
    EXPECT_EQ(InFile(file, "/rawOptions/sharpeningLevelV2"), c.sharpening);
    EXPECT_EQ(TextInFile(file, "/dngOptions/make"), "<absent>");
    EXPECT_EQ(TextInFile(file, "/dngOptions/model"), "Md");
    EXPECT_EQ(InFile(file, kCounterKey), c.taken + 1);
  }
}

// A file whose own options are too long for a file that a start reads (a keyword list of a megabyte,
// written by hand, which the copy read and runs with) is not written anew without them: the write is
// refused, saying what makes room, nothing is written at the name, and the copy keeps its change.
// Once the text is shorter, the file is written anew.
TEST(SharedFileConfig, FileTakenAwayIsNotWrittenAnewPastTheBound) {
  TempFolder dir("brannock-shared");
  const std::string head = "[dngOptions]\nxmpKeywords=";
  const size_t length = kMaxSettingsFileBytes - head.size() - 1;
  const std::string file = dir.Write("settings.conf", head + std::string(length, 'k') + "\n").string();
  settings_test::LogCapture log;
  std::vector<std::string> notes;
  Copy copy(file);
  copy.config.SendNotesTo([&](const wxString& line) { notes.push_back(line.utf8_string()); });
  ASSERT_EQ(copy.store.ReadText("/dngOptions/xmpKeywords", wxString()).length(), length);
  ASSERT_EQ(::unlink(file.c_str()), 0);

  EXPECT_FALSE(copy.store.WriteInt("/rawOptions/clarityLevel", 2));
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text.find("Cannot write the configuration file \"" + file +
                                     "\" anew: with the options this copy runs with it would be "),
            0u)
      << log.lines()[0].text;
  EXPECT_NE(
      log.lines()[0].text.find(" bytes, larger than the 1 MiB the program reads. Shorter texts make room for them."),
      std::string::npos)
      << log.lines()[0].text;
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(copy.store.ReadInt("/rawOptions/clarityLevel", 0), 2);

  EXPECT_TRUE(copy.store.WriteText("/dngOptions/xmpKeywords", "short"));
  EXPECT_EQ(notes, std::vector<std::string>{WrittenAnew(file)});
  EXPECT_EQ(TextInFile(file, "/dngOptions/xmpKeywords"), "short");
  EXPECT_EQ(InFile(file, "/rawOptions/clarityLevel"), 2);
}

// Two copies run when the file is deleted. The first to write writes it anew with what it has read
// of the other's changes (the make the other copy set, not the one it read at its start); the other
// reads that file as one put in the place of the one it read, and adds its own changes to it. The
// file is written anew once, and said once.
TEST(SharedFileConfig, FileDeletedWhileTwoCopiesRunIsWrittenAnewOnce) {
  TempFolder dir("brannock-shared");
  const std::string file = dir.Write("settings.conf", kNumberedOptions).string();
  Copy first(file);
  Copy second(file);
  std::vector<std::string> notes;
  for (Copy* copy : {&first, &second}) {
    copy->config.SendNotesTo([&notes, copy, &first](const wxString& line) {
      notes.push_back((copy == &first ? "first: " : "second: ") + line.utf8_string());
    });
    ReadTheOptions(*copy);
  }
  ASSERT_TRUE(first.store.WriteText("/dngOptions/make", "A1"));
  EXPECT_EQ(second.store.ReadText("/dngOptions/make", ""), "A1");
  ASSERT_EQ(::unlink(file.c_str()), 0);

  EXPECT_EQ(TakeANumber(second), 5);
  EXPECT_TRUE(first.store.WriteInt("/rawOptions/clarityLevel", 2));
  EXPECT_EQ(TakeANumber(first), 6);
  EXPECT_EQ(notes, std::vector<std::string>{"second: " + WrittenAnew(file)});
  EXPECT_EQ(TextInFile(file, "/dngOptions/make"), "A1");
  EXPECT_EQ(InFile(file, "/rawOptions/sharpeningLevelV2"), 4);
  EXPECT_EQ(InFile(file, "/rawOptions/clarityLevel"), 2);
  EXPECT_EQ(InFile(file, kCounterKey), 7);
  EXPECT_EQ(second.store.ReadInt("/rawOptions/clarityLevel", 0), 2);
}

// A text longer than a setting holds is refused with an error that names it; one at the bound is
// stored. With every text the program stores at the bound, each of its characters taking the most
// room the file gives one, the file stays within the size that a start reads.
TEST(SharedFileConfig, TextsPastTheirBoundAreRefusedAndTheLongestFit) {
  const char* const keys[] = {"/dngOptions/make",          "/dngOptions/model",
                              "/dngOptions/xmpKeywords",   "/fileNameOptions/part1",
                              "/fileNameOptions/part2",    "/fileNameOptions/part3",
                              "/fileNameOptions/part4",    "/saveToOptions/saveToSubfolderName",
                              "/saveToOptions/folderPath", "/saveToOptions/openWithAppPath"};
  TempFolder dir("brannock-shared");
  const std::string file = dir / "settings.conf";
  Copy copy(file);
  settings_test::LogCapture log;
  EXPECT_FALSE(copy.store.WriteText("/dngOptions/xmpKeywords", wxString(kMaxSettingsTextLength + 1, 'k')));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text,
            "The text for /dngOptions/xmpKeywords is 8193 characters long, longer than the 8192 characters a setting "
            "holds: it is not saved.");
  EXPECT_FALSE(copy.store.Exists("/dngOptions/xmpKeywords"));

  const wxString widest(kMaxSettingsTextLength, wxUniChar(0x1F600));  // 4 bytes in UTF-8
  for (const char* key : keys) EXPECT_TRUE(copy.store.WriteText(key, widest)) << key;
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_LE(std::filesystem::file_size(file), kMaxSettingsFileBytes);
  Copy next(file);
  for (const char* key : keys) EXPECT_EQ(next.store.ReadText(key, wxString()), widest) << key;
}

// A copy that ends with changes it cannot write says on standard error, whatever keeps them from
// the file, which keys they change and why (the system's reason), and, when a sequence counter's
// advance is among them, that the numbers it gave may be given again. Each cause comes after the
// copy made its changes (a counter advanced from 1 to 3 while writes failed, as on a full disk,
// and an option) and lasts while it ends; none is one that root passes.
TEST(SharedFileConfig, CopyEndingWithChangesItCannotWriteSaysWhichAndWhy) {
  struct Case {
    const char* name;
    // Makes the cause in `dir`, whose settings file is `file`; what it returns lives while the copy ends.
    std::function<std::shared_ptr<void>(const TempFolder& dir, const std::string& file)> cause;
    std::string why;  // in the line, with the file's folder as "<dir>"
    // Before the cause, a write found the lock held by another program, which let it go since: the
    // copy's thread that waited for it is still there.
    bool threadWaited = false;
  };
  const Case cases[] = {
      {"another program holds the lock",
       [](const TempFolder&, const std::string& file) { return std::make_shared<settings_test::LockHolder>(file); },
       "Another program holds the lock file \"<dir>/settings.conf.lock\"."},
      {"the folder was removed",
       [](const TempFolder& dir, const std::string&) {
         std::filesystem::remove_all(dir.path() / "sub");
         return nullptr;
       },
       "Cannot lock the configuration file \"<dir>/settings.conf.lock\": " + std::generic_category().message(ENOENT) +
           "."},
      {"a file is where the folder was",
       [](const TempFolder& dir, const std::string&) {
         std::filesystem::remove_all(dir.path() / "sub");
         dir.Write("sub", "a file\n");
         return nullptr;
       },
       "The configuration file \"<dir>/settings.conf\" cannot be read (" + std::generic_category().message(ENOTDIR) +
           ")."},
      {"files cannot grow (as on a full disk)",
       [](const TempFolder&, const std::string&) { return std::make_shared<settings_test::NoRoomForFiles>(); },
       "Cannot write the configuration file \"<dir>/settings.conf\": " + std::generic_category().message(EFBIG) + "."},
      {"the file became a folder",
       [](const TempFolder&, const std::string& file) {
         std::filesystem::remove(file);
         std::filesystem::create_directory(file);
         return nullptr;
       },
       "The configuration file \"<dir>/settings.conf\" is a folder, not a file."},
      {"the file became a folder after another program let the lock go",
       [](const TempFolder&, const std::string& file) {
         std::filesystem::remove(file);
         std::filesystem::create_directory(file);
         return nullptr;
       },
       "The configuration file \"<dir>/settings.conf\" is a folder, not a file.", true},
      {"the lock file became a folder",
       [](const TempFolder&, const std::string& file) {
         std::filesystem::remove(file + ".lock");
         std::filesystem::create_directory(file + ".lock");
         return nullptr;
       },
       "Cannot write the configuration file: its lock file \"<dir>/settings.conf.lock\" is a folder, not a file. Once "
       "it is removed, the program makes a new one."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir("brannock-shared");
    std::filesystem::create_directory(dir.path() / "sub");
    const std::string folder = std::filesystem::canonical(dir.path() / "sub").string();
    const std::string file = folder + "/settings.conf";
    ASSERT_TRUE(testsupport::WriteText(file, "[fileNameOptions]\nsequenceStart=1\n"));
    std::string said;
    {
      auto copy = std::make_unique<Copy>(file);
      copy->config.BoundLockWaits(std::chrono::milliseconds(1), [] {});
      ASSERT_TRUE(copy->store.WriteInt("/a/x", 1));  // the lock file is made
      {
        settings_test::LogCapture log;
        settings_test::NoRoomForFiles full;
        EXPECT_FALSE(copy->store.AdvanceCounter("/fileNameOptions/sequenceStart", 1, 2, 1));
        EXPECT_FALSE(copy->store.AdvanceCounter("/fileNameOptions/sequenceStart", 2, 3, 1));
        EXPECT_FALSE(copy->store.WriteInt("/dngOptions/previewQuality", 2));
        EXPECT_FALSE(log.lines().empty());
      }
      if (c.threadWaited) {
        settings_test::LockHolder holder(file);
        ASSERT_TRUE(holder.Held());
        EXPECT_FALSE(copy->store.WriteInt("/dngOptions/previewQuality", 2));
        EXPECT_TRUE(copy->config.WaitingForTheLock());
      }
      const std::shared_ptr<void> cause = c.cause(dir, file);
      settings_test::LogCapture log;
      settings_test::StderrCapture stderrText;
      copy.reset();
      said = stderrText.Text();
      // Said there only: the program's log shows nothing any more when the store ends.
      EXPECT_TRUE(log.lines().empty());
    }
    std::string why = c.why;
    why.replace(why.find("<dir>"), 5, folder);
    EXPECT_EQ(said, "The last changes of the settings were not saved. " + why +
                        " Not saved: /fileNameOptions/sequenceStart, /dngOptions/previewQuality. The sequence counter "
                        "/fileNameOptions/sequenceStart was not advanced from 1 to 3: files may be numbered from 1 on "
                        "again.\n");
  }
}

}  // namespace
