// Whole conversions through the job manager with the default options: the batch of shared camera
// files with one worker and with one worker per physical core, and the 700D file alone beside
// darktable-cli's default export of the same file (both on this machine, in this run); and the
// program and darktable-cli as whole processes in turns, one file and a batch of 8, with the
// ratios of their wall and processor times (BM_WholeProcess; run it under `taskset -c 0,1` for
// two cores). $BRANNOCK_BENCH_PROGRAM names another build of the program to time instead of this
// one; with $BRANNOCK_BENCH_LOG set, each run's log lines are printed with the seconds since the
// program's start at which they came (the first is the end of the start-up).
// Run: build/test/bench/bench_BatchBench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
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
      manager.EnqueueJob(new ConversionJob(wxFileName(f.string()), wxFileName(out + "/" + f.stem().string() + ".dng"),
                                           ConversionSettings(), kJobKindOrdinary));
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

// ---- whole processes ----
//
// The program and darktable-cli each started as a user starts them, timed from the start until
// every output file is complete: ours from the spawn until the last DNG has appeared under its
// final name (the program writes a temporary file, syncs it and only then links it under that
// name), darktable-cli's until it has ended. The program stays open after its jobs; it is then
// ended with SIGTERM, and its processor time (user + system, from wait4) includes that ending.
// Peak memory is the child's maximum resident set. The program runs on a private virtual X screen
// with a private home, configuration and runtime folder; darktable-cli with a private
// configuration folder. Pairs run in turns so both see the same machine load.

// An X server of this benchmark's own; its display name is empty when it did not start.
class PrivateScreen {
 public:
  PrivateScreen() {
    const std::string folder = TempFolder(), number = folder + "/display";
    pid_ = Spawn({"/bin/sh", "-c", "exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>\"$0\"", number}, {},
                 "/dev/null");
    for (int waited = 0; pid_ > 0 && waited < 10000; waited += 10) {
      std::string text;
      if (FILE* f = std::fopen(number.c_str(), "r")) {
        char line[32] = {};
        if (std::fgets(line, sizeof line, f)) text = line;
        std::fclose(f);
      }
      if (text.find('\n') != std::string::npos) {
        display_ = ":" + text.substr(0, text.find('\n'));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fs::remove_all(folder);
  }
  ~PrivateScreen() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  const std::string& Display() const { return display_; }

  // Starts `argv` with `env` added to this process's environment, its output to `log`.
  // With `pipeOut`, the output goes to a pipe whose reading end it receives instead.
  static pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
                     int* pipeOut = nullptr) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const std::string& v : env)
        replaced = replaced || v.substr(0, v.find('=')) == entry.substr(0, entry.find('='));
      if (!replaced) vars.push_back(entry);
    }
    vars.insert(vars.end(), env.begin(), env.end());
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& v : vars) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int fds[2] = {-1, -1};
    if (pipeOut && ::pipe2(fds, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (fds[1] >= 0) ::close(fds[1]);
    if (pipeOut) *pipeOut = fds[0];
    return pid;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct ProcessFigures {
  double wall = 0, cpu = 0, peakMiB = 0;
  bool ok = false;
  // The program's log lines with the seconds since its start at which they came.
  std::vector<std::pair<double, std::string>> log;
};

// Waits for `pid` and fills in its processor time and peak memory.
void Reap(pid_t pid, ProcessFigures& figures) {
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) figures.ok = false;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) figures.ok = false;
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  figures.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  figures.peakMiB = usage.ru_maxrss / 1024.0;
}

// One work: `copies` copies of a camera file in a folder of a private session.
class WholeProcessWork {
 public:
  WholeProcessWork(const fs::path& fixture, int copies) : root_(TempFolder()) {
    for (const char* sub : {"home", "config", "data", "run", "in", "ours", "darktable"})
      fs::create_directories(root_ + "/" + sub);
    ::chmod((root_ + "/run").c_str(), 0700);
    for (int i = 1; i <= copies; ++i) {
      const std::string name = "IMG_" + std::to_string(1000 + i) + fixture.extension().string();
      fs::copy_file(fixture, root_ + "/in/" + name);
      inputs_.push_back(root_ + "/in/" + name);
    }
  }
  ~WholeProcessWork() { fs::remove_all(root_); }

  // The program converting the first `count` inputs (all when 0; the folder for more than one,
  // else the file) on `display`.
  ProcessFigures Ours(const std::string& display, size_t count = 0) {
    const std::vector<std::string> inputs(inputs_.begin(), inputs_.begin() + (count ? count : inputs_.size()));
    fs::remove_all(root_ + "/ours");
    fs::create_directories(root_ + "/ours");
    std::vector<std::string> outputs;
    for (const std::string& in : inputs) {
      outputs.push_back(fs::path(root_ + "/ours/" + fs::path(in).filename().string()).replace_extension(".dng"));
      fs::copy_file(in, root_ + "/ours/" + fs::path(in).filename().string(), fs::copy_options::overwrite_existing);
      fs::remove(outputs.back());
    }
    const std::string target =
        inputs.size() > 1 ? root_ + "/ours" : root_ + "/ours/" + fs::path(inputs[0]).filename().string();
    ProcessFigures figures;
    const auto t0 = Clock::now();
    // $BRANNOCK_BENCH_PROGRAM (another build of the program, to compare) or this build's.
    const char* program = std::getenv("BRANNOCK_BENCH_PROGRAM");
    int out = -1;
    const pid_t pid =
        PrivateScreen::Spawn({program && *program ? program : BRANNOCK_PROGRAM, target},
                             {"DISPLAY=" + display, "HOME=" + root_ + "/home", "XDG_CONFIG_HOME=" + root_ + "/config",
                              "XDG_DATA_HOME=" + root_ + "/data", "XDG_RUNTIME_DIR=" + root_ + "/run", "NO_AT_BRIDGE=1",
                              "GSETTINGS_BACKEND=memory"},
                             root_ + "/ours.log", &out);
    if (pid <= 0) return figures;
    // The log lines, stamped as they come (the program writes each one as its window shows it).
    std::thread reader([&figures, out, t0] {
      std::string pending;
      char buffer[4096];
      for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
          figures.log.emplace_back(std::chrono::duration<double>(Clock::now() - t0).count(), pending.substr(0, end));
      }
      ::close(out);
    });
    figures.ok = true;
    for (size_t done = 0; done < outputs.size();) {
      if (fs::exists(outputs[done])) {
        ++done;
        continue;
      }
      if (Clock::now() - t0 > std::chrono::minutes(5) || ::waitpid(pid, nullptr, WNOHANG) == pid) {
        figures.ok = false;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    figures.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    ::kill(pid, SIGTERM);
    Reap(pid, figures);
    reader.join();
    return figures;
  }

  // darktable-cli's default export of every input (the folder for a batch) to JPEG; of the first
  // one only with `firstOnly`.
  ProcessFigures Darktable(bool firstOnly = false) {
    fs::remove_all(root_ + "/darktable");
    fs::create_directories(root_ + "/darktable");
    const bool folder = inputs_.size() > 1 && !firstOnly;
    const std::string input = folder ? root_ + "/in" : inputs_[0];
    const std::string output = folder ? root_ + "/darktable/$(FILE_NAME)" : root_ + "/darktable/out.jpg";
    ProcessFigures figures;
    const auto t0 = Clock::now();
    std::vector<std::string> argv = {"darktable-cli", input, output};
    if (folder) argv.insert(argv.end(), {"--out-ext", "jpg"});  // a name pattern has no extension
    argv.insert(argv.end(), {"--core", "--configdir", root_ + "/dtconfig"});
    const pid_t pid = PrivateScreen::Spawn(argv, {}, "/dev/null");
    if (pid <= 0) return figures;
    figures.ok = true;
    Reap(pid, figures);
    figures.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    size_t jpegs = 0;
    for (const auto& e : fs::directory_iterator(root_ + "/darktable")) jpegs += e.path().extension() == ".jpg";
    figures.ok = figures.ok && jpegs == (folder ? inputs_.size() : 1);
    return figures;
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::string root_;
  std::vector<std::string> inputs_;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Arguments: the fixture (0: 700D CR2, 1: M50 CR3) and the number of copies.
void BM_WholeProcess(benchmark::State& state) {
  const char* const names[] = {"cr2/canon-eos-700d.cr2", "cr3/canon-eos-m50.cr3"};
  const auto fixture = testdata::Find(names[state.range(0)]);
  if (!fixture) return state.SkipWithError("test data missing");
  static PrivateScreen screen;
  if (screen.Display().empty()) return state.SkipWithError("Xvfb did not start");
  WholeProcessWork work(*fixture, static_cast<int>(state.range(1)));
  // One file with each first: the program writes its configuration, darktable-cli its library.
  if (!work.Ours(screen.Display(), 1).ok) return state.SkipWithError("the program failed");
  if (!work.Darktable(true).ok) return state.SkipWithError("darktable-cli failed");
  std::vector<double> wall[2], cpu[2], peak[2];
  for (auto _ : state) {
    double load = 0;
    ::getloadavg(&load, 1);
    const ProcessFigures pair[2] = {work.Ours(screen.Display()), work.Darktable()};
    if (!pair[0].ok) return state.SkipWithError("the program failed");
    if (!pair[1].ok) return state.SkipWithError("darktable-cli failed");
    for (int side = 0; side < 2; ++side) {
      wall[side].push_back(pair[side].wall);
      cpu[side].push_back(pair[side].cpu);
      peak[side].push_back(pair[side].peakMiB);
    }
    if (std::getenv("BRANNOCK_BENCH_LOG"))
      for (const auto& [at, line] : pair[0].log) std::fprintf(stderr, "  %7.3f %s\n", at, line.c_str());
    std::fprintf(stderr,
                 "%s x%d: ours %.2f s wall %.1f s CPU %.0f MiB | darktable-cli %.2f s %.1f s %.0f MiB | "
                 "wall %.2f CPU %.2f | load %.1f\n",
                 names[state.range(0)], static_cast<int>(state.range(1)), pair[0].wall, pair[0].cpu, pair[0].peakMiB,
                 pair[1].wall, pair[1].cpu, pair[1].peakMiB, pair[0].wall / pair[1].wall, pair[0].cpu / pair[1].cpu,
                 load);
  }
  state.counters["ours_wall_s"] = Median(wall[0]);
  state.counters["ours_cpu_s"] = Median(cpu[0]);
  state.counters["ours_peak_MiB"] = Median(peak[0]);
  state.counters["dt_wall_s"] = Median(wall[1]);
  state.counters["dt_cpu_s"] = Median(cpu[1]);
  state.counters["dt_peak_MiB"] = Median(peak[1]);
  state.counters["wall_ratio"] = Median(wall[0]) / Median(wall[1]);
  state.counters["cpu_ratio"] = Median(cpu[0]) / Median(cpu[1]);
}
BENCHMARK(BM_WholeProcess)
    ->Args({0, 1})
    ->Args({1, 1})
    ->ArgNames({"m50", "copies"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_WholeProcess)
    ->Args({0, 8})
    ->ArgNames({"m50", "copies"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
