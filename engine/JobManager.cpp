#include "engine/JobManager.h"

#include <algorithm>
#include <cmath>

#include "engine/ConversionJob.h"
#include "engine/JobProcessorThread.h"
#include "platform/OutputFiles.h"

JobManager::JobManager() = default;

JobManager::~JobManager() {
  EndCancelWatch();
  if (!workerThreads.empty() || !abandonedWorkers_.empty()) JobManager::StopWorkerThreads();
  for (ConversionJob* job : jobQueue) delete job;
}

void JobManager::EnqueueJob(ConversionJob* job) {
  if (!job) return;
  {
    wxCriticalSectionLocker lock(queueLock);
    ++jobCount;
    progressUnitsTotal += kUnitsPerJob;
    jobQueue.push_back(job);
  }
  jobSemaphore.Post();
}

void JobManager::CancelAllJobs() {
  ShowCanceling();
  std::deque<ConversionJob*> discarded;
  {
    wxCriticalSectionLocker lock(queueLock);
    discarded.swap(jobQueue);
    jobCount = jobsDone = progressUnitsTotal = progressUnitsDone = 0;
    ++batchNumber_;
    // Under the lock: a job is either still queued (and discarded above) or already taken, in
    // which case its worker has set the flag that is cleared here.
    const auto now = std::chrono::steady_clock::now();
    for (JobProcessorThread* worker : workerThreads) {
      worker->jobActive.exchange(0);
      worker->JobCancelled(now);
    }
  }
  // The semaphore keeps its counts: a worker woken for a discarded job finds the queue empty.
  for (ConversionJob* job : discarded) delete job;
  // The watch gives the running jobs their grace.
  {
    std::lock_guard<std::mutex> lock(watchLock_);
    watchCancel_ = true;
  }
  watchWake_.notify_all();
  if (!cancelWatch_.joinable()) cancelWatch_ = std::thread([this] { WatchCancels(); });
}

void JobManager::WatchCancels() {
  std::unique_lock<std::mutex> lock(watchLock_);
  while (!watchEnd_) {
    watchCancel_ = false;
    lock.unlock();
    const auto due = AbandonStuckWorkers();
    lock.lock();
    const auto woken = [this] { return watchEnd_ || watchCancel_; };
    if (due == std::chrono::steady_clock::time_point::max()) {
      watchWake_.wait(lock, woken);
    } else {
      watchWake_.wait_until(lock, due, woken);
    }
  }
}

void JobManager::EndCancelWatch() {
  if (!cancelWatch_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(watchLock_);
    watchEnd_ = true;
  }
  watchWake_.notify_all();
  cancelWatch_.join();
  watchEnd_ = false;
}

std::chrono::steady_clock::time_point JobManager::AbandonStuckWorkers() {
  auto due = std::chrono::steady_clock::time_point::max();
  bool abandoned = false;
  wxCriticalSectionLocker lock(queueLock);
  const auto now = std::chrono::steady_clock::now();
  for (auto it = workerThreads.begin(); it != workerThreads.end();) {
    JobProcessorThread* stuck = *it;
    // Its cancel line is out before the replacement can take a job and log.
    if (!stuck->AbandonIfStuck(now, cancelGrace, due)) {
      ++it;
      continue;
    }
    abandoned = true;
    abandonedWorkers_.push_back(stuck);
    JobProcessorThread* replacement = stuck->NewReplacement();
    if (replacement->Run() == wxTHREAD_NO_ERROR) {
      *it++ = replacement;
    } else {
      delete replacement;
      it = workerThreads.erase(it);
    }
  }
  // A job stuck while writing leaves no temporary behind.
  if (abandoned) RemoveGivenUpTemporaries();
  return due;
}

void JobManager::GetProgress(int& percent, int& done, int& count) {
  uint64_t unitsDone, unitsTotal;
  {
    wxCriticalSectionLocker lock(queueLock);
    unitsDone = progressUnitsDone;
    unitsTotal = progressUnitsTotal;
    done = static_cast<int>(jobsDone);
    count = static_cast<int>(jobCount);
  }
  percent = 0;
  if (unitsTotal != 0) {
    const double exact = static_cast<double>(unitsDone) * 100.0 / static_cast<double>(unitsTotal);
    percent = static_cast<int>(std::min<long>(std::lround(exact), 100));
  }
}

uint64_t JobManager::GetQueuedJobCount() {
  wxCriticalSectionLocker lock(queueLock);
  return jobCount;
}

void JobManager::StopWorkerThreads() { StopWorkerThreadsWithin(std::chrono::milliseconds::max()); }

bool JobManager::StopWorkerThreadsWithin(std::chrono::milliseconds grace) {
  // From here on only this thread changes the lists.
  EndCancelWatch();
  {
    wxCriticalSectionLocker lock(queueLock);
    for (JobProcessorThread* worker : workerThreads) {
      worker->runFlag.exchange(0);
      worker->jobActive.exchange(0);
    }
  }
  for (size_t i = 0; i < workerThreads.size(); ++i) jobSemaphore.Post();
  {
    std::unique_lock<std::mutex> lock(leftLock_);
    const auto allLeft = [this] { return AllLeft(); };
    if (grace == std::chrono::milliseconds::max()) {
      workerLeft_.wait(lock, allLeft);
    } else if (!workerLeft_.wait_for(lock, grace, allLeft)) {
      return false;
    }
    left_.clear();
  }
  for (auto* list : {&workerThreads, &abandonedWorkers_}) {
    for (JobProcessorThread* worker : *list) {
      worker->Wait(wxTHREAD_WAIT_BLOCK);
      delete worker;
    }
  }
  wxCriticalSectionLocker lock(queueLock);
  workerThreads.clear();
  abandonedWorkers_.clear();
  return true;
}

std::vector<std::string> JobManager::FilesOfRunningJobs() {
  std::vector<std::string> files;
  std::lock_guard<std::mutex> lock(leftLock_);
  for (const auto* list : {&workerThreads, &abandonedWorkers_}) {
    for (const JobProcessorThread* worker : *list) {
      if (left_.count(worker) == 0) files.push_back(worker->PublishedFile());
    }
  }
  return files;
}

bool JobManager::AllLeft() const {
  for (const auto* list : {&workerThreads, &abandonedWorkers_}) {
    for (const JobProcessorThread* worker : *list) {
      if (left_.count(worker) == 0) return false;
    }
  }
  return true;
}

void JobManager::WorkerLeft(JobProcessorThread& worker) {
  std::lock_guard<std::mutex> lock(leftLock_);
  left_.insert(&worker);
  workerLeft_.notify_all();
}

void JobManager::AddWorkerThread(JobProcessorThread* worker) {
  wxCriticalSectionLocker lock(queueLock);
  workerThreads.push_back(worker);
}

ConversionJob* JobManager::TakeJob(JobProcessorThread& worker, uint64_t& batch) {
  wxCriticalSectionLocker lock(queueLock);
  if (jobQueue.empty() || worker.runFlag.load() == 0) return nullptr;
  ConversionJob* job = jobQueue.front();
  jobQueue.pop_front();
  worker.jobActive.exchange(1);
  worker.JobTaken(*job);
  batch = batchNumber_;
  return job;
}

void JobManager::AddProgressUnits(uint64_t batch, int units) {
  wxCriticalSectionLocker lock(queueLock);
  if (batch == batchNumber_) progressUnitsDone += static_cast<uint64_t>(std::max(units, 0));
}

bool JobManager::CountJobDone(uint64_t batch) {
  wxCriticalSectionLocker lock(queueLock);
  if (batch == batchNumber_ && ++jobsDone >= jobCount) jobCount = jobsDone = progressUnitsTotal = progressUnitsDone = 0;
  return jobCount == 0;
}
