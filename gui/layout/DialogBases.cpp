#include "gui/layout/DialogBases.h"

#include <wx/persist.h>
#include <wx/persist/toplevel.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "gui/layout/BitmapResources.h"
#include "gui/layout/WindowPlacement.h"

namespace {

// What every dialog base does first: the pictures, the program icon and the top sizer.
wxBoxSizer* StartDialog(wxDialog* dialog) {
  EnsureBitmapResources();
  dialog->SetIcons(LoadLogoIconBundle());
  auto* topSizer = new wxBoxSizer(wxVERTICAL);
  dialog->SetSizer(topSizer);
  return topSizer;
}

// The steps every dialog base ends with: name, size, fit, centre, restore the saved geometry.
// Tells whether a saved geometry was restored.
bool PlaceDialog(wxDialog* dialog, const char* name) {
  dialog->SetName(name);
  dialog->SetSize(dialog->ConvertDialogToPixels(wxSize(500, 300)));
  dialog->GetSizer()->Fit(dialog);
  dialog->Centre(wxBOTH);
  wxPersistenceManager& persistence = wxPersistenceManager::Get();
  const bool restored = persistence.Find(dialog) ? persistence.Restore(dialog) : persistence.RegisterAndRestore(dialog);
  KeepOnDisplay(dialog);
  return restored;
}

// The log window's geometry, stored only once the window has been shown: the geometry of one never
// shown is the toolkit's default (centred over the main window), which would keep the next session
// from placing the window beside the main window.
class ShownGeometryStore final : public wxPersistentTLW {
 public:
  explicit ShownGeometryStore(wxTopLevelWindow* window) : wxPersistentTLW(window) {}

  void MarkShown() { shown_ = true; }
  void Save() const override {
    if (shown_) wxPersistentTLW::Save();
  }

 private:
  bool shown_ = false;
};

}  // namespace

AckDialogBase::AckDialogBase(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                             const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
  wxBoxSizer* topSizer = StartDialog(this);

  m_AcknowledgmentsText =
      new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                     wxTE_MULTILINE | wxTE_READONLY | wxTE_PROCESS_TAB | wxTE_PROCESS_ENTER | wxTE_WORDWRAP);
  wxFont fixed = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  fixed.SetFamily(wxFONTFAMILY_TELETYPE);
  m_AcknowledgmentsText->SetFont(fixed);
  topSizer->Add(m_AcknowledgmentsText, 1, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, FromDIP(5));

  auto* buttonSizer = new wxBoxSizer(wxVERTICAL);
  topSizer->Add(buttonSizer, 0, wxALL | wxEXPAND, FromDIP(5));
  m_OkButton = new wxButton(this, wxID_OK, _("OK"), wxDefaultPosition, wxDefaultSize, 0);
  m_OkButton->SetDefault();
  buttonSizer->Add(m_OkButton, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, FromDIP(5));

  SetMinClientSize(wxSize(500, 300));
  PlaceDialog(this, "AckDialogBase");

  m_OkButton->Bind(wxEVT_BUTTON, &AckDialogBase::OnOkButtonClicked, this);
}

AckDialogBase::~AckDialogBase() { m_OkButton->Unbind(wxEVT_BUTTON, &AckDialogBase::OnOkButtonClicked, this); }

LogDialogBase::LogDialogBase(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                             const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
  wxBoxSizer* topSizer = StartDialog(this);

  m_LogScrolledWindow =
      new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL | wxWANTS_CHARS);
  m_LogScrolledWindow->SetScrollRate(5, 5);
  topSizer->Add(m_LogScrolledWindow, 1, wxALL | wxEXPAND, FromDIP(5));

  auto* innerSizer = new wxBoxSizer(wxVERTICAL);
  m_LogScrolledWindow->SetSizer(innerSizer);
  m_LogRichText = new wxRichTextCtrl(m_LogScrolledWindow, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                     wxTE_MULTILINE | wxTE_READONLY | wxWANTS_CHARS);
  innerSizer->Add(m_LogRichText, 1, wxALL | wxEXPAND, FromDIP(5));
  // The rich text scrolls itself: it is never laid out smaller than its own scroll bars need (its
  // best size is tiny), and the scrolled window around it never smaller than that content, so the
  // outer window needs no scroll bars of its own and none is squeezed below its length.
  m_LogRichText->SetMinSize(FromDIP(wxSize(200, 80)));
  m_LogScrolledWindow->SetMinSize(innerSizer->GetMinSize());

  SetName("LogDialogBase");
  geometryStore_ = new ShownGeometryStore(this);
  wxPersistenceManager::Get().Register(this, geometryStore_);
  m_geometryRestored = PlaceDialog(this, "LogDialogBase");
  SetMinSize(topSizer->ComputeFittingWindowSize(this));

  Bind(wxEVT_CLOSE_WINDOW, &LogDialogBase::OnClose, this);
}

LogDialogBase::~LogDialogBase() { Unbind(wxEVT_CLOSE_WINDOW, &LogDialogBase::OnClose, this); }

bool LogDialogBase::Show(bool show) {
  if (show) static_cast<ShownGeometryStore*>(geometryStore_)->MarkShown();
  return wxDialog::Show(show);
}
