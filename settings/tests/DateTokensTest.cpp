#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/OutputFiles.h"
#include "settings/DateTokens.h"
#include "settings/tests/SettingsTestSupport.h"

namespace {

using settings_test::TempFolder;
using settings_test::WriteBytes;

TEST(DateTokens, ParsesOnlyWellFormedExifTexts) {
  const struct {
    const char* text;
    bool ok;
  } rows[] = {
      {"2024:03:02 10:11:12", true},
      {"2024:02:29 00:00:00", true},
      {"2023:02:29 00:00:00", false},
      {"0000:00:00 00:00:00", false},
      {"", false},
      {"    :  :     :  :  ", false},
      {"2024:03:02 24:00:00", false},
      {"2024-03-02 10:11:12", false},
      {"2024:03:02 10:11:12Z", false},
      {"2024:13:02 10:11:12", false},
      {"2024:04:31 10:11:12", false},
      {"2024:03:02 10:60:12", false},
  };
  for (const auto& r : rows) {
    DateTimeFields f;
    EXPECT_EQ(ParseExifDateTime(r.text, f), r.ok) << r.text;
  }
  const char field[20] = "2024:03:02 10:11:12";
  EXPECT_EQ(DateText(field), "2024:03:02 10:11:12");
}

TEST(DateTokens, ResolvedInTheFileNameOnly) {
  const RawDateTexts texts{"2024:03:02 10:11:12", "2023:01:05 06:07:08", "2022:12:31 23:59:58"};
  EXPECT_EQ(ResolveDateTimeTokens("/Out/IMG Shot Date.dng", texts, "", "%Y-%m-%d"), "/Out/IMG 2024-03-02.dng");
  EXPECT_EQ(ResolveDateTimeTokens("/Out/IMG Shot Time.dng", texts, "", "%Y-%m-%d"), "/Out/IMG 10.11.12.dng");
  EXPECT_EQ(ResolveDateTimeTokens("/Out/Shot Date/Creation Date_Creation Time_Modification Date Shot Date.dng", texts,
                                  "", "%d%m%y"),
            "/Out/Shot Date/311222_23.59.58_050123 020324.dng");
  // Free text in another letter case is not a token.
  EXPECT_EQ(ResolveDateTimeTokens("shot date.dng", texts, "", "%Y"), "shot date.dng");
  // A pair without a usable text stays.
  EXPECT_EQ(ResolveDateTimeTokens("Creation Date Shot Time.dng", {"", "", ""}, "", "%Y"),
            "Creation Date Shot Time.dng");
}

TEST(DateTokens, ModificationFallsBackToTheRawFileTime) {
  const TempFolder dir{"brannock-settings"};
  const std::string raw = dir / "IMG_0001.CR3";
  WriteBytes(raw, {1});
  std::tm tm{};
  tm.tm_year = 2021 - 1900;
  tm.tm_mon = 6;
  tm.tm_mday = 4;
  tm.tm_hour = 5;
  tm.tm_min = 6;
  tm.tm_sec = 7;
  tm.tm_isdst = -1;
  const timespec times[2] = {{mktime(&tm), 0}, {mktime(&tm), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, raw.c_str(), times, 0), 0);

  const RawDateTexts noText{"", "", ""};
  EXPECT_EQ(ResolveDateTimeTokens("/o/Modification Date-Modification Time.dng", noText, raw, "%Y%m%d"),
            "/o/20210704-05.06.07.dng");
  // The Exif DateTime text wins when it can be read.
  EXPECT_EQ(ResolveDateTimeTokens("/o/Modification Date.dng", {"", "2020:01:02 03:04:05", ""}, raw, "%Y%m%d"),
            "/o/20200102.dng");
  // No text and no file: the tokens stay.
  EXPECT_EQ(ResolveDateTimeTokens("/o/Modification Date.dng", noText, dir / "absent", "%Y"),
            "/o/Modification Date.dng");
}

TEST(OutputFiles, SuffixGoesBeforeTheExtension) {
  EXPECT_EQ(PathWithSuffix("/a/b/IMG_0042.dng", 2), "/a/b/IMG_0042-2.dng");
  EXPECT_EQ(PathWithSuffix("/a.b/IMG", 3), "/a.b/IMG-3");
  EXPECT_EQ(PathWithSuffix("/a/IMG.tar.dng", 2), "/a/IMG.tar-2.dng");
}

// Publishes a temporary holding `text` for `target`; the path it got, or "" on failure.
std::string Publish(const std::string& target, const std::string& text, int maxSuffix = 100000) {
  OutputTemporary temporary;
  if (!temporary.Create(target)) return "";
  if (write(temporary.Fd(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
  std::string published;
  if (!temporary.Sync() || !temporary.PublishUnderFreeName(published, maxSuffix)) return "";
  return published;
}

TEST(OutputFiles, NamesAreTakenOnlyByCompleteFilesAndNeverReplaceAnything) {
  const TempFolder dir{"brannock-settings"};
  const std::string path = dir / "IMG_0042.dng";
  EXPECT_EQ(Publish(path, "first"), path);
  // Taken by a file, then by a folder, then by a dangling link: each is skipped and left as it was.
  mkdir((dir / "IMG_0042-2.dng").c_str(), 0700);
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "IMG_0042-3.dng").c_str()), 0);
  EXPECT_EQ(Publish(path, "second"), dir / "IMG_0042-4.dng");
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  EXPECT_EQ(testsupport::ReadText(path), "first");

  // Workers racing for one name each get their own.
  std::vector<std::string> names(8);
  std::vector<std::thread> threads;
  for (auto& name : names) threads.emplace_back([&name, &dir] { name = Publish(dir / "RACE.dng", "x"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  EXPECT_EQ(names.size(), static_cast<size_t>(std::count_if(names.begin(), names.end(), [](const std::string& n) {
              return n.find("RACE") != std::string::npos;
            })));

  EXPECT_EQ(Publish(dir / "missing/IMG.dng", "x"), "");
  EXPECT_EQ(Publish(path, "x", 3), "");  // suffixes exhausted
  // No temporary is left by any of these.
  for (const std::string& name : dir.Names()) EXPECT_FALSE(IsOutputTemporaryName(name)) << name;
}

TEST(OutputFiles, UnpublishedTemporaryIsRemovedAndLongNamesFit) {
  const TempFolder dir{"brannock-settings"};
  {
    OutputTemporary temporary;
    ASSERT_TRUE(temporary.Create(dir / "a.dng"));
    EXPECT_TRUE(IsOutputTemporaryName(std::filesystem::path(temporary.Path()).filename().string()));
    EXPECT_EQ(std::filesystem::path(temporary.Path()).parent_path(), dir.path());
  }
  EXPECT_TRUE(dir.Names().empty());
  // A final name of 250 bytes is valid; its temporary name must be too.
  const std::string longName = dir / (std::string(246, 'n') + ".dng");
  EXPECT_EQ(Publish(longName, "long"), longName);
}

TEST(OutputFiles, AbandonedTemporariesAreRemovedAndLiveOnesKept) {
  const TempFolder dir{"brannock-settings"};
  const std::vector<std::string> abandoned = {".IMG.dng.0123456789abcdef.tmp", ".x.JPG.fedcba9876543210.tmp"};
  // Other files, dot-files among them, that only look alike.
  const std::vector<std::string> others = {".IMG.dng.tmp",
                                           ".IMG.0123456789abcdeg.tmp",
                                           "IMG.0123456789abcdef.tmp",
                                           ".IMG.0123456789ABCDEF.tmp",
                                           ".0123456789abcdef.tmp",
                                           ".IMG.dng.0123456789abcdef.tmp.bak"};
  for (const auto& name : abandoned) std::ofstream(dir / name) << "partial";
  for (const auto& name : others) std::ofstream(dir / name) << "keep";
  mkdir((dir / ".d.dng.0123456789abcdef.tmp").c_str(), 0700);  // not a file: kept

  OutputTemporary live;
  ASSERT_TRUE(live.Create(dir / "live.dng"));
  // The next output into the folder clears what dead writers left, not what a live one writes.
  EXPECT_EQ(Publish(dir / "next.dng", "x"), dir / "next.dng");
  std::vector<std::string> expected = others;
  expected.push_back(".d.dng.0123456789abcdef.tmp");
  expected.push_back(std::filesystem::path(live.Path()).filename());
  expected.push_back("next.dng");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.Names(), expected);

  for (const char* name : {".a.0123456789abcdef.tmp", ".a.b.c.0000000000000000.tmp"})
    EXPECT_TRUE(IsOutputTemporaryName(name)) << name;
  for (const char* name : {"", ".tmp", "..0123456789abcdef.tmp", ".a.0123456789abcde.tmp", ".a_0123456789abcdef.tmp"})
    EXPECT_FALSE(IsOutputTemporaryName(name)) << name;
}

// A writer given up while it writes (a job abandoned inside a library) publishes nothing: its
// temporaries go at once, the files it completes later take no name and replace nothing, and it
// gets no new temporary. A writer of another thread goes on.
TEST(OutputFiles, AGivenUpWriterPublishesNothingAndOthersGoOn) {
  const TempFolder dir{"brannock-settings"};
  std::ofstream(dir / "kept.dng") << "old";
  OutputTemporary other;
  ASSERT_TRUE(other.Create(dir / "other.dng"));
  const std::string otherName = std::filesystem::path(other.Path()).filename();

  OutputGiveUp giveUp;
  std::promise<void> created, resumed;
  struct Result {
    bool created = false, publishedFree = true, publishedReplacing = true, createdLater = true;
    int freeError = 0, replacingError = 0, laterError = 0;
  } r;
  std::thread writer([&] {
    SetOutputGiveUp(&giveUp);
    OutputTemporary fresh, over;
    r.created = fresh.Create(dir / "stuck.dng") && over.Create(dir / "kept.dng");
    created.set_value();
    resumed.get_future().wait();
    std::string published;
    r.publishedFree = fresh.PublishUnderFreeName(published);
    r.freeError = errno;
    r.publishedReplacing = over.PublishReplacing();
    r.replacingError = errno;
    OutputTemporary later;
    r.createdLater = later.Create(dir / "later.dng");
    r.laterError = errno;
  });
  created.get_future().wait();
  EXPECT_EQ(dir.Names().size(), 4u);
  EXPECT_TRUE(giveUp.GiveUp());
  RemoveGivenUpTemporaries();
  const std::vector<std::string> left = dir.Names();
  resumed.set_value();
  writer.join();

  ASSERT_TRUE(r.created);
  EXPECT_EQ(left, (std::vector<std::string>{otherName, "kept.dng"}));
  EXPECT_FALSE(r.publishedFree);
  EXPECT_EQ(r.freeError, ECANCELED);
  EXPECT_FALSE(r.publishedReplacing);
  EXPECT_EQ(r.replacingError, ECANCELED);
  EXPECT_FALSE(r.createdLater);
  EXPECT_EQ(r.laterError, ECANCELED);
  EXPECT_EQ(dir.Names(), left);
  EXPECT_EQ(testsupport::ReadText(dir / "kept.dng"), "old");

  std::string published;
  EXPECT_TRUE(other.Sync() && other.PublishUnderFreeName(published));
  EXPECT_EQ(published, dir / "other.dng");
}

// Giving up and publishing exclude each other: a writer that has begun to publish is no longer
// given up, so a job reported as given up never leaves a file under its name. The next job of the
// same writer can be given up again; one given up stays so.
TEST(OutputFiles, AWriterThatHasBegunToPublishIsNotGivenUp) {
  const TempFolder dir{"brannock-settings"};
  OutputGiveUp giveUp;
  std::string published;
  std::thread writer([&] {
    SetOutputGiveUp(&giveUp);
    OutputTemporary out;
    EXPECT_TRUE(out.Create(dir / "done.dng") && out.Sync() && out.PublishUnderFreeName(published));
  });
  writer.join();
  EXPECT_EQ(published, dir / "done.dng");
  EXPECT_FALSE(giveUp.GiveUp());
  EXPECT_FALSE(giveUp.GivenUp());
  giveUp.Reset();
  EXPECT_TRUE(giveUp.GiveUp());
  EXPECT_TRUE(giveUp.GivenUp());
  giveUp.Reset();
  EXPECT_TRUE(giveUp.GivenUp());
}

// The process ends with a job still writing: its temporary goes, a published file stays, and no
// temporary can be created afterwards. In a child process, as the abandonment is for good.
bool AbandonedWhileWriting(const TempFolder& dir) {
  OutputTemporary writing, published;
  if (!writing.Create(dir / "stuck.dng") || !published.Create(dir / "done.dng")) return false;
  std::string name;
  if (!published.Sync() || !published.PublishUnderFreeName(name)) return false;
  AbandonOutputTemporaries();
  OutputTemporary later;
  return dir.Names() == std::vector<std::string>{"done.dng"} && !later.Create(dir / "later.dng") &&
         errno == ECANCELED && dir.Names() == std::vector<std::string>{"done.dng"};
}

TEST(OutputFilesDeathTest, AbandonedTemporariesAreRemovedAndNoNewOneIsCreated) {
  const TempFolder dir{"brannock-settings"};
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(std::_Exit(AbandonedWhileWriting(dir) ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace
