#include "engine/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/tests/EngineTestSupport.h"
#include "settings/FilePaths.h"

namespace fs = std::filesystem;

namespace {

fs::path MakeFolder(const fs::path& p, mode_t mode) {
  fs::create_directories(p);
  ::chmod(p.c_str(), mode);
  return p;
}

std::string Choose(const fs::path& runtime, const fs::path& temp, const char* user = "tester") {
  return PathBytes(ChooseInstanceFolder(runtime.string(), temp.string(), user));
}

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode;
}

TEST(InstanceFolder, TakesAPrivateRuntimeFolder) {
  TempFolder dir{"brannock-instance"};
  const fs::path runtime = MakeFolder(dir.path() / "run", 0700);
  const fs::path temp = MakeFolder(dir.path() / "tmp", 0777);
  EXPECT_EQ(Choose(runtime, temp), runtime.string());
  EXPECT_EQ(Choose(runtime.string() + "//", temp), runtime.string());
  EXPECT_FALSE(fs::exists(temp / "SorvanelBrannock-tester"));
  EXPECT_EQ(PathBytes(IpcSocketPath(runtime.string())), (runtime / "SorvanelBrannock.ipc").string());
}

TEST(InstanceFolder, FallsBackToAPrivateFolderUnderTheTemporaryFolder) {
  TempFolder dir{"brannock-instance"};
  const fs::path temp = MakeFolder(dir.path() / "tmp", 0777);
  const fs::path open = MakeFolder(dir.path() / "open", 0755);
  const fs::path target = MakeFolder(dir.path() / "target", 0700);
  fs::create_directory_symlink(target, dir.path() / "link");
  const fs::path longRuntime = MakeFolder(dir.path() / std::string(120, 'r'), 0700);
  const fs::path expected = temp / "SorvanelBrannock-tester";

  for (const fs::path& runtime :
       {fs::path(), fs::path("relative/run"), open, dir.path() / "missing", dir.path() / "link", longRuntime}) {
    fs::remove_all(expected);
    EXPECT_EQ(Choose(runtime, temp), expected.string()) << runtime;
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(ModeOf(expected) & 07777, 0700u);
  }
  // An existing private folder is used again.
  EXPECT_EQ(Choose(fs::path(), temp.string() + "/"), expected.string());
}

TEST(InstanceFolder, RefusesAFallbackFolderThatIsNotPrivate) {
  TempFolder dir{"brannock-instance"};
  const fs::path temp = MakeFolder(dir.path() / "tmp", 0777);
  MakeFolder(temp / "SorvanelBrannock-loose", 0755);
  EXPECT_EQ(Choose(fs::path(), temp, "loose"), "");

  const fs::path elsewhere = MakeFolder(dir.path() / "elsewhere", 0700);
  fs::create_directory_symlink(elsewhere, temp / "SorvanelBrannock-linked");
  EXPECT_EQ(Choose(fs::path(), temp, "linked"), "");

  std::ofstream(temp / "SorvanelBrannock-file") << "x";
  EXPECT_EQ(Choose(fs::path(), temp, "file"), "");

  EXPECT_EQ(Choose(fs::path(), "relative", "tester"), "");
  EXPECT_EQ(Choose(fs::path(), temp, "a/b"), "");
}

TEST(InstanceFolder, LockNameAndUser) {
  EXPECT_EQ(InstanceLockName("jo"), "SorvanelBrannock-jo");
  const wxString user = CurrentUserName();
  EXPECT_FALSE(user.empty());
  EXPECT_EQ(user.Find('/'), wxNOT_FOUND);
}

TEST(InstanceFolder, TopicIgnoresLetterCase) {
  EXPECT_TRUE(IsForwardTopic("sorvanel_cmdline_args"));
  EXPECT_TRUE(IsForwardTopic("SORVANEL_CmdLine_Args"));
  EXPECT_FALSE(IsForwardTopic("sorvanel_cmdline_args "));
  EXPECT_FALSE(IsForwardTopic("sorvanel"));
  EXPECT_FALSE(IsForwardTopic("other"));
  EXPECT_FALSE(IsForwardTopic(""));
}

}  // namespace
