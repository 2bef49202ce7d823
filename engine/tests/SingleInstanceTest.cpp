#include "engine/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/tests/EngineTestSupport.h"
#include "platform/ForwardMessages.h"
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

// The second start's side, against a running copy played here: it leaves its files to the copy
// only by confirming an acceptance, and a copy that can no longer hear the confirmation has
// taken nothing.
TEST(SecondStart, ConfirmsOnlyAnAcceptanceTheCopyCanStillHear) {
  const struct {
    const char* name;
    char answer;  // 0: none
    bool deaf;    // the copy stops reading before it answers
    ForwardResult result;
    bool confirmed;
  } cases[] = {
      {"accepted", kForwardAccepted, false, ForwardResult::kTaken, true},
      {"busy", kForwardBusy, false, ForwardResult::kBusy, false},
      {"quitting", kForwardQuitting, false, ForwardResult::kQuitting, false},
      {"accepted by a copy that no longer reads", kForwardAccepted, true, ForwardResult::kNoServer, false},
      {"ended without an answer", 0, true, ForwardResult::kNoServer, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir{"brannock-instance"};
    const std::string socketPath = (dir.path() / "s.ipc").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    std::string text;
    bool confirmed = false;
    std::thread copy([&] {
      // The bounds only end a hang: the second start writes and confirms at once.
      constexpr int kHangMs = 30000;
      const int fd = ::accept(listener, nullptr, nullptr);
      ForwardMessageReader reader;
      if (ReadForwardMessage(fd, reader, kHangMs)) text = reader.Text();
      if (c.deaf) ::shutdown(fd, SHUT_RD);
      if (c.answer != 0) WriteAllWithin(fd, std::string(1, c.answer), kHangMs);
      if (!c.deaf) confirmed = ReadAnswer(fd, kHangMs) == kForwardConfirmed;
      ::close(fd);
    });
    const wxString item = "a.cr2";
    EXPECT_EQ(ForwardToRunningInstance(socketPath, wxArrayString(1, &item), "/w"), c.result);
    copy.join();
    ::close(listener);
    EXPECT_EQ(text, "\"/w/a.cr2\"");
    EXPECT_EQ(confirmed, c.confirmed);
  }
}

}  // namespace
