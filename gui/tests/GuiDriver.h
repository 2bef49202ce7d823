#pragma once
// Drives this process's own windows as a user and a window manager would: finds the dialog that
// a command opens, clicks one of its buttons, presses Esc in it or asks it to close, and reads
// where its windows lie on the X screen. Toolkit internals are reached at run time through the
// libraries the toolkit has loaded already. Also writes the presets that the window tests load.
#include <wx/gdicmn.h>
#include <wx/toplevel.h>

#include <functional>
#include <set>
#include <string>

// The bound of a wait in the window tests: it only ends a hang. A busy machine can hold the
// toolkit, the X server and the window manager up for seconds, so no wait may decide a normal run.
inline constexpr int kHangMs = 60000;

// How a dialog is ended.
enum class CloseBy { kButton, kEscape, kCloseRequest };
const char* Name(CloseBy how);

// Response codes of the toolkit's dialog buttons (a button of a native dialog is found by them).
enum : int {
  kResponseDeleteEvent = -4,
  kResponseOk = -5,
  kResponseCancel = -6,
  kResponseClose = -7,
  kResponseYes = -8,
  kResponseNo = -9,
};

// The X windows of this process that are mapped at the top level now.
std::set<unsigned long> ShownTopLevelWindows();

// The outer rectangle (with the window manager's frame, when there is one) of an X window.
wxRect OuterRect(unsigned long xWindow);
// The same for a toolkit window (0 size when it has no X window yet).
wxRect OuterRect(wxTopLevelWindow* window);
// The X screen's size.
wxSize ScreenSize();

// Opens a dialog with `open` and ends it `how`: once a new top-level window of this process is
// mapped, the driver clicks its button with `response` (a native dialog) or with the window id
// `buttonId` (a dialog of the toolkit's own), presses Esc in it, or sends it the window manager's
// close request. Returns an empty string when a dialog appeared, was ended that way and is gone;
// otherwise says what went wrong (a dialog that does not end is then closed by force, so the test
// goes on). `open` may block in a modal loop; the driver works from a timer inside it. `ready`,
// when given, is called on the driver's ticks once the dialog is on the screen and before the
// driver acts: the dialog is ended only once it returns true (a test does something inside the
// dialog's loop with it and waits there for what that does).
std::string OpenAndClose(const std::function<void()>& open, CloseBy how, int response, int buttonId = 0,
                         const std::function<bool()>& ready = {});

// Opens or closes the settings pane as a click on it does (the toolkit's own signal path).
void ClickExpander(wxWindow* collapsiblePane, bool expand);

// Writes a preset to `path` that switches the after-job viewer on with `application`.
void WriteViewerPreset(const std::string& path, const std::string& application);
