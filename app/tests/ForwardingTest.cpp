// This test program plays the running copy (lock and server); the program under test is the
// second start that forwards its images.
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/snglinst.h>
#include <wx/timer.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ProgramTestSupport.h"
#include "engine/SingleInstance.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 30000;

std::vector<std::string> Strings(const wxArrayString& a) {
  std::vector<std::string> out;
  for (const wxString& s : a) out.emplace_back(s.utf8_str());
  return out;
}

// The running copy's side in this process: the single-instance lock and the server, recording
// every file list it is handed.
class RunningCopy {
 public:
  explicit RunningCopy(const UserSession& session)
      : lock_(InstanceLockName(CurrentUserName()), session.Runtime().string()),
        server_([this](const wxArrayString& files) { received.push_back(Strings(files)); }) {
    created = server_.Create(IpcSocketPath(session.Runtime().string()));
  }

  SorvanelServer& Server() { return server_; }

  bool created = false;
  std::vector<std::vector<std::string>> received;

 private:
  wxSingleInstanceChecker lock_;
  SorvanelServer server_;
};

TEST(Forwarding, PathsArriveAbsoluteAndIntact) {
  UserSession session;
  RunningCopy running(session);
  ASSERT_TRUE(running.created);
  const fs::path folder = session.Work() / "shoot";
  fs::create_directories(folder / "sub");
  std::ofstream(folder / "b.cr3") << "x";
  std::ofstream(folder / "a.cr2") << "x";
  std::ofstream(folder / ".hidden.cr2") << "x";
  const std::string odd = session.Work().string() + "/say \"hi\" \\ there\t.CR2";

  Child sender(Program({"-p", "ignored.vrzm", "relative/name one.cr2", odd, "shoot"}), session.Environment(),
               session.Work(), session.Root() / "sender.txt");
  ASSERT_TRUE(sender.WaitForExit(kWaitMs));
  EXPECT_EQ(sender.ExitCode(), 0) << sender.Output();
  ASSERT_TRUE(PumpUntil([&] { return !running.received.empty(); }, kWaitMs));
  PumpEvents(200);

  const std::string work = session.Work().string();
  ASSERT_EQ(running.received.size(), 1u);
  EXPECT_EQ(running.received[0], (std::vector<std::string>{work + "/relative/name one.cr2", odd,
                                                           work + "/shoot/a.cr2", work + "/shoot/b.cr3"}));
}

TEST(Forwarding, ServerAcceptsTheTopicInAnyLetterCaseOnly) {
  UserSession session;
  RunningCopy running(session);
  for (const char* topic : {"sorvanel_cmdline_args", "SORVANEL_CMDLINE_ARGS", "Sorvanel_CmdLine_Args"}) {
    std::unique_ptr<wxConnectionBase> connection(running.Server().OnAcceptConnection(topic));
    ASSERT_NE(connection, nullptr) << topic;
    connection->SetConnected(false);  // it never had a socket
  }
  for (const char* topic : {"", "sorvanel", "other_topic"}) {
    EXPECT_EQ(running.Server().OnAcceptConnection(topic), nullptr) << topic;
  }
}

TEST(Forwarding, EmptyOrBlankTextQueuesNothing) {
  std::vector<wxArrayString> got;
  SorvanelConnection connection([&](const wxArrayString& files) { got.push_back(files); });
  connection.SetConnected(false);  // no socket behind it
  EXPECT_TRUE(connection.OnExec(kIpcTopic, ""));
  EXPECT_TRUE(connection.OnExec(kIpcTopic, "   "));
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(connection.OnExec(kIpcTopic, "\"/x/a b.cr2\""));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Strings(got[0]), std::vector<std::string>{"/x/a b.cr2"});
}

// While a modal dialog is open here, the second start is refused and shows its busy message,
// which the test answers.
TEST(Forwarding, ModalDialogMakesTheSecondStartShowTheBusyMessage) {
  UserSession session;
  RunningCopy running(session);
  ASSERT_TRUE(running.created);

  std::unique_ptr<Child> sender;
  std::vector<std::string> titles;
  int exitCode = -99;
  wxDialog dialog(nullptr, wxID_ANY, "Modal");
  wxTimer timer;
  int ticks = 0;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    ++ticks;
    if (!sender) {
      EXPECT_TRUE(running.Server().IsModalDialogShown());
      sender = std::make_unique<Child>(Program({session.Work().string() + "/a.cr2"}), session.Environment(),
                                       session.Work(), session.Root() / "sender.txt");
      return;
    }
    if (titles.empty()) {
      titles = WindowTitlesOf(sender->Pid());
      if (!titles.empty()) CloseWindowsOf(sender->Pid());
    }
    if (sender->HasExited() || ticks > kWaitMs / 50) {
      exitCode = sender->ExitCode();
      dialog.EndModal(wxID_OK);
    }
  });
  timer.Start(50);
  dialog.ShowModal();
  timer.Stop();

  EXPECT_FALSE(running.Server().IsModalDialogShown());
  ASSERT_TRUE(sender && sender->HasExited()) << (sender ? sender->Output() : "");
  EXPECT_EQ(titles, std::vector<std::string>{"Sorvanel Brannock"});
  EXPECT_EQ(exitCode, 1) << sender->Output();
  PumpEvents(200);
  EXPECT_TRUE(running.received.empty());
}

}  // namespace
