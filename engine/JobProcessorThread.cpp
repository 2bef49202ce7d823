#include "engine/JobProcessorThread.h"

#include <wx/utils.h>

#include "engine/ConversionJob.h"
#include "engine/JobManager.h"
#include "engine/OpenWithApp.h"
#include "platform/HeapReuse.h"
#include "platform/SleepInhibitor.h"

namespace {

constexpr const char* kInhibitReason = "Sorvanel Brannock is processing images.";
constexpr unsigned long kQueueBeepPauseMs = 1000;

}  // namespace

JobProcessorThread::JobProcessorThread(JobManager& manager, int number, wxEvtHandler* mainFrame,
                                       wxEvtHandler* logDialog, wxEvtHandler* app, std::unique_ptr<JobStages> stages)
    : wxThread(wxTHREAD_JOINABLE),
      threadNumber(number),
      mainFrameHandler(mainFrame),
      logDialogHandler(logDialog),
      appHandler(app),
      manager_(manager),
      stages_(stages ? std::move(stages) : std::make_unique<RealJobStages>()),
      pipeline_(*stages_, *this, number) {
  // The bell belongs to the GUI thread.
  beep = [app] {
    if (app) app->CallAfter([] { wxBell(); });
  };
}

JobProcessorThread::~JobProcessorThread() = default;

wxThread::ExitCode JobProcessorThread::Entry() {
  while (runFlag.load() != 0) {
    manager_.JobSemaphore().Wait();
    if (runFlag.load() == 0) break;
    std::unique_ptr<ConversionJob> job(manager_.TakeJob(*this, batch_));
    if (job) RunTakenJob(*job);
  }
  manager_.WorkerLeft();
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
  CountJobDone();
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
  if (!logDialogHandler) return;
  auto* event = new wxThreadEvent(wxEVT_THREAD, wxID_ANY);
  event->SetString(line);
  event->SetInt(kind);
  logDialogHandler->QueueEvent(event);
}

void JobProcessorThread::AddProgressUnits(int units) {
  manager_.AddProgressUnits(batch_, units);
  PostProgress();
}

void JobProcessorThread::OpenWithApp(const wxString& application, const wxString& document) {
  if (appHandler) appHandler->QueueEvent(NewOpenWithAppEvent(application, document));
}
