// The job manager with real worker threads running scripted stages: counters, progress, cancel,
// stop, beeps, and a worker that outlives a failing job.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "EngineTestSupport.h"
#include "dng/dng_stream.h"
#include "dngoutput/DngFileOutput.h"
#include "engine/JobProcessorThread.h"
#include "engine/OpenWithApp.h"
#include "rawinput/StatusCodes.h"

namespace {

class JobManagerTest : public ::testing::Test {
 protected:
  // Starts `n` workers sharing one set of scripted stages.
  void StartWorkers(int n) {
    for (int i = 1; i <= n; ++i) {
      auto stagesProxy = std::make_unique<SharedStages>(stages);
      auto* worker = new JobProcessorThread(manager, i, &progress, &log, &app, std::move(stagesProxy));
      worker->beep = [this] { ++beeps; };
      ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
      manager.AddWorkerThread(worker);
      workers.push_back(worker);
    }
  }
  void TearDown() override { manager.StopWorkerThreads(); }

  bool Idle() { return manager.GetQueuedJobCount() == 0; }
  int Count(const std::string& text) {
    int n = 0;
    for (const LogLine& l : log.Lines()) n += l.text.find(text) != std::string::npos;
    return n;
  }

  // Forwards to one FakeStages shared by every worker.
  class SharedStages : public JobStages {
   public:
    explicit SharedStages(FakeStages& f) : f_(f) {}
    int LoadRawFile(const std::string& p, RawImage& i, bool m, bool k, const XmpOptions& x) override {
      return f_.LoadRawFile(p, i, m, k, x);
    }
    int BuildToneCurveLuts(float a, float b, float c, int n, uint16_t* f, uint16_t* i) override {
      return f_.BuildToneCurveLuts(a, b, c, n, f, i);
    }
    int Demosaic(RawImage& i, int m) override { return f_.Demosaic(i, m); }
    int CorrectLens(RawImage& i, bool a, bool b, bool c) override { return f_.CorrectLens(i, a, b, c); }
    int ConvertToFloatPlanes(RawImage& i, bool a, float b) override { return f_.ConvertToFloatPlanes(i, a, b); }
    int ReduceColorNoise(RawImage& i, float a, float b, float c, const uint16_t* t, int l, int k) override {
      return f_.ReduceColorNoise(i, a, b, c, t, l, k);
    }
    int ReduceLuminanceNoise(RawImage& i, float l, int s) override { return f_.ReduceLuminanceNoise(i, l, s); }
    int ApplyClarity(RawImage& i, int l) override { return f_.ApplyClarity(i, l); }
    int ApplySharpening(RawImage& i, int a, int b, bool c, int d) override { return f_.ApplySharpening(i, a, b, c, d); }
    int ApplyBaseSharpening(RawImage& i, int s) override { return f_.ApplyBaseSharpening(i, s); }
    int ConvertLumaChromaToRgb(RawImage& i, float a, float b, float c, float d, const uint16_t* t) override {
      return f_.ConvertLumaChromaToRgb(i, a, b, c, d, t);
    }
    int ConvertToOutputImage(RawImage& i, int b) override { return f_.ConvertToOutputImage(i, b); }
    int BuildAndWriteDng(DngBuildRequest&, RawImage&) override { return f_.Call("BuildAndWriteDng"); }
    int ExportEmbeddedPreviewJpeg(const std::string&) override { return f_.Call("ExportEmbeddedPreviewJpeg"); }

   private:
    FakeStages& f_;
  };

  FakeStages stages;
  std::vector<JobProcessorThread*> workers;  // owned by the manager
  RecordingHandler progress, log, app;
  std::atomic<int> beeps{0};
  TestJobManager manager;
};

TEST(JobManagerProgress, PercentIsRoundedAndCapped) {
  TestJobManager manager;
  struct Case {
    uint64_t done, total, jobs;
    int percent;
  } cases[] = {{15, 30, 3, 50}, {5, 40, 4, 13}, {35, 30, 3, 100}, {0, 10, 1, 0}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    manager.SetUnits(c.done, c.total, c.jobs);
    int percent = -1, done = -1, count = -1;
    manager.GetProgress(percent, done, count);
    EXPECT_EQ(percent, c.percent) << c.done << "/" << c.total;
    EXPECT_EQ(count, static_cast<int>(c.jobs));
    EXPECT_EQ(done, 0);
  }
}

TEST(JobManagerQueue, EnqueueCountsJobsAndPostsOncePerJob) {
  TestJobManager manager;
  for (int i = 0; i < 3; ++i) manager.EnqueueJob(NewJob(PlainSettings()));
  EXPECT_EQ(manager.Read(), (TestJobManager::Counters{3, 0, 30, 0, 3}));
  EXPECT_EQ(manager.GetQueuedJobCount(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(manager.Semaphore().TryWait(), wxSEMA_NO_ERROR);
  EXPECT_EQ(manager.Semaphore().TryWait(), wxSEMA_BUSY);
  // The manager destroys the jobs it still holds.
}

TEST_F(JobManagerTest, CountersReturnToZeroAfterABatch) {
  StartWorkers(3);
  for (int i = 0; i < 7; ++i) manager.EnqueueJob(NewJob(ConversionSettings(), wxString::Format("/p/IMG_%d.CR2", i)));
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  EXPECT_EQ(manager.Read(), (TestJobManager::Counters{0, 0, 0, 0, 0}));
  EXPECT_EQ(Count(": Success. Saved to "), 7);
  manager.StopWorkerThreads();  // the last progress event follows the counters' reset
  int percent, done, count;
  manager.GetProgress(percent, done, count);
  EXPECT_EQ(count, 0);
  // Every change of the counters was announced: eleven unit reports and the completion per job.
  EXPECT_EQ(progress.Events().size(), 7u * 12u);
}

TEST_F(JobManagerTest, LogLinesNameTheirWorker) {
  StartWorkers(2);
  manager.EnqueueJob(NewJob(ConversionSettings()));
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  const auto lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  for (const LogLine& l : lines)
    EXPECT_TRUE(l.text.rfind("[T1] IMG_0001.CR2: ", 0) == 0 || l.text.rfind("[T2] IMG_0001.CR2: ", 0) == 0) << l.text;
}

TEST_F(JobManagerTest, CancelDiscardsQueuedJobsAndCancelsTheRunningOne) {
  Gate loading;
  stages.onCall = [&](const std::string& stage) {
    if (stage == "LoadRawFile") loading.Wait();
  };
  StartWorkers(1);
  for (int i = 0; i < 3; ++i) manager.EnqueueJob(NewJob(ConversionSettings(), wxString::Format("/p/IMG_%d.CR2", i)));
  ASSERT_TRUE(WaitFor([&] { return loading.Reached(); }));

  manager.CancelAllJobs();
  EXPECT_EQ(manager.cancelingShown, 1);
  EXPECT_EQ(manager.Read(), (TestJobManager::Counters{0, 0, 0, 0, 0}));
  EXPECT_EQ(manager.GetQueuedJobCount(), 0u);

  loading.Open();
  ASSERT_TRUE(WaitFor([&] { return Count(": Canceled.") == 1; }));
  // The worker goes back to waiting: the two discarded jobs never run. A job queued now runs after
  // anything the worker still had before it.
  manager.EnqueueJob(NewJob(ConversionSettings(), "/p/LATER.CR2"));
  const TestJobManager::Counters none{0, 0, 0, 0, 0};
  ASSERT_TRUE(WaitFor([&] { return Count("LATER.CR2: Success.") == 1 && manager.Read() == none; }));
  const auto lines = log.Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<LogLine>(lines.begin(), lines.begin() + 3),
            (std::vector<LogLine>{{"[T1] IMG_0.CR2: Loading RAW image...\n", 0},
                                  {"[T1] IMG_0.CR2: Canceled.\n", 3},
                                  {"[T1] LATER.CR2: Loading RAW image...\n", 0}}));
  EXPECT_EQ(Count("IMG_1.CR2") + Count("IMG_2.CR2"), 0);
}

TEST_F(JobManagerTest, AJobCanceledLateDoesNotDisturbTheNextBatch) {
  // A job's bell comes after its end has been counted.
  manager.SetBeepOnFileCompletion(true);
  Gate first, second;
  std::atomic<int> loads{0};
  stages.onCall = [&](const std::string& stage) {
    if (stage != "LoadRawFile") return;
    if (++loads == 1)
      first.Wait();
    else
      second.Wait();
  };
  StartWorkers(2);
  manager.EnqueueJob(NewJob(ConversionSettings(), "/p/A.CR2"));
  ASSERT_TRUE(WaitFor([&] { return first.Reached(); }));
  manager.CancelAllJobs();

  manager.EnqueueJob(NewJob(ConversionSettings(), "/p/B.CR2"));
  ASSERT_TRUE(WaitFor([&] { return second.Reached(); }));
  first.Open();  // A ends cancelled while B's batch is in progress
  ASSERT_TRUE(WaitFor([&] { return Count("A.CR2: Canceled.") == 1 && beeps == 1; }));
  // Only B's start unit counts; A's late reports changed nothing.
  EXPECT_EQ(manager.Read(), (TestJobManager::Counters{1, 0, 10, 1, 0}));
  int percent, done, count;
  manager.GetProgress(percent, done, count);
  EXPECT_EQ(percent, 10);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(count, 1);

  second.Open();
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  EXPECT_EQ(Count("B.CR2: Success. Saved to "), 1);
}

TEST_F(JobManagerTest, StopWhileWorkersWaitEndsThemAndLaterJobsNeverStart) {
  StartWorkers(3);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto stopped = std::async(std::launch::async, [&] { manager.StopWorkerThreads(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(manager.WorkerCount(), 0u);

  manager.EnqueueJob(NewJob(ConversionSettings()));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(stages.Calls().empty());
  EXPECT_EQ(manager.Read().queued, 1u);
}

TEST_F(JobManagerTest, StopDuringAJobCancelsItAndLeavesTheQueue) {
  Gate loading;
  stages.onCall = [&](const std::string& stage) {
    if (stage == "LoadRawFile") loading.Wait();
  };
  StartWorkers(1);
  manager.EnqueueJob(NewJob(ConversionSettings(), "/p/A.CR2"));
  manager.EnqueueJob(NewJob(ConversionSettings(), "/p/B.CR2"));
  ASSERT_TRUE(WaitFor([&] { return loading.Reached(); }));
  JobProcessorThread* worker = workers[0];
  auto stopped = std::async(std::launch::async, [&] { manager.StopWorkerThreads(); });
  ASSERT_TRUE(WaitFor([&] { return worker->runFlag == 0 && worker->jobActive == 0; }));
  loading.Open();
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(Count("A.CR2: Canceled."), 1);
  EXPECT_EQ(Count("B.CR2"), 0);
  EXPECT_EQ(manager.Read().queued, 1u);
}

// A stage that does not return (a library stuck inside a job) cannot hold a stop: after its grace
// the stop gives up and leaves the worker running; the idle worker beside it has left.
TEST_F(JobManagerTest, StopWithinAGraceGivesUpOnAStageThatDoesNotReturn) {
  Gate stuck;
  stages.onCall = [&](const std::string& stage) {
    if (stage == "LoadRawFile") stuck.Wait();
  };
  StartWorkers(2);
  manager.EnqueueJob(NewJob(ConversionSettings(), "/p/A.CR2"));
  ASSERT_TRUE(WaitFor([&] { return stuck.Reached(); }));
  EXPECT_FALSE(manager.StopWorkerThreadsWithin(std::chrono::milliseconds(100)));
  EXPECT_EQ(manager.WorkerCount(), 2u);
  EXPECT_EQ(Count("A.CR2: Canceled."), 0);

  stuck.Open();
  EXPECT_TRUE(manager.StopWorkerThreadsWithin(std::chrono::seconds(60)));
  EXPECT_EQ(manager.WorkerCount(), 0u);
  EXPECT_EQ(Count("A.CR2: Canceled."), 1);
}

// A stage that does not return (a decoder looping for ever) cannot hold a cancel either: after the
// grace the job is reported cancelled, a new worker under the same number takes the next file, and
// whatever the stuck job does when its stage returns after all (its success, the viewer, its
// progress, its completion beep) reaches nothing.
TEST_F(JobManagerTest, CancelGivesUpOnAStageThatDoesNotReturnAndTheNextFileConverts) {
  manager.SetCancelGrace(std::chrono::milliseconds(50));
  manager.SetBeepOnFileCompletion(true);
  StartWorkers(1);
  ConversionSettings viewer;
  viewer.openWithApp = true;
  viewer.openWithAppPath = "/usr/bin/viewer";
  ConversionSettings preview = viewer;
  preview.rawProcessTypeV4 = kRawProcessPreviewOnly;
  const struct {
    const char* stage;
    const ConversionSettings& settings;
  } cases[] = {
      {"LoadRawFile", viewer},
      {"Demosaic", viewer},
      {"BuildAndWriteDng", viewer},  // returns a success
      {"ExportEmbeddedPreviewJpeg", preview},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    const std::string stuckName = std::string("stuck-") + c.stage + ".CR2";
    const std::string nextName = std::string("next-") + c.stage + ".CR2";
    Gate stuck;
    std::atomic<bool> once{false};
    stages.onCall = [&](const std::string& stage) {
      if (stage == c.stage && !once.exchange(true)) stuck.Wait();
    };
    manager.EnqueueJob(NewJob(c.settings, "/p/" + stuckName));
    manager.EnqueueJob(NewJob(c.settings, "/p/dropped.CR2"));
    ASSERT_TRUE(WaitFor([&] { return stuck.Reached(); }));
    JobProcessorThread* const stuckWorker = manager.Workers().at(0);
    const int beepsBefore = beeps;
    const size_t progressBefore = progress.Events().size();

    manager.CancelAllJobs();
    ASSERT_TRUE(WaitFor([&] { return Count(stuckName + ": Canceled.") == 1; }));
    EXPECT_EQ(Count("[T1] " + stuckName + ": Canceled.\n"), 1);
    ASSERT_EQ(manager.WorkerCount(), 1u);
    EXPECT_NE(manager.Workers()[0], stuckWorker);
    // The window hears of it (it shows "Canceling..." until a progress event comes).
    EXPECT_TRUE(WaitFor([&] { return progress.Events().size() > progressBefore; }));

    manager.EnqueueJob(NewJob(c.settings, "/p/" + nextName));
    // The completion beep is the next job's last act.
    ASSERT_TRUE(WaitFor([&] { return Idle() && beeps == beepsBefore + 1; }));
    EXPECT_EQ(Count("[T1] " + nextName + ": Success."), 1);

    const auto lines = log.Lines();
    const size_t progressEvents = progress.Events().size();
    const size_t appEvents = app.Events().size();
    stuck.Open();
    ASSERT_TRUE(WaitFor([&] { return !stuckWorker->IsAlive(); }));
    EXPECT_EQ(log.Lines(), lines);
    EXPECT_EQ(progress.Events().size(), progressEvents);
    EXPECT_EQ(app.Events().size(), appEvents);
    EXPECT_EQ(beeps, beepsBefore + 1);
    EXPECT_EQ(manager.Read(), (TestJobManager::Counters{0, 0, 0, 0, 0}));
    EXPECT_EQ(Count(stuckName + ": Success."), 0);
    EXPECT_EQ(Count("dropped.CR2"), 0);
  }
}

// A job given up while it writes its DNG (a disk that hangs) leaves nothing in the folder: its
// temporary goes with the abandonment, and the file it completes later takes no name.
TEST_F(JobManagerTest, AJobGivenUpWhileWritingLeavesNoFile) {
  manager.SetCancelGrace(std::chrono::milliseconds(50));
  const TempFolder folder{"brannock-stuck-write"};
  Gate stuck;
  std::atomic<int> written{1};
  stages.onCall = [&](const std::string& stage) {
    if (stage != "BuildAndWriteDng") return;
    std::string path;
    written = WriteFileThroughTemporary(
        folder / "A.dng", false,
        [&](dng_stream& stream) {
          stream.Put("DNG", 3);
          stuck.Wait();
        },
        path);
  };
  StartWorkers(1);
  JobProcessorThread* const stuckWorker = manager.Workers().at(0);
  manager.EnqueueJob(NewJob(ConversionSettings(), "/p/A.CR2", folder / "A.dng"));
  ASSERT_TRUE(WaitFor([&] { return stuck.Reached(); }));
  EXPECT_EQ(folder.Names().size(), 1u);  // the temporary

  manager.CancelAllJobs();
  ASSERT_TRUE(WaitFor([&] { return Count("A.CR2: Canceled.") == 1; }));
  EXPECT_TRUE(WaitFor([&] { return folder.Names().empty(); }));
  stuck.Open();
  ASSERT_TRUE(WaitFor([&] { return !stuckWorker->IsAlive(); }));
  EXPECT_EQ(written, kErrDngWriteException);
  EXPECT_TRUE(folder.Names().empty());
  EXPECT_EQ(Count("Success"), 0);
}

// With a cancelled job's stage still running, the workers around it stay: only the stuck one is
// replaced, and as many jobs as before run side by side.
TEST_F(JobManagerTest, OnlyTheStuckWorkerIsReplaced) {
  manager.SetCancelGrace(std::chrono::milliseconds(50));
  constexpr int kWorkers = 3;
  Gate stuck;
  std::atomic<int> loading{0};
  std::atomic<bool> allTogether{false};
  stages.onCall = [&](const std::string& stage) {
    if (stage != "LoadRawFile") return;
    if (++loading == 1) return stuck.Wait();
    // The jobs after the cancel wait here until every worker has one.
    if (WaitFor([&] { return loading == 1 + kWorkers; })) allTogether = true;
  };
  StartWorkers(kWorkers);
  const std::vector<JobProcessorThread*> before = manager.Workers();
  manager.EnqueueJob(NewJob(ConversionSettings(), "/p/A.CR2"));
  ASSERT_TRUE(WaitFor([&] { return stuck.Reached(); }));
  manager.CancelAllJobs();
  ASSERT_TRUE(WaitFor([&] { return Count("A.CR2: Canceled.") == 1; }));

  const std::vector<JobProcessorThread*> after = manager.Workers();
  ASSERT_EQ(after.size(), before.size());
  int kept = 0;
  for (JobProcessorThread* worker : after) kept += std::count(before.begin(), before.end(), worker);
  EXPECT_EQ(kept, kWorkers - 1);

  for (int i = 0; i < kWorkers; ++i)
    manager.EnqueueJob(NewJob(ConversionSettings(), wxString::Format("/p/B%d.CR2", i)));
  ASSERT_TRUE(WaitFor([&] { return Idle(); }, 60));
  EXPECT_TRUE(allTogether);
  EXPECT_EQ(Count(": Success. Saved to "), kWorkers);
  stuck.Open();
}

// A quit waits for an abandoned worker as for any other: while its stage runs the stop gives up
// after its grace (the program then ends without it); once it has returned the stop completes.
TEST_F(JobManagerTest, StopWithinAGraceWaitsForAnAbandonedWorkerToo) {
  manager.SetCancelGrace(std::chrono::milliseconds(50));
  Gate stuck;
  stages.onCall = [&](const std::string& stage) {
    if (stage == "LoadRawFile") stuck.Wait();
  };
  StartWorkers(1);
  manager.EnqueueJob(NewJob(ConversionSettings(), "/p/A.CR2"));
  ASSERT_TRUE(WaitFor([&] { return stuck.Reached(); }));
  manager.CancelAllJobs();
  ASSERT_TRUE(WaitFor([&] { return Count("A.CR2: Canceled.") == 1; }));

  EXPECT_FALSE(manager.StopWorkerThreadsWithin(std::chrono::milliseconds(100)));
  stuck.Open();
  EXPECT_TRUE(manager.StopWorkerThreadsWithin(std::chrono::seconds(60)));
  EXPECT_EQ(manager.WorkerCount(), 0u);
  EXPECT_EQ(Count("A.CR2: Canceled."), 1);
}

TEST_F(JobManagerTest, AWorkerOutlivesAJobThatThrowsOutsideTheStages) {
  // The viewer request is the last act of a saved job; a failure there escapes the stages.
  app.throwOnQueue = true;
  StartWorkers(1);
  ConversionSettings s;
  s.openWithApp = true;
  s.openWithAppPath = "/usr/bin/viewer";
  manager.EnqueueJob(NewJob(s, "/p/A.CR2"));
  manager.EnqueueJob(NewJob(ConversionSettings(), "/p/B.CR2"));
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  EXPECT_EQ(Count("ERROR: Unknown exception thrown during image processing.\n"), 1);
  EXPECT_EQ(Count("B.CR2: Success. Saved to "), 1);
  EXPECT_EQ(manager.Read(), (TestJobManager::Counters{0, 0, 0, 0, 0}));
}

TEST_F(JobManagerTest, SavedJobAsksTheApplicationToOpenTheDng) {
  StartWorkers(1);
  ConversionSettings s;
  s.openWithApp = true;
  s.openWithAppPath = "/opt/view er/bin";
  manager.EnqueueJob(NewJob(s, "/p/A.CR2", OutFolder() + "/A b\".dng"));
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  const auto events = app.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, kOpenWithAppEventId);
}

TEST_F(JobManagerTest, BeepsForEveryJobAndTwiceAtTheEndOfTheBatch) {
  manager.SetBeepOnFileCompletion(true);
  manager.SetBeepOnQueueCompletion(true);
  StartWorkers(1);
  manager.EnqueueJob(NewJob(ConversionSettings(), "/p/A.CR2"));
  manager.EnqueueJob(NewJob(ConversionSettings(), "/p/B.CR2"));
  // The third bell is the last read of the options by B's worker: they may change now.
  ASSERT_TRUE(WaitFor([&] { return beeps == 3; }));

  manager.SetBeepOnFileCompletion(false);
  manager.EnqueueJob(NewJob(ConversionSettings(), "/p/C.CR2"));
  // A job's bells ring after its status line, from its worker: once C's line is there and the
  // worker has ended, every bell of both batches has rung.
  ASSERT_TRUE(WaitFor([&] { return Count("C.CR2: Success. Saved to ") == 1; }));
  manager.StopWorkerThreads();
  EXPECT_EQ(beeps, 4);
}

// The bell for the end of a batch rings once, when its last job has ended, not when the last job
// is taken: with several workers the queue is empty while the jobs still run. Every worker takes a
// job before any ends, and the jobs end one at a time.
class JobManagerBatchBellTest : public JobManagerTest, public ::testing::WithParamInterface<int> {
 protected:
  std::mutex bellLock;
  std::vector<int> endedAtBell;  // how many jobs had logged their end at each bell
};

TEST_P(JobManagerBatchBellTest, RingsOnceAfterTheLastJobEnds) {
  const int workerCount = GetParam();
  manager.SetBeepOnQueueCompletion(true);
  std::vector<std::unique_ptr<Gate>> gates;
  for (int i = 0; i < workerCount; ++i) gates.push_back(std::make_unique<Gate>());
  std::atomic<int> loads{0};
  stages.onCall = [&](const std::string& stage) {
    if (stage == "LoadRawFile") gates[static_cast<size_t>(loads++)]->Wait();
  };
  StartWorkers(workerCount);
  for (JobProcessorThread* worker : workers) {
    worker->beep = [&] {
      std::lock_guard<std::mutex> lock(bellLock);
      endedAtBell.push_back(Count(": Success. Saved to "));
    };
  }
  for (int i = 0; i < workerCount; ++i)
    manager.EnqueueJob(NewJob(ConversionSettings(), wxString::Format("/p/IMG_%d.CR2", i)));
  ASSERT_TRUE(WaitFor([&] {
    return std::all_of(gates.begin(), gates.end(), [](const std::unique_ptr<Gate>& g) { return g->Reached(); });
  }));
  ASSERT_EQ(manager.Read().queued, 0u);  // every job is taken, none has ended
  for (int i = 0; i < workerCount; ++i) {
    gates[static_cast<size_t>(i)]->Open();
    ASSERT_TRUE(WaitFor([&] { return Count(": Success. Saved to ") == i + 1; }));
  }
  // A job's bells ring from its worker after its status line: once the workers have ended, every
  // bell has rung.
  manager.StopWorkerThreads();
  std::lock_guard<std::mutex> lock(bellLock);
  EXPECT_EQ(endedAtBell, std::vector<int>{workerCount});
}

INSTANTIATE_TEST_SUITE_P(Workers, JobManagerBatchBellTest, ::testing::Values(1, 2, 3));

}  // namespace
