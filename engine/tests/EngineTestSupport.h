#pragma once
// Shared by the engine tests (the toolkit's base library comes from the shared test support):
// scripted stages, a recording reporter and event handler, and jobs.
#include <gtest/gtest.h>
#include <wx/event.h>
#include <wx/filename.h>
#include <wx/init.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestFiles.h"
#include "engine/ConversionJob.h"
#include "engine/JobManager.h"
#include "engine/JobPipeline.h"
#include "rawinput/RawImage.h"
#include "rawinput/XmpToolkit.h"

using testsupport::TempFolder;

struct LogLine {
  std::string text;
  int kind;
  bool operator==(const LogLine& o) const { return text == o.text && kind == o.kind; }
};
inline std::ostream& operator<<(std::ostream& os, const LogLine& l) {
  return os << "{" << ::testing::PrintToString(l.text) << ", " << l.kind << "}";
}

// Stages that record their calls and return scripted results. `onCall` runs first in every stage
// (it may cancel the job or throw); `results` gives a stage's status (default 0).
class FakeStages : public JobStages {
 public:
  std::mutex mutex;
  std::vector<std::string> calls;
  std::map<std::string, int> results;
  std::function<void(const std::string& stage)> onCall;

  // What loading leaves in the record.
  uint32_t iso = 200;
  uint16_t bitsPerSample = 14;
  std::string dateTimeDigitized = "2024:03:02 10:11:12";
  std::string dateTimeOriginal = "2023:01:02 03:04:05";
  std::string dateTimeOther;
  float wbAsShot[3] = {2.0f, 1.0f, 1.5f};
  float wbDaylight[3] = {};  // the maker note's daylight set

  // Seen by the stages.
  std::string loadPath;
  bool wantMetadata = false, keepMakerNote = false;
  XmpOptions xmpOptions;
  std::string modelOverride;
  float colourNoiseWb[3] = {};            // the white balance colour noise reduction was given
  std::vector<std::vector<int>> intArgs;  // per call, the integer arguments that matter
  DngBuildRequest request;
  // The builder: when set, writes a file and reports its path (the request's path, or this one).
  bool builderWritesFile = false;
  std::string builderWritesTo;

  int Call(const std::string& stage, std::vector<int> args = {}) {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex);
      calls.push_back(stage);
      intArgs.push_back(std::move(args));
      hook = onCall;
    }
    if (hook) hook(stage);
    std::lock_guard<std::mutex> lock(mutex);
    auto it = results.find(stage);
    return it == results.end() ? 0 : it->second;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }

  int LoadRawFile(const std::string& path, RawImage& image, bool metadata, bool makerNote,
                  const XmpOptions& options) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      loadPath = path;
      wantMetadata = metadata;
      keepMakerNote = makerNote;
      xmpOptions = options;
    }
    image.iso = iso;
    image.bitsPerSample = bitsPerSample;
    std::copy(wbAsShot, wbAsShot + 3, image.wbAsShot);
    std::copy(wbDaylight, wbDaylight + 3, image.wbDaylight);
    std::strncpy(image.dateTimeDigitized, dateTimeDigitized.c_str(), 19);
    std::strncpy(image.dateTimeOriginal, dateTimeOriginal.c_str(), 19);
    std::strncpy(image.dateTimeOther, dateTimeOther.c_str(), 19);
    return Call("LoadRawFile");
  }
  int BuildToneCurveLuts(float wbMax, float bias, float, int count, uint16_t* f, uint16_t* i) override {
    if (!f || !i) throw std::logic_error("tone tables missing");
    return Call("BuildToneCurveLuts", {static_cast<int>(wbMax * 10), static_cast<int>(bias * 10), count});
  }
  int Demosaic(RawImage&, int method) override { return Call("Demosaic", {method}); }
  int CorrectLens(RawImage&, bool d, bool ca, bool v) override { return Call("CorrectLens", {d, ca, v}); }
  int ConvertToFloatPlanes(RawImage&, bool, float) override { return Call("ConvertToFloatPlanes"); }
  int ReduceColorNoise(RawImage&, float r, float g, float b, const uint16_t*, int luma, int color) override {
    colourNoiseWb[0] = r, colourNoiseWb[1] = g, colourNoiseWb[2] = b;
    return Call("ReduceColorNoise", {luma, color});
  }
  int ReduceLuminanceNoise(RawImage&, float level, int iso) override {
    return Call("ReduceLuminanceNoise", {static_cast<int>(level), iso});
  }
  int ApplyClarity(RawImage&, int level) override { return Call("ApplyClarity", {level}); }
  int ApplySharpening(RawImage&, int level, int masking, bool vary, int iso) override {
    return Call("ApplySharpening", {level, masking, vary, iso});
  }
  int ApplyBaseSharpening(RawImage&, int iso) override { return Call("ApplyBaseSharpening", {iso}); }
  int ConvertLumaChromaToRgb(RawImage&, float, float, float, float, const uint16_t* table) override {
    if (!table) throw std::logic_error("inverse table missing");
    return Call("ConvertLumaChromaToRgb");
  }
  int ConvertToOutputImage(RawImage&, int bits) override { return Call("ConvertToOutputImage", {bits}); }
  int BuildAndWriteDng(DngBuildRequest& r, RawImage& image) override {
    modelOverride = image.modelOverride;
    request = r;
    const int status = Call("BuildAndWriteDng");
    if (status == 0 && builderWritesFile) {
      if (!builderWritesTo.empty()) r.outputPath = builderWritesTo;
      FILE* f = std::fopen(r.outputPath.c_str(), "wb");
      if (f) {
        std::fputs("DNG", f);
        std::fclose(f);
      }
    }
    return status;
  }
  int ExportEmbeddedPreviewJpeg(const std::string& path) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      loadPath = path;
    }
    return Call("ExportEmbeddedPreviewJpeg");
  }
};

// Records what a job reports.
class RecordingReporter : public JobReporter {
 public:
  std::vector<LogLine> lines;
  int units = 0;
  std::vector<std::pair<wxString, wxString>> opened;
  void Log(const wxString& line, int kind) override { lines.push_back({line.utf8_string(), kind}); }
  void AddProgressUnits(int n) override { units += n; }
  void OpenWithApp(const wxString& app, const wxString& doc) override { opened.emplace_back(app, doc); }
};

// An event handler that records the thread events queued to it (from any thread).
class RecordingHandler : public wxEvtHandler {
 public:
  struct Event {
    int id;
    std::string text;
    int kind;
  };
  void QueueEvent(wxEvent* event) override {
    std::unique_ptr<wxEvent> owned(event);
    if (throwOnQueue) throw std::runtime_error("queue refused");
    auto* thread = dynamic_cast<wxThreadEvent*>(event);
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread) {
      events_.push_back({thread->GetId(), thread->GetString().utf8_string(), thread->GetInt()});
      if (keepThreadEvents) kept_.emplace_back(static_cast<wxThreadEvent*>(owned.release()));
    }
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<LogLine> Lines() {
    std::vector<LogLine> out;
    for (const Event& e : Events()) out.push_back({e.text, e.kind});
    return out;
  }
  std::vector<std::unique_ptr<wxThreadEvent>> TakeKept() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(kept_);
  }
  std::atomic<bool> throwOnQueue{false};
  bool keepThreadEvents = false;

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::unique_ptr<wxThreadEvent>> kept_;
};

// A job manager without windows; the tests reach its counters.
class TestJobManager : public JobManager {
 public:
  void SetLogErrorsOnly(bool) override {}
  void ShowLogWindow(bool) override {}
  void ClearLog() override {}
  void ShowHelp() override {}
  void ShowCanceling() override { ++cancelingShown; }

  struct Counters {
    uint64_t jobCount, jobsDone, unitsTotal, unitsDone;
    size_t queued;
    bool operator==(const Counters&) const = default;
  };
  Counters Read() {
    wxCriticalSectionLocker lock(queueLock);
    return {jobCount, jobsDone, progressUnitsTotal, progressUnitsDone, jobQueue.size()};
  }
  void SetUnits(uint64_t done, uint64_t total, uint64_t jobs) {
    wxCriticalSectionLocker lock(queueLock);
    progressUnitsDone = done;
    progressUnitsTotal = total;
    jobCount = jobs;
  }
  size_t WorkerCount() {
    wxCriticalSectionLocker lock(queueLock);
    return workerThreads.size();
  }
  std::vector<JobProcessorThread*> Workers() {
    wxCriticalSectionLocker lock(queueLock);
    return {workerThreads.begin(), workerThreads.end()};
  }
  void SetCancelGrace(std::chrono::milliseconds grace) { cancelGrace = grace; }
  wxSemaphore& Semaphore() { return jobSemaphore; }

  int cancelingShown = 0;
};

// Settings with every level 0 and no metadata work, for paths that tests switch on one by one.
inline ConversionSettings PlainSettings() {
  ConversionSettings s;
  s.sharpeningLevelV2 = 0;
  s.luminanceNoiseReductionLevelV2 = 0;
  s.colorNoiseReductionLevelV2 = 0;
  s.clarityLevel = 0;
  return s;
}

// A writable folder for the outputs of jobs whose stages write nothing (one per test program).
inline const std::string& OutFolder() {
  static const TempFolder folder{"brannock-engine"};
  static const std::string path = folder.str();
  return path;
}

inline ConversionJob* NewJob(const ConversionSettings& settings, const wxString& input = "/photos/IMG_0001.CR2",
                             const wxString& output = OutFolder() + "/IMG_0001.dng", uint8_t kind = kJobKindOrdinary) {
  return new ConversionJob(wxFileName(input), wxFileName(output), settings, kind);
}

// Waits up to `seconds` for `done`.
inline bool WaitFor(const std::function<bool()>& done, double seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A gate a stage can wait at until the test opens it. Going out of scope it opens and waits until
// no stage is inside any more, so that a worker never wakes up to a gate that is gone (a test that
// ends early, or one that leaves a worker inside on purpose).
class Gate {
 public:
  Gate() = default;
  ~Gate() {
    std::unique_lock<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return inside_ == 0; });
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  void Open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_);
    waiting_ = true;
    ++inside_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
    --inside_;
    cv_.notify_all();
  }
  bool Reached() {
    std::lock_guard<std::mutex> lock(m_);
    return waiting_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  bool waiting_ = false;
  int inside_ = 0;
};
