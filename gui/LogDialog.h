#pragma once
#include <wx/thread.h>
#include <wx/timer.h>

#include "gui/layout/DialogBases.h"

// The log window: every job's log lines, coloured by kind (0 stage, 1 success, 3 error). With
// "errors only" set, only error lines are written. An error line brings the hidden window forward;
// while a modal dialog or message box is open, only once that has closed, so that the log window
// never lands on top of it.
class LogDialog : public LogDialogBase {
 public:
  explicit LogDialog(wxWindow* parent);

  void SetLogErrorsOnly(bool errorsOnly) { errorsOnly_ = errorsOnly; }
  bool LogErrorsOnly() const { return errorsOnly_; }
  // true: shown without taking the focus; false: a close request, which hides it.
  void ShowLogWindow(bool show);
  void ClearLog();
  // The whole text shown.
  wxString LogText() const;

  // Handler of the job log events (a thread event whose string is one line and whose integer is
  // its kind).
  void OnLogMessage(wxThreadEvent& event);

  static wxColour ColourForKind(int kind);

  // Shows or hides the window. The first time it is shown (unless it comes back where it was
  // last closed), and whenever it would lie partly off its display, it is placed beside the main
  // window (narrowed or shortened down to its smallest size where that keeps it off the main
  // window), else where it covers the least of the main window.
  bool Show(bool show = true) override;

  // True while an error line waits for a modal dialog to close before it shows the window.
  bool ShowPending() const { return showPending_.IsRunning(); }

 protected:
  void OnClose(wxCloseEvent& event) override;

 private:
  wxMenuItem* ShowLogMenuItem() const;
  void PlaceForShowing();
  void ShowWhenNoModalDialogIsOpen();
  bool errorsOnly_ = false;
  bool placed_ = false;
  // Where the window was last placed; while `checkPlacement_` holds, the window manager's frame
  // added around it afterwards is taken back out of it (see the constructor).
  wxRect placedRect_;
  bool checkPlacement_ = false;
  wxTimer showPending_;
};
