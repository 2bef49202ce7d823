#pragma once
// The help window: the help controller that shows the help book, and the window geometry it keeps
// in the configuration store between sessions.
#include <wx/gdicmn.h>

#include <memory>

class ConfigStore;
class wxHtmlHelpController;

// The help window's geometry as the help controller stores it: the frame's position and size
// ("hcX", "hcY", "hcW", "hcH"; a position of -1 lets the window manager choose) and the width of
// the contents panel beside the page ("hcSashPos").
struct HelpGeometry {
  int x = -1, y = -1;
  int width = 700, height = 480;
  int sash = 240;
};

// The smallest help window that still lays out its toolbars, its contents panel and its page.
inline constexpr int kHelpMinWidth = 500;
inline constexpr int kHelpMinHeight = 320;
inline constexpr int kHelpMinPane = 160;  // the contents panel and the page, each

// `stored` made fit for `area` (the work area of a display): the size no smaller than the
// smallest above and no larger than the area, a given position moved so that the window lies
// wholly in the area, and the contents panel leaving both itself and the page at least
// kHelpMinPane wide.
HelpGeometry FitHelpGeometry(HelpGeometry stored, const wxRect& area);

// Reads the stored help geometry, fits it to the work area of the display it lies on (else the
// first display's) and writes back what changed, before the help controller reads it.
void FitStoredHelpGeometry(ConfigStore& store);

// The help controller of the program: a frame with contents, search and print, its geometry kept
// in the configuration store and fitted to the screen each time a help window is opened.
std::unique_ptr<wxHtmlHelpController> CreateHelpController(ConfigStore& store);
