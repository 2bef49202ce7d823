// Whole conversions through the job manager with the default options: the batch of shared camera
// files with one worker and with one worker per physical core, and the 700D file alone beside
// darktable-cli's default export of the same file (both on this machine, in this run), and the
// two in turns with the ratio of their wall times (BM_SideBySide700d).
// Run: build/test/bench/bench_BatchBench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <wx/init.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TestData.h"
#include "engine/ConversionJob.h"
#include "engine/JobManager.h"
#include "engine/JobProcessorThread.h"
#include "platform/ProcessorCounts.h"
#include "rawinput/XmpToolkit.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char* const kFixtures[] = {"cr2/canon-eos-700d.cr2", "cr2/canon-powershot-s90.cr2", "cr3/canon-eos-m50.cr3",
                                 "cr3/canon-eos-r6-crop.cr3", "cr3/canon-eos-r6.cr3"};

class BenchJobManager : public JobManager {
 public:
  void SetLogErrorsOnly(bool) override {}
  void ShowLogWindow(bool) override {}
  void ClearLog() override {}
  void ShowHelp() override {}
  void ShowCanceling() override {}
};

// Counts the error lines the workers log.
class ErrorCounter : public wxEvtHandler {
 public:
  void QueueEvent(wxEvent* event) override {
    auto* thread = static_cast<wxThreadEvent*>(event);
    if (thread->GetInt() == 3) ++errors;
    delete event;
  }
  std::atomic<int> errors{0};
};

bool Setup() {
  static wxInitializer wx;
  static const bool xmp = EnsureXmpToolkit();
  return wx.IsOk() && xmp;
}

std::string TempFolder() {
  char pattern[] = "/tmp/brannock-bench-XXXXXX";
  return ::mkdtemp(pattern);
}

// Converts `files` into a new folder with `workers` workers; false when a job failed.
bool Convert(const std::vector<fs::path>& files, int workers) {
  const std::string out = TempFolder();
  ErrorCounter log;
  bool ok = true;
  {
    BenchJobManager manager;
    for (int i = 1; i <= workers; ++i) {
      auto* worker = new JobProcessorThread(manager, i, nullptr, &log, nullptr);
      worker->beep = [] {};
      if (worker->Run() != wxTHREAD_NO_ERROR) return false;
      manager.AddWorkerThread(worker);
    }
    for (const fs::path& f : files)
      manager.EnqueueJob(new ConversionJob(wxFileName(f.string()),
                                           wxFileName(out + "/" + f.stem().string() + ".dng"), ConversionSettings(),
                                           kJobKindOrdinary));
    while (manager.GetQueuedJobCount() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    manager.StopWorkerThreads();
    ok = log.errors == 0;
  }
  fs::remove_all(out);
  return ok;
}

std::vector<fs::path> Files(bool all) {
  std::vector<fs::path> files;
  for (const char* f : kFixtures) {
    if (auto p = testdata::Find(f)) files.push_back(*p);
    if (!all) break;
  }
  return files;
}

void BM_Batch(benchmark::State& state) {
  const auto files = Files(true);
  if (!Setup() || files.empty()) return state.SkipWithError("toolkit or test data missing");
  const int workers = state.range(0) == 0 ? static_cast<int>(std::max(1u, GetPhysicalCoreCount())) : 1;
  for (auto _ : state)
    if (!Convert(files, workers)) return state.SkipWithError("a conversion failed");
  state.counters["workers"] = workers;
  state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_Batch)->Arg(1)->Arg(0)->ArgName("oneWorker")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Convert700d(benchmark::State& state) {
  const auto files = Files(false);
  if (!Setup() || files.empty()) return state.SkipWithError("toolkit or test data missing");
  for (auto _ : state)
    if (!Convert(files, 1)) return state.SkipWithError("the conversion failed");
}
BENCHMARK(BM_Convert700d)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// darktable-cli's default export of `file` to JPEG into `folder` (configuration kept there too);
// false when it fails.
bool RunDarktable(const fs::path& file, const std::string& folder) {
  const std::string config = folder + "/config", output = folder + "/out.jpg";
  fs::remove(output);
  std::vector<std::string> args = {"darktable-cli", file.string(), output, "--core", "--configdir", config};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&pid, "darktable-cli", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         fs::exists(output);
}

// darktable-cli's default export of the same file to JPEG, with a private configuration folder.
void BM_Darktable700d(benchmark::State& state) {
  const auto files = Files(false);
  if (files.empty()) return state.SkipWithError("test data missing");
  const std::string folder = TempFolder();
  for (auto _ : state)
    if (!RunDarktable(files[0], folder)) {
      fs::remove_all(folder);
      return state.SkipWithError("darktable-cli failed");
    }
  fs::remove_all(folder);
}
BENCHMARK(BM_Darktable700d)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Our conversion of the 700D file and darktable-cli's export of it in turns, so both see the
// same machine load; prints each pair's wall times and their ratio, and reports the ratio of the
// medians. darktable-cli runs once before the first pair so its configuration folder exists.
void BM_SideBySide700d(benchmark::State& state) {
  const auto files = Files(false);
  if (!Setup() || files.empty()) return state.SkipWithError("toolkit or test data missing");
  const std::string folder = TempFolder();
  if (!RunDarktable(files[0], folder)) {
    fs::remove_all(folder);
    return state.SkipWithError("darktable-cli failed");
  }
  std::vector<double> ours, theirs;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!Convert(files, 1)) return state.SkipWithError("the conversion failed");
    auto t1 = Clock::now();
    if (!RunDarktable(files[0], folder)) return state.SkipWithError("darktable-cli failed");
    auto t2 = Clock::now();
    ours.push_back(std::chrono::duration<double>(t1 - t0).count());
    theirs.push_back(std::chrono::duration<double>(t2 - t1).count());
    std::fprintf(stderr, "700D: ours %.3f s, darktable-cli %.3f s, ratio %.2f\n", ours.back(), theirs.back(),
                 ours.back() / theirs.back());
  }
  fs::remove_all(folder);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["ours_s"] = median(ours);
  state.counters["darktable_s"] = median(theirs);
  state.counters["ratio"] = median(theirs) > 0 ? median(ours) / median(theirs) : 0.0;
}
BENCHMARK(BM_SideBySide700d)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
