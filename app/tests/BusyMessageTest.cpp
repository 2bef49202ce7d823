// The busy message of a second start ends by its button, by Esc and by a close request.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ProgramTestSupport.h"
#include "TestData.h"
#include "engine/SingleInstance.h"

#include <X11/keysym.h>

namespace fs = std::filesystem;

namespace {

constexpr int kStartMs = 30000;
constexpr int kConvertMs = 180000;

}  // namespace

TEST(BusyMessage, EndsByItsButtonByEscAndByACloseRequest) {
  UserSession session;
  // A file the running copy cannot take: its notice stays open, so the copy is busy.
  const fs::path picture = session.Work() / "picture.jpg";
  std::ofstream(picture) << "x";
  Child running(Program({picture.string()}), session.Environment(), session.Work(), session.Root() / "running.txt");
  ASSERT_FALSE(WaitForDialog(running, kStartMs).empty()) << running.Output();

  const struct {
    const char* how;
    std::function<bool(pid_t)> end;
  } ways[] = {
      {"its button", [](pid_t pid) { return PressKeyIn(pid, XK_Return); }},  // OK is the default button
      {"Esc", [](pid_t pid) { return PressKeyIn(pid, XK_Escape); }},
      {"a close request", [](pid_t pid) { return CloseWindowsOf(pid) > 0; }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    Child sender(Program({picture.string()}), session.Environment(), session.Work(), session.Root() / "sender.txt");
    std::vector<std::string> titles;
    ASSERT_TRUE(PumpUntil(
        [&] {
          titles = WindowTitlesOf(sender.Pid());
          return !titles.empty() || sender.HasExited();
        },
        kStartMs))
        << sender.Output();
    EXPECT_EQ(titles, std::vector<std::string>{"Sorvanel Brannock"});
    PumpEvents(200);
    EXPECT_TRUE(way.end(sender.Pid()));
    EXPECT_TRUE(sender.WaitForExit(kStartMs)) << "the busy message did not end by " << way.how;
    EXPECT_EQ(sender.ExitCode(), 1);
  }

  ASSERT_EQ(CloseWindowsOf(running.Pid(), WindowKind::kDialog), 1);
  PumpEvents(300);
  running.Signal(SIGTERM);
  EXPECT_TRUE(running.WaitForExit(kStartMs)) << running.Output();
}

// Connections that stay silent do not make the running copy busy: a list is answered while they
// are all still open, a second start beside them hands its file over without a message, and the
// file is converted once.
TEST(BusyMessage, SilentConnectionsDoNotMakeTheRunningCopyBusy) {
  REQUIRE_TESTDATA(fixture, "cr2/canon-powershot-s90.cr2");
  UserSession session;
  Child running(Program({}), session.Environment(), session.Work(), session.Root() / "running.txt");
  ASSERT_TRUE(PumpUntil([&] { return SocketListens(session.Socket()) || running.HasExited(); }, kStartMs));
  ASSERT_FALSE(running.HasExited()) << running.Output();
  std::vector<int> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(ConnectToSocket(session.Socket()));
    ASSERT_GE(silent.back(), 0);
  }

  // A silent connection used to hold the copy for the whole deadline of a list: a list sent now
  // was answered only once the silent ones had been ended at theirs. Not confirmed, it is not taken.
  EXPECT_EQ(SendList(session, {"\"" + (session.Work() / "unconfirmed.cr2").string() + "\""}, false), kForwardAccepted);
  for (int fd : silent) EXPECT_TRUE(KeptOpen(fd));

  const fs::path raw = session.CopyFixture(fixture, "beside.cr2");
  Child sender(Program({raw.string()}), session.Environment(), session.Work(), session.Root() / "sender.txt");
  std::vector<std::string> titles;
  ASSERT_TRUE(PumpUntil(
      [&] {
        titles = WindowTitlesOf(sender.Pid());
        return !titles.empty() || sender.HasExited();
      },
      kStartMs));
  EXPECT_TRUE(titles.empty());
  if (!titles.empty()) CloseWindowsOf(sender.Pid());
  ASSERT_TRUE(sender.WaitForExit(kStartMs));
  EXPECT_EQ(sender.ExitCode(), 0) << sender.Output();

  const std::string success = "] beside.cr2: Success.";
  EXPECT_TRUE(PumpUntil([&] { return CountLines(running.Output(), success) > 0 || running.HasExited(); }, kConvertMs))
      << running.Output();
  for (int fd : silent) ::close(fd);
  // A list handed over after them: the copy converts one file at a time, in the order the lists
  // came, so once this one's file is reported, any other conversion before it has been too.
  ASSERT_TRUE(testsupport::WriteBytes(session.Work() / "after.cr2", std::vector<uint8_t>(64, 0)));
  ASSERT_EQ(SendList(session, {"\"" + (session.Work() / "after.cr2").string() + "\""}), kForwardAccepted);
  ASSERT_TRUE(PumpUntil([&] { return CountLines(running.Output(), "] after.cr2: ERROR:") > 0 || running.HasExited(); },
                        kConvertMs))
      << running.Output();
  EXPECT_EQ(CountLines(running.Output(), success), 1) << running.Output();
  EXPECT_EQ(CountLines(running.Output(), "unconfirmed.cr2"), 0) << running.Output();
  EXPECT_TRUE(fs::exists(session.Work() / "beside.dng"));
  running.Signal(SIGTERM);
  EXPECT_TRUE(running.WaitForExit(kStartMs)) << running.Output();
}
