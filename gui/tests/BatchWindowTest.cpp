// The windows with the real job manager, workers and conversion: a raw file added to the main
// window ends as a DNG beside it, the status returns to "Idle" and the log window shows the
// success line. Screenshots of both windows are kept as artefacts.
#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/utils.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "TestFiles.h"
#include "WxTestSupport.h"
#include "engine/JobManager.h"
#include "engine/JobPipeline.h"
#include "engine/JobProcessorThread.h"
#include "gui/LogDialog.h"
#include "gui/MainFrame.h"
#include "gui/MainFrameHost.h"
#include "rawinput/XmpToolkit.h"
#include "settings/FilePaths.h"
#include "tests/support/TestData.h"

namespace {

namespace fs = std::filesystem;

// The application object's part in a batch: the job manager, reached by the windows.
class WindowJobManager final : public JobManager, public MainFrameHost {
 public:
  void EnqueueJob(ConversionJob* job) override { JobManager::EnqueueJob(job); }
  void CancelAllJobs() override { JobManager::CancelAllJobs(); }
  void GetProgress(int& percent, int& jobsDone, int& jobCount) override {
    JobManager::GetProgress(percent, jobsDone, jobCount);
  }
  uint64_t GetQueuedJobCount() override { return JobManager::GetQueuedJobCount(); }
  void StopWorkerThreads() override { JobManager::StopWorkerThreads(); }
  void SetLogErrorsOnly(bool errorsOnly) override {
    if (log) log->SetLogErrorsOnly(errorsOnly);
  }
  void SetBeepOnFileCompletion(bool beep) override { JobManager::SetBeepOnFileCompletion(beep); }
  void SetBeepOnQueueCompletion(bool beep) override { JobManager::SetBeepOnQueueCompletion(beep); }
  void SetReduceProcessorUse(bool) override {}
  void ShowLogWindow(bool show) override {
    if (log) log->ShowLogWindow(show);
  }
  void ClearLog() override {
    if (log) log->ClearLog();
  }
  void ShowHelp() override {}
  void AddLogLine(const wxString& line, int kind) override {
    if (log) log->GetEventHandler()->QueueEvent(NewLogLineEvent(line, kind));
  }
  void ShowCanceling() override {
    if (frame) frame->ShowCanceling();
  }

  MainFrame* frame = nullptr;
  LogDialog* log = nullptr;
};

class ShownFrame : public MainFrame {
 public:
  using MainFrame::MainFrame;
  using MainFrameBase::m_CancelButton;
  using MainFrameBase::m_StatusText;
};

// Gives `frame` its log window and `workers` workers of `manager` (with the program's stages when
// `stages` is null), and shows it.
void StartBatch(WindowJobManager& manager, MainFrame* frame, int workers = 2,
                const std::shared_ptr<JobStages>& stages = nullptr) {
  manager.frame = frame;
  manager.log = new LogDialog(frame);
  for (int n = 1; n <= workers; ++n) {
    auto* worker = new JobProcessorThread(manager, n, frame, manager.log, nullptr, stages);
    worker->beep = [] {};
    ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
    manager.AddWorkerThread(worker);
  }
  frame->Show();
  PumpEvents(200);
}

TEST(BatchWindow, ConvertedFileLeavesTheWindowIdleWithTheSuccessInTheLog) {
  REQUIRE_TESTDATA(fixture, "cr2/canon-powershot-s90.cr2");
  ASSERT_TRUE(EnsureXmpToolkit());
  const testsupport::TempFolder folder("brannock-batchwindow");
  const fs::path& dir = folder.path();
  UseFreshUserFolders(dir.string());
  const fs::path raw = dir / "holiday shot.CR2";
  fs::copy_file(fixture, raw);

  WindowJobManager manager;
  auto* frame = new ShownFrame(manager);
  ASSERT_NO_FATAL_FAILURE(StartBatch(manager, frame));
  LogDialog* log = manager.log;

  wxArrayString files;
  files.Add(wxString::FromUTF8(raw.string()));
  frame->AddFiles(files, true, 0);
  // The file is checked and queued in the window's idle time; the conversion takes seconds.
  EXPECT_TRUE(
      PumpUntil([&] { return frame->m_StatusText->GetLabel().StartsWith("Processing image 1 of 1"); }, 3 * 60 * 1000))
      << frame->m_StatusText->GetLabel();

  // The job's last line and the window's last progress come from the worker as separate events.
  PumpUntil(
      [&] {
        return manager.GetQueuedJobCount() == 0 && frame->m_StatusText->GetLabel() == "Idle" &&
               log->LogText().Find("holiday shot.CR2: Success.") != wxNOT_FOUND;
      },
      3 * 60 * 1000);
  const wxString text = log->LogText();
  EXPECT_EQ(frame->m_StatusText->GetLabel(), "Idle") << text;
  EXPECT_FALSE(frame->m_CancelButton->IsEnabled());
  EXPECT_NE(text.Find("holiday shot.CR2: Success. Saved to"), wxNOT_FOUND) << text;
  EXPECT_TRUE(fs::is_regular_file(dir / "holiday shot.dng")) << text;

  log->SetSize(700, 300);
  log->ShowLogWindow(true);
  PumpEvents(300);
  EXPECT_FALSE(SaveScreenshot(frame, "batch-main-window-idle.png").empty());
  EXPECT_FALSE(SaveScreenshot(log, "batch-log-window.png").empty());

  manager.StopWorkerThreads();
  log->Destroy();
  frame->Destroy();
  PumpEvents(50);
}

// The program's stages, except that loading a file whose path holds `stuckPart` does not return
// until Release (a decoder looping for ever).
class StuckLoadingStages : public RealJobStages {
 public:
  explicit StuckLoadingStages(std::string stuckPart) : stuckPart_(std::move(stuckPart)) {}
  int LoadRawFile(const std::string& path, RawImage& image, bool wantMetadata, bool keepMakerNote,
                  const XmpOptions& xmpOptions) override {
    if (path.find(stuckPart_) != std::string::npos) {
      std::unique_lock<std::mutex> lock(mutex_);
      reached_ = true;
      released_.wait(lock, [this] { return release_; });
    }
    return RealJobStages::LoadRawFile(path, image, wantMetadata, keepMakerNote, xmpOptions);
  }
  bool Reached() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reached_;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    release_ = true;
    released_.notify_all();
  }

 private:
  const std::string stuckPart_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool reached_ = false;
  bool release_ = false;
};

// Cancel with the only worker's decoder stuck: the window leaves "Canceling..." for "Idle" within a
// few seconds, the log shows the job cancelled, and a file added next converts; the stuck job
// saves nothing, even when its decoder returns after all.
TEST(BatchWindow, CancelWithADecoderThatDoesNotReturnLeavesTheWindowReadyForTheNextFile) {
  REQUIRE_TESTDATA(fixture, "cr2/canon-powershot-s90.cr2");
  ASSERT_TRUE(EnsureXmpToolkit());
  const testsupport::TempFolder folder("brannock-batchstuck");
  const fs::path& dir = folder.path();
  UseFreshUserFolders(dir.string());
  fs::copy_file(fixture, dir / "stuck.CR2");
  fs::copy_file(fixture, dir / "next.CR2");
  const auto stages = std::make_shared<StuckLoadingStages>("/stuck.CR2");

  WindowJobManager manager;
  // A failed assertion ends the test here: the stuck stage is let go first, so that the manager
  // can stop its worker.
  struct ReleaseOnExit {
    StuckLoadingStages& stages;
    ~ReleaseOnExit() { stages.Release(); }
  } releaseOnExit{*stages};
  auto* frame = new ShownFrame(manager);
  ASSERT_NO_FATAL_FAILURE(StartBatch(manager, frame, 1, stages));
  LogDialog* log = manager.log;
  const auto add = [&](const char* name) {
    wxArrayString files;
    files.Add(wxString::FromUTF8((dir / name).string()));
    frame->AddFiles(files, true, 0);
  };

  add("stuck.CR2");
  ASSERT_TRUE(PumpUntil([&] { return stages->Reached() && frame->m_CancelButton->IsEnabled(); }, 60 * 1000));
  wxCommandEvent click(wxEVT_BUTTON, frame->m_CancelButton->GetId());
  click.SetEventObject(frame->m_CancelButton);
  frame->m_CancelButton->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(frame->m_StatusText->GetLabel(), "Canceling...");

  const auto idle = [&] { return frame->m_StatusText->GetLabel() == "Idle"; };
  EXPECT_TRUE(
      PumpUntil([&] { return idle() && log->LogText().Find("stuck.CR2: Canceled.") != wxNOT_FOUND; }, 30 * 1000))
      << frame->m_StatusText->GetLabel() << "\n"
      << log->LogText();
  EXPECT_FALSE(frame->m_CancelButton->IsEnabled());

  add("next.CR2");
  PumpUntil(
      [&] {
        return manager.GetQueuedJobCount() == 0 && idle() &&
               log->LogText().Find("[T1] next.CR2: Success.") != wxNOT_FOUND;
      },
      3 * 60 * 1000);
  EXPECT_NE(log->LogText().Find("[T1] next.CR2: Success. Saved to"), wxNOT_FOUND) << log->LogText();
  EXPECT_TRUE(fs::is_regular_file(dir / "next.dng"));

  const wxString before = log->LogText();
  stages->Release();
  manager.StopWorkerThreads();
  // Whatever the stuck job's worker sent the log window, it sent before it ended: a line sent now
  // is shown after it.
  const wxString last = "after the workers ended\n";
  wxQueueEvent(log, NewLogLineEvent(last, kLogStage));
  ASSERT_TRUE(PumpUntil([&] { return log->LogText().Contains(last.BeforeLast('\n')); }, 30 * 1000));
  EXPECT_EQ(log->LogText().utf8_string(), (before + last).utf8_string());
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_NE(entry.path().filename().string().rfind(".stuck", 0), 0u) << entry.path();
  EXPECT_FALSE(fs::exists(dir / "stuck.dng"));
  const std::string text = before.utf8_string();
  EXPECT_EQ(text.find("stuck.CR2: Canceled."), text.rfind("stuck.CR2: Canceled.")) << text;

  log->Destroy();
  frame->Destroy();
  PumpEvents(50);
}

// A window whose folder picker answers with `picked`.
class PickingFrame : public ShownFrame {
 public:
  using ShownFrame::ShownFrame;
  void SelectFolderToConvert() {
    wxCommandEvent event;
    OnSelectFolderToConvert(event);
  }
  wxString picked;

 protected:
  bool ChooseFolder(const wxString&, wxString& path) override {
    path = picked;
    return true;
  }
};

TEST(BatchWindow, NamesThatAreNotUtf8ConvertIntoTheFolderTheOptionsName) {
  REQUIRE_TESTDATA(fixture, "cr2/canon-powershot-s90.cr2");
  ASSERT_TRUE(EnsureXmpToolkit());
  const testsupport::TempFolder folder("brannock-batchnames");
  const std::string root = folder.str();
  UseFreshUserFolders(root);

  // Each name (ASCII, UTF-8, Latin-1 bytes, a control character) names a folder under src/ with
  // the raw file "b_<name>.cr2" in it. The DNG's name drops the control character, and so does a
  // recreated folder: that one is left out.
  const struct {
    std::string name, dng;
    bool recreated;
  } names[] = {{"plain", "b_plain.dng", true},
               {"caf\xC3\xA9", "b_caf\xC3\xA9.dng", true},
               {"caf\xE9", "b_caf\xE9.dng", true},
               {"line\nbreak", "b_linebreak.dng", false}};
  const std::string src = root + "/src";
  wxArrayString raws;
  for (const auto& n : names) {
    fs::create_directories(src + "/" + n.name);
    const std::string raw = src + "/" + n.name + "/b_" + n.name + ".cr2";
    fs::copy_file(fixture, raw);
    raws.Add(PathFromBytes(raw));
  }
  for (const char* out : {"/flat\xE9", "/kept"}) fs::create_directories(root + out);

  WindowJobManager manager;
  auto* frame = new PickingFrame(manager);
  ASSERT_NO_FATAL_FAILURE(StartBatch(manager, frame));
  LogDialog* log = manager.log;
  frame->picked = PathFromBytes(src);
  frame->liveSettings.previewSize = 0;  // no previews: twenty conversions follow

  // Each output option, with the files from the folder picker's listing or from the command line
  // (every folder name recreated under the chosen folder); `folder` gives the DNG's folder.
  using FolderOf = std::function<std::string(const std::string& name, bool recreated)>;
  const struct {
    const char* what;
    SaveToOptions saveTo;
    bool commandLine;
    FolderOf folder;
  } cases[] = {
      {"beside the raw, picked",
       {0, "", "", false},
       false,
       [&](const std::string& name, bool) { return src + "/" + name; }},
      {"subfolder, picked",
       {1, "DNG", "", false},
       false,
       [&](const std::string& name, bool) { return src + "/" + name + "/DNG"; }},
      {"other folder, picked",
       {2, "", PathFromBytes(root + "/flat\xE9"), false},
       false,
       [&](const std::string&, bool) { return root + "/flat\xE9"; }},
      {"other folder keeping subfolders, picked",
       {2, "", PathFromBytes(root + "/kept"), true},
       false,
       [&](const std::string& name, bool recreated) { return root + "/kept" + (recreated ? "/" + name : ""); }},
      {"other folder keeping subfolders, command line",
       {2, "", PathFromBytes(root + "/kept"), true},
       true,
       [&](const std::string& name, bool recreated) { return root + "/kept" + src + (recreated ? "/" + name : ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    frame->saveTo = c.saveTo;
    if (c.commandLine) {
      frame->AddFiles(raws, true, 0);
    } else {
      frame->SelectFolderToConvert();
    }
    EXPECT_EQ(manager.GetQueuedJobCount(), std::size(names));
    PumpUntil([&] { return manager.GetQueuedJobCount() == 0 && frame->m_StatusText->GetLabel() == "Idle"; },
              5 * 60 * 1000);
    for (const auto& n : names) {
      const std::string dng = c.folder(n.name, n.recreated) + "/" + n.dng;
      EXPECT_TRUE(fs::is_regular_file(dng)) << dng << "\n" << log->LogText();
    }
  }
  const wxString text = log->LogText();
  EXPECT_EQ(text.Find("ERROR"), wxNOT_FOUND) << text;

  manager.StopWorkerThreads();
  log->Destroy();
  frame->Destroy();
  PumpEvents(50);
}

}  // namespace
