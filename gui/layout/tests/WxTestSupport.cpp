/*
 * Starts wxWidgets once for the whole gtest program through a global test environment, and
 * provides helpers to pump events, empty the configuration store and capture a window from the X
 * screen. SetUp creates the app object, an active event loop and a temporary wxFileConfig;
 * TearDown releases them in the reverse order. PumpEvents and SaveScreenshot depend on that loop
 * and on an X display being present.
 */
#include "WxTestSupport.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace {

class WxEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static char arg0[] = "guilayout_tests";
    static char* argv[] = {arg0, nullptr};
    int argc = 1;
    wxApp::SetInstance(new wxApp);
    // wxEntryStart fails when there is no X display. The assertion then aborts SetUp, so no test
    // runs against a half-started toolkit.
    ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display (run under xvfb-run)";
    ASSERT_TRUE(wxTheApp->CallOnInit());
    // SetActiveTarget returns the previous log target, and that target is deleted here so it is
    // not leaked.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxImage::AddHandler(new wxPNGHandler);
    loop_ = new wxEventLoop;
    // Without an active loop, the Pending/Dispatch step in PumpEvents has nothing to run, and
    // windows would not get mapped or sized.
    wxEventLoopBase::SetActive(loop_);
    // A fresh temporary file keeps the geometry and notebook page the tests save out of the user's
    // own configuration.
    configPath_ = wxFileName::CreateTempFileName("brannock-layout-tests");
    wxConfigBase::Set(new wxFileConfig(wxEmptyString, wxEmptyString, configPath_, wxEmptyString,
                                       wxCONFIG_USE_LOCAL_FILE));
  }
  void TearDown() override {
    // Set(nullptr) returns the installed configuration, which is deleted before its file is
    // removed.
    delete wxConfigBase::Set(nullptr);
    wxRemoveFile(configPath_);
    wxEventLoopBase::SetActive(nullptr);
    delete loop_;
    wxEntryCleanup();
  }

 private:
  wxEventLoop* loop_ = nullptr;
  wxString configPath_;
};

// Registering from a static initialiser makes gtest call SetUp before the first test and TearDown
// after the last one. gtest takes ownership of the environment.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new WxEnvironment);

}  // namespace

// The loop body runs at least once even when ms is zero or negative. Each round sleeps 5 ms, so
// the total time can overrun ms by about one round.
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

void ClearConfig() { wxConfigBase::Get()->DeleteAll(); }

namespace {

// Reads a rectangle of the X screen through a connection of our own (the toolkit's own screen
// device context may hand back stale contents).
wxImage GrabScreen(wxRect rect) {
  // A separate connection reads the root window directly. When there is no display, the invalid
  // wxImage returned here becomes an empty path in SaveScreenshot.
  Display* display = XOpenDisplay(nullptr);
  if (!display) return wxImage();
  const int screen = DefaultScreen(display);
  // Parts off the screen are cut away: a window at x = -50 that is 200 wide gives a 150-pixel-wide
  // image.
  rect.Intersect(wxRect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)));
  wxImage image;
  if (!rect.IsEmpty()) {
    XImage* x = XGetImage(display, RootWindow(display, screen), rect.x, rect.y, rect.width,
                          rect.height, AllPlanes, ZPixmap);
    if (x) {
      image.Create(rect.width, rect.height);
      // Shifts the mask down to its lowest set bit and scales the field to 0..255. For example,
      // mask 0xF800 gives shift 11 and mask 31, so a field of 31 maps to 255. A zero mask yields
      // 0.
      auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) mask >>= 1, ++shift;
        return static_cast<unsigned char>(mask ? ((pixel >> shift) & mask) * 255 / mask : 0);
      };
      for (int y = 0; y < rect.height; ++y)
        for (int xx = 0; xx < rect.width; ++xx) {
          const unsigned long p = XGetPixel(x, xx, y);
          image.SetRGB(xx, y, channel(p, x->red_mask), channel(p, x->green_mask),
                       channel(p, x->blue_mask));
        }
      XDestroyImage(x);
    }
  }
  XCloseDisplay(display);
  return image;
}

}  // namespace

// Returns an empty string if the artefact folder cannot be made, the grab fails or the PNG cannot
// be written.
wxString SaveScreenshot(wxWindow* window, const wxString& fileName) {
  const wxString folder = BRANNOCK_ARTEFACT_DIR;
  if (!wxFileName::Mkdir(folder, 0755, wxPATH_MKDIR_FULL)) return wxEmptyString;
  window->Raise();
  window->Refresh();
  window->Update();
  // Pumping lets the raise and repaint reach the X server before the screen is read.
  PumpEvents(200);
  const wxImage image = GrabScreen(window->GetScreenRect());
  const wxString path = wxFileName(folder, fileName).GetFullPath();
  return image.IsOk() && image.SaveFile(path, wxBITMAP_TYPE_PNG) ? path : wxString();
}
