#include "app/StandInWindows.h"

#include <wx/filename.h>
#include <wx/richtext/richtextctrl.h>

#include <cstdio>

#include "engine/ConversionJob.h"
#include "gui/layout/DialogBases.h"
#include "gui/layout/MainFrameBase.h"
#include "settings/ConfigStore.h"
#include "settings/ConversionSettings.h"
#include "settings/FileNaming.h"
#include "settings/Presets.h"

namespace {

constexpr int kLogKindError = 3;

class StandInMainFrame : public MainFrameBase, public AppMainWindow {
 public:
  StandInMainFrame() : MainFrameBase(nullptr), store_(ConfigStore::Global()), naming_(store_, live_) {
    ReadOptions();
    Bind(wxEVT_THREAD, &StandInMainFrame::OnProgress, this);
  }

  wxFrame* Frame() override { return this; }

  void LoadPresetFrom(const wxString& path) override {
    // User camera profiles wait for the profile reader of the window module.
    const auto reject = [](std::span<const uint8_t>) { return false; };
    if (LoadPresetFile(store_, path, profile_, reject) == PresetLoadResult::kApplied) ReadOptions();
  }

  void AddFiles(const wxArrayString& files, bool, int) override {
    for (const wxString& file : files) {
      const wxFileName input(file);
      const wxString ext = input.GetExt().Lower();
      if ((ext != "cr2" && ext != "cr3") || !input.FileExists()) {
        std::fprintf(stderr, "Not a CR2 or CR3 file: %s\n", static_cast<const char*>(file.utf8_str()));
        continue;
      }
      const wxFileName output(input.GetPath(), naming_.BuildOutputFileName(input.GetName()));
      wxGetApp().EnqueueJob(new ConversionJob(input, output, MakeJobSettings(live_, profile_.name, profile_.data),
                                              kJobKindOrdinary));
    }
  }

  void ShowCanceling() override { m_StatusText->SetLabel("Canceling..."); }

 protected:
  void OnClose(wxCloseEvent& event) override {
    EnsurePresetFolder();
    SavePresetFile(store_, 3, UserSettingsPresetPath(), profile_);
    if (event.CanVeto() && wxGetApp().GetQueuedJobCount() != 0 &&
        wxMessageBox("Processing jobs remain in queue. Cancel all processing and quit?", kAppTitle,
                     wxYES_NO, this) != wxYES) {
      event.Veto();
      return;
    }
    wxGetApp().StopWorkerThreads();
    Destroy();
  }

  void OnExit(wxCommandEvent&) override { Close(); }

 private:
  void ReadOptions() {
    ReadConversionSettings(store_, profile_.IsLoaded(), live_);
    naming_.ReadFromStore();
    naming_.UpdateDateFormatString();
  }

  void OnProgress(wxThreadEvent&) {
    int percent = 0, done = 0, count = 0;
    wxGetApp().GetProgress(percent, done, count);
    m_StatusText->SetLabel(count == 0 ? wxString("Idle")
                                      : wxString::Format("Processing image %d of %d...", done + 1, count));
    m_ProgressGauge->SetValue(count == 0 ? 0 : percent);
  }

  ConfigStore store_;
  ConversionSettings live_;
  FileNaming naming_;
  UserCameraProfile profile_;
};

class StandInLogDialog : public LogDialogBase, public AppLogWindow {
 public:
  explicit StandInLogDialog(wxWindow* parent) : LogDialogBase(parent, wxID_ANY, "Sorvanel Brannock Log") {
    Bind(wxEVT_THREAD, &StandInLogDialog::OnLogMessage, this);
  }

  wxDialog* Dialog() override { return this; }
  void SetLogErrorsOnly(bool errorsOnly) override { errorsOnly_ = errorsOnly; }
  void ClearLog() override { m_LogRichText->Clear(); }

 protected:
  void OnClose(wxCloseEvent&) override { Hide(); }

 private:
  void OnLogMessage(wxThreadEvent& event) {
    const wxString line = event.GetString();
    std::fputs(line.utf8_str(), stderr);
    if (!errorsOnly_ || event.GetInt() == kLogKindError) m_LogRichText->AppendText(line);
  }

  bool errorsOnly_ = false;
};

AppMainWindow* CreateMainWindow() { return new StandInMainFrame; }

AppLogWindow* CreateLogWindow(AppMainWindow& mainWindow) { return new StandInLogDialog(mainWindow.Frame()); }

}  // namespace

AppWindowsFactory StandInWindowsFactory() { return {CreateMainWindow, CreateLogWindow}; }
