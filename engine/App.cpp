#include "engine/App.h"

#include "gui/layout/MainFrameBase.h"

bool SorvanelQuillmereApp::OnInit() {
  if (!wxApp::OnInit()) return false;
  wxImage::AddHandler(new wxPNGHandler);
  auto* frame = new MainFrameBase(nullptr);  // the window's layout until MainFrame exists
  frame->Show();
  return true;
}
