/*
 * Tests the two dialog layouts, AckDialogBase and LogDialogBase: their names, icons, controls,
 * minimum sizes, event connections and saved position, plus screenshots of both. The probe
 * subclasses make the protected controls public and override the virtual handlers with counters,
 * so raising an event shows whether it is connected to that handler. Each test clears the
 * configuration first, because a dialog can take its position from the configuration, as
 * ReopensWhereItWasClosed shows. DestroyNow must finish before the next dialog is built, so that
 * the next one starts after the earlier one is gone.
 */
#include <gtest/gtest.h>
#include <wx/font.h>
#include <wx/sizer.h>

#include <string>
#include <vector>

#include "WxTestSupport.h"
#include "gui/layout/DialogBases.h"

namespace {

// Makes the text and the OK button reachable from the tests and counts calls to the OK handler
// instead of running the layout's own.
class AckProbe : public AckDialogBase {
 public:
  using AckDialogBase::AckDialogBase;
  using AckDialogBase::m_AcknowledgmentsText;
  using AckDialogBase::m_OkButton;
  int okClicks = 0;

 protected:
  // Reached only if the layout connects the button's click to this virtual method; the override
  // does nothing but count.
  void OnOkButtonClicked(wxCommandEvent&) override { ++okClicks; }
};

// Makes the scrolled window and rich text reachable, and replaces the close handler with a counter
// so that a close event leaves the dialog alive.
class LogProbe : public LogDialogBase {
 public:
  using LogDialogBase::LogDialogBase;
  using LogDialogBase::m_LogRichText;
  using LogDialogBase::m_LogScrolledWindow;
  int closes = 0;

 protected:
  void OnClose(wxCloseEvent&) override { ++closes; }
};

// Top-level windows are deleted later, not inside Destroy; pumping events here lets the deletion
// happen before the caller goes on.
void DestroyNow(wxWindow* window) {
  window->Destroy();
  PumpEvents(20);
}

}  // namespace

TEST(AckDialogBase, ControlsSizeAndOkConnection) {
  ClearConfig();
  auto* dialog = new AckProbe(nullptr, wxID_ANY, "Acknowledgments");
  EXPECT_EQ(dialog->GetName(), "AckDialogBase");
  EXPECT_EQ(dialog->GetIcons().GetIconCount(), 5u);
  EXPECT_TRUE(dialog->HasFlag(wxRESIZE_BORDER));

  wxTextCtrl* text = dialog->m_AcknowledgmentsText;
  EXPECT_TRUE(text->GetValue().empty());
  EXPECT_TRUE(text->IsMultiLine());
  EXPECT_FALSE(text->IsEditable());
  // Streaming the style value names the flag that is missing when the expectation fails.
  for (long style : {wxTE_PROCESS_TAB, wxTE_PROCESS_ENTER, wxTE_WORDWRAP}) EXPECT_TRUE(text->HasFlag(style)) << style;
  EXPECT_EQ(text->GetFont().GetFamily(), wxFONTFAMILY_TELETYPE);

  EXPECT_EQ(dialog->m_OkButton->GetId(), wxID_OK);
  EXPECT_EQ(dialog->m_OkButton->GetLabel(), "OK");
  // As the default item, the OK button is what Enter presses.
  EXPECT_EQ(dialog->GetDefaultItem(), dialog->m_OkButton);

  // Never smaller than a 500 x 300 client area.
  EXPECT_EQ(dialog->GetMinClientSize(), wxSize(500, 300));
  // The actual client area must also reach the minimum, not just the recorded limit.
  EXPECT_GE(dialog->GetClientSize().x, 500);
  EXPECT_GE(dialog->GetClientSize().y, 300);

  // A button click built by hand with the OK id and the button as source, sent through the
  // button's own handler chain as a real click would be.
  wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
  click.SetEventObject(dialog->m_OkButton);
  dialog->m_OkButton->GetEventHandler()->ProcessEvent(click);
  // Exactly one call means the click is connected once, not twice.
  EXPECT_EQ(dialog->okClicks, 1);

  DestroyNow(dialog);
}

TEST(AckDialogBase, ReopensWhereItWasClosed) {
  ClearConfig();
  auto* first = new AckDialogBase(nullptr);
  first->Show();
  // Shows the dialog and pumps events before Move, so the move applies to a window that is already
  // on screen.
  PumpEvents();
  first->Move(60, 70);
  PumpEvents();
  // The geometry is written when the first dialog goes away; ClearConfig at the top keeps
  // positions from earlier tests out.
  DestroyNow(first);
  auto* second = new AckDialogBase(nullptr);
  // The new dialog takes its position from what the first one left, not from default placement.
  EXPECT_EQ(second->GetPosition(), wxPoint(60, 70));
  DestroyNow(second);
}

TEST(LogDialogBase, ControlsAndCloseConnection) {
  ClearConfig();
  auto* dialog = new LogProbe(nullptr, wxID_ANY, "Log");
  EXPECT_EQ(dialog->GetName(), "LogDialogBase");
  EXPECT_EQ(dialog->GetIcons().GetIconCount(), 5u);
  // Its smallest size is the size its content needs (the text at a size its scroll bars fit in).
  EXPECT_EQ(dialog->GetMinSize(), dialog->GetSizer()->ComputeFittingWindowSize(dialog));

  EXPECT_EQ(dialog->m_LogScrolledWindow->GetParent(), dialog);
  // The rich text sits inside the scrolled window, which lies directly on the dialog.
  EXPECT_EQ(dialog->m_LogRichText->GetParent(), dialog->m_LogScrolledWindow);
  EXPECT_FALSE(dialog->m_LogRichText->IsEditable());
  EXPECT_TRUE(dialog->m_LogRichText->IsEmpty());
  int ppuX = 0, ppuY = 0;
  dialog->m_LogScrolledWindow->GetScrollPixelsPerUnit(&ppuX, &ppuY);
  // Both axes scroll in steps of 5 pixels.
  EXPECT_EQ(ppuX, 5);
  EXPECT_EQ(ppuY, 5);

  // The close event is processed directly rather than through Close, so only the overridden
  // OnClose runs and the dialog stays alive for DestroyNow.
  wxCloseEvent close(wxEVT_CLOSE_WINDOW, dialog->GetId());
  close.SetEventObject(dialog);
  dialog->GetEventHandler()->ProcessEvent(close);
  EXPECT_EQ(dialog->closes, 1);

  DestroyNow(dialog);
}

TEST(Screenshots, LogWindowAndAcknowledgementsDialog) {
  ClearConfig();
  auto* log = new LogProbe(nullptr, wxID_ANY, "Log");
  log->m_LogRichText->WriteText("[T1] IMG_0001.CR3: Loading RAW image...\n");
  log->m_LogRichText->WriteText("[T1] IMG_0001.CR3: Saving...\n");
  // FromDIP scales 600 x 400 to the display's pixel density, so the screenshot covers the same
  // area at any scaling.
  log->SetSize(log->FromDIP(wxSize(600, 400)));
  log->Show();
  // Moved to the corner after showing, so the whole dialog is on screen when it is captured.
  log->Move(0, 0);
  PumpEvents();
  EXPECT_FALSE(SaveScreenshot(log, "log-window.png").empty());
  DestroyNow(log);

  auto* ack = new AckProbe(nullptr, wxID_ANY, "Acknowledgments");
  ack->m_AcknowledgmentsText->SetValue(
      "Sorvanel Brannock uses the following libraries:\n\n"
      "wxWidgets - wxWindows Library Licence\n"
      "libjxl - BSD 3-Clause Licence\n");
  ack->Show();
  ack->Move(0, 0);
  PumpEvents();
  EXPECT_FALSE(SaveScreenshot(ack, "acknowledgements-dialog.png").empty());
  DestroyNow(ack);
}
