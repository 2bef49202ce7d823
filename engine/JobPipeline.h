#pragma once
// The road of one conversion job on its worker: loading, tone tables, demosaicing, lens
// correction, development, output-name dates, the DNG (or, for a preview job, the embedded JPEG
// preview), then the after-save actions. The stages are reached through JobStages so that tests
// can drive every path; the worker supplies a JobReporter for the log, the progress units and
// the viewer launch.
#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rawinput/XmpOptions.h"

class wxThreadEvent;
struct ConversionJob;
struct RawImage;

// Kinds of job log lines.
inline constexpr int kLogStage = 0;
inline constexpr int kLogSuccess = 1;
inline constexpr int kLogError = 3;

// One log line (ending in a line feed) of `kind`, as the log window takes it from its event queue.
wxThreadEvent* NewLogLineEvent(const wxString& line, int kind);

// Status codes the worker itself gives: an exception escaped loading, development or saving, or
// the preview export.
inline constexpr int kErrJobException = -8899;
inline constexpr int kErrPreviewException = -5599;

// Size of each of the worker's two tone tables.
inline constexpr int kToneTableSize = 65536;

// Everything the DNG builder is called with.
struct DngBuildRequest {
  std::string rawPath;
  std::string outputPath;  // tokens resolved; the builder replaces it with the path it wrote
  int profileType = 0;
  std::vector<uint8_t> profileBytes;  // the job's own copy of the user camera profile
  int bitDepth = 0;
  int compressionType = 0;
  bool distortionAsOpcode = false;
  bool caAsOpcode = false;
  bool vignetteAsOpcode = false;
  int sharpnessLevel = 0;
  int noiseLevel = 0;
  int lightroomNrOff = 0;
  bool preserveExif = false;
  bool preserveMakernote = false;
  bool includeXmp = false;
  int previewSize = 0;
  int previewQuality = 0;
  bool overwriteOutput = false;
  bool monochrome = false;
};

// The stages a job calls, in calling order. RealJobStages calls the program's own.
class JobStages {
 public:
  virtual ~JobStages() = default;
  virtual int LoadRawFile(const std::string& path, RawImage& image, bool wantMetadata, bool keepMakerNote,
                          const XmpOptions& xmpOptions) = 0;
  virtual int BuildToneCurveLuts(float whiteBalanceMax, float exposureBiasEv, float gamma, int count, uint16_t* forward,
                                 uint16_t* inverse) = 0;
  virtual int Demosaic(RawImage& image, int method) = 0;
  virtual int CorrectLens(RawImage& image, bool distortion, bool chromaticAberration, bool vignetting) = 0;
  virtual int ConvertToFloatPlanes(RawImage& image, bool subtractBlack, float exponent) = 0;
  virtual int ReduceColorNoise(RawImage& image, float wbR, float wbG, float wbB, const uint16_t* toneTable,
                               int luminanceLevel, int colorLevel) = 0;
  virtual int ReduceLuminanceNoise(RawImage& image, float level, int iso) = 0;
  virtual int ApplyClarity(RawImage& image, int level) = 0;
  virtual int ApplySharpening(RawImage& image, int level, int maskingLevel, bool varyWithIso, int iso) = 0;
  virtual int ApplyBaseSharpening(RawImage& image, int iso) = 0;
  virtual int ConvertLumaChromaToRgb(RawImage& image, float gamma, float wbR, float wbG, float wbB,
                                     const uint16_t* inverseTable) = 0;
  virtual int ConvertToOutputImage(RawImage& image, int bits) = 0;
  virtual int BuildAndWriteDng(DngBuildRequest& request, RawImage& image) = 0;
  virtual int ExportEmbeddedPreviewJpeg(const std::string& rawPath) = 0;
};

class RealJobStages : public JobStages {
 public:
  int LoadRawFile(const std::string& path, RawImage& image, bool wantMetadata, bool keepMakerNote,
                  const XmpOptions& xmpOptions) override;
  int BuildToneCurveLuts(float whiteBalanceMax, float exposureBiasEv, float gamma, int count, uint16_t* forward,
                         uint16_t* inverse) override;
  int Demosaic(RawImage& image, int method) override;
  int CorrectLens(RawImage& image, bool distortion, bool chromaticAberration, bool vignetting) override;
  int ConvertToFloatPlanes(RawImage& image, bool subtractBlack, float exponent) override;
  int ReduceColorNoise(RawImage& image, float wbR, float wbG, float wbB, const uint16_t* toneTable, int luminanceLevel,
                       int colorLevel) override;
  int ReduceLuminanceNoise(RawImage& image, float level, int iso) override;
  int ApplyClarity(RawImage& image, int level) override;
  int ApplySharpening(RawImage& image, int level, int maskingLevel, bool varyWithIso, int iso) override;
  int ApplyBaseSharpening(RawImage& image, int iso) override;
  int ConvertLumaChromaToRgb(RawImage& image, float gamma, float wbR, float wbG, float wbB,
                             const uint16_t* inverseTable) override;
  int ConvertToOutputImage(RawImage& image, int bits) override;
  int BuildAndWriteDng(DngBuildRequest& request, RawImage& image) override;
  int ExportEmbeddedPreviewJpeg(const std::string& rawPath) override;
};

// Where a job reports. Every call comes from the worker thread.
class JobReporter {
 public:
  virtual ~JobReporter() = default;
  // One log line (ending in a line feed) of kind kLogStage, kLogSuccess or kLogError.
  virtual void Log(const wxString& line, int kind) = 0;
  // Progress units done (the counters under the queue lock, then a progress event).
  virtual void AddProgressUnits(int units) = 0;
  // Start `application` with the saved `document` as its one argument.
  virtual void OpenWithApp(const wxString& application, const wxString& document) = 0;
  // The job has left its last stage: only its end report follows (its cancel line, its result and
  // the after-save actions).
  virtual void StagesEnded() {}
};

// One worker's pipeline. It keeps the two tone tables from one job to the next.
class JobPipeline {
 public:
  JobPipeline(JobStages& stages, JobReporter& reporter, int threadNumber);
  ~JobPipeline();
  JobPipeline(const JobPipeline&) = delete;
  JobPipeline& operator=(const JobPipeline&) = delete;

  // Runs `job` from its start to its result reporting (after-save actions included) and returns
  // its status (0 success). `jobActive` is tested between stages; clearing it cancels the job.
  // Exceptions of the stages become status codes; an exception that escapes is the caller's.
  int Run(const ConversionJob& job, const std::atomic<uint8_t>& jobActive);

  // Allocates a tone table; null on failure. Tests replace it to make the allocation fail.
  std::unique_ptr<uint16_t[]> (*allocateToneTable)() = DefaultToneTableAllocator;
  static std::unique_ptr<uint16_t[]> DefaultToneTableAllocator();

 private:
  friend class JobRun;
  JobStages& stages_;
  JobReporter& reporter_;
  const int threadNumber_;
  std::unique_ptr<uint16_t[]> forwardTable_;
  std::unique_ptr<uint16_t[]> inverseTable_;
};

// The start of every log line of `job` on worker `threadNumber`: "[T<n>] <raw file name>".
wxString JobLogPrefix(int threadNumber, const ConversionJob& job);

// The text after the prefix of the line that ends a cancelled job.
inline constexpr const char* kJobCanceledText = ": Canceled.\n";

// The error line text (between the prefix and "err=") for a failed job's status.
const char* JobErrorText(int status);
