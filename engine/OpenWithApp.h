#pragma once
// Opening a saved DNG in the viewer application the options name. The worker asks for it with a
// thread event to the application object, whose handler starts the program there.
#include <wx/event.h>
#include <wx/string.h>

// Identifier of the open-with thread events (bind OnOpenWithApp to wxEVT_THREAD with it).
inline constexpr int kOpenWithAppEventId = wxID_HIGHEST + 1501;

// The payload of an open-with event.
struct OpenWithRequest {
  wxString application;
  wxString document;
};

// A new open-with event (heap, for QueueEvent).
wxThreadEvent* NewOpenWithAppEvent(const wxString& application, const wxString& document);

// Starts `application` with `document` as its only argument, without a shell and without
// waiting. Nothing is started unless the application is an existing executable regular file.
// Returns whether the program was started.
bool LaunchViewerApplication(const wxString& application, const wxString& document);

// The application object's handler of open-with events: launches the viewer, ignores failures.
void OnOpenWithApp(wxThreadEvent& event);
