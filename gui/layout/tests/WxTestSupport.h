#pragma once
#include <wx/string.h>
#include <wx/window.h>

// Shared by the layout tests: the toolkit is started once per test program (see
// WxTestSupport.cpp) with a private configuration file, PNG support and log output to stderr.

// Runs the toolkit's pending events and idle processing for about `ms` milliseconds, so that
// windows get mapped, sized and laid out.
void PumpEvents(int ms = 150);

// Empties the private configuration store (window geometry, notebook page).
void ClearConfig();

// Captures what `window` shows on the screen (it must be shown) into a PNG file in the test
// artefact folder; returns the file's path, or an empty string on failure.
wxString SaveScreenshot(wxWindow* window, const wxString& fileName);
