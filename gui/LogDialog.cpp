#include "gui/LogDialog.h"

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/toplevel.h>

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
  ModalDialogs::Get();  // the tracker sees every modal dialog opened from now on
  showPending_.SetOwner(this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { ShowWhenNoModalDialogIsOpen(); });
  Bind(wxEVT_THREAD, &LogDialog::OnLogMessage, this);
  // The window manager's frame (title bar and borders) becomes known once the window is shown: it
  // is then added around the window's content, which made the window larger than placed, over the
  // main window or past the screen's edge. The window takes the place it was given again, now
  // with its frame inside it.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    if (!checkPlacement_ || !IsShown()) return;
#ifdef __WXGTK__
    const wxSize frame(m_decorSize.left + m_decorSize.right, m_decorSize.top + m_decorSize.bottom);
#else
    const wxSize frame(0, 0);
#endif
    if (frame == wxSize(0, 0) || GetSize() != placedRect_.GetSize() + frame) return;
    checkPlacement_ = false;
    CallAfter([this] { SetSize(placedRect_); });
  });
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
  if (!show) checkPlacement_ = false;
  return LogDialogBase::Show(show);
}

void LogDialog::PlaceForShowing() {
  const auto* parent = wxDynamicCast(GetParent(), wxTopLevelWindow);
  const wxRect rect = GetRect();
  const wxRect parentRect = parent ? FrameRect(parent) : rect;
  const wxRect area = WorkAreaFor(parentRect);
  const bool firstShow = !placed_ && !m_geometryRestored;
  placed_ = true;
  if (!firstShow && area.Contains(rect)) return;
  wxSize size = rect.GetSize();
  size.DecTo(area.GetSize());
  wxSize smallest = GetMinSize();
  smallest.SetDefaults(size);
  smallest.DecTo(size);
  const wxRect anchor = parent ? parentRect : wxRect(area.GetPosition(), wxSize(0, 0));
  placedRect_ = PlaceBeside(size, smallest, anchor, area);
  SetSize(placedRect_);
  checkPlacement_ = true;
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
  // The line is written while the text is frozen, and the text is then drawn whole. Unfrozen, the
  // text would draw only the strip from the new line down to the bottom of its visible part, and
  // that strip has a negative height when the new line lies below the visible part: so it does
  // when the window has just opened on lines written while it was hidden, laid out again for the
  // room its scroll bar leaves, which puts their end below the part in view. The toolkit's drawing
  // library then reports an invalid rectangle.
  m_LogRichText->Freeze();
  m_LogRichText->MoveEnd();
  m_LogRichText->BeginTextColour(ColourForKind(kind));
  m_LogRichText->WriteText(event.GetString());
  m_LogRichText->EndTextColour();
  m_LogRichText->Thaw();
  m_LogRichText->Refresh(false);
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
