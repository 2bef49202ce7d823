#include "gui/LogDialog.h"

#include <wx/frame.h>
#include <wx/menu.h>

#include "gui/layout/MainFrameBase.h"
#include "gui/layout/WindowPlacement.h"

LogDialog::LogDialog(wxWindow* parent) : LogDialogBase(parent, wxID_ANY, _("Sorvanel Brannock Log")) {
  Bind(wxEVT_THREAD, &LogDialog::OnLogMessage, this);
  // Esc closes (hides) the window like its close box.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers())
      Close(false);
    else
      event.Skip();
  });
}

bool LogDialog::Show(bool show) {
  if (show && !IsShown()) PlaceForShowing();
  return LogDialogBase::Show(show);
}

void LogDialog::PlaceForShowing() {
  const wxWindow* parent = GetParent();
  const wxRect rect = GetRect();
  const wxRect area = WorkAreaFor(parent ? parent->GetRect() : rect);
  const bool firstShow = !placed_ && !m_geometryRestored;
  placed_ = true;
  if (!firstShow && area.Contains(rect)) return;
  wxSize size = rect.GetSize();
  size.DecTo(area.GetSize());
  const wxRect anchor = parent ? parent->GetRect() : wxRect(area.GetPosition(), wxSize(0, 0));
  SetSize(PlaceBeside(size, anchor, area));
}

wxColour LogDialog::ColourForKind(int kind) {
  switch (kind) {
    case 1: return wxColour(64, 160, 28);
    case 2: return wxColour(0, 122, 204);
    case 3:
    case 4: return wxColour(230, 0, 18);
    default: return wxColour(41, 57, 85);
  }
}

wxMenuItem* LogDialog::ShowLogMenuItem() const {
  auto* frame = wxDynamicCast(GetParent(), wxFrame);
  if (!frame || !frame->GetMenuBar()) return nullptr;
  return frame->GetMenuBar()->FindItem(ID_SHOW_LOG);
}

void LogDialog::OnLogMessage(wxThreadEvent& event) {
  const int kind = event.GetInt();
  const bool error = kind == 3 || kind == 4;
  if (errorsOnly_ && !error) return;
  m_LogRichText->MoveEnd();
  m_LogRichText->BeginTextColour(ColourForKind(kind));
  m_LogRichText->WriteText(event.GetString());
  m_LogRichText->EndTextColour();
  m_LogRichText->ShowPosition(m_LogRichText->GetLastPosition());
  if (kind == 3) {
    wxMenuItem* item = ShowLogMenuItem();
    if (item && item->GetItemLabel().StartsWith("Show")) {
      item->SetItemLabel(_("Hide\tCtrl+L"));
      ShowLogWindow(true);
    }
  }
}

void LogDialog::ShowLogWindow(bool show) {
  if (show)
    ShowWithoutActivating();
  else
    Close(false);
}

void LogDialog::ClearLog() { m_LogRichText->Clear(); }

wxString LogDialog::LogText() const { return m_LogRichText->GetValue(); }

void LogDialog::OnClose(wxCloseEvent& event) {
  if (wxMenuItem* item = ShowLogMenuItem()) item->SetItemLabel(_("Show\tCtrl+L"));
  event.Skip();
}
