#include "engine/App.h"

bool SorvanelQuillmereApp::OnInit() {
  if (!wxApp::OnInit()) return false;
  auto* frame = new wxFrame(nullptr, wxID_ANY, "Sorvanel Brannock");
  frame->Show();
  return true;
}
