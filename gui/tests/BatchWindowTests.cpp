// The windows with the real job manager, workers and conversion: a raw file added to the main
// window ends as a DNG beside it, the status returns to "Idle" and the log window shows the
// success line. Screenshots of both windows are kept as artefacts.
#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/utils.h>

#include <filesystem>
#include <string>

#include "TestFiles.h"
#include "WxTestSupport.h"
#include "engine/JobManager.h"
#include "engine/JobProcessorThread.h"
#include "gui/LogDialog.h"
#include "gui/MainFrame.h"
#include "gui/MainFrameHost.h"
#include "rawinput/XmpToolkit.h"
#include "tests/support/TestData.h"

namespace {

namespace fs = std::filesystem;

// The application object's part in a batch: the job manager, reached by the windows.
class WindowJobManager final : public JobManager, public MainFrameHost {
 public:
  // Each call names the JobManager base explicitly, so it reaches that implementation and not this
  // override, which would call itself.
  void EnqueueJob(ConversionJob* job) override { JobManager::EnqueueJob(job); }
  void CancelAllJobs() override { JobManager::CancelAllJobs(); }
  void GetProgress(int& percent, int& jobsDone, int& jobCount) override {
    JobManager::GetProgress(percent, jobsDone, jobCount);
  }
  uint64_t GetQueuedJobCount() override { return JobManager::GetQueuedJobCount(); }
  void StopWorkerThreads() override { JobManager::StopWorkerThreads(); }
  // Log calls reach the log window only after the test sets `log`; before that they do nothing.
  void SetLogErrorsOnly(bool errorsOnly) override {
    if (log) log->SetLogErrorsOnly(errorsOnly);
  }
  void SetBeepOnFileCompletion(bool beep) override { JobManager::SetBeepOnFileCompletion(beep); }
  void SetBeepOnQueueCompletion(bool beep) override { JobManager::SetBeepOnQueueCompletion(beep); }
  // Processor use is ignored here, and ShowHelp below likewise does nothing.
  void SetReduceProcessorUse(bool) override {}
  void ShowLogWindow(bool show) override {
    if (log) log->ShowLogWindow(show);
  }
  void ClearLog() override {
    if (log) log->ClearLog();
  }
  void ShowHelp() override {}
  void ShowCanceling() override {
    if (frame) frame->ShowCanceling();
  }

  // Both pointers are filled in by the test after the windows exist, because the frame needs the
  // host in its constructor.
  MainFrame* frame = nullptr;
  LogDialog* log = nullptr;
};

// Re-exports the protected status label and Cancel button from MainFrameBase so the test can read
// them.
class ShownFrame : public MainFrame {
 public:
  using MainFrame::MainFrame;
  using MainFrameBase::m_CancelButton;
  using MainFrameBase::m_StatusText;
};

TEST(BatchWindow, ConvertedFileLeavesTheWindowIdleWithTheSuccessInTheLog) {
  REQUIRE_TESTDATA(fixture, "cr2/canon-powershot-s90.cr2");
  ASSERT_TRUE(EnsureXmpToolkit());
  const testsupport::TempFolder folder("brannock-batchwindow");
  const fs::path& dir = folder.path();
  UseFreshUserFolders(dir.string());
  // The copy's name has a space and an upper-case extension; the checks below expect the log to
  // report "holiday shot.CR2" and the output to be "holiday shot.dng".
  const fs::path raw = dir / "holiday shot.CR2";
  fs::copy_file(fixture, raw);

  WindowJobManager manager;
  // Both windows are freed by Destroy at the end, not by delete.
  auto* frame = new ShownFrame(manager);
  auto* log = new LogDialog(frame);
  manager.frame = frame;
  manager.log = log;
  // Starts two workers, numbered 1 and 2; each beep is replaced by an empty function so finishing
  // a file makes no sound.
  for (int n = 1; n <= 2; ++n) {
    auto* worker = new JobProcessorThread(manager, n, frame, log, nullptr);
    worker->beep = [] {};
    // A worker is handed to the manager only after its thread has started.
    ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
    manager.AddWorkerThread(worker);
  }
  frame->Show();
  PumpEvents(200);

  wxArrayString files;
  files.Add(wxString::FromUTF8(raw.string()));
  frame->AddFiles(files, true, 0);
  PumpEvents(100);
  // Soon after the file is added, the status already names the single queued job.
  EXPECT_TRUE(frame->m_StatusText->GetLabel().StartsWith("Processing image 1 of 1"))
      << frame->m_StatusText->GetLabel();

  // Waits up to 3 * 60 * 1000 = 180000 ms. Both an empty queue and the "Idle" label are required,
  // since either can be true before the other.
  PumpUntil([&] { return manager.GetQueuedJobCount() == 0 && frame->m_StatusText->GetLabel() == "Idle"; },
            3 * 60 * 1000);
  // Extra pumping lets the last log lines reach the log window before its text is read.
  PumpEvents(200);
  const wxString text = log->LogText();
  EXPECT_EQ(frame->m_StatusText->GetLabel(), "Idle") << text;
  EXPECT_FALSE(frame->m_CancelButton->IsEnabled());
  EXPECT_NE(text.Find("holiday shot.CR2: Success. Saved to"), wxNOT_FOUND) << text;
  EXPECT_TRUE(fs::is_regular_file(dir / "holiday shot.dng")) << text;

  // The log window is sized and shown only for its screenshot.
  log->SetSize(700, 300);
  log->ShowLogWindow(true);
  PumpEvents(300);
  EXPECT_FALSE(SaveScreenshot(frame, "batch-main-window-idle.png").empty());
  EXPECT_FALSE(SaveScreenshot(log, "batch-log-window.png").empty());

  // Workers stop before the windows are destroyed, because each was given the frame and the log.
  manager.StopWorkerThreads();
  log->Destroy();
  frame->Destroy();
  PumpEvents(50);
}

}  // namespace
