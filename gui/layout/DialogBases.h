#pragma once
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/scrolwin.h>
#include <wx/textctrl.h>

class wxPersistentObject;

// Layout of the acknowledgements dialog: a read-only fixed-pitch text above an OK button. The
// derived AckDialog supplies the title, the text and the behaviour.
class AckDialogBase : public wxDialog {
 public:
  AckDialogBase(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(-1, -1),
                long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  ~AckDialogBase() override;

 protected:
  virtual void OnOkButtonClicked(wxCommandEvent& event) { event.Skip(); }

  wxTextCtrl* m_AcknowledgmentsText;
  wxButton* m_OkButton;
};

// Layout of the log window: a read-only rich text control filling a scrolled window. The
// derived LogDialog supplies the title and the behaviour.
class LogDialogBase : public wxDialog {
 public:
  LogDialogBase(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(-1, -1),
                long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  ~LogDialogBase() override;

  // Once shown, the window's geometry is stored when it is destroyed.
  bool Show(bool show = true) override;

 protected:
  virtual void OnClose(wxCloseEvent& event) { event.Skip(); }

  wxScrolledWindow* m_LogScrolledWindow;
  wxRichTextCtrl* m_LogRichText;
  bool m_geometryRestored = false;  // the persistence manager gave back a saved position

 private:
  wxPersistentObject* geometryStore_ = nullptr;  // owned by the persistence manager
};
