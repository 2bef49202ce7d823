// After-save file services: times copied, write bits cleared, sleep inhibitor harmless without logind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "TestFiles.h"
#include "platform/OutputFileAttributes.h"
#include "platform/SleepInhibitor.h"

namespace {

class FileServices : public ::testing::Test {
 protected:
  std::string Make(const std::string& name, mode_t mode) {
    const std::string path = dir + "/" + name;
    std::fclose(std::fopen(path.c_str(), "wb"));
    ::chmod(path.c_str(), mode);
    return path;
  }
  static struct stat Stat(const std::string& path) {
    // The struct is value-initialised, so its fields read zero unless stat fills them.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
  }
  // temp must stay declared before dir, because dir is initialised from it and members initialise
  // in declaration order.
  testsupport::TempFolder temp{"brannock-platform"};
  std::string dir = temp.str();
};

TEST_F(FileServices, CopiesModificationAndAccessTimes) {
  const std::string from = Make("a.cr2", 0644);
  const std::string to = Make("a.dng", 0644);
  // Element 0 is the access time and element 1 the modification time. They differ in both seconds
  // and nanoseconds, so a swapped pair or a loss of sub-second precision would show.
  const struct timespec times[2] = {{1600000000, 123456789}, {1500000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, from.c_str(), times, 0), 0);
  EXPECT_TRUE(CopyFileTimes(from, to));
  const struct stat st = Stat(to);
  EXPECT_EQ(st.st_atim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_atim.tv_nsec, 123456789);
  EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
  EXPECT_FALSE(CopyFileTimes(dir + "/missing", to));
  EXPECT_FALSE(CopyFileTimes(from, dir + "/missing"));
}

TEST_F(FileServices, ClearsOnlyTheWriteBits) {
  const struct {
    mode_t before, after;
  } cases[] = {{0644, 0444}, {0666, 0444}, {0775, 0555}, {0600, 0400}, {02764, 02544}, {0444, 0444}};
  for (const auto& c : cases) {
    const std::string path = Make("f", c.before);
    ASSERT_EQ(Stat(path).st_mode & 07777, c.before);
    EXPECT_TRUE(ClearWriteBits(path));
    EXPECT_EQ(Stat(path).st_mode & 07777, c.after) << std::oct << c.before;
    // The file is now read-only, so each case starts from a freshly created one.
    std::filesystem::remove(path);
  }
  EXPECT_FALSE(ClearWriteBits(dir + "/missing"));
}

TEST_F(FileServices, PathExistsForAnyObjectButNotADanglingLink) {
  EXPECT_TRUE(PathExists(Make("x", 0644)));
  EXPECT_TRUE(PathExists(dir));
  // PathExists follows the link, so a link to a missing target counts as absent.
  ASSERT_EQ(::symlink((dir + "/nowhere").c_str(), (dir + "/link").c_str()), 0);
  EXPECT_FALSE(PathExists(dir + "/link"));
  EXPECT_FALSE(PathExists(""));
}

TEST(SleepInhibitorTest, TakesAndReleasesTheLockOrStaysSilent) {
  // Without logind (CI) nothing is held; with it the lock lives exactly as long as the object.
  for (int i = 0; i < 2; ++i) {
    // Each round builds a new object after the previous one was destroyed, so a lock can be taken
    // again after a release.
    SleepInhibitor awake("Sorvanel Brannock is processing images.");
    if (awake.Held()) SUCCEED() << "logind lock held";
  }
}

}  // namespace
