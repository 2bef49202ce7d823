// This test program plays the running copy (lock and server); the program under test is the
// second start that forwards its images.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wx/dialog.h>
#include <wx/snglinst.h>
#include <wx/timer.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ProgramTestSupport.h"
#include "TestData.h"
#include "engine/SingleInstance.h"
#include "platform/ForwardMessages.h"
#include "settings/FilePaths.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 30000;
constexpr int kConvertMs = 180000;
// A list deadline past every wait of a test: a connection the running copy ends within a wait was
// ended for what came on it, not at its deadline, and one it keeps open is not yet at its deadline.
constexpr int kPastEveryWaitMs = 10 * kWaitMs;

std::vector<std::string> Strings(const wxArrayString& a) {
  std::vector<std::string> out;
  for (const wxString& s : a) out.push_back(PathBytes(s));
  return out;
}

// True when the running copy ends the connection `fd` without an answer.
bool EndedWithoutAnswer(int fd) {
  bool ended = false;
  return ReadAnswer(fd, kWaitMs, &ended) == 0 && ended;
}

// The running copy's side in this process: the single-instance lock and the server, recording
// every file list it is handed: the files that can be opened, then those named that cannot.
class RunningCopy {
 public:
  explicit RunningCopy(const UserSession& session, int listDeadlineMs = kForwardTimeoutMs)
      : lock_(InstanceLockName(CurrentUserName()), session.Runtime().string()),
        server_(
            [this](const CheckedFiles& files) {
              std::vector<std::string> list = Strings(files.files);
              for (const std::string& name : Strings(files.unopenable)) list.push_back(name);
              received.push_back(list);
              unopenable += files.unopenableCount;
            },
            listDeadlineMs) {
    created = server_.Create(IpcSocketPath(session.Runtime().string()));
  }

  SorvanelServer& Server() { return server_; }

  // Hands over one more list, naming `path` (a file that need not exist), and waits until it is
  // received. Lists are received in the order their senders confirmed them, so whatever an earlier
  // connection left on its way (a duplicate, a list that should not have been taken) has been
  // received before it. False when it is not accepted or does not arrive.
  bool HandOverLastList(const UserSession& session, const std::string& path) {
    if (SendList(session, {"\"" + path + "\""}) != kForwardAccepted) return false;
    return PumpUntil([&] { return !received.empty() && received.back() == std::vector<std::string>{path}; }, kWaitMs);
  }

  bool created = false;
  std::vector<std::vector<std::string>> received;
  size_t unopenable = 0;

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
  std::ofstream(folder / "a.dng") << "earlier conversion";
  const std::string odd = session.Work().string() + "/say \"hi\" \\ there\t.CR2";
  std::ofstream(odd) << "x";
  fs::create_directories(session.Work() / "relative");
  std::ofstream(session.Work() / "relative/name one.cr2") << "x";

  Child sender(Program({"-p", "ignored.vrzm", "relative/name one.cr2", odd, "shoot"}), session.Environment(),
               session.Work(), session.Root() / "sender.txt");
  ASSERT_TRUE(sender.WaitForExit(kWaitMs));
  EXPECT_EQ(sender.ExitCode(), 0) << sender.Output();
  ASSERT_TRUE(PumpUntil([&] { return !running.received.empty(); }, kWaitMs));
  ASSERT_TRUE(running.HandOverLastList(session, "/x/last.cr2"));

  const std::string work = session.Work().string();
  ASSERT_EQ(running.received.size(), 2u);
  EXPECT_EQ(running.received[0], (std::vector<std::string>{work + "/relative/name one.cr2", odd, work + "/shoot/a.cr2",
                                                           work + "/shoot/b.cr3"}));
}

TEST(Forwarding, ForwardedTextGivesItsFiles) {
  EXPECT_EQ(Strings(FilesOfForwardedMessage("\"/x/a b.cr2\" /x/c.cr3")),
            (std::vector<std::string>{"/x/a b.cr2", "/x/c.cr3"}));
  EXPECT_EQ(Strings(FilesOfForwardedMessage("\"/x/a.cr2\"")), std::vector<std::string>{"/x/a.cr2"});
  for (const char* text : {"", "   ", "\t"}) EXPECT_TRUE(FilesOfForwardedMessage(text).IsEmpty());
}

// Hostile peers: the old toolkit protocol's 32 bytes that announce a 4 GiB text, a 50 MB text,
// messages of another topic, and a peer that sends half a message and stays. The window (this
// test's GUI thread) never waits for them, none of them queues anything, and a sender right after
// them is served.
TEST(Forwarding, HostileMessagesNeitherBlockTheWindowNorQueueAnything) {
  UserSession session;
  RunningCopy running(session, kPastEveryWaitMs);
  ASSERT_TRUE(running.created);

  std::string oldProtocol(1, '\x0A');
  oldProtocol += std::string("\x15\0\0\0", 4) + kIpcTopic + std::string("\x01\x01\xF0\xFF\xFF\xFF", 6);
  ASSERT_EQ(oldProtocol.size(), 32u);
  const int old = ConnectToSocket(session.Socket());
  ASSERT_GE(old, 0);
  ASSERT_TRUE(WriteAllWithin(old, oldProtocol, kWaitMs));
  // The running copy ends the connection without an answer.
  EXPECT_TRUE(EndedWithoutAnswer(old));
  ::close(old);

  std::string huge = "\"" + std::string(50u << 20, 'x') + "\"";
  const std::string frame = FrameForwardMessage(kIpcTopic, huge);
  huge.clear();
  const int big = ConnectToSocket(session.Socket());
  ASSERT_GE(big, 0);
  // Refused at its header: the rest cannot be written, and no answer comes.
  EXPECT_FALSE(WriteAllWithin(big, frame, 5000));
  EXPECT_TRUE(EndedWithoutAnswer(big));
  ::close(big);

  // Another topic, however close to the forwarding one, gets no answer.
  for (const char* topic : {"", "sorvanel", "other_topic", "sorvanel_cmdline_args "}) {
    const int other = ConnectToSocket(session.Socket());
    ASSERT_GE(other, 0);
    ASSERT_TRUE(WriteAllWithin(other, FrameForwardMessage(topic, "\"/x/a.cr2\""), kWaitMs));
    EXPECT_TRUE(EndedWithoutAnswer(other)) << topic;
    ::close(other);
  }

  const int silent = ConnectToSocket(session.Socket());
  ASSERT_GE(silent, 0);
  ASSERT_TRUE(WriteAllWithin(silent, FrameForwardMessage(kIpcTopic, "\"/x/a.cr2\"").substr(0, 12), kWaitMs));
  // The window goes on handling its events meanwhile.
  int ticks = 0;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++ticks; });
  timer.Start(10);
  EXPECT_TRUE(PumpUntil([&] { return ticks >= 5; }, kWaitMs));
  timer.Stop();

  const fs::path raw = session.Work() / "after.cr2";
  std::ofstream(raw) << "x";
  Child sender(Program({raw.string()}), session.Environment(), session.Work(), session.Root() / "sender.txt");
  ASSERT_TRUE(sender.WaitForExit(kWaitMs));
  EXPECT_EQ(sender.ExitCode(), 0) << sender.Output();
  ASSERT_TRUE(PumpUntil([&] { return !running.received.empty(); }, kWaitMs));
  ::close(silent);
  ASSERT_TRUE(running.HandOverLastList(session, "/x/last.cr2"));
  EXPECT_EQ(running.received, (std::vector<std::vector<std::string>>{{raw.string()}, {"/x/last.cr2"}}));
}

// A list in several messages is taken whole, as one list, or not at all: not when the sender goes
// before its last message, not when a question opens or the copy begins to quit before it.
TEST(Forwarding, AListInSeveralMessagesIsTakenWholeOrNotAtAll) {
  UserSession session;
  RunningCopy running(session);
  ASSERT_TRUE(running.created);
  const std::string head = FrameForwardMessage(kIpcTopic, "\"/x/a.cr2\"", true);
  const std::string last = FrameForwardMessage(kIpcTopic, "\"/x/b.cr3\" /x/c.cr2");

  const int whole = ConnectToSocket(session.Socket());
  ASSERT_GE(whole, 0);
  ASSERT_TRUE(WriteAllWithin(whole, head + last, kWaitMs));
  EXPECT_EQ(ReadAnswer(whole, kWaitMs), kForwardAccepted);
  ASSERT_TRUE(WriteAllWithin(whole, std::string(1, kForwardConfirmed), kWaitMs));
  ::close(whole);
  ASSERT_TRUE(PumpUntil([&] { return !running.received.empty(); }, kWaitMs));

  const int gone = ConnectToSocket(session.Socket());
  ASSERT_GE(gone, 0);
  ASSERT_TRUE(WriteAllWithin(gone, head, kWaitMs));
  ::close(gone);

  const int asked = ConnectToSocket(session.Socket());
  ASSERT_GE(asked, 0);
  ASSERT_TRUE(WriteAllWithin(asked, head, kWaitMs));
  char answerDuringQuestion = 0;
  wxDialog dialog(nullptr, wxID_ANY, "Modal");
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (WriteAllWithin(asked, last, kWaitMs)) answerDuringQuestion = ReadAnswer(asked, kWaitMs);
    dialog.EndModal(wxID_OK);
  });
  timer.StartOnce(50);
  dialog.ShowModal();
  ::close(asked);
  EXPECT_EQ(answerDuringQuestion, kForwardBusy);

  // A copy that has begun to quit takes no list any more; one it accepted before still goes the
  // way of the queue. That one, confirmed after the quitting answer, is received after anything
  // the cases above could have left on its way.
  const int quitting = ConnectToSocket(session.Socket());
  ASSERT_GE(quitting, 0);
  ASSERT_TRUE(WriteAllWithin(quitting, head, kWaitMs));
  const int accepted = ConnectToSocket(session.Socket());
  ASSERT_GE(accepted, 0);
  ASSERT_TRUE(WriteAllWithin(accepted, FrameForwardMessage(kIpcTopic, "/x/last.cr2"), kWaitMs));
  ASSERT_EQ(ReadAnswer(accepted, kWaitMs), kForwardAccepted);
  running.Server().StopTakingFiles();
  ASSERT_TRUE(WriteAllWithin(quitting, last, kWaitMs));
  EXPECT_EQ(ReadAnswer(quitting, kWaitMs), kForwardQuitting);
  ::close(quitting);
  ASSERT_TRUE(WriteAllWithin(accepted, std::string(1, kForwardConfirmed), kWaitMs));
  ::close(accepted);

  ASSERT_TRUE(PumpUntil(
      [&] { return !running.received.empty() && running.received.back() == std::vector<std::string>{"/x/last.cr2"}; },
      kWaitMs));
  EXPECT_EQ(running.received,
            (std::vector<std::vector<std::string>>{{"/x/a.cr2", "/x/b.cr3", "/x/c.cr2"}, {"/x/last.cr2"}}));
}

// The running copy has begun to quit but keeps its lock past the second start's wait: the second
// start gives nothing to it and converts its file in a copy of its own, without a message box.
TEST(Forwarding, SecondStartConvertsItsFileItselfWhenTheRunningCopyQuits) {
  REQUIRE_TESTDATA(fixture, "cr2/canon-powershot-s90.cr2");
  UserSession session;
  RunningCopy running(session);
  ASSERT_TRUE(running.created);
  running.Server().StopTakingFiles();
  const fs::path raw = session.CopyFixture(fixture, "kept.cr2");

  Child sender(Program({raw.string()}), session.Environment(), session.Work(), session.Root() / "sender.txt");
  bool asked = false;
  ASSERT_TRUE(PumpUntil(
      [&] {
        asked = asked || !WindowTitlesOf(sender.Pid(), WindowKind::kDialog).empty();
        const std::string log = sender.Output();
        return asked || sender.HasExited() ||
               CountLines(log, "] kept.cr2: Success.") + CountLines(log, "] kept.cr2: ERROR:") > 0;
      },
      kConvertMs))
      << sender.Output();
  EXPECT_FALSE(asked);
  ASSERT_FALSE(sender.HasExited()) << sender.Output();
  EXPECT_EQ(CountLines(sender.Output(), "] kept.cr2: Success."), 1) << sender.Output();
  EXPECT_TRUE(fs::exists(session.Work() / "kept.dng"));
  EXPECT_EQ(CountLines(sender.Output(), "converting them in this copy"), 1) << sender.Output();
  sender.Signal(SIGTERM);
  ASSERT_TRUE(sender.WaitForExit(kWaitMs)) << sender.Output();
  EXPECT_EQ(sender.ExitCode(), 0) << sender.Output();
  PumpEvents(200);
  EXPECT_TRUE(running.received.empty());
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
  // A list taken while the dialog was open would wait for the window's retry and still be received
  // before this one.
  ASSERT_TRUE(running.HandOverLastList(session, "/x/last.cr2"));
  EXPECT_EQ(running.received, std::vector<std::vector<std::string>>{{"/x/last.cr2"}});
}

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// True when the running copy ends the connection within `ms` without an answer.
bool EndedWithoutAnswer(int fd, int ms) {
  bool ended = false;
  return ReadAnswer(fd, ms, &ended) == 0 && ended;
}

// Peers that break the protocol, each on a connection of its own: the running copy ends each
// connection at a bound, and none of them gets a file queued, though every list names one that
// exists. A sender that behaves is served after them.
TEST(Forwarding, FaultyPeersAreEndedAtABoundAndQueueNothing) {
  UserSession session;
  RunningCopy running(session);
  ASSERT_TRUE(running.created);
  const fs::path raw = session.Work() / "leak.cr2";
  std::ofstream(raw) << "x";
  const std::string name = "\"" + raw.string() + "\"";
  const std::string list = FrameForwardMessage(kIpcTopic, name);
  const std::string more = FrameForwardMessage(kIpcTopic, name, true);

  const struct {
    const char* name;
    std::function<void(int fd)> peer;
  } peers[] = {
      {"more messages than a list may have, all empty",
       [&](int fd) {
         std::string flood = more;
         for (size_t i = 0; i < kMaxForwardMessages; ++i) flood += FrameForwardMessage(kIpcTopic, "", true);
         WriteAllWithin(fd, flood + list, 5000);  // the copy may end the connection before the end
         EXPECT_TRUE(EndedWithoutAnswer(fd, kWaitMs));
       }},
      {"a slow trickle of messages, each within the time one message had",
       [&](int fd) {
         // The deadline is the list's: a deadline of each message would never end this connection
         // (the bound of the loop only ends a hang).
         const Clock::time_point start = Clock::now();
         bool ended = false;
         while (!ended && MillisecondsSince(start) < kForwardTimeoutMs + kWaitMs) {
           if (!WriteAllWithin(fd, more, 1000)) break;
           ended = EndedWithoutAnswer(fd, 2000);
         }
         ended = ended || EndedWithoutAnswer(fd, 0);
         EXPECT_TRUE(ended);
       }},
      {"a sender that gives up before the answer",
       [&](int fd) { ASSERT_TRUE(WriteAllWithin(fd, more + list, kWaitMs)); }},
      {"a sender that never confirms the answer",
       [&](int fd) {
         ASSERT_TRUE(WriteAllWithin(fd, list, kWaitMs));
         EXPECT_EQ(ReadAnswer(fd, kWaitMs), kForwardAccepted);
         EXPECT_TRUE(EndedWithoutAnswer(fd, kForwardConfirmTimeoutMs + kWaitMs));
       }},
      {"a confirmation without a list",
       [&](int fd) {
         ASSERT_TRUE(WriteAllWithin(fd, std::string(1, kForwardConfirmed), kWaitMs));
         EXPECT_TRUE(EndedWithoutAnswer(fd, kWaitMs));
       }},
  };
  for (const auto& p : peers) {
    SCOPED_TRACE(p.name);
    const int fd = ConnectToSocket(session.Socket());
    ASSERT_GE(fd, 0);
    p.peer(fd);
    ::close(fd);
    const std::string after = "/x/after " + std::string(p.name) + ".cr2";
    ASSERT_TRUE(running.HandOverLastList(session, after));
    EXPECT_EQ(running.received, std::vector<std::vector<std::string>>{{after}});
    running.received.clear();
  }

  const int good = ConnectToSocket(session.Socket());
  ASSERT_GE(good, 0);
  ASSERT_TRUE(WriteAllWithin(good, more + list, kWaitMs));
  EXPECT_EQ(ReadAnswer(good, kWaitMs), kForwardAccepted);
  ASSERT_TRUE(WriteAllWithin(good, std::string(1, kForwardConfirmed), kWaitMs));
  ::close(good);
  ASSERT_TRUE(PumpUntil([&] { return !running.received.empty(); }, kWaitMs));
  ASSERT_TRUE(running.HandOverLastList(session, "/x/last.cr2"));
  EXPECT_EQ(running.received, (std::vector<std::vector<std::string>>{{raw.string(), raw.string()}, {"/x/last.cr2"}}));
}

// Silent connections, and one that stopped half-way through its header, do not hold up a second
// start: a list is answered while they are all still open, the second start hands its file over,
// and the file arrives once.
TEST(Forwarding, SilentConnectionsDoNotDelayASecondStart) {
  UserSession session;
  // The silent connections stay within their deadline to the end of the test.
  RunningCopy running(session, kPastEveryWaitMs);
  ASSERT_TRUE(running.created);
  std::vector<int> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(ConnectToSocket(session.Socket()));
  silent.push_back(ConnectToSocket(session.Socket()));
  ASSERT_TRUE(WriteAllWithin(silent.back(), FrameForwardMessage(kIpcTopic, "\"/x/a.cr2\"").substr(0, 3), kWaitMs));
  for (int fd : silent) ASSERT_GE(fd, 0);

  // A silent connection used to hold the copy for the whole deadline of a list: a list sent now
  // was answered only once the silent ones had been ended at theirs. Not confirmed, it is not taken.
  EXPECT_EQ(SendList(session, {"\"/x/b.cr2\""}, false), kForwardAccepted);
  for (int fd : silent) EXPECT_TRUE(KeptOpen(fd));

  const fs::path raw = session.Work() / "now.cr2";
  std::ofstream(raw) << "x";
  Child sender(Program({raw.string()}), session.Environment(), session.Work(), session.Root() / "sender.txt");
  ASSERT_TRUE(PumpUntil([&] { return !running.received.empty() && sender.HasExited(); }, kWaitMs)) << sender.Output();
  EXPECT_EQ(sender.ExitCode(), 0) << sender.Output();
  ASSERT_TRUE(running.HandOverLastList(session, "/x/last.cr2"));
  EXPECT_EQ(running.received, (std::vector<std::vector<std::string>>{{raw.string()}, {"/x/last.cr2"}}));
  for (int fd : silent) ::close(fd);
}

// A list of 20,000 names that cannot be opened (40 KB): the log names the first 20 and counts
// the rest, and SIGTERM ends the program at once, whether it comes while the list is checked or
// after it is reported.
TEST(Forwarding, ManyNamesThatCannotBeOpenedAreReportedBrieflyAndSigtermStillEnds) {
  constexpr int kNames = 20000;
  std::string names;
  for (int i = 0; i < kNames; ++i) names += (i ? " m" : "m") + std::to_string(i);
  const std::string list = FrameForwardMessage(kIpcTopic, names);
  const std::string summary = "and " + std::to_string(kNames - 20) + " more files cannot be opened";

  for (const bool waitForTheLog : {true, false}) {
    SCOPED_TRACE(waitForTheLog ? "SIGTERM after the report" : "SIGTERM right after the list");
    UserSession session;
    Child running(Program({}), session.Environment(), session.Work(), session.Root() / "running.txt");
    ASSERT_TRUE(PumpUntil([&] { return SocketListens(session.Socket()) || running.HasExited(); }, kWaitMs));
    ASSERT_FALSE(running.HasExited()) << running.Output();

    const int fd = ConnectToSocket(session.Socket());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAllWithin(fd, list, kWaitMs));
    ASSERT_EQ(ReadAnswer(fd, kWaitMs), kForwardAccepted);
    ASSERT_TRUE(WriteAllWithin(fd, std::string(1, kForwardConfirmed), kWaitMs));
    ::close(fd);
    if (waitForTheLog) {
      EXPECT_TRUE(PumpUntil([&] { return CountLines(running.Output(), summary) == 1; }, kWaitMs)) << running.Output();
    }
    // The wait only bounds a hang: how soon the program ends after the signal is the machine's.
    running.Signal(SIGTERM);
    ASSERT_TRUE(running.WaitForExit(kWaitMs)) << running.Output();
    EXPECT_EQ(running.ExitCode(), 0);
    const std::string log = running.Output();
    EXPECT_LE(CountLines(log, "cannot be opened"), 21) << log;
    if (waitForTheLog) {
      EXPECT_EQ(CountLines(log, ": ERROR: The file cannot be opened (No such file or directory)."), 20) << log;
      EXPECT_EQ(CountLines(log, "m19: ERROR: The file cannot be opened"), 1) << log;
      EXPECT_EQ(CountLines(log, "m20: ERROR:"), 0) << log;
    }
  }
}

// Lists accepted but not yet handed to the window (here: while the test runs no events) are
// bounded in number and in bytes; past a bound a list is answered busy, and once the window has
// taken them lists are accepted again. The close question's hold counts them, a list whose
// sender has yet to confirm included, and answers busy until it is lifted.
TEST(Forwarding, ListsWaitingForTheWindowAreBoundedAndCounted) {
  UserSession session;
  // Lists of tens of megabytes pass the socket's buffer a few hundred kilobytes at a time, and each
  // turn waits for both threads to be run: on a busy machine that takes longer than a list's
  // deadline, which this test is not about.
  RunningCopy running(session, kWaitMs);
  ASSERT_TRUE(running.created);
  auto one = [](size_t i) { return std::vector<std::string>{"/x/a" + std::to_string(i) + ".cr2"}; };

  for (size_t i = 0; i < kMaxWaitingForwardedLists; ++i) ASSERT_EQ(SendList(session, one(i)), kForwardAccepted) << i;
  EXPECT_EQ(SendList(session, one(99)), kForwardBusy);
  EXPECT_EQ(running.Server().HoldFiles(), kMaxWaitingForwardedLists);
  running.Server().ResumeTakingFiles();
  ASSERT_TRUE(PumpUntil([&] { return running.received.size() == kMaxWaitingForwardedLists; }, kWaitMs));
  EXPECT_EQ(running.Server().HoldFiles(), 0u);
  EXPECT_EQ(SendList(session, one(99)), kForwardBusy);  // held
  running.Server().ResumeTakingFiles();

  // Lists of more than half the bytes: one waits at a time, a short one still fits beside it.
  std::vector<std::string> half;
  const std::string name = "/missing/" + std::string(4000, 'n');
  for (size_t bytes = 0; bytes <= kMaxWaitingForwardedBytes / 2;) {
    std::string text;
    while (text.size() + name.size() + 1 < kMaxForwardPayload - 64) text += name + " ";
    bytes += text.size();
    half.push_back(std::move(text));
  }
  EXPECT_EQ(SendList(session, half), kForwardAccepted);
  EXPECT_EQ(SendList(session, half), kForwardBusy);
  EXPECT_EQ(SendList(session, one(100)), kForwardAccepted);

  // Accepted, not confirmed yet: counted; confirmed meanwhile, it stays counted until the window
  // has it.
  const int late = ConnectToSocket(session.Socket());
  ASSERT_GE(late, 0);
  ASSERT_TRUE(WriteAllWithin(late, FrameForwardMessage(kIpcTopic, "/x/late.cr2"), kWaitMs));
  ASSERT_EQ(ReadAnswer(late, kWaitMs), kForwardAccepted);
  EXPECT_EQ(running.Server().HoldFiles(), 3u);
  ASSERT_TRUE(WriteAllWithin(late, std::string(1, kForwardConfirmed), kWaitMs));
  ::close(late);
  running.Server().ResumeTakingFiles();
  ASSERT_TRUE(PumpUntil([&] { return running.received.size() == kMaxWaitingForwardedLists + 3; }, kWaitMs));
  EXPECT_EQ(running.received.back(), std::vector<std::string>{"/x/late.cr2"});
  EXPECT_EQ(running.Server().HoldFiles(), 0u);
  running.Server().ResumeTakingFiles();
  EXPECT_EQ(SendList(session, half), kForwardAccepted);
  ASSERT_TRUE(PumpUntil([&] { return running.received.size() == kMaxWaitingForwardedLists + 4; }, kWaitMs));
}

}  // namespace
