// The program started with a fresh configuration on small and large virtual screens, with and
// without a window manager: its main window and its log window open wholly on the screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <wx/utils.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ProgramTestSupport.h"
#include "XWindows.h"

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
