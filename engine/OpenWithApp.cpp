#include "engine/OpenWithApp.h"

#include <wx/filename.h>
#include <wx/utils.h>

#include "settings/FilePaths.h"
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
  // The names as the file system sees them.
  const std::string path = PathBytes(program.GetFullPath());
  const std::string file = PathBytes(document);
  if (path.empty() || file.empty()) return false;
  const char* argv[] = {path.c_str(), file.c_str(), nullptr};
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
