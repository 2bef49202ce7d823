// The busy message of a second start ends by its button, by Esc and by a close request.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ProgramTestSupport.h"

#include <X11/keysym.h>

namespace fs = std::filesystem;

namespace {

constexpr int kStartMs = 30000;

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
    EXPECT_TRUE(sender.WaitForExit(10000)) << "the busy message did not end by " << way.how;
    EXPECT_EQ(sender.ExitCode(), 1);
  }

  ASSERT_EQ(CloseWindowsOf(running.Pid(), WindowKind::kDialog), 1);
  PumpEvents(300);
  running.Signal(SIGTERM);
  EXPECT_TRUE(running.WaitForExit(kStartMs)) << running.Output();
}
