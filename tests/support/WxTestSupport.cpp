#include "WxTestSupport.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/config.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include <dlfcn.h>
#include <glib.h>

#include <atomic>
#include <memory>
#include <regex>
#include <sstream>

#include "TestFiles.h"
#include "WxTestEnvironment.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Prints every log message of the toolkit as GLib does, and fails the running test on a toolkit
// warning.
GLogWriterOutput FailOnToolkitWarnings(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  const char* levelName = (level & G_LOG_LEVEL_CRITICAL) ? "CRITICAL" : (level & G_LOG_LEVEL_WARNING) ? "WARNING" : "";
  if (*levelName) {
    std::string domain = "default", message;
    for (gsize i = 0; i < count; ++i) {
      const std::string key = fields[i].key;
      if (fields[i].length >= 0) continue;  // not text
      if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
      if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
    }
    const std::string line = domain + "-" + levelName + " **: " + message;
    if (!ToolkitWarningLines(line).empty()) ADD_FAILURE() << "toolkit warning: " << line;
  }
  return g_log_writer_default(level, fields, count, data);
}

class WxGuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    testsupport::PrepareToolkitStart();
    g_log_set_writer_func(FailOnToolkitWarnings, nullptr, nullptr);
    // The toolkit's own settings (the file dialog stores its state when it closes) stay in memory,
    // as for the program the tests start: never the user's, and no settings service is needed,
    // whose absence the toolkit would warn of.
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    // The toolkit keeps the folder for its own files (the list of recently used files, which its
    // file dialogs write) from the first time it asks on. That is a folder of the program's own,
    // which lasts as long as the program: never the user's, nor the folder of a test that has
    // ended (UseFreshUserFolders changes the variable for the program's own files only).
    toolkitData_ = std::make_unique<testsupport::TempFolder>("brannock-toolkit-data");
    g_setenv("XDG_DATA_HOME", toolkitData_->str().c_str(), TRUE);
    g_get_user_data_dir();  // asked here first
    static char arg0[] = "brannock-tests";
    static char* argv[] = {arg0, nullptr};
    int argc = 1;
    wxApp::SetInstance(new wxApp);
    // The toolkit's own log target, made for the application object that already exists, would
    // show what it logs in a message box, which needs the display: one that cannot be opened would
    // end the program in a fatal toolkit error when the log is flushed. Its messages go to
    // standard error from the start instead.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    started_ = wxEntryStart(argc, argv);
    ASSERT_TRUE(started_) << "no display (run under xvfb-run)";
    ASSERT_TRUE(wxTheApp->CallOnInit());
    testsupport::StartToolkitServices("gui");
    wxImage::AddHandler(new wxPNGHandler);
    loop_ = new wxEventLoop;
    wxEventLoopBase::SetActive(loop_);
  }
  void TearDown() override {
    testsupport::StopToolkitServices();
    // A toolkit that did not start has cleaned up after itself already.
    if (started_) {
      wxEventLoopBase::SetActive(nullptr);
      delete loop_;
      wxEntryCleanup();
    }
    toolkitData_.reset();
  }

 private:
  std::unique_ptr<testsupport::TempFolder> toolkitData_;
  bool started_ = false;
  wxEventLoop* loop_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WxGuiEnvironment);

// Reads a rectangle of the X screen through a connection of our own (the toolkit's own screen
// device context may hand back stale contents).
wxImage GrabScreen(wxRect rect) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return wxImage();
  const int screen = DefaultScreen(display);
  rect.Intersect(wxRect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)));
  wxImage image;
  if (!rect.IsEmpty()) {
    XImage* x =
        XGetImage(display, RootWindow(display, screen), rect.x, rect.y, rect.width, rect.height, AllPlanes, ZPixmap);
    if (x) {
      image.Create(rect.width, rect.height);
      auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) mask >>= 1, ++shift;
        return static_cast<unsigned char>(mask ? ((pixel >> shift) & mask) * 255 / mask : 0);
      };
      for (int y = 0; y < rect.height; ++y)
        for (int xx = 0; xx < rect.width; ++xx) {
          const unsigned long p = XGetPixel(x, xx, y);
          image.SetRGB(xx, y, channel(p, x->red_mask), channel(p, x->green_mask), channel(p, x->blue_mask));
        }
      XDestroyImage(x);
    }
  }
  XCloseDisplay(display);
  return image;
}

}  // namespace

// pixman, the toolkit's drawing library, reports a region given a negative size on standard error
// only ("*** BUG ***", "In pixman_region32_init_rect: Invalid rectangle passed"), which a test
// program does not read. The toolkit makes its regions through this function, which the test
// program's link puts before pixman's own: a region with a negative size fails the running test,
// and the first one says where it came from.
extern "C" void pixman_region32_init_rect(struct pixman_region32* region, int x, int y, unsigned int width,
                                          unsigned int height) {
  using InitRect = void (*)(struct pixman_region32*, int, int, unsigned int, unsigned int);
  static const auto pixmanInitRect = reinterpret_cast<InitRect>(dlsym(RTLD_NEXT, "pixman_region32_init_rect"));
  const int signedWidth = static_cast<int>(width), signedHeight = static_cast<int>(height);
  if (signedWidth < 0 || signedHeight < 0) {
    ADD_FAILURE() << "toolkit warning: a region of " << signedWidth << " x " << signedHeight << " at " << x << "," << y
                  << " drawn (pixman: Invalid rectangle passed)";
    static std::atomic<bool> shown{false};
    if (!shown.exchange(true)) testsupport::PrintStacks("The stacks of the test program's threads at the region:\n");
  }
  if (pixmanInitRect) pixmanInitRect(region, x, y, width, height);
}

void PumpEvents(int ms) {
  wxStopWatch clock;
  do {
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    while (loop && loop->Pending()) loop->Dispatch();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    wxMilliSleep(5);
  } while (clock.Time() < ms);
}

bool PumpUntil(const std::function<bool()>& done, int ms) {
  wxStopWatch clock;
  while (!done()) {
    if (clock.Time() >= ms) return done();
    PumpEvents(20);
  }
  return true;
}

std::string ToolkitWarningLines(const std::string& output) {
  // GLib's line for a critical message or a warning names its level, after the domain where there
  // is one, whatever library logs it: "Pango-CRITICAL **: ...", "(prog:12): WARNING **: ...";
  // on a terminal the level is coloured. pixman (the toolkit's drawing library) reports a window
  // drawn with a negative size on its own: "*** BUG ***" and "In pixman_region32_init_rect:
  // Invalid rectangle passed".
  static const std::regex warning(
      R"((\b|\x1b\[[0-9;]*m)(CRITICAL|WARNING)(\x1b\[[0-9;]*m)? \*\*|\*\*\* BUG \*\*\*|\bpixman_\w+: Invalid)");
  std::istringstream in(output);
  std::string lines;
  for (std::string line; std::getline(in, line);)
    if (std::regex_search(line, warning)) lines += line + "\n";
  return lines;
}

void ClearConfig() { wxConfigBase::Get()->DeleteAll(); }

void UseFreshUserFolders(const std::string& folder) {
  wxSetEnv("XDG_DATA_HOME", wxString::FromUTF8(folder + "/data"));
  wxSetEnv("XDG_CONFIG_HOME", wxString::FromUTF8(folder + "/config"));
  ClearConfig();
}

wxString SaveScreenshot(wxWindow* window, const wxString& fileName) {
  const std::filesystem::path folder = testsupport::ArtefactFolder();
  if (folder.empty()) return wxEmptyString;
  window->Raise();
  window->Refresh();
  window->Update();
  PumpEvents(200);
  const wxImage image = GrabScreen(window->GetScreenRect());
  const wxString path = wxFileName(wxString(folder.string()), fileName).GetFullPath();
  return image.IsOk() && image.SaveFile(path, wxBITMAP_TYPE_PNG) ? path : wxString();
}
