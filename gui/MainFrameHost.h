#pragma once
// What the main window and the log window need from the application object: the job manager's
// queue operations, the global switches and the log window operations. The application object
// implements it; tests use a recording stand-in.
#include <wx/string.h>

#include <cstddef>
#include <cstdint>

struct ConversionJob;

class MainFrameHost {
 public:
  virtual ~MainFrameHost() = default;

  // Takes ownership of `job`.
  virtual void EnqueueJob(ConversionJob* job) = 0;
  // Calls back MainFrame::ShowCanceling first.
  virtual void CancelAllJobs() = 0;
  virtual void GetProgress(int& percent, int& jobsDone, int& jobCount) = 0;
  virtual uint64_t GetQueuedJobCount() = 0;
  virtual void StopWorkerThreads() = 0;
  // For the close question: the number of file lists that other starts of the program handed over
  // and the window has not queued yet. Until ResumeTakingHandedOverFiles (or the quit) no more
  // are taken, so the number stays whole while the question is decided.
  virtual size_t HoldHandedOverFiles() { return 0; }
  virtual void ResumeTakingHandedOverFiles() {}

  virtual void SetLogErrorsOnly(bool errorsOnly) = 0;
  virtual void SetBeepOnFileCompletion(bool beep) = 0;
  virtual void SetBeepOnQueueCompletion(bool beep) = 0;
  virtual void SetReduceProcessorUse(bool reduce) = 0;
  virtual void ShowLogWindow(bool show) = 0;
  virtual void ClearLog() = 0;
  virtual void ShowHelp() = 0;
  // Adds `line` (ending in a line feed) to the program's log as the jobs add theirs: the log window
  // and standard error. `kind` as a job line's (kLogStage, kLogSuccess, kLogError).
  virtual void AddLogLine(const wxString& line, int kind) = 0;
};
