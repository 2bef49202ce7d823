#pragma once
#include <wx/wx.h>

// The application object: start-up, shutdown, the job manager and the worker threads.
class SorvanelQuillmereApp : public wxApp {
 public:
  bool OnInit() override;
};

wxDECLARE_APP(SorvanelQuillmereApp);
