// The program on virtual screens of its own: started with a fresh configuration on small and large
// screens, with and without a window manager, its main window and its log window open wholly on
// the screen; under a window manager its main window comes back where it was closed, its log
// window opens beside it and never over a message box, and its help window opens on the screen
// without toolkit warnings whatever help geometry an earlier session stored.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <wx/fileconf.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ProgramTestSupport.h"
#include "XWindows.h"

#include <X11/keysym.h>

namespace fs = std::filesystem;

namespace {

// Generous: on a busy machine the program can take many seconds to show its windows.
constexpr int kStartMs = 120000;

using Shown = testsupport::ShownWindow;

const Shown* Find(const std::vector<Shown>& shown, const std::string& title) {
  for (const Shown& s : shown)
    if (s.title == title) return &s;
  return nullptr;
}

const Shown* FindStartingWith(const std::vector<Shown>& shown, const std::string& prefix) {
  for (const Shown& s : shown)
    if (s.title.rfind(prefix, 0) == 0) return &s;
  return nullptr;
}

std::string ToHex(unsigned long number) {
  std::ostringstream text;
  text << std::hex << number;
  return text.str();
}

std::string Describe(const Shown* window) {
  if (!window) return "not shown";
  return std::to_string(window->x) + "," + std::to_string(window->y) + " size " + std::to_string(window->width) + "x" +
         std::to_string(window->height);
}

bool Overlap(const Shown& a, const Shown& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Writes `lines` ("key=value", "[group]") as the session's configuration file.
void WriteConfig(const UserSession& session, const std::vector<std::string>& lines) {
  fs::create_directories(session.ConfigFile().parent_path());
  std::ofstream out(session.ConfigFile());
  for (const std::string& line : lines) out << line << "\n";
}

// The main window's position as the configuration file stores it.
wxPoint StoredMainWindowPosition(const UserSession& session) {
  wxFileConfig config(wxEmptyString, wxEmptyString, session.ConfigFile().string(), wxEmptyString,
                      wxCONFIG_USE_LOCAL_FILE);
  const wxString group = "/Persistent_Options/Window/MainFrameBase/";
  return wxPoint(config.ReadLong(group + "x", -9999), config.ReadLong(group + "y", -9999));
}

constexpr long kWidth = 1280, kHeight = 1024;

bool OnScreen(const Shown* window) {
  return window && window->x >= 0 && window->y >= 0 && window->x + window->width <= kWidth &&
         window->y + window->height <= kHeight;
}

// A wait of up to kStartMs for a state of the program, and how long it took.
struct Wait {
  bool reached;
  long ms;
};

Wait WaitFor(const std::function<bool()>& state) {
  wxStopWatch clock;
  const bool reached = PumpUntil(state, kStartMs);
  return {reached, clock.Time()};
}

// For the message of a wait that ended without the state it waited for: which wait it was and how
// long it took, the program's windows and the input focus then, whether the program still runs
// (and where its threads are), what it printed, and the screen's own output.
std::string WhatTheWaitSaw(const std::string& what, const Wait& wait, Child& program, const std::string& display,
                           VirtualScreen& screen) {
  std::ostringstream text;
  text << "The wait for " << what << " ended after " << wait.ms << " ms without it. The program's windows then:";
  for (const Shown& s : testsupport::WindowsOfProcess(program.Pid(), display))
    text << " \"" << s.title << "\" (window 0x" << std::hex << s.id << std::dec << (s.dialog ? ", a dialog" : "")
         << ") at " << Describe(&s) << ";";
  text << " the input focus: window 0x" << std::hex << testsupport::FocusedWindow(display) << std::dec << ".\n";
  if (program.HasExited()) {
    text << "The program has ended (" << program.ExitCode() << ").\n";
  } else {
    text << "The program runs; its threads:\n" << program.Stacks();
  }
  text << "Its output:\n" << program.Output() << "\n" << screen.Describe();
  return text.str();
}

}  // namespace

TEST(Screens, MainAndLogWindowsOpenOnSmallAndLargeScreens) {
  ASSERT_EQ(::access("/usr/bin/openbox", X_OK), 0) << "openbox is not installed (scripts/install-deps installs it)";
  const struct {
    const char* size;
    long width, height;
  } screens[] = {{"1024x768", 1024, 768}, {"1600x1000", 1600, 1000}};
  for (const auto& screen : screens) {
    for (bool windowManager : {false, true}) {
      SCOPED_TRACE(std::string(screen.size) + (windowManager ? " with openbox" : " without a window manager"));
      UserSession session;
      VirtualScreen virtualScreen(screen.size, windowManager, session.Root());
      ASSERT_TRUE(virtualScreen.Ok()) << virtualScreen.Problem();
      const std::string& display = virtualScreen.Display();

      // A raw file that cannot be read: its error line brings the log window up.
      const fs::path broken = session.Work() / "broken.cr2";
      std::ofstream(broken) << "not a raw file";
      Child program(Program({broken.string()}), session.Environment({"DISPLAY=" + display}), session.Work(),
                    session.Root() / "program.txt");
      std::vector<Shown> shown;
      const auto bothShownOrEnded = [&] {
        shown = testsupport::WindowsOfProcess(program.Pid(), display);
        return (Find(shown, "Sorvanel Brannock") && Find(shown, "Sorvanel Brannock Log")) || program.HasExited();
      };
      ASSERT_TRUE(PumpUntil(bothShownOrEnded, kStartMs)) << virtualScreen.Describe() << program.Output();
      // The window manager places the windows in its own time (slowly on a busy machine).
      const auto onScreen = [&](const Shown* window) {
        return window && window->x >= 0 && window->y >= 0 && window->x + window->width <= screen.width &&
               window->y + window->height <= screen.height;
      };
      PumpUntil(
          [&] {
            return (bothShownOrEnded() && onScreen(Find(shown, "Sorvanel Brannock")) &&
                    onScreen(Find(shown, "Sorvanel Brannock Log"))) ||
                   program.HasExited();
          },
          kStartMs);
      std::string titles;
      for (const Shown& s : shown) titles += " \"" + s.title + "\"";
      for (const char* title : {"Sorvanel Brannock", "Sorvanel Brannock Log"}) {
        const Shown* window = Find(shown, title);
        ASSERT_NE(window, nullptr) << title << "; shown:" << titles << "; program "
                                   << (program.HasExited() ? "ended (" + std::to_string(program.ExitCode()) + ")"
                                                           : "runs")
                                   << ":\n"
                                   << program.Output() << "\n"
                                   << virtualScreen.Describe();
        EXPECT_TRUE(onScreen(window)) << title << " at " << window->x << "," << window->y << " size " << window->width
                                      << "x" << window->height;
      }
      program.Signal(SIGTERM);
      EXPECT_TRUE(program.WaitForExit(kStartMs)) << program.Output();
    }
  }
}

// Closed and started again and again, the main window's frame (title bar and borders included)
// comes back exactly where it was: the position stored is the frame's, never its client area's.
TEST(Screens, MainWindowComesBackWhereItWasClosed) {
  ASSERT_EQ(::access("/usr/bin/openbox", X_OK), 0) << "openbox is not installed (scripts/install-deps installs it)";
  UserSession session;
  VirtualScreen virtualScreen("1280x1024", true, session.Root());
  ASSERT_TRUE(virtualScreen.Ok()) << virtualScreen.Problem();
  const std::string& display = virtualScreen.Display();
  const wxPoint where(137, 83);
  WriteConfig(session, {"[Persistent_Options/Window/MainFrameBase]", "x=137", "y=83"});
  for (int start = 1; start <= 4; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    Child program(Program({}), session.Environment({"DISPLAY=" + display}), session.Work(),
                  session.Root() / ("program-" + std::to_string(start) + ".txt"));
    std::vector<Shown> shown;
    const Shown* main = nullptr;
    // The window manager places the window in its own time; then it must stay put.
    PumpUntil(
        [&] {
          shown = testsupport::WindowsOfProcess(program.Pid(), display);
          main = Find(shown, "Sorvanel Brannock");
          return (main && main->x == where.x && main->y == where.y) || program.HasExited();
        },
        kStartMs);
    PumpEvents(500);
    shown = testsupport::WindowsOfProcess(program.Pid(), display);
    main = Find(shown, "Sorvanel Brannock");
    ASSERT_NE(main, nullptr) << program.Output() << virtualScreen.Describe();
    EXPECT_EQ(wxPoint(main->x, main->y), where) << "main window at " << Describe(main);
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.WaitForExit(kStartMs)) << program.Output();
    EXPECT_EQ(StoredMainWindowPosition(session), where);
  }
}

// An error line that arrives while a message box is open brings the log window up only once the
// box is closed, and then beside the main window (narrowed to the room there). An earlier session
// that never showed the log window leaves no geometry of it that would place it elsewhere.
TEST(Screens, LogWindowOpensBesideTheMainWindowAndNotOverAMessageBox) {
  ASSERT_EQ(::access("/usr/bin/openbox", X_OK), 0) << "openbox is not installed (scripts/install-deps installs it)";
  UserSession session;
  VirtualScreen virtualScreen("1280x1024", true, session.Root());
  ASSERT_TRUE(virtualScreen.Ok()) << virtualScreen.Problem();
  const std::string& display = virtualScreen.Display();
  // The main window near the left edge: room for the log window on its right.
  WriteConfig(session, {"[Persistent_Options/Window/MainFrameBase]", "x=40", "y=30"});
  {
    Child earlier(Program({}), session.Environment({"DISPLAY=" + display}), session.Work(),
                  session.Root() / "earlier.txt");
    ASSERT_TRUE(PumpUntil(
        [&] { return Find(testsupport::WindowsOfProcess(earlier.Pid(), display), "Sorvanel Brannock") != nullptr; },
        kStartMs))
        << earlier.Output();
    earlier.Signal(SIGTERM);
    ASSERT_TRUE(earlier.WaitForExit(kStartMs)) << earlier.Output();
  }
  // The raw file fails to load (an error line); the picture brings up "Unsupported image file
  // type", which waits for its OK.
  const fs::path broken = session.Work() / "broken.cr2";
  std::ofstream(broken) << "not a raw file";
  const fs::path picture = session.Work() / "picture.jpg";
  std::ofstream(picture) << "x";
  testsupport::MapOrder order(display);
  ASSERT_TRUE(order.Ok());
  Child program(Program({broken.string(), picture.string()}), session.Environment({"DISPLAY=" + display}),
                session.Work(), session.Root() / "program.txt");
  std::vector<Shown> shown;
  const Shown* box = nullptr;
  ASSERT_TRUE(PumpUntil(
      [&] {
        shown = testsupport::WindowsOfProcess(program.Pid(), display);
        box = nullptr;
        for (const Shown& s : shown)
          if (s.dialog && s.title != "Sorvanel Brannock Log") box = &s;
        return box || program.HasExited();
      },
      kStartMs));
  ASSERT_NE(box, nullptr) << program.Output() << virtualScreen.Describe();
  const unsigned long boxFrame = box->frame;
  // The error line has been handled once the program has printed it: the log window has been
  // asked to show, or to wait, before the box is closed.
  ASSERT_TRUE(PumpUntil([&] { return program.Output().find("broken.cr2: ERROR") != std::string::npos; }, kStartMs))
      << program.Output();

  for (const Shown& s : shown)
    if (s.dialog && s.title != "Sorvanel Brannock Log") testsupport::RequestClose(s.id, display);
  const Shown* main = nullptr;
  const Shown* log = nullptr;
  PumpUntil(
      [&] {
        shown = testsupport::WindowsOfProcess(program.Pid(), display);
        main = Find(shown, "Sorvanel Brannock");
        log = Find(shown, "Sorvanel Brannock Log");
        return (main && log && OnScreen(log) && !Overlap(*main, *log)) || program.HasExited();
      },
      kStartMs);
  ASSERT_NE(main, nullptr) << program.Output();
  ASSERT_NE(log, nullptr) << "the log window did not come up after the message box\n" << program.Output();
  // The X server's order of the two: the box went before the log window came.
  const long boxGone = order.First(boxFrame, false);
  ASSERT_GE(boxGone, 0) << "the message box is still shown";
  EXPECT_GT(order.First(log->frame, true), boxGone) << "the log window came up while the message box was open";
  EXPECT_TRUE(OnScreen(log)) << "log window at " << Describe(log);
  EXPECT_FALSE(Overlap(*main, *log)) << "log window at " << Describe(log) << " over the main window at "
                                     << Describe(main);
  EXPECT_GE(log->x, main->x + main->width) << "the log window is on the right, where there is room";
  program.Signal(SIGTERM);
  EXPECT_TRUE(program.WaitForExit(kStartMs)) << program.Output();
}

// Help > View Help (F1), opened and closed twice in each session, with the help geometry an
// earlier session stored: the help window lies on the screen and the toolkit prints no warning,
// neither while the help window is open nor up to the program's end.
TEST(Screens, HelpWindowOpensWithoutToolkitWarnings) {
  ASSERT_EQ(::access("/usr/bin/openbox", X_OK), 0) << "openbox is not installed (scripts/install-deps installs it)";
  const struct {
    const char* what;
    std::vector<std::string> config;
  } sessions[] = {
      {"a fresh configuration", {}},
      {"the geometry a closed help window stores", {"hcX=0", "hcY=0", "hcW=700", "hcH=488", "hcSashPos=240"}},
      {"a window shrunk to nothing, its contents panel wider than it",
       {"hcX=200", "hcY=100", "hcW=12", "hcH=8", "hcSashPos=900"}},
      {"a window larger than the screen and off it", {"hcX=3000", "hcY=-400", "hcW=4000", "hcH=3000"}},
  };
  for (const auto& s : sessions) {
    SCOPED_TRACE(s.what);
    UserSession session;
    VirtualScreen virtualScreen("1280x1024", true, session.Root());
    ASSERT_TRUE(virtualScreen.Ok()) << virtualScreen.Problem();
    const std::string& display = virtualScreen.Display();
    WriteConfig(session, s.config);
    Child program(Program({}), session.Environment({"DISPLAY=" + display}), session.Work(),
                  session.Root() / "program.txt");
    std::vector<Shown> shown;
    const Wait started = WaitFor([&] {
      shown = testsupport::WindowsOfProcess(program.Pid(), display);
      return Find(shown, "Sorvanel Brannock") || program.HasExited();
    });
    ASSERT_TRUE(started.reached && !program.HasExited())
        << WhatTheWaitSaw("the main window", started, program, display, virtualScreen);
    PumpEvents(500);
    size_t looked = 0;  // the output up to the last look
    for (int opening = 1; opening <= 2; ++opening) {
      SCOPED_TRACE("opening " + std::to_string(opening));
      shown = testsupport::WindowsOfProcess(program.Pid(), display);
      const Shown* main = Find(shown, "Sorvanel Brannock");
      ASSERT_NE(main, nullptr) << program.Output();
      const unsigned long mainId = main->id;  // `shown`, which `main` points into, is looked up again below
      ASSERT_TRUE(testsupport::PressKey(mainId, XK_F1, display));
      const Shown* help = nullptr;
      const Wait opened = WaitFor([&] {
        shown = testsupport::WindowsOfProcess(program.Pid(), display);
        help = FindStartingWith(shown, "Sorvanel Brannock Help");
        return (help && OnScreen(help)) || program.HasExited();
      });
      ASSERT_NE(help, nullptr) << WhatTheWaitSaw(
          "the help window after F1 in the main window (0x" + ToHex(mainId) + ")", opened, program, display,
          virtualScreen);
      EXPECT_TRUE(OnScreen(help)) << "help window at " << Describe(help) << "\n"
                                  << WhatTheWaitSaw("the help window on the screen", opened, program, display,
                                                    virtualScreen);
      PumpEvents(500);
      const std::string output = program.Output();
      EXPECT_EQ(ToolkitWarningLines(output), "");
      looked = output.rfind('\n') + 1;  // whole lines: a line being written is looked at again
      testsupport::RequestClose(help->id, display);
      const Wait closed = WaitFor([&] {
        return !FindStartingWith(testsupport::WindowsOfProcess(program.Pid(), display), "Sorvanel Brannock Help") ||
               program.HasExited();
      });
      EXPECT_TRUE(closed.reached && !program.HasExited())
          << WhatTheWaitSaw("the help window to close", closed, program, display, virtualScreen);
    }
    program.Signal(SIGTERM);
    const Wait ended = WaitFor([&] { return program.HasExited(); });
    EXPECT_TRUE(ended.reached) << WhatTheWaitSaw("the end after SIGTERM", ended, program, display, virtualScreen);
    // What the toolkit printed after the last look, as the last help window closed and the program
    // ended.
    EXPECT_EQ(ToolkitWarningLines(program.Output().substr(looked)), "")
        << "after the last look at the open help window, up to the program's end";
  }
}
