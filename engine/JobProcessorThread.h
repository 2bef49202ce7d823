#pragma once
// One worker of the batch engine: waits for a job, takes it from the job manager's queue and runs
// it through the pipeline, holding a sleep inhibitor meanwhile; reports only through queued
// thread events (progress to the main window, log lines to the log window, the viewer launch to
// the application object). Workers are joinable threads: the job manager joins and deletes them
// in StopWorkerThreads.
#include <wx/event.h>
#include <wx/thread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/JobPipeline.h"

class JobManager;

class JobProcessorThread : public wxThread, private JobReporter {
 public:
  // `stages` null: the program's own stages. Any handler may be null (its events are dropped).
  JobProcessorThread(JobManager& manager, int threadNumber, wxEvtHandler* mainFrameHandler,
                     wxEvtHandler* logDialogHandler, wxEvtHandler* appHandler,
                     std::unique_ptr<JobStages> stages = nullptr);
  ~JobProcessorThread() override;

  std::atomic<int32_t> runFlag{1};    // 0 asks the worker to leave its loop
  std::atomic<uint8_t> jobActive{1};  // 0 cancels the running job at its next stage boundary
  const int threadNumber;             // 1-based, printed in every log line
  wxEvtHandler* const mainFrameHandler;
  wxEvtHandler* const logDialogHandler;
  wxEvtHandler* const appHandler;

  // Sounds one completion beep. By default the GUI thread rings the system bell (through the
  // application handler); tests count instead. Set before Run().
  std::function<void()> beep;

 protected:
  ExitCode Entry() override;

 private:
  void Log(const wxString& line, int kind) override;
  void AddProgressUnits(int units) override;
  void OpenWithApp(const wxString& application, const wxString& document) override;
  void RunTakenJob(ConversionJob& job);
  void CountJobDone();
  void PostProgress();

  JobManager& manager_;
  std::unique_ptr<JobStages> stages_;
  JobPipeline pipeline_;
  uint64_t batch_ = 0;  // batch of the running job
};
