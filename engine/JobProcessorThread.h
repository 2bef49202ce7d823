#pragma once
// One worker of the batch engine: waits for a job, takes it from the job manager's queue and runs
// it through the pipeline, holding a sleep inhibitor meanwhile; reports only through queued
// thread events (progress to the main window, log lines to the log window, the viewer launch to
// the application object). Workers are joinable threads: the job manager joins and deletes them
// in StopWorkerThreads.
//
// A job that stays inside a stage long after its cancel (a library that does not return) has its
// worker abandoned by the job manager: from then on nothing of that worker reaches the windows,
// the counters or the viewer, and it leaves its loop if the stage ever returns. A replacement
// (NewReplacement) takes its place.
#include <wx/event.h>
#include <wx/thread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/JobPipeline.h"
#include "platform/OutputFiles.h"

class JobManager;

class JobProcessorThread : public wxThread, private JobReporter {
 public:
  // `stages` null: the program's own stages. Any handler may be null (its events are dropped).
  JobProcessorThread(JobManager& manager, int threadNumber, wxEvtHandler* mainFrameHandler,
                     wxEvtHandler* logDialogHandler, wxEvtHandler* appHandler,
                     std::shared_ptr<JobStages> stages = nullptr);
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

  // ---- the job manager, under its queue lock ----

  // The worker has taken `job`: it is inside the job's stages until they end.
  void JobTaken(const ConversionJob& job);
  // The running job has been cancelled (the first cancel of a job counts).
  void JobCancelled(std::chrono::steady_clock::time_point when);
  // True when the job was cancelled at least `grace` before `now` and is still inside its stages:
  // the worker is then abandoned (it reports nothing more and leaves its loop if the stage ever
  // returns), and the job's cancel line and a progress event are reported in its place. Otherwise
  // `due` receives the moment the running cancelled job is due (unchanged when there is none).
  bool AbandonIfStuck(std::chrono::steady_clock::time_point now, std::chrono::milliseconds grace,
                      std::chrono::steady_clock::time_point& due);
  // A new worker, not yet running, for this abandoned one's place: the same number, handlers,
  // stages and beep.
  JobProcessorThread* NewReplacement() const;
  // The file the running (or last) job has published under its final name; empty when none.
  std::string PublishedFile() const { return outputGiveUp_.Published(); }

 protected:
  ExitCode Entry() override;

 private:
  void Log(const wxString& line, int kind) override;
  void AddProgressUnits(int units) override;
  void OpenWithApp(const wxString& application, const wxString& document) override;
  void StagesEnded() override;
  void RunTakenJob(ConversionJob& job);
  void CountJobDone();
  void PostProgress();

  JobManager& manager_;
  std::shared_ptr<JobStages> stages_;  // shared with a replacement
  JobPipeline pipeline_;
  uint64_t batch_ = 0;  // batch of the running job

  // Whether the job is still inside its stages and whether the worker has been abandoned; every
  // report checks the latter under this lock, so none follows the abandonment.
  std::mutex stateLock_;
  bool inStages_ = false;
  bool cancelled_ = false;
  std::chrono::steady_clock::time_point cancelledAt_;
  bool abandoned_ = false;
  wxString jobPrefix_;  // the running job's log-line prefix
  // Given up with the abandonment, which a job that has begun to publish refuses: the output
  // files of an abandoned worker are never published.
  OutputGiveUp outputGiveUp_;
};
