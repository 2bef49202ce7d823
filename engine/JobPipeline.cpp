#include "engine/JobPipeline.h"

#include <wx/event.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "develop/Demosaic.h"
#include "engine/ConversionJob.h"
#include "platform/JobLog.h"
#include "platform/OutputFileAttributes.h"
#include "platform/OutputFiles.h"
#include "rawinput/RawImage.h"
#include "rawinput/RawLoader.h"
#include "settings/DateTokens.h"
#include "settings/FilePaths.h"

namespace {

constexpr float kToneGamma = 0.41666666f;  // 1/2.4
constexpr int kFullPathIsoLimit = 12800;   // below it the full development always runs
constexpr int kBaseSharpeningIsoLimit = 12799;
constexpr uint32_t kCfaPatternPixelShift = 9;

// Routes the loading and metadata code's log lines (stream and sidecar notices) into the job's log
// while a job runs.
class JobLogRoute {
 public:
  JobLogRoute(JobReporter& reporter, const wxString& prefix) {
    SetJobLogSink([&reporter, prefix](const std::string& line) {
      // The lines name files by their bytes.
      reporter.Log(prefix + ": " + PathFromBytes(line) + "\n", kLogStage);
    });
  }
  ~JobLogRoute() { SetJobLogSink(nullptr); }
  JobLogRoute(const JobLogRoute&) = delete;
  JobLogRoute& operator=(const JobLogRoute&) = delete;
};

// Copies `model` into the record's fixed field: at most 63 bytes, never half a character.
void CopyModelOverride(const wxString& model, RawImage& image) {
  const wxScopedCharBuffer utf8 = model.utf8_str();
  size_t n = std::min<size_t>(utf8.length(), sizeof(image.modelOverride) - 1);
  if (n < utf8.length())
    while (n > 0 && (static_cast<unsigned char>(utf8.data()[n]) & 0xC0) == 0x80) --n;
  std::memcpy(image.modelOverride, utf8.data(), n);
  image.modelOverride[n] = '\0';
}

}  // namespace

wxString JobLogPrefix(int threadNumber, const ConversionJob& job) {
  return wxString::Format("[T%d] ", threadNumber) + job.inputFileName.GetFullName();
}

const char* JobErrorText(int status) {
  switch (status) {
    case kErrUnsupportedFormat: return ": ERROR: Unsupported model or file format (";
    case kErrMissingBuffer: return ": ERROR: Memory error, could not allocate required memory buffer (";
    case kErrNoWhiteBalance: return ": ERROR: The raw file holds no white balance, neither as shot nor for daylight (";
    case kErrToneCurveFailed: return ": ERROR: The tone curve could not be built (";
    case kErrShortRead:
    case kErrLibRawFailed:            // the CR3 sensor data could not be decoded
    case kErrUnsupportedCompression:  // a CR2 whose raw directory names no known compression
    case kErrJpegFrameHeader:
    case kErrJpegScanHeader:
    case kErrJpegDecoderSetup: return ": ERROR: The file is damaged or truncated (";
    case kErrInvalidImageValues: return ": ERROR: The file holds invalid image values and may be damaged (";
    case kErrOutputNameTooLong: return ": ERROR: The output file name is too long (";
    case kErrFileSaveFailed:
    case kErrFileSaveFailedOther:
    case kErrDngOpenFailed:
    case kErrDngWriteException:
      return ": ERROR: File save failed. Check disk space, permissions and ensure save to location exists (";
    default: return ": ERROR: Unknown error occurred while processing (";
  }
}

std::unique_ptr<uint16_t[]> JobPipeline::DefaultToneTableAllocator() {
  return std::unique_ptr<uint16_t[]>(new (std::nothrow) uint16_t[kToneTableSize]());
}

JobPipeline::JobPipeline(JobStages& stages, JobReporter& reporter, int threadNumber)
    : stages_(stages), reporter_(reporter), threadNumber_(threadNumber) {}

JobPipeline::~JobPipeline() = default;

// The state of one job on its way through the pipeline.
class JobRun {
 public:
  JobRun(JobPipeline& pipeline, const ConversionJob& job, const std::atomic<uint8_t>& active)
      : p_(pipeline),
        stages_(pipeline.stages_),
        reporter_(pipeline.reporter_),
        job_(job),
        s_(job.settings),
        active_(active),
        inputPath_(job.inputFileName.GetFullPath()),
        outputPath_(job.outputFileName.GetFullPath()),
        prefix_(JobLogPrefix(pipeline.threadNumber_, job)) {}

  int Run() {
    JobLogRoute route(reporter_, prefix_);
    if (!job_.note.empty()) Log(": " + job_.note + "\n", kLogError);
    if (s_.rawProcessTypeV4 > kRawProcessPreviewOnly) {
      JobEnd();  // skipped: writes nothing
      Report();
    } else if (s_.rawProcessTypeV4 == kRawProcessPreviewOnly) {
      RunPreview();
    } else {
      RunNormal();
    }
    return status_;
  }

 private:
  bool Active() const { return active_.load() != 0; }
  void Log(const wxString& text, int kind) { reporter_.Log(prefix_ + text, kind); }
  // One progress unit; most also lower the units that the job end would add.
  void Unit(bool lowersRemaining = true) {
    reporter_.AddProgressUnits(1);
    if (lowersRemaining) --remaining_;
  }
  void StartClock() { start_ = std::chrono::steady_clock::now(); }
  wxString ElapsedText() const {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    return wxString::Format(" (%.2fs total).\n", seconds);
  }

  void RunPreview() {
    reporter_.AddProgressUnits(5);
    StartClock();
    if (Active()) {
      try {
        Log(": Loading RAW image...\n", kLogStage);
        const int result = stages_.ExportEmbeddedPreviewJpeg(PathBytes(inputPath_));
        if (result == 0) {
          Log(": Success. Preview JPEG saved." + ElapsedText(), kLogSuccess);
        } else {
          Log(wxString::Format(": ERROR: JPEG preview could not be saved. Check disk space, permissions and ensure "
                               "save to location exists (err=%d).\n",
                               result),
              kLogError);
          status_ = result;
        }
      } catch (...) {
        status_ = kErrPreviewException;
      }
    }
    reporter_.StagesEnded();
    reporter_.AddProgressUnits(5);
    Report();
  }

  void RunNormal() {
    std::unique_ptr<RawImage> image;
    try {
      image = std::make_unique<RawImage>();
      NormalSteps(*image);
    } catch (...) {
      status_ = kErrJobException;
    }
    reporter_.StagesEnded();
    if (remaining_ > 0) {
      try {
        JobEnd();
      } catch (...) {
        status_ = kErrJobException;
      }
    }
    Report();
  }

  // Steps of a normal job up to the saved DNG; returns early (units remaining) when the job
  // fails or is cancelled.
  void NormalSteps(RawImage& image) {
    Unit(false);
    StartClock();
    if (!Active()) return;
    // An output that cannot be written fails now, not after the whole development.
    status_ = OutputCreationStatus();
    if (status_ != 0) return;

    Log(": Loading RAW image...\n", kLogStage);
    const bool keywords = s_.appendKeywords && !s_.xmpKeywords.empty();
    XmpOptions xmp;
    xmp.stripExif = !s_.preserveExif;
    if (s_.overwriteMake) xmp.makeOverride = s_.make.utf8_string();
    if (s_.overwriteModel) xmp.modelOverride = s_.model.utf8_string();
    xmp.stripIptcXmp = !s_.preserveIptcXmp;
    xmp.stripCameraRawSettings = !s_.preserveAdobeCameraRawSettings;
    xmp.appendKeywords = keywords;
    if (s_.appendKeywords) xmp.keywords = s_.xmpKeywords.utf8_string();
    xmp.disableLightroomSharpening = s_.disableLightroomSharpening;
    xmp.disableLightroomLuminanceNR = s_.disableLightroomLuminanceNR;
    xmp.disableLightroomColorNR = s_.disableLightroomColorNR;
    xmp.translateFilmSimulationToCameraProfile = s_.translateFilmSimulationToCameraProfile;
    status_ = stages_.LoadRawFile(PathBytes(inputPath_), image, s_.preserveExif || s_.preserveIptcXmp || keywords,
                                  s_.preserveMakernote, xmp);

    const int bits = s_.bitDepth != 0 ? s_.bitDepth : image.bitsPerSample;
    if (status_ == 0 && s_.overwriteModel && !s_.model.empty()) CopyModelOverride(s_.model, image);
    Unit();

    if (!p_.forwardTable_ || !p_.inverseTable_) {
      if (!p_.forwardTable_) p_.forwardTable_ = p_.allocateToneTable();
      if (!p_.inverseTable_) p_.inverseTable_ = p_.allocateToneTable();
    }
    // A file without a usable as-shot white balance develops with the camera's daylight balance,
    // or not at all: zero multipliers would give a black picture.
    if (status_ == 0 && !SettleWhiteBalance(image)) status_ = kErrNoWhiteBalance;
    if (!p_.forwardTable_ || !p_.inverseTable_) {
      status_ = kErrMissingBuffer;  // the next job tries again
    } else {
      const float wbMax = std::max({image.wbAsShot[0], image.wbAsShot[1], image.wbAsShot[2]});
      const int built = stages_.BuildToneCurveLuts(wbMax, std::max(0.0f, image.exposureBias), kToneGamma,
                                                   kToneTableSize, p_.forwardTable_.get(), p_.inverseTable_.get());
      // Tables that were not built hold another job's curve or nothing defined: never develop with them.
      if (built != 0 && status_ == 0) status_ = kErrToneCurveFailed;
    }

    const bool monochrome = IsMonochromeMethod(s_.rawProcessTypeV4);
    const int colorLevel = monochrome ? 0 : s_.colorNoiseReductionLevelV2;
    const bool chromaticAberration = !monochrome && s_.useLensChromaticAberrationCorrection;

    if (status_ != 0 || !Active()) return;
    Log(": RAW processing...\n", kLogStage);
    status_ = stages_.Demosaic(image, s_.rawProcessTypeV4);
    Unit();

    if (status_ != 0 || !Active()) return;
    if (s_.lensCorrectionsType == 1) {
      Log(": Lens correction...\n", kLogStage);
      status_ = stages_.CorrectLens(image, s_.useLensDistortionCorrection, chromaticAberration,
                                    s_.useLensVignettingCorrection);
    }
    Unit();

    if (status_ != 0 || !Active()) return;
    const bool fullPath = s_.sharpeningLevelV2 != 0 || s_.clarityLevel != 0 || colorLevel != 0 ||
                          image.cfaPattern == kCfaPatternPixelShift || image.iso < kFullPathIsoLimit ||
                          s_.luminanceNoiseReductionLevelV2 != 0;
    if (!fullPath) {
      if (bits != 16) {
        status_ = stages_.ConvertToFloatPlanes(image, true, 1.0f);
        if (status_ == 0) status_ = stages_.ConvertToOutputImage(image, bits);
      }
      remaining_ -= 6;
      Unit(false);
    } else if (!FullDevelopment(image, bits, colorLevel)) {
      return;
    }

    if (status_ != 0 || !Active()) return;
    Log(": Saving...\n", kLogStage);
    Unit();
    DngBuildRequest request = MakeBuildRequest(image, bits, monochrome);
    status_ = stages_.BuildAndWriteDng(request, image);
    if (status_ == 0) {
      saved_ = true;
      finalOutputPath_ = PathFromBytes(request.outputPath);
      Log(": Success. Saved to \"" + finalOutputPath_ + "\"" + ElapsedText(), kLogSuccess);
    }
  }

  // The full development; each sub-step runs only while the job is active. False when a
  // sub-step failed.
  bool FullDevelopment(RawImage& image, int bits, int colorLevel) {
    const float* wb = image.wbAsShot;
    if (Active()) {
      status_ = stages_.ConvertToFloatPlanes(image, true, 1.0f);
      Unit();
      if (status_ != 0) return false;
    }
    if (Active()) {
      Log(": Processing...\n", kLogStage);
      status_ = stages_.ReduceColorNoise(image, wb[0], wb[1], wb[2], p_.forwardTable_.get(),
                                         s_.luminanceNoiseReductionLevelV2, colorLevel);
      if (status_ == 0 && s_.luminanceNoiseReductionLevelV2 != 0 && Active())
        status_ = stages_.ReduceLuminanceNoise(image, static_cast<float>(s_.luminanceNoiseReductionLevelV2),
                                               static_cast<int>(image.iso));
      Unit();
      if (status_ != 0) return false;
    }
    if (Active()) Unit();
    if (Active()) {
      if (s_.clarityLevel != 0) {
        Log(": Clarity...\n", kLogStage);
        status_ = stages_.ApplyClarity(image, s_.clarityLevel);
      }
      Unit();
      if (status_ != 0) return false;
    }
    if (Active()) {
      if (s_.sharpeningLevelV2 != 0) {
        Log(": Sharpening...\n", kLogStage);
        status_ = stages_.ApplySharpening(image, s_.sharpeningLevelV2, s_.sharpeningMaskingLevel,
                                          s_.varySharpeningWithISO, static_cast<int>(image.iso));
      } else if (image.iso <= kBaseSharpeningIsoLimit) {
        status_ = stages_.ApplyBaseSharpening(image, static_cast<int>(image.iso));
      }
      Unit();
      if (status_ != 0) return false;
    }
    if (Active()) {
      status_ = stages_.ConvertLumaChromaToRgb(image, 1.0f, wb[0], wb[1], wb[2], p_.inverseTable_.get());
      if (status_ == 0) status_ = stages_.ConvertToOutputImage(image, bits);
      Unit();
      if (status_ != 0) return false;
    }
    return true;
  }

  // 0 when the output folder takes new files and the name (its date and time tokens resolved with
  // a stand-in moment of the same length) is valid there; else why not.
  int OutputCreationStatus() const {
    constexpr const char* kStandIn = "2000:01:01 00:00:00";
    const wxString named =
        ResolveDateTimeTokens(outputPath_, RawDateTexts{kStandIn, kStandIn, kStandIn}, inputPath_, s_.dateFormatString);
    if (CanCreateOutputFile(PathBytes(named))) return 0;
    return errno == ENAMETOOLONG ? kErrOutputNameTooLong : kErrDngOpenFailed;
  }

  DngBuildRequest MakeBuildRequest(const RawImage& image, int bits, bool monochrome) const {
    const wxString resolved =
        ResolveDateTimeTokens(outputPath_,
                              RawDateTexts{DateText(image.dateTimeDigitized), DateText(image.dateTimeOther),
                                           DateText(image.dateTimeOriginal)},
                              inputPath_, s_.dateFormatString);
    const bool asOpcode = s_.lensCorrectionsType == 0;
    DngBuildRequest r;
    r.rawPath = PathBytes(inputPath_);
    r.outputPath = PathBytes(resolved);
    r.profileType = s_.cameraProfileTypeV3;
    r.profileBytes = s_.cameraProfileData;
    r.bitDepth = bits;
    r.compressionType = s_.compressionType;
    r.distortionAsOpcode = asOpcode && s_.useLensDistortionCorrection;
    r.caAsOpcode = asOpcode && !monochrome && s_.useLensChromaticAberrationCorrection;
    r.vignetteAsOpcode = asOpcode && s_.useLensVignettingCorrection;
    r.sharpnessLevel = s_.baselineSharpnessFlag;
    r.noiseLevel = s_.baselineNoiseFlag;
    r.lightroomNrOff = s_.disableLightroomLuminanceNR && s_.disableLightroomColorNR ? 1 : 0;
    r.preserveExif = s_.preserveExif;
    r.preserveMakernote = s_.preserveMakernote;
    r.includeXmp = s_.preserveIptcXmp || (s_.appendKeywords && !s_.xmpKeywords.empty());
    r.previewSize = s_.previewSize;
    r.previewQuality = s_.previewQuality;
    r.overwriteOutput = job_.jobKind == kJobKindExternalEdit;
    r.monochrome = monochrome;
    return r;
  }

  // Adds the units the job has not reported yet; a cancelled job says so.
  void JobEnd() {
    const int units = remaining_;
    remaining_ = 0;
    reporter_.AddProgressUnits(units);
    if (!Active()) Log(kJobCanceledText, kLogError);
  }

  void Report() {
    if (status_ != 0) Log(JobErrorText(status_) + wxString::Format("err=%d).\n", status_), kLogError);
    if (!saved_) return;
    const std::string input = PathBytes(inputPath_);
    const std::string output = PathBytes(finalOutputPath_);
    // An external edit would take only the creation time, which Linux cannot set.
    if (s_.preserveOriginalFileDate && job_.jobKind != kJobKindExternalEdit && PathExists(input) &&
        PathExists(output)) {
      try {
        CopyFileTimes(input, output);
      } catch (...) {
      }
    }
    if (s_.lockOutputFile) ClearWriteBits(output);
    if (s_.openWithApp) reporter_.OpenWithApp(s_.openWithAppPath, finalOutputPath_);
  }

  JobPipeline& p_;
  JobStages& stages_;
  JobReporter& reporter_;
  const ConversionJob& job_;
  const ConversionSettings& s_;
  const std::atomic<uint8_t>& active_;
  const wxString inputPath_;
  const wxString outputPath_;  // date and time tokens unresolved
  const wxString prefix_;
  wxString finalOutputPath_;  // the path the builder wrote
  int status_ = 0;
  int remaining_ = kUnitsPerJobEnd;
  bool saved_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();

  static constexpr int kUnitsPerJobEnd = 10;
};

int JobPipeline::Run(const ConversionJob& job, const std::atomic<uint8_t>& jobActive) {
  JobRun run(*this, job, jobActive);
  return run.Run();
}

wxThreadEvent* NewLogLineEvent(const wxString& line, int kind) {
  auto* event = new wxThreadEvent(wxEVT_THREAD, wxID_ANY);
  event->SetString(line);
  event->SetInt(kind);
  return event;
}
