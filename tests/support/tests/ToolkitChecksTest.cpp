// What the toolkit support checks for every test program that shows windows: a critical message or
// a warning of any library that logs through GLib, and a region drawn with a negative size (which
// pixman reports as an invalid rectangle), fail the running test, whether in the test program or
// in a program it started; and a test program that cannot open its display says so and ends as a
// failed run, never in a crash.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <glib.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestFiles.h"
#include "WxTestSupport.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// Generous: a busy machine can hold a program's start up for many seconds.
constexpr int kExitMs = 120000;

// The failures that `run` adds to the running test, taken from it instead.
std::vector<std::string> FailuresOf(const std::function<void()>& run) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter take(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    run();
  }
  std::vector<std::string> failures;
  for (int i = 0; i < results.size(); ++i) failures.push_back(results.GetTestPartResult(i).message());
  return failures;
}

// A display name that no X server serves: every server, also one that picks a free display
// itself, holds a lock file and a socket for its display.
std::string UnservedDisplay() {
  for (int n = 4000;; ++n) {
    const std::string number = std::to_string(n);
    std::error_code ec;
    if (!fs::exists("/tmp/.X" + number + "-lock", ec) && !fs::exists("/tmp/.X11-unix/X" + number, ec))
      return ":" + number;
  }
}

// This process's environment without any display to connect to, then with `display` added when
// it is not empty.
std::vector<std::string> EnvironmentWithDisplay(const std::string& display) {
  std::vector<std::string> env;
  for (const std::string& entry : EnvironmentWith({}))
    if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0) env.push_back(entry);
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  return env;
}

}  // namespace

TEST(ToolkitWarnings, LinesOfEveryLibraryAndOfNoLibraryAreFound) {
  const struct {
    const char* line;
    bool warning;
  } rows[] = {
      {"(brannock:1): Gtk-CRITICAL **: 10:11:12.131: gtk_widget_set_size_request: assertion 'width >= -1' failed",
       true},
      {"(brannock:1): Gdk-WARNING **: 10:11:12.131: losing last reference to undestroyed window", true},
      {"(brannock:1): Pango-CRITICAL **: 10:11:12.131: pango_layout_get_cursor_pos: assertion 'index >= 0' failed",
       true},
      {"(brannock:1): GdkPixbuf-CRITICAL **: 10:11:12.131: gdk_pixbuf_scale_simple: assertion 'dest_width > 0' failed",
       true},
      {"(brannock:1): Atk-CRITICAL **: 10:11:12.131: atk_object_get_n_accessible_children: assertion failed", true},
      {"(brannock:1): GLib-GObject-WARNING **: 10:11:12.131: invalid cast from 'GtkBox' to 'GtkWindow'", true},
      {"(brannock:1): dbind-WARNING **: 10:11:12.131: Couldn't connect to accessibility bus", true},
      // A message of no domain, as GLib writes it now and as it wrote it before.
      {"(brannock:1): CRITICAL **: 10:11:12.131: a message of no domain", true},
      {"** (process:123): WARNING **: a message of no domain", true},
      // On a terminal the level is coloured.
      {"(brannock:1): Gtk-\x1b[1;35mCRITICAL\x1b[0m **: 10:11:12.131: coloured", true},
      {"** (brannock:1): \x1b[1;33mWARNING\x1b[0m **: 10:11:12.131: coloured, of no domain", true},
      // pixman's report of a region with a negative size, which GTK's drawing passes on.
      {"*** BUG ***", true},
      {"In pixman_region32_init_rect: Invalid rectangle passed", true},
      // Lines that are no toolkit warnings.
      {"Gtk-Message: 10:11:12.131: Failed to load module \"canberra-gtk-module\"", false},
      {"(brannock:1): Gtk-DEBUG: 10:11:12.131: a debug message", false},
      {"Warning: [minor] Unrecognized MakerNotes", false},
      {"Error: Unable to initialize GTK+, is DISPLAY set properly?", false},
      {"IMG_0001.CR3: PREWARNING ** is no level", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    const std::string output = std::string("a line before\n") + r.line + "\na line after\n";
    EXPECT_EQ(ToolkitWarningLines(output), r.warning ? std::string(r.line) + "\n" : "");
  }
}

// A critical message or a warning that the test program logs through GLib fails the running test
// at once, whichever library logged it.
TEST(ToolkitWarnings, AMessageLoggedByTheTestProgramFailsTheRunningTest) {
  const struct {
    const char* domain;
    GLogLevelFlags level;
    const char* failure;  // empty: none
  } rows[] = {
      {"Gtk", G_LOG_LEVEL_CRITICAL, "toolkit warning: Gtk-CRITICAL **: put in by the test"},
      {"Pango", G_LOG_LEVEL_CRITICAL, "toolkit warning: Pango-CRITICAL **: put in by the test"},
      {"GdkPixbuf", G_LOG_LEVEL_WARNING, "toolkit warning: GdkPixbuf-WARNING **: put in by the test"},
      {"Atk", G_LOG_LEVEL_WARNING, "toolkit warning: Atk-WARNING **: put in by the test"},
      {nullptr, G_LOG_LEVEL_CRITICAL, "CRITICAL **: put in by the test"},
      {"Pango", G_LOG_LEVEL_MESSAGE, ""},
      {"Gtk", G_LOG_LEVEL_INFO, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.domain ? r.domain : "no domain") + ", level " + std::to_string(r.level));
    const std::vector<std::string> failures = FailuresOf([&] { g_log(r.domain, r.level, "put in by the test"); });
    if (*r.failure) {
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_THAT(failures[0], HasSubstr(r.failure));
    } else {
      EXPECT_THAT(failures, ::testing::IsEmpty());
    }
  }
}

// A window refreshed with a rectangle of a negative size makes the toolkit draw a region of that
// size, which pixman reports only on standard error: the region itself fails the running test.
TEST(ToolkitWarnings, ARegionOfANegativeSizeFailsTheRunningTest) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "Regions", wxDefaultPosition, wxSize(200, 150));
  auto* panel = new wxPanel(frame);
  // Once drawn, the panel is on the screen, where a refresh makes a region.
  bool drawn = false;
  panel->Bind(wxEVT_PAINT, [&](wxPaintEvent&) {
    wxPaintDC dc(panel);
    drawn = true;
  });
  frame->Show();
  EXPECT_TRUE(PumpUntil([&] { return drawn; }, kExitMs)) << "the window was never drawn";
  const struct {
    wxRect rect;
    const char* failure;  // empty: none
  } rows[] = {
      {wxRect(0, 10, 50, 33), ""},
      {wxRect(0, 10, 50, 0), ""},
      {wxRect(0, 10, 50, -33), "toolkit warning: a region of 50 x -33"},
      {wxRect(5, 0, -1, 20), "toolkit warning: a region of -1 x 20"},
  };
  for (const auto& r : rows) {
    if (!drawn) break;
    SCOPED_TRACE(::testing::Message() << r.rect.width << " x " << r.rect.height);
    const std::vector<std::string> failures = FailuresOf([&] { panel->RefreshRect(r.rect, false); });
    if (*r.failure)
      EXPECT_THAT(failures, ::testing::ElementsAre(HasSubstr(r.failure)));
    else
      EXPECT_THAT(failures, ::testing::IsEmpty());
  }
  frame->Destroy();
  PumpEvents();
}

// The same lines in the output of a program that a test started fail the test when the program's
// Child goes.
TEST(ToolkitWarnings, LinesInTheOutputOfAStartedProgramFailTheRunningTest) {
  const struct {
    const char* output;
    const char* shown;  // what the failure shows; empty: no failure
  } rows[] = {
      {"(brannock:1): Pango-CRITICAL **: 10:11:12.131: pango_layout_get_cursor_pos: assertion 'index >= 0' failed",
       "Pango-CRITICAL **: 10:11:12.131: pango_layout_get_cursor_pos"},
      {"*** BUG ***\nIn pixman_region32_init_rect: Invalid rectangle passed\n"
       "Set a breakpoint on '_pixman_log_error' to debug",
       "*** BUG ***\nIn pixman_region32_init_rect: Invalid rectangle passed\n"},
      {"Gtk-Message: 10:11:12.131: Failed to load module \"canberra-gtk-module\"", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.output);
    testsupport::TempFolder folder;
    bool ended = false;
    const std::vector<std::string> failures = FailuresOf([&] {
      Child program({"/bin/sh", "-c", "printf '%s\\n' \"$0\"", r.output}, EnvironmentWith({}), folder.path(),
                    folder.path() / "program.txt");
      ended = program.WaitForExit(kExitMs);
    });
    ASSERT_TRUE(ended);
    if (*r.shown) {
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_THAT(failures[0], HasSubstr("toolkit warnings from \"program.txt\""));
      EXPECT_THAT(failures[0], HasSubstr(r.shown));
    } else {
      EXPECT_THAT(failures, ::testing::IsEmpty());
    }
  }
}

// A test program started where no display can be opened fails its run with the line that says so
// and ends as any failed run does, also through the toolkit's tear-down: no toolkit warning, no
// trap.
TEST(ToolkitStart, WithoutADisplayATestProgramEndsWithItsFailureLine) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const struct {
    const char* what;
    std::string display;
  } rows[] = {
      {"a display that no server serves", UnservedDisplay()},
      {"no display named", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    testsupport::TempFolder folder;
    Child program({self.string(), "--gtest_filter=ToolkitWarnings.LinesOfEveryLibraryAndOfNoLibraryAreFound"},
                  EnvironmentWithDisplay(r.display), folder.path(), folder.path() / "program.txt");
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForExit(kExitMs)) << program.Output();
    EXPECT_EQ(program.ExitCode(), 1) << program.Output();
    EXPECT_THAT(program.Output(), HasSubstr("no display (run under xvfb-run)"));
  }
}
