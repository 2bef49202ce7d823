#pragma once
// The windows of a process as the X server sees them, and the input a user gives them: for test
// programs that show windows or start the program (part of brannock_testsupport_wx).
#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct ShownWindow {
  unsigned long id = 0;     // the client window
  unsigned long frame = 0;  // the top-level window: a window manager's frame, or the client itself
  std::string title;
  bool dialog = false;                       // marked as a dialog for the window manager
  long x = 0, y = 0, width = 0, height = 0;  // the outer rectangle, with a window manager's frame
};

// The mapped client windows of process `pid` on `display` (empty: $DISPLAY), whether they are
// children of the root window or inside a window manager's frames.
std::vector<ShownWindow> WindowsOfProcess(pid_t pid, const std::string& display = "");

// The order in which the top-level windows of a display (a window manager's frames, or clients
// without one) were mapped and unmapped, as the X server did it, from its making on.
class MapOrder {
 public:
  struct Change {
    unsigned long window = 0;
    bool mapped = false;  // false: unmapped or destroyed
  };
  explicit MapOrder(const std::string& display = "");
  ~MapOrder();
  MapOrder(const MapOrder&) = delete;
  MapOrder& operator=(const MapOrder&) = delete;

  bool Ok() const { return display_ != nullptr; }
  // Every change so far.
  const std::vector<Change>& Changes();
  // Where in Changes() `window` was first mapped, or first unmapped (`mapped` false); -1 when it
  // has not been.
  long First(unsigned long window, bool mapped);

 private:
  void* display_;  // Xlib's Display
  std::vector<Change> changes_;
};

// Gives `window` the input focus, then presses and releases `keysym` through the X server's test
// extension, as a keyboard does; false when that could not be done.
bool PressKey(unsigned long window, unsigned long keysym, const std::string& display = "");

// The window that has the input focus on `display` (0 when none has, 1 when it follows the pointer).
unsigned long FocusedWindow(const std::string& display = "");

// Asks `window` to close, as a window manager's close button does.
void RequestClose(unsigned long window, const std::string& display = "");

// True once a window manager has taken over `display`'s screen (it names its check window on the
// root window, as the window manager specification asks; a screen of its own never had another):
// windows mapped from then on are its.
bool WindowManagerRuns(const std::string& display = "");

}  // namespace testsupport
