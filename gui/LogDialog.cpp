#include "gui/LogDialog.h"

#include <wx/frame.h>
#include <wx/menu.h>

#include "engine/ModalDialogs.h"
#include "gui/layout/MainFrameBase.h"
#include "gui/layout/WindowPlacement.h"

namespace {
// How often a log window waiting for a modal dialog to close looks again.
constexpr int kModalPollMs = 100;
}  // namespace

LogDialog::LogDialog(wxWindow* parent) : LogDialogBase(parent, wxID_ANY, _("Sorvanel Brannock Log")) {
#ifdef __WXGTK__
  // The toolkit would otherwise delay the first showing until the window manager has told the
  // size of its frame, and meanwhile realise the window at a size of 2 x 1 pixels and at the top
  // left corner of the screen: the window then opened there instead of where it was placed, and
  // its content could be drawn at that size (pixman's "Invalid rectangle" message). The frame's
  // size is learnt just as well once the window is shown.
  m_deferShow = false;
#endif
  showPending_.SetOwner(this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { ShowWhenNoModalDialogIsOpen(); });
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
  wxSize smallest = GetMinSize();
  smallest.SetDefaults(size);
  smallest.DecTo(size);
  const wxRect anchor = parent ? parent->GetRect() : wxRect(area.GetPosition(), wxSize(0, 0));
  SetSize(PlaceBeside(size, smallest, anchor, area));
}

void LogDialog::ShowWhenNoModalDialogIsOpen() {
  if (ModalDialogs::Get().AnyShown()) {
    if (!showPending_.IsRunning()) showPending_.Start(kModalPollMs);
    return;
  }
  showPending_.Stop();
  // The window may have been asked to show or to close in the meantime.
  wxMenuItem* item = ShowLogMenuItem();
  if (!item || item->GetItemLabel().StartsWith("Hide")) ShowLogWindow(true);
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
      ShowWhenNoModalDialogIsOpen();
    }
  }
}

void LogDialog::ShowLogWindow(bool show) {
  if (!show) showPending_.Stop();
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
