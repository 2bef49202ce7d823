// Every dialog and message box of the main window, each ended by its button, by Esc and by a close
// request; and the main window and the log window on small and large screens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/dirdlg.h>
#include <wx/filename.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "GuiDriver.h"
#include "TestFiles.h"
#include "WxTestSupport.h"
#include "engine/ConversionJob.h"
#include "engine/JobPipeline.h"
#include "engine/ModalDialogs.h"
#include "gui/AckDialog.h"
#include "gui/LogDialog.h"
#include "gui/MainFrame.h"
#include "gui/MainFrameHost.h"
#include "settings/FilePaths.h"

extern char** environ;

namespace {

class QuietHost : public MainFrameHost {
 public:
  void EnqueueJob(ConversionJob* job) override { delete job; }
  void CancelAllJobs() override {}
  void GetProgress(int& percent, int& done, int& count) override { percent = done = count = 0; }
  uint64_t GetQueuedJobCount() override { return queued; }
  void StopWorkerThreads() override {}
  void SetLogErrorsOnly(bool) override {}
  void SetBeepOnFileCompletion(bool) override {}
  void SetBeepOnQueueCompletion(bool) override {}
  void SetReduceProcessorUse(bool) override {}
  void ShowLogWindow(bool) override {}
  void ClearLog() override {}
  void ShowHelp() override {}
  void AddLogLine(const wxString&, int) override {}
  uint64_t queued = 0;
};

// The main window with its real message boxes and dialogs.
class RealFrame : public MainFrame {
 public:
  using MainFrame::MainFrame;
  using MainFrameBase::m_AcknowledgmentsMenuItem;
  using MainFrameBase::m_InstallLightroomPluginMenuItem;
  using MainFrameBase::m_LoadPresetMenuItem;
  using MainFrameBase::m_OptionsNotebook;
  using MainFrameBase::m_SaveJpegPreviewMenuItem;
  using MainFrameBase::m_SelectFolderMenuItem;
  using MainFrameBase::m_SettingsPane;

  void Menu(int id, int value = 0) {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetInt(value);
    ProcessWindowEvent(event);
  }
};

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    UseFreshUserFolders(dir_);
    frame_ = new RealFrame(host_);
    frame_->Show();
    // The dialog driver takes a window mapped after it starts for the dialog: the main window must
    // be on the screen before.
    ASSERT_TRUE(PumpUntil([&] { return !OuterRect(frame_).IsEmpty(); }, kHangMs)) << "the main window was not shown";
    PumpEvents(300);
  }
  void TearDown() override {
    host_.queued = 0;
    frame_->Destroy();
    PumpEvents(50);
  }

  testsupport::TempFolder folder_{"brannock-dialogs"};
  std::string dir_ = folder_.str();
  QuietHost host_;
  RealFrame* frame_ = nullptr;
};

}  // namespace

// The folder picker's answer keeps the chosen folder's bytes, also when they are not UTF-8.
TEST_F(Dialogs, FolderPickerAnswersWithNamesThatAreNotUtf8) {
  for (const std::string name : {"plain", "caf\xC3\xA9", "caf\xE9"}) {
    const std::string folder = dir_ + "/" + name;
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    wxDirDialog dialog(frame_, "Pick", PathFromBytes(folder), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    EXPECT_TRUE(PumpUntil([&] { return PathBytes(ChosenFolder(dialog)) == folder; }, kHangMs))
        << PathBytes(ChosenFolder(dialog)) << " for " << folder;
  }
}

TEST_F(Dialogs, EveryDialogEndsByItsButtonByEscAndByACloseRequest) {
  RealFrame& f = *frame_;
  const std::string jpeg = dir_ + "/picture.jpg";
  const std::string lonelyTiff = dir_ + "/Other.tif";
  const std::string editedTiff = dir_ + "/IMG_1234.tif";
  testsupport::WriteText(jpeg, "x");
  testsupport::WriteText(lonelyTiff, "x");
  testsupport::WriteText(editedTiff, "x");
  testsupport::WriteText(dir_ + "/IMG_1234.CR3", "x");
  const std::string preset = dir_ + "/viewer.vrzm";
  WriteViewerPreset(preset, "/bin/true");

  auto add = [&f](const std::string& path) {
    wxArrayString files;
    files.Add(path);
    f.AddFiles(files, true, -1);
  };
  struct Case {
    const char* name;
    std::function<void()> open;
    int response;  // the button clicked in a native box; 0: a dialog of the program's own
    int buttonId;  // the button clicked in a dialog of the program's own; 0: it has none
  };
  const Case cases[] = {
      {"about box", [&] { f.Menu(wxID_ABOUT); }, kResponseDeleteEvent, 0},
      {"acknowledgements", [&] { f.Menu(f.m_AcknowledgmentsMenuItem->GetId()); }, 0, wxID_OK},
      {"image picker", [&] { f.Menu(wxID_OPEN); }, kResponseCancel, 0},
      {"folder picker", [&] { f.Menu(f.m_SelectFolderMenuItem->GetId()); }, kResponseCancel, 0},
      {"preset picker", [&] { f.Menu(f.m_LoadPresetMenuItem->GetId()); }, kResponseCancel, 0},
      {"reduce processor notice", [&] { f.Menu(ID_REDUCE_PROCESSOR_USE, 1); }, kResponseOk, 0},
      {"one by one notice (on)", [&] { f.Menu(ID_BATCH_IMAGES_ONE_BY_ONE, 1); }, kResponseOk, 0},
      {"one by one notice (off)", [&] { f.Menu(ID_BATCH_IMAGES_ONE_BY_ONE, 0); }, kResponseOk, 0},
      {"preview sidecar question", [&] { f.Menu(f.m_SaveJpegPreviewMenuItem->GetId()); }, kResponseCancel, 0},
      {"plug-in install notice", [&] { f.Menu(f.m_InstallLightroomPluginMenuItem->GetId()); }, kResponseOk, 0},
      {"unsupported file box", [&] { add(jpeg); }, kResponseOk, 0},
      {"external edit without a raw file", [&] { add(lonelyTiff); }, kResponseOk, 0},
      {"external edit question", [&] { add(editedTiff); }, kResponseNo, 0},
      {"new viewer question of a preset", [&] { f.LoadPresetFrom(preset); }, kResponseNo, 0},
      {"queued jobs question on close",
       [&] {
         host_.queued = 1;
         f.Close(false);
         host_.queued = 0;
       },
       kResponseNo, 0},
  };
  for (const Case& c : cases) {
    for (CloseBy how : {CloseBy::kButton, CloseBy::kEscape, CloseBy::kCloseRequest}) {
      EXPECT_EQ(OpenAndClose(c.open, how, c.response, c.buttonId), "") << c.name << ", by " << Name(how);
      EXPECT_TRUE(f.IsShown() && f.IsEnabled()) << c.name << ", by " << Name(how);
    }
  }
  // Declining the preset's viewer every time kept the viewer off.
  EXPECT_FALSE(wxConfigBase::Get()->ReadBool("/saveToOptions/openWithApp", false));
}

TEST_F(Dialogs, LogWindowHidesByEscAndByACloseRequest) {
  auto* log = new LogDialog(frame_);
  for (CloseBy how : {CloseBy::kEscape, CloseBy::kCloseRequest}) {
    EXPECT_EQ(OpenAndClose([log] { log->ShowLogWindow(true); }, how, 0, 0), "") << Name(how);
    EXPECT_FALSE(log->IsShown()) << Name(how);
    EXPECT_EQ(frame_->GetMenuBar()->FindItem(ID_SHOW_LOG)->GetItemLabel(), "Show\tCtrl+L");
  }
  log->Destroy();
}

// An error line that arrives while a message box is open brings the log window up only once the
// box has closed: the log window never lands on top of it.
TEST_F(Dialogs, LogWindowWaitsForAnOpenMessageBox) {
  const std::string jpeg = dir_ + "/picture.jpg";
  testsupport::WriteText(jpeg, "x");
  auto* log = new LogDialog(frame_);
  bool queued = false, handled = false;
  bool lineDuringBox = false, shownDuringBox = false, pendingDuringBox = false;
  // Bound after the window's own handler, so it runs first and sees the box as the line arrives.
  log->Bind(wxEVT_THREAD, [&](wxThreadEvent& event) {
    lineDuringBox = ModalDialogs::Get().AnyShown();
    handled = true;
    event.Skip();
  });
  log->Bind(wxEVT_SHOW, [&](wxShowEvent& event) {
    if (event.IsShown() && ModalDialogs::Get().AnyShown()) shownDuringBox = true;
    event.Skip();
  });
  // Inside the box's loop, once the box is on the screen: the line is queued as a job's thread
  // queues it, and the box is ended only after the window has handled it.
  const auto lineHandledDuringTheBox = [&] {
    if (!queued) {
      queued = true;
      wxQueueEvent(log, NewLogLineEvent("[T1] IMG_0001.CR3: ERROR: Unsupported camera model (err=-1030).\n", 3));
      return false;
    }
    if (!handled) return false;
    // The window's own handler ran right after the one above.
    pendingDuringBox = ModalDialogs::Get().AnyShown() && log->ShowPending() && !log->IsShown();
    return true;
  };
  const auto openBox = [&] {
    wxArrayString files;
    files.Add(jpeg);
    frame_->AddFiles(files, true, -1);  // "Unsupported image file type."
  };
  EXPECT_EQ(OpenAndClose(openBox, CloseBy::kButton, kResponseOk, 0, lineHandledDuringTheBox), "");
  EXPECT_TRUE(lineDuringBox) << "the line came when no box was open: nothing was tested";
  EXPECT_TRUE(pendingDuringBox);
  EXPECT_FALSE(shownDuringBox);
  EXPECT_TRUE(PumpUntil([&] { return log->IsShown(); }, kHangMs)) << "the log window did not come up after the box";
  EXPECT_FALSE(log->ShowPending());
  EXPECT_EQ(frame_->GetMenuBar()->FindItem(ID_SHOW_LOG)->GetItemLabel(), "Hide\tCtrl+L");

  log->Destroy();
}

namespace {

class OpenLogDialog : public LogDialog {
 public:
  using LogDialog::LogDialog;
  using LogDialogBase::m_LogRichText;
  using LogDialogBase::m_LogScrolledWindow;
};

}  // namespace

// Made as small as it goes (its own smallest size, and the larger one the program gives it), the
// log window keeps its text and scroll bars at a size they fit in; a toolkit warning about a
// squeezed scroll bar fails the test.
TEST_F(Dialogs, LogWindowAtItsSmallestSizeKeepsItsTextAndScrollBars) {
  auto* log = new OpenLogDialog(frame_);
  const wxSize ownMinimum = log->GetMinSize();
  ASSERT_TRUE(ownMinimum.IsFullySpecified());
  // The size the window's content was last laid out for.
  wxSize laidOut;
  log->Bind(wxEVT_SIZE, [&](wxSizeEvent& event) {
    laidOut = event.GetSize();
    event.Skip();
  });
  for (const wxSize& minimum : {ownMinimum, log->FromDIP(wxSize(300, 180))}) {
    SCOPED_TRACE(testing::Message() << "smallest " << minimum.x << "x" << minimum.y);
    log->SetMinSize(minimum);
    log->SetSize(log->FromDIP(wxSize(600, 600)));
    log->ShowLogWindow(true);
    for (int line = 0; line < 40; ++line) {
      wxQueueEvent(log, NewLogLineEvent(
                            wxString::Format("[T1] IMG_%04d.CR3: ERROR: Unsupported camera model (err=-1030).\n", line),
                            line % 4));
    }
    PumpEvents(300);
    laidOut = wxSize();
    log->SetSize(wxSize(1, 1));  // held at its smallest size
    ASSERT_TRUE(PumpUntil([&] { return laidOut == minimum; }, kHangMs))
        << "laid out at " << laidOut.x << "x" << laidOut.y << ", the window at " << log->GetSize().x << "x"
        << log->GetSize().y;
    const wxSize text = log->m_LogRichText->GetSize();
    const wxSize textMinimum = log->m_LogRichText->GetMinSize();
    EXPECT_GE(text.x, textMinimum.x);
    EXPECT_GE(text.y, textMinimum.y);
    // The scrolled window holds the whole text: it needs no scroll bars of its own.
    const wxSize around = log->m_LogScrolledWindow->GetClientSize();
    const wxSize content = log->m_LogScrolledWindow->GetVirtualSize();
    EXPECT_GE(around.x, content.x);
    EXPECT_GE(around.y, content.y);
    if (minimum == ownMinimum) {
      EXPECT_FALSE(SaveScreenshot(log, "log-window-smallest.png").empty());
    }
    log->ShowLogWindow(false);
    PumpEvents(100);
  }
  log->Destroy();
}

// The window as the program opens it beside the main window, narrower than its lines and shorter
// than the lines that came while it was hidden: an error line opens it, and the lines after it are
// written below the others and brought into view. The text is never drawn with a negative size
// (a region the toolkit support fails the test on).
TEST_F(Dialogs, LogWindowOpenedByAnErrorLineTakesTheLinesAfterIt) {
  auto* log = new OpenLogDialog(frame_);
  log->SetSize(log->FromDIP(wxSize(300, 600)));
  wxString written;
  auto send = [&](int kind, const wxString& line) {
    wxQueueEvent(log, NewLogLineEvent(line + "\n", kind));
    written += line + "\n";
  };
  for (int file = 1; file <= 3; ++file) {
    for (const char* stage :
         {"Loading RAW image...", "RAW processing...", "Lens correction...", "Processing...", "Saving..."})
      send(0, wxString::Format("[T1] IMG_%04d.CR3: %s", file, stage));
    send(1, wxString::Format("[T1] IMG_%04d.CR3: Success. Saved to \"/home/user/Pictures/IMG_%04d.dng\" (9.29s total).",
                             file, file));
  }
  send(3, "[T1] IMG_0004.CR3: ERROR: The file is damaged or truncated (err=-1035).");
  ASSERT_TRUE(PumpUntil([&] { return log->IsShown() && log->LogText() == written; }, kHangMs)) << log->LogText();
  send(0, "[T1] IMG_0005.CR3: Loading RAW image...");
  send(3, "[T1] IMG_0005.CR3: ERROR: Unsupported model or file format (err=-1030).");
  EXPECT_TRUE(PumpUntil([&] { return log->LogText() == written; }, kHangMs)) << log->LogText();
  EXPECT_TRUE(
      PumpUntil([&] { return log->m_LogRichText->IsPositionVisible(log->m_LogRichText->GetLastPosition()); }, kHangMs))
      << "the last line is not in view";
  log->Destroy();
}

TEST_F(Dialogs, AcknowledgementsNameEveryLibraryWithItsAddressAndLicence) {
  const wxString text = AcknowledgmentsText();
  const struct {
    const char* name;
    const char* address;
    const char* licenceWords;  // words of the licence text itself
  } libraries[] = {
      {"wxWidgets", "https://www.wxwidgets.org/", "WXWINDOWS LIBRARY LICENCE"},
      {"OpenCV", "https://opencv.org/", "Apache License"},
      {"LibRaw", "https://www.libraw.org/", "GNU LESSER GENERAL PUBLIC LICENSE"},
      {"libjxl", "https://github.com/libjxl/libjxl", "Redistributions in binary form must reproduce"},
      {"libjpeg-turbo", "https://libjpeg-turbo.org/", "Independent JPEG Group"},
      {"libpng", "http://www.libpng.org/pub/png/libpng.html", "PNG Reference Library License version 2"},
      {"zlib", "https://zlib.net/", "Altered source versions must be plainly marked"},
      {"Expat", "https://libexpat.github.io/", "Permission is hereby granted, free of charge"},
      {"Exempi", "https://libopenraw.freedesktop.org/exempi/", "Adobe Systems Incorporated"},
      {"TinyXML-2", "https://github.com/leethomason/tinyxml2", "This notice may not be removed"},
      {"libcbor", "https://github.com/PJK/libcbor", "Pavel Kalvoda"},
      {"GLib and GIO", "https://gitlab.gnome.org/GNOME/glib", "Lesser General Public License, version 2.1"},
      {"Highway", "https://github.com/google/highway", "Apache License"},
  };
  for (const auto& library : libraries) {
    // A section: a rule of "=" as long as the name line, the name, the address, the copyright
    // line and the licence.
    const wxString heading = wxString('=', wxString(library.name).length()) + "\n" + library.name;
    const int at = text.Find(heading);
    ASSERT_NE(at, wxNOT_FOUND) << library.name;
    const int next = text.find("\n\n=", at + 1);
    const wxString section = text.Mid(at, next == wxNOT_FOUND ? wxString::npos : size_t(next - at));
    const wxArrayString lines = wxSplit(section, '\n', 0);
    ASSERT_GE(lines.size(), 6u) << library.name;
    EXPECT_EQ(lines[1].Find(library.name), 0) << lines[1];
    EXPECT_EQ(lines[2], library.address) << library.name;
    EXPECT_TRUE(lines[3].Lower().Contains("copyright")) << lines[3];
    EXPECT_TRUE(lines[4].StartsWith("Licence: ")) << lines[4];
    EXPECT_TRUE(section.Contains(library.licenceWords)) << library.name;
  }

  // How it looks.
  auto* ack = new AckDialog(frame_);
  ack->SetInitialSize(ack->FromDIP(ack->GetMinSize()));
  ack->Show();
  PumpEvents(300);
  EXPECT_FALSE(SaveScreenshot(ack, "acknowledgements-dialog.png").empty());
  ack->Destroy();
}

// ---- the windows on small and large screens ----

namespace {

// The window manager places and sizes windows in its own time, more slowly on a busy machine:
// each step waits for the state it expects (or this long) before checking it.
constexpr int kSettleMs = 30000;

bool OnScreen(const wxRect& rect) { return !rect.IsEmpty() && wxRect(wxPoint(0, 0), ScreenSize()).Contains(rect); }

bool OnScreen(wxTopLevelWindow* window) { return OnScreen(OuterRect(window)); }

bool ExpectOnScreen(wxTopLevelWindow* window, const char* what) {
  const wxRect rect = OuterRect(window);
  const wxRect screen(wxPoint(0, 0), ScreenSize());
  EXPECT_FALSE(rect.IsEmpty()) << what;
  EXPECT_TRUE(screen.Contains(rect)) << what << " at " << rect.x << "," << rect.y << " size " << rect.width << "x"
                                     << rect.height << " on a " << screen.width << "x" << screen.height << " screen";
  return screen.Contains(rect);
}

}  // namespace

// Runs only as the child of the test below, on its own virtual screen with a fresh configuration:
// the windows as the program's start-up makes them.
TEST(WindowsOnScreen, OnThisScreen) {
  wxString screenName;
  if (!wxGetEnv("BRANNOCK_SCREEN_TEST", &screenName)) GTEST_SKIP() << "run by WindowsOnScreen.SmallAndLargeScreens";
  ClearConfig();
  QuietHost host;
  auto* frame = new RealFrame(host);
  frame->SetWindowStyle(wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxCLIP_CHILDREN);
  auto* log = new LogDialog(frame);
  log->SetSize(log->FromDIP(wxSize(600, 600)));
  log->SetMinSize(log->FromDIP(wxSize(300, 180)));
  frame->Show();
  PumpUntil([&] { return OnScreen(frame); }, kSettleMs);
  ExpectOnScreen(frame, "main window");

  frame->GetMenuBar()->FindItem(ID_SHOW_LOG)->SetItemLabel("Hide\tCtrl+L");
  log->ShowLogWindow(true);
  // The height to come back to is read from the same look at the window that finds it on the
  // screen: the window manager may still be fitting it, and a second look can see another size.
  int shownHeight = 0;
  wxRect shownRect;
  const bool settled = PumpUntil(
      [&] {
        shownRect = OuterRect(frame);
        shownHeight = shownRect.height;
        // Settled: on the screen, and at least as tall as the client area the toolkit laid out.
        return OnScreen(log) && OnScreen(shownRect) && shownHeight >= frame->GetClientSize().y;
      },
      kSettleMs);
  EXPECT_TRUE(settled) << "main window beside the log window at " << shownRect.x << "," << shownRect.y << " size "
                       << shownRect.width << "x" << shownRect.height;
  ExpectOnScreen(log, "log window");

  for (int round = 1; round <= 2; ++round) {
    ClickExpander(frame->m_SettingsPane, false);
    PumpUntil([&] { return OuterRect(frame).height < shownHeight * 2 / 3 && OnScreen(frame) && OnScreen(log); },
              kSettleMs);
    EXPECT_LT(OuterRect(frame).height, shownHeight * 2 / 3) << "pane hidden, round " << round;
    ExpectOnScreen(frame, "main window, pane hidden");
    ExpectOnScreen(log, "log window, pane hidden");
    ClickExpander(frame->m_SettingsPane, true);
    PumpUntil(
        [&] {
          const int height = OuterRect(frame).height;
          return height >= shownHeight && height <= shownHeight + 40 && OnScreen(frame) && OnScreen(log);
        },
        kSettleMs);
    // As tall as at the start (a screen too small for the content may then hold it a little taller).
    EXPECT_GE(OuterRect(frame).height, shownHeight) << "pane shown, round " << round;
    EXPECT_LE(OuterRect(frame).height, shownHeight + 40) << "pane shown, round " << round;
    ExpectOnScreen(frame, "main window, pane shown");
    ExpectOnScreen(log, "log window, pane shown");
  }

  const std::string tag = std::string(screenName.utf8_str());
  log->ShowLogWindow(false);
  for (size_t page = 0; page < frame->m_OptionsNotebook->GetPageCount(); ++page) {
    frame->m_OptionsNotebook->SetSelection(page);
    PumpEvents(200);
    EXPECT_FALSE(SaveScreenshot(frame, wxString::Format("main-window-%s-page-%zu.png", tag, page + 1)).empty());
  }
  // An error line brings the log window back.
  wxQueueEvent(log, NewLogLineEvent("[T1] IMG_0001.CR3: ERROR: Unsupported camera model (err=-1030).\n", 3));
  PumpUntil([&] { return log->IsShown() && OnScreen(log); }, kSettleMs);
  ExpectOnScreen(log, "log window, shown again");
  EXPECT_FALSE(SaveScreenshot(log, wxString::Format("log-window-%s.png", tag)).empty());
  log->Destroy();
  frame->Destroy();
  PumpEvents(100);
}

TEST(WindowsOnScreen, SmallAndLargeScreens) {
  if (wxGetEnv("BRANNOCK_SCREEN_TEST", nullptr)) GTEST_SKIP();
  const bool haveWindowManager = ::access("/usr/bin/openbox", X_OK) == 0;
  for (const char* size : {"1024x768", "1600x1000"}) {
    for (bool windowManager : {false, true}) {
      if (windowManager && !haveWindowManager) {
        ADD_FAILURE() << "openbox is not installed (scripts/install-deps installs it)";
        continue;
      }
      const std::string tag = std::string(size) + (windowManager ? "-openbox" : "-bare");
      SCOPED_TRACE(tag);
      const testsupport::TempFolder folder("brannock-screen");
      const std::string dir = folder.str();
      VirtualScreen virtualScreen(size, windowManager, folder.path());
      ASSERT_TRUE(virtualScreen.Ok()) << virtualScreen.Problem();
      const std::string& display = virtualScreen.Display();
      char self[4096] = {};
      const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
      ASSERT_GT(length, 0);
      Child test(
          {self, "--gtest_filter=WindowsOnScreen.OnThisScreen"},
          EnvironmentWith({"DISPLAY=" + display, "BRANNOCK_SCREEN_TEST=" + tag, "XDG_CONFIG_HOME=" + dir + "/config",
                           "XDG_DATA_HOME=" + dir + "/data", "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"}),
          folder.path(), dir + "/test.txt");
      EXPECT_TRUE(test.WaitForExit(120000));
      const std::string output = test.Output();
      EXPECT_EQ(test.ExitCode(), 0) << virtualScreen.Describe() << "test program output:\n" << output;
      EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos)
          << virtualScreen.Describe() << "test program output:\n"
          << output;
    }
  }
}
