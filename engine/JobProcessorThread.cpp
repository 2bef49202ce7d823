#include "engine/JobProcessorThread.h"

#include <wx/utils.h>

#include "engine/ConversionJob.h"
#include "engine/JobManager.h"
#include "engine/OpenWithApp.h"
#include "platform/HeapReuse.h"
#include "platform/OutputFiles.h"
#include "platform/SleepInhibitor.h"

namespace {

constexpr const char* kInhibitReason = "Sorvanel Brannock is processing images.";
constexpr unsigned long kQueueBeepPauseMs = 1000;

}  // namespace

JobProcessorThread::JobProcessorThread(JobManager& manager, int number, wxEvtHandler* mainFrame,
                                       wxEvtHandler* logDialog, wxEvtHandler* app, std::shared_ptr<JobStages> stages)
    : wxThread(wxTHREAD_JOINABLE),
      threadNumber(number),
      mainFrameHandler(mainFrame),
      logDialogHandler(logDialog),
      appHandler(app),
      manager_(manager),
      stages_(stages ? std::move(stages) : std::make_shared<RealJobStages>()),
      pipeline_(*stages_, *this, number) {
  // The bell belongs to the GUI thread.
  beep = [app] {
    if (app) app->CallAfter([] { wxBell(); });
  };
}

JobProcessorThread::~JobProcessorThread() = default;

wxThread::ExitCode JobProcessorThread::Entry() {
  SetOutputGiveUp(&outputGiveUp_);
  while (runFlag.load() != 0) {
    manager_.JobSemaphore().Wait();
    if (runFlag.load() == 0) break;
    std::unique_ptr<ConversionJob> job(manager_.TakeJob(*this, batch_));
    if (job) RunTakenJob(*job);
  }
  manager_.WorkerLeft(*this);
  return 0;
}

// Whatever happens inside, the job is counted done and freed, and the worker goes on.
void JobProcessorThread::RunTakenJob(ConversionJob& job) {
  {
    SleepInhibitor awake(kInhibitReason);
    try {
      pipeline_.Run(job, jobActive);
    } catch (...) {
      try {
        Log("ERROR: Unknown exception thrown during image processing.\n", kLogError);
      } catch (...) {
      }
    }
  }
  bool abandoned;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    inStages_ = false;
    abandoned = abandoned_;
  }
  // The job of an abandoned worker was reported cancelled in its place: its end counts nothing.
  if (!abandoned) CountJobDone();
}

void JobProcessorThread::JobTaken(const ConversionJob& job) {
  std::lock_guard<std::mutex> lock(stateLock_);
  inStages_ = true;
  cancelled_ = false;
  outputGiveUp_.Reset();
  jobPrefix_ = JobLogPrefix(threadNumber, job);
}

void JobProcessorThread::JobCancelled(std::chrono::steady_clock::time_point when) {
  std::lock_guard<std::mutex> lock(stateLock_);
  if (!inStages_ || cancelled_ || abandoned_) return;
  cancelled_ = true;
  cancelledAt_ = when;
}

bool JobProcessorThread::AbandonIfStuck(std::chrono::steady_clock::time_point now, std::chrono::milliseconds grace,
                                        std::chrono::steady_clock::time_point& due) {
  std::lock_guard<std::mutex> lock(stateLock_);
  if (!inStages_ || !cancelled_ || abandoned_) return false;
  if (now - cancelledAt_ < grace) {
    due = cancelledAt_ + grace;
    return false;
  }
  // A job whose writer has begun to publish is ending: it reports as it would have.
  if (!outputGiveUp_.GiveUp()) return false;
  abandoned_ = true;
  runFlag.exchange(0);
  // What the job would have reported had its stage returned: its cancel line, and a progress
  // event that shows the counters as the cancel left them.
  try {
    if (logDialogHandler) logDialogHandler->QueueEvent(NewLogLineEvent(jobPrefix_ + kJobCanceledText, kLogError));
    PostProgress();
  } catch (...) {
  }
  return true;
}

JobProcessorThread* JobProcessorThread::NewReplacement() const {
  auto* replacement =
      new JobProcessorThread(manager_, threadNumber, mainFrameHandler, logDialogHandler, appHandler, stages_);
  replacement->beep = beep;
  return replacement;
}

void JobProcessorThread::StagesEnded() {
  std::lock_guard<std::mutex> lock(stateLock_);
  inStages_ = false;
}

void JobProcessorThread::CountJobDone() {
  const bool idle = manager_.CountJobDone(batch_);
  // The planes kept for the next job are of no use to an idle program.
  if (idle) ReturnFreeHeapMemory();
  try {
    PostProgress();
    const bool fileBeep = manager_.BeepOnFileCompletion();
    if (fileBeep && beep) beep();
    if (idle && manager_.BeepOnQueueCompletion()) {
      if (fileBeep) wxMilliSleep(kQueueBeepPauseMs);
      if (beep) beep();
    }
  } catch (...) {
  }
}

void JobProcessorThread::PostProgress() {
  if (mainFrameHandler) mainFrameHandler->QueueEvent(new wxThreadEvent(wxEVT_THREAD, wxID_ANY));
}

void JobProcessorThread::Log(const wxString& line, int kind) {
  std::lock_guard<std::mutex> lock(stateLock_);
  if (!logDialogHandler || abandoned_) return;
  logDialogHandler->QueueEvent(NewLogLineEvent(line, kind));
}

void JobProcessorThread::AddProgressUnits(int units) {
  // The units of an abandoned worker's job belong to a cancelled batch: the manager ignores them.
  manager_.AddProgressUnits(batch_, units);
  std::lock_guard<std::mutex> lock(stateLock_);
  if (!abandoned_) PostProgress();
}

void JobProcessorThread::OpenWithApp(const wxString& application, const wxString& document) {
  std::lock_guard<std::mutex> lock(stateLock_);
  if (appHandler && !abandoned_) appHandler->QueueEvent(NewOpenWithAppEvent(application, document));
}
