#pragma once
// The job manager: the queue of conversion jobs with its lock and semaphore, the four progress
// counters, the completion-beep flags and the worker list. The main window queues, cancels and
// polls through the operations below (GUI thread); the workers take jobs and move the counters
// through the worker-side operations. The application object derives from this class and
// supplies the window operations (log window, help, the main window's "Canceling..." state).
#include <wx/thread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct ConversionJob;
class JobProcessorThread;

// Progress units that one queued job adds to the total.
inline constexpr int kUnitsPerJob = 10;

// How long a cancelled job may stay inside a stage before its worker is abandoned and replaced.
// A normal stage ends well within it.
inline constexpr std::chrono::milliseconds kCancelGrace{3000};

class JobManager {
 public:
  JobManager();
  // Stops workers that are still listed and destroys the jobs still queued.
  virtual ~JobManager();
  JobManager(const JobManager&) = delete;
  JobManager& operator=(const JobManager&) = delete;

  // ---- GUI thread ----

  // Appends `job` (the queue takes ownership): one more job, 10 more progress units, the
  // semaphore posted once.
  virtual void EnqueueJob(ConversionJob* job);
  // Shows "Canceling..." on the main window, destroys every queued job, zeroes the counters and
  // clears every worker's job-active flag; running jobs end as cancelled at their next stage
  // boundary. Reports of the cancelled jobs no longer move the counters, so a batch queued right
  // after the cancel keeps exact counts. A job still inside its stage `cancelGrace` after the
  // cancel (a library that does not return) is given up: its cancel line is logged in its place,
  // its worker is abandoned (whatever it does if the stage ever returns is dropped; the thread is
  // left to end with the process) and a new worker takes its place in the list.
  virtual void CancelAllJobs();
  // Percent of the progress units done (rounded, halves away from zero, at most 100; 0 between
  // batches), jobs done and job count of the batch in progress.
  virtual void GetProgress(int& percent, int& jobsDone, int& jobCount);
  // Jobs of the batch in progress (0 when idle).
  virtual uint64_t GetQueuedJobCount();
  // Clears every worker's run and job-active flags, wakes the waiting ones, waits until every
  // worker (abandoned ones included) has left its loop, then releases them. Queued jobs stay
  // queued and are never started.
  virtual void StopWorkerThreads();
  // The same, waiting at most `grace` for the workers to leave their loops. False when a worker
  // is still inside its job then (a stage that does not return, also in an abandoned worker): the
  // workers stay listed and running, and only the end of the process ends them.
  bool StopWorkerThreadsWithin(std::chrono::milliseconds grace);
  // After StopWorkerThreadsWithin returned false: for each worker still inside its job (abandoned
  // ones included), the file that job has published, empty when it has published none.
  std::vector<std::string> FilesOfRunningJobs();

  virtual void SetLogErrorsOnly(bool errorsOnly) = 0;
  void SetBeepOnFileCompletion(bool beep) { beepOnFileCompletion = beep; }
  void SetBeepOnQueueCompletion(bool beep) { beepOnQueueCompletion = beep; }
  // true: shows the log window without taking the focus; false: a normal close request to it.
  virtual void ShowLogWindow(bool show) = 0;
  virtual void ClearLog() = 0;
  virtual void ShowHelp() = 0;

  // Adds a worker whose Run() succeeded. The list owns it from then on: StopWorkerThreads joins
  // and deletes it (workers are joinable threads).
  void AddWorkerThread(JobProcessorThread* worker);

  // ---- worker threads ----

  wxSemaphore& JobSemaphore() { return jobSemaphore; }
  // The last act of a worker's loop.
  void WorkerLeft(JobProcessorThread& worker);
  // Takes the job at the front of the queue and, under the same lock, sets the worker's
  // job-active flag, so a cancel either finds the job in the queue or finds the flag to clear.
  // Null when the queue is empty or the worker has been told to stop. `batch` receives the
  // batch the job belongs to, for the reports below.
  ConversionJob* TakeJob(JobProcessorThread& worker, uint64_t& batch);
  // Adds progress units of a job of `batch` (ignored when that batch was cancelled).
  void AddProgressUnits(uint64_t batch, int units);
  // Counts a job of `batch` done; when that was the last job of the batch all four counters
  // return to zero. Returns true when no batch is in progress afterwards.
  bool CountJobDone(uint64_t batch);
  bool BeepOnFileCompletion() const { return beepOnFileCompletion; }
  bool BeepOnQueueCompletion() const { return beepOnQueueCompletion; }

 protected:
  // The main window shows "Canceling..." (first step of CancelAllJobs).
  virtual void ShowCanceling() = 0;

  std::deque<ConversionJob*> jobQueue;           // pending jobs, first in first out; owned
  std::list<JobProcessorThread*> workerThreads;  // in creation order; changed under queueLock
  wxCriticalSection queueLock;                   // guards the queue, the counters, batchNumber and the lists
  wxSemaphore jobSemaphore{0, 0};                // posted once per queued job
  std::atomic<bool> beepOnFileCompletion{false};
  std::atomic<bool> beepOnQueueCompletion{false};
  uint64_t jobCount = 0;            // jobs queued since the counters were last reset
  uint64_t jobsDone = 0;            // jobs finished in any way since then
  uint64_t progressUnitsTotal = 0;  // 10 per queued job
  uint64_t progressUnitsDone = 0;   // reported by the workers; may pass the total

  // Set before the first cancel.
  std::chrono::milliseconds cancelGrace = kCancelGrace;

 private:
  // The cancel watch: a thread started by the first cancel that abandons and replaces the workers
  // of jobs stuck past their grace. It ends when the workers are stopped.
  void WatchCancels();
  void EndCancelWatch();
  // Abandons and replaces the stuck workers; the moment the next running cancelled job is due
  // (time_point::max() when there is none).
  std::chrono::steady_clock::time_point AbandonStuckWorkers();
  bool AllLeft() const;  // under leftLock_

  uint64_t batchNumber_ = 0;                         // raised by every cancel
  std::list<JobProcessorThread*> abandonedWorkers_;  // under queueLock; joined and deleted by a stop
  std::mutex leftLock_;                              // guards left_
  std::condition_variable workerLeft_;               // notified by WorkerLeft
  std::set<const JobProcessorThread*> left_;         // workers that have left their loops
  std::mutex watchLock_;                             // guards the two flags below
  std::condition_variable watchWake_;                // a new cancel, or the end of the watch
  bool watchCancel_ = false;                         // a cancel the watch has not looked at
  bool watchEnd_ = false;
  std::thread cancelWatch_;
};
