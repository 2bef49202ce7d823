#include "engine/OpenWithApp.h"

#include <wx/filename.h>
#include <wx/utils.h>

#include "settings/Presets.h"

wxThreadEvent* NewOpenWithAppEvent(const wxString& application, const wxString& document) {
  auto* event = new wxThreadEvent(wxEVT_THREAD, kOpenWithAppEventId);
  event->SetPayload(OpenWithRequest{application, document});
  return event;
}

bool LaunchViewerApplication(const wxString& application, const wxString& document) {
  if (!IsExecutableRegularFile(application)) return false;
  wxFileName program(application);
  program.MakeAbsolute();  // a bare name would be looked up on PATH instead
  // File-name encoding, as the file system sees the names.
  const wxString fullPath = program.GetFullPath();
  const wxScopedCharBuffer path = fullPath.fn_str();
  const wxScopedCharBuffer file = document.fn_str();
  if (!path.data() || !file.data()) return false;
  const char* argv[] = {path.data(), file.data(), nullptr};
  return wxExecute(argv, wxEXEC_ASYNC) > 0;
}

void OnOpenWithApp(wxThreadEvent& event) {
  if (event.GetId() != kOpenWithAppEventId) {
    event.Skip();
    return;
  }
  const OpenWithRequest request = event.GetPayload<OpenWithRequest>();
  LaunchViewerApplication(request.application, request.document);
}
