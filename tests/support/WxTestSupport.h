#pragma once
// The whole GUI toolkit for test programs that show windows (see WxTestEnvironment.h): started
// once per program with an active event loop, PNG support and the private configuration.
#include <wx/string.h>
#include <wx/window.h>

#include <functional>
#include <string>

// Runs the toolkit's pending events and idle processing for about `ms` milliseconds, so that
// windows get mapped, sized and laid out.
void PumpEvents(int ms = 150);
// Runs the toolkit's events until `done` holds or `ms` milliseconds have passed; returns `done()`.
bool PumpUntil(const std::function<bool()>& done, int ms);

// The lines of `output` (a program's standard output and error) that are toolkit warnings:
// critical messages and warnings of every library that logs through GLib (GTK, GDK, GLib, Pango,
// GdkPixbuf, ATK...: "Pango-CRITICAL **: ...", also of no domain: "(prog:12): WARNING **: ..."),
// and pixman's reports of a region drawn with an invalid size ("*** BUG ***", "In pixman_...:
// Invalid rectangle passed"). Each says the program asked the toolkit for something impossible,
// mostly a window laid out or drawn smaller than its content needs. Test programs fail on any
// such line in the output of every child process (Child checks it when it is destroyed), and
// in-process on every such message and every region of a negative size (every test shown by this
// support).
std::string ToolkitWarningLines(const std::string& output);

// Empties the private configuration store (window geometry, options).
void ClearConfig();

// Points the program's data and configuration folders ($XDG_DATA_HOME, $XDG_CONFIG_HOME) into
// `folder` and empties the private configuration store: a fresh user for one test.
void UseFreshUserFolders(const std::string& folder);

// Captures what `window` shows on the screen (it must be shown) into a PNG file in the test
// program's artefact folder; returns the file's path, or an empty string on failure.
wxString SaveScreenshot(wxWindow* window, const wxString& fileName);
