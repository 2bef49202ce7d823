#include "app/AppWindows.h"

#include <cstdio>
#include <utility>

#include "gui/LogDialog.h"
#include "gui/MainFrame.h"
#include "gui/MainFrameHost.h"
#include "gui/layout/MainFrameBase.h"
#include "platform/ProcessorCounts.h"

namespace {

// The windows' view of the application object. The application object outlives both windows.
class ApplicationHost final : public MainFrameHost {
 public:
  void EnqueueJob(ConversionJob* job) override { wxGetApp().EnqueueJob(job); }
  void CancelAllJobs() override { wxGetApp().CancelAllJobs(); }
  void GetProgress(int& percent, int& jobsDone, int& jobCount) override {
    wxGetApp().GetProgress(percent, jobsDone, jobCount);
  }
  uint64_t GetQueuedJobCount() override { return wxGetApp().GetQueuedJobCount(); }
  void StopWorkerThreads() override { wxGetApp().StopWorkerThreads(); }
  size_t HoldHandedOverFiles() override { return wxGetApp().HoldHandedOverFiles(); }
  void ResumeTakingHandedOverFiles() override { wxGetApp().ResumeTakingHandedOverFiles(); }

  void SetLogErrorsOnly(bool errorsOnly) override { wxGetApp().SetLogErrorsOnly(errorsOnly); }
  void SetBeepOnFileCompletion(bool beep) override { wxGetApp().SetBeepOnFileCompletion(beep); }
  void SetBeepOnQueueCompletion(bool beep) override { wxGetApp().SetBeepOnQueueCompletion(beep); }
  void SetReduceProcessorUse(bool reduce) override { ::SetReduceProcessorUse(reduce); }
  void ShowLogWindow(bool show) override { wxGetApp().ShowLogWindow(show); }
  void ClearLog() override { wxGetApp().ClearLog(); }
  void ShowHelp() override { wxGetApp().ShowHelp(); }
  void AddLogLine(const wxString& line, int kind) override { wxGetApp().AddLogLine(line, kind); }
};

ApplicationHost& Host() {
  static ApplicationHost host;
  return host;
}

class ProgramMainFrame final : public MainFrame, public AppMainWindow {
 public:
  ProgramMainFrame() : MainFrame(Host()) {}

  wxFrame* Frame() override { return this; }
  void LoadPresetFrom(const wxString& path, bool profileOnly) override { MainFrame::LoadPresetFrom(path, profileOnly); }
  void AddFiles(const wxArrayString& files, bool typed, int baseDepth) override {
    MainFrame::AddFiles(files, typed, baseDepth);
  }
  void ShowCanceling() override { MainFrame::ShowCanceling(); }
  void BeginQuit() override { MainFrame::BeginQuit(); }
  void StartSetUpDone() override { MainFrame::StartSetUpDone(); }
  void TickMenuSwitches(const MenuSwitches& s) override {
    wxMenuBar* menus = GetMenuBar();
    if (!menus) return;
    const std::pair<int, bool> ticks[] = {{ID_LOG_ERRORS_ONLY, s.logErrorsOnly},
                                          {ID_BEEP_ON_FILE_COMPLETION, s.beepOnFileCompletion},
                                          {ID_BEEP_ON_QUEUE_COMPLETION, s.beepOnQueueCompletion},
                                          {ID_REDUCE_PROCESSOR_USE, s.reduceProcessorUse},
                                          {ID_BATCH_IMAGES_ONE_BY_ONE, s.batchImagesOneByOne}};
    for (const auto& [id, on] : ticks) {
      if (menus->FindItem(id)) menus->Check(id, on);
    }
  }
};

// The log window; every line is also written to standard error, so a batch started from a
// terminal shows its results there.
class ProgramLogDialog final : public LogDialog, public AppLogWindow {
 public:
  explicit ProgramLogDialog(wxWindow* parent) : LogDialog(parent) {
    // Handlers bound later run first; Skip hands the line on to the window's own handler.
    Bind(wxEVT_THREAD, [](wxThreadEvent& event) {
      std::fputs(event.GetString().utf8_str(), stderr);
      event.Skip();
    });
  }

  wxDialog* Dialog() override { return this; }
  void SetLogErrorsOnly(bool errorsOnly) override { LogDialog::SetLogErrorsOnly(errorsOnly); }
  void ClearLog() override { LogDialog::ClearLog(); }
};

AppMainWindow* CreateMainWindow() { return new ProgramMainFrame; }

AppLogWindow* CreateLogWindow(AppMainWindow& mainWindow) { return new ProgramLogDialog(mainWindow.Frame()); }

}  // namespace

AppWindowsFactory ProgramWindowsFactory() { return {CreateMainWindow, CreateLogWindow}; }
