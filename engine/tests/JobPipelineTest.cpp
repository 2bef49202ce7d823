// The road of one job with scripted stages: log lines and kinds, progress units, status codes,
// cancellation points, the DNG builder's arguments, output-name dates and the after-save actions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <filesystem>
#include <regex>

#include "EngineTestSupport.h"
#include "platform/JobLog.h"
#include "settings/DateTokens.h"
#include "settings/FilePaths.h"

namespace {

constexpr const char* kPrefix = "[T2] IMG_0001.CR2";

// The elapsed time is the one part of a line that changes from run to run.
std::vector<LogLine> Normalised(std::vector<LogLine> lines) {
  static const std::regex elapsed(R"(\(\d+\.\d\ds total\))");
  for (LogLine& l : lines) l.text = std::regex_replace(l.text, elapsed, "(Xs total)");
  return lines;
}

std::vector<LogLine> Prefixed(const std::vector<LogLine>& texts) {
  std::vector<LogLine> out;
  for (const LogLine& t : texts) out.push_back({kPrefix + t.text, t.kind});
  return out;
}

class PipelineTest : public ::testing::Test {
 protected:
  FakeStages stages;
  RecordingReporter reporter;
  JobPipeline pipeline{stages, reporter, 2};
  std::atomic<uint8_t> active{1};

  int Run(const ConversionSettings& s, const wxString& output = OutFolder() + "/IMG_0001.dng",
          uint8_t kind = kJobKindOrdinary, const wxString& input = "/photos/IMG_0001.CR2") {
    std::unique_ptr<ConversionJob> job(NewJob(s, input, output, kind));
    return pipeline.Run(*job, active);
  }
};

const LogLine kLoading{": Loading RAW image...\n", kLogStage};
const LogLine kRawProcessing{": RAW processing...\n", kLogStage};
const LogLine kLens{": Lens correction...\n", kLogStage};
const LogLine kProcessing{": Processing...\n", kLogStage};
const LogLine kClarity{": Clarity...\n", kLogStage};
const LogLine kSharpening{": Sharpening...\n", kLogStage};
const LogLine kSaving{": Saving...\n", kLogStage};
const LogLine kSaved{": Success. Saved to \"" + OutFolder() + "/IMG_0001.dng\" (Xs total).\n", kLogSuccess};
const LogLine kCanceled{": Canceled.\n", kLogError};
LogLine Error(const std::string& text, int code) {
  return {": ERROR: " + text + " (err=" + std::to_string(code) + ").\n", kLogError};
}
const std::string kUnknown = "Unknown error occurred while processing";
const std::string kSaveFailed = "File save failed. Check disk space, permissions and ensure save to location exists";

struct PathCase {
  const char* name;
  std::function<void(ConversionSettings&)> settings;
  std::function<void(FakeStages&, std::atomic<uint8_t>&)> script;
  std::vector<LogLine> lines;
  int units;
  int status;
  std::vector<std::string> calls;  // empty: not checked
};

void Throw(const std::string&) { throw std::runtime_error("stage failed"); }
auto ThrowAt(const std::string& at) {
  return [at](FakeStages& f, std::atomic<uint8_t>&) {
    f.onCall = [at](const std::string& stage) {
      if (stage == at) Throw(stage);
    };
  };
}
auto CancelAt(const std::string& at) {
  return [at](FakeStages& f, std::atomic<uint8_t>& active) {
    f.onCall = [at, &active](const std::string& stage) {
      if (stage == at) active = 0;
    };
  };
}
auto Result(const std::string& stage, int status) {
  return [stage, status](FakeStages& f, std::atomic<uint8_t>&) { f.results[stage] = status; };
}
auto Iso(uint32_t iso) {
  return [iso](FakeStages& f, std::atomic<uint8_t>&) { f.iso = iso; };
}
template <typename A, typename B>
auto Both(A a, B b) {
  return [a, b](FakeStages& f, std::atomic<uint8_t>& active) {
    a(f, active);
    b(f, active);
  };
}
void Defaults(ConversionSettings&) {}
void Plain(ConversionSettings& s) { s = PlainSettings(); }
void Nothing(FakeStages&, std::atomic<uint8_t>&) {}

const std::vector<PathCase>& PathCases() {
  // One case per row; kept from the formatter, which would give every field a line of its own.
  // clang-format off
  static const std::vector<PathCase> cases = {
      {"FullPathSaved", Defaults, Nothing,
       {kLoading, kRawProcessing, kProcessing, kSharpening, kSaving, kSaved}, 11, 0,
       {"LoadRawFile", "BuildToneCurveLuts", "Demosaic", "ConvertToFloatPlanes", "ReduceColorNoise",
        "ReduceLuminanceNoise", "ApplySharpening", "ConvertLumaChromaToRgb", "ConvertToOutputImage",
        "BuildAndWriteDng"}},
      {"ClarityWithBaseSharpening", [](ConversionSettings& s) { Plain(s), s.clarityLevel = 2; }, Nothing,
       {kLoading, kRawProcessing, kProcessing, kClarity, kSaving, kSaved}, 11, 0,
       {"LoadRawFile", "BuildToneCurveLuts", "Demosaic", "ConvertToFloatPlanes", "ReduceColorNoise", "ApplyClarity",
        "ApplyBaseSharpening", "ConvertLumaChromaToRgb", "ConvertToOutputImage", "BuildAndWriteDng"}},
      {"FastPathAtIso12800", Plain, Iso(12800), {kLoading, kRawProcessing, kSaving, kSaved}, 6, 0,
       {"LoadRawFile", "BuildToneCurveLuts", "Demosaic", "ConvertToFloatPlanes", "ConvertToOutputImage",
        "BuildAndWriteDng"}},
      {"FastPathAt16BitsKeepsThePixels", [](ConversionSettings& s) { Plain(s), s.bitDepth = 16; }, Iso(12800),
       {kLoading, kRawProcessing, kSaving, kSaved}, 6, 0,
       {"LoadRawFile", "BuildToneCurveLuts", "Demosaic", "BuildAndWriteDng"}},
      {"FullPathAtIso12799WithSilentBaseSharpening", Plain, Iso(12799),
       {kLoading, kRawProcessing, kProcessing, kSaving, kSaved}, 11, 0,
       {"LoadRawFile", "BuildToneCurveLuts", "Demosaic", "ConvertToFloatPlanes", "ReduceColorNoise",
        "ApplyBaseSharpening", "ConvertLumaChromaToRgb", "ConvertToOutputImage", "BuildAndWriteDng"}},
      {"MonochromeIgnoresColourNoiseReduction",
       [](ConversionSettings& s) { Plain(s), s.rawProcessTypeV4 = 25, s.colorNoiseReductionLevelV2 = 3, s.bitDepth = 16; },
       Iso(25600), {kLoading, kRawProcessing, kSaving, kSaved}, 6, 0,
       {"LoadRawFile", "BuildToneCurveLuts", "Demosaic", "BuildAndWriteDng"}},
      {"LensCorrectionOnPixels", [](ConversionSettings& s) { Plain(s), s.lensCorrectionsType = 1; }, Iso(12800),
       {kLoading, kRawProcessing, kLens, kSaving, kSaved}, 6, 0,
       {"LoadRawFile", "BuildToneCurveLuts", "Demosaic", "CorrectLens", "ConvertToFloatPlanes",
        "ConvertToOutputImage", "BuildAndWriteDng"}},
      {"UnsupportedModel", Defaults, Result("LoadRawFile", -1030),
       {kLoading, Error("Unsupported model or file format", -1030)}, 11, -1030,
       {"LoadRawFile", "BuildToneCurveLuts"}},
      {"ToneCurveFails", Defaults, Result("BuildToneCurveLuts", -1),
       {kLoading, Error("The tone curve could not be built", -2101)}, 11, -2101,
       {"LoadRawFile", "BuildToneCurveLuts"}},
      {"DemosaicFails", Defaults, Result("Demosaic", -9902),
       {kLoading, kRawProcessing, Error(kUnknown, -9902)}, 11, -9902, {}},
      {"FastStepFails", Plain, Both(Iso(12800), Result("ConvertToOutputImage", -1)),
       {kLoading, kRawProcessing, Error("Memory error, could not allocate required memory buffer", -1)}, 6, -1, {}},
      {"SharpeningFails", Defaults, Result("ApplySharpening", -1),
       {kLoading, kRawProcessing, kProcessing, kSharpening,
        Error("Memory error, could not allocate required memory buffer", -1)},
       11, -1, {}},
      {"OutputCannotBeCreated", Defaults, Result("BuildAndWriteDng", -1095),
       {kLoading, kRawProcessing, kProcessing, kSharpening, kSaving, Error(kSaveFailed, -1095)}, 11, -1095, {}},
      {"WritingFails", Defaults, Result("BuildAndWriteDng", -1090),
       {kLoading, kRawProcessing, kProcessing, kSharpening, kSaving, Error(kSaveFailed, -1090)}, 11, -1090, {}},
      {"NoCameraProfile", Plain, Both(Iso(12800), Result("BuildAndWriteDng", -1193)),
       {kLoading, kRawProcessing, kSaving, Error(kUnknown, -1193)}, 6, -1193, {}},
      {"DemosaicThrows", Defaults, ThrowAt("Demosaic"), {kLoading, kRawProcessing, Error(kUnknown, -8899)}, 11,
       -8899, {}},
      {"BuilderThrows", Defaults, ThrowAt("BuildAndWriteDng"),
       {kLoading, kRawProcessing, kProcessing, kSharpening, kSaving, Error(kUnknown, -8899)}, 11, -8899, {}},
      {"CanceledWhileLoading", Defaults, CancelAt("LoadRawFile"), {kLoading, kCanceled}, 11, 0,
       {"LoadRawFile", "BuildToneCurveLuts"}},
      {"CanceledDuringColourNoiseReduction", Defaults, CancelAt("ReduceColorNoise"),
       {kLoading, kRawProcessing, kProcessing, kCanceled}, 11, 0,
       {"LoadRawFile", "BuildToneCurveLuts", "Demosaic", "ConvertToFloatPlanes", "ReduceColorNoise"}},
      {"CanceledAfterTheFastStep", Plain, Both(Iso(12800), CancelAt("ConvertToOutputImage")),
       {kLoading, kRawProcessing, kCanceled}, 6, 0, {}},
      {"CanceledBeforeTheStart", Defaults, [](FakeStages&, std::atomic<uint8_t>& a) { a = 0; }, {kCanceled}, 11, 0,
       {""}},
      {"PreviewSaved", [](ConversionSettings& s) { s.rawProcessTypeV4 = 100, s.openWithApp = true; }, Nothing,
       {kLoading, {": Success. Preview JPEG saved. (Xs total).\n", kLogSuccess}}, 10, 0,
       {"ExportEmbeddedPreviewJpeg"}},
      {"PreviewFails", [](ConversionSettings& s) { s.rawProcessTypeV4 = 100; }, Result("ExportEmbeddedPreviewJpeg", -101),
       {kLoading,
        {": ERROR: JPEG preview could not be saved. Check disk space, permissions and ensure save to location "
         "exists (err=-101).\n",
         kLogError},
        Error(kUnknown, -101)},
       10, -101, {}},
      {"PreviewThrows", [](ConversionSettings& s) { s.rawProcessTypeV4 = 100; }, ThrowAt("ExportEmbeddedPreviewJpeg"),
       {kLoading, Error(kUnknown, -5599)}, 10, -5599, {}},
      {"SkippedJob", [](ConversionSettings& s) { s.rawProcessTypeV4 = 150; }, Nothing, {}, 10, 0, {""}},
      {"SkippedJobCanceled", [](ConversionSettings& s) { s.rawProcessTypeV4 = 150; },
       [](FakeStages&, std::atomic<uint8_t>& a) { a = 0; }, {kCanceled}, 10, 0, {""}},
  };
  // clang-format on
  return cases;
}

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class PipelinePaths : public PipelineTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PipelinePaths, LogsCountsAndStatus) {
  const PathCase& c = GetParam();
  ConversionSettings s;
  c.settings(s);
  c.script(stages, active);
  EXPECT_EQ(Run(s), c.status);
  EXPECT_EQ(Normalised(reporter.lines), Prefixed(c.lines));
  EXPECT_EQ(reporter.units, c.units);
  if (c.calls == std::vector<std::string>{""}) {
    EXPECT_TRUE(stages.Calls().empty());
  } else if (!c.calls.empty()) {
    EXPECT_EQ(stages.Calls(), c.calls);
  }
  EXPECT_TRUE(reporter.opened.empty());  // nothing names a viewer here, and a preview never opens one
}

INSTANTIATE_TEST_SUITE_P(Paths, PipelinePaths, ::testing::ValuesIn(PathCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipelineTest, MissingToneTablesFailTheJobAndTheNextJobTriesAgain) {
  pipeline.allocateToneTable = [] { return std::unique_ptr<uint16_t[]>(); };
  EXPECT_EQ(Run(ConversionSettings()), -1);
  EXPECT_EQ(Normalised(reporter.lines),
            Prefixed({kLoading, Error("Memory error, could not allocate required memory buffer", -1)}));
  EXPECT_EQ(reporter.units, 11);

  pipeline.allocateToneTable = JobPipeline::DefaultToneTableAllocator;
  reporter.lines.clear();
  EXPECT_EQ(Run(ConversionSettings()), 0);
  EXPECT_EQ(Normalised(reporter.lines).back(), Prefixed({kSaved}).back());
}

TEST_F(PipelineTest, ToneTablesAreBuiltFromTheRecord) {
  Run(ConversionSettings());
  // Largest white-balance entry 2.0, exposure bias 0 (never negative), 65536 entries.
  EXPECT_EQ(stages.intArgs[1], (std::vector<int>{20, 0, 65536}));
}

// A file whose as-shot white balance could not be read develops with the camera's daylight
// balance, or fails before demosaicing when the maker note has none either.
TEST_F(PipelineTest, MissingAsShotWhiteBalance) {
  struct Case {
    const char* name;
    float asShot[3], daylight[3];
    int status;
    float used[3];  // what the tone tables and colour noise reduction work with
  } cases[] = {
      {"as shot kept", {2.0f, 1.0f, 1.5f}, {1.7f, 1.0f, 1.3f}, 0, {2.0f, 1.0f, 1.5f}},
      {"all zero, daylight", {0, 0, 0}, {1.7f, 1.0f, 1.3f}, 0, {1.7f, 1.0f, 1.3f}},
      {"blue zero, daylight", {2.0f, 1.0f, 0}, {1.7f, 1.0f, 1.3f}, 0, {1.7f, 1.0f, 1.3f}},
      {"all zero, no daylight", {0, 0, 0}, {0, 0, 0}, -1045, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStages fake;
    RecordingReporter log;
    JobPipeline worker(fake, log, 2);
    std::copy(c.asShot, c.asShot + 3, fake.wbAsShot);
    std::copy(c.daylight, c.daylight + 3, fake.wbDaylight);
    std::unique_ptr<ConversionJob> job(
        NewJob(ConversionSettings(), "/photos/IMG_0001.CR2", OutFolder() + "/IMG_0001.dng", 0));
    EXPECT_EQ(worker.Run(*job, active), c.status);
    const auto calls = fake.Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(fake.intArgs[1][0], static_cast<int>(std::max({c.used[0], c.used[1], c.used[2]}) * 10));
    if (c.status == 0) {
      for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(fake.colourNoiseWb[i], c.used[i]);
      EXPECT_EQ(calls.back(), "BuildAndWriteDng");
    } else {
      EXPECT_EQ(calls, (std::vector<std::string>{"LoadRawFile", "BuildToneCurveLuts"}));
      EXPECT_EQ(
          Normalised(log.lines).back(),
          Prefixed({Error("The raw file holds no white balance, neither as shot nor for daylight", -1045)}).back());
    }
  }
}

TEST_F(PipelineTest, StageArgumentsFollowTheSettings) {
  ConversionSettings s;
  s.sharpeningLevelV2 = 4;
  s.sharpeningMaskingLevel = 2;
  s.varySharpeningWithISO = false;
  s.luminanceNoiseReductionLevelV2 = 3;
  s.colorNoiseReductionLevelV2 = 5;
  s.clarityLevel = 1;
  s.rawProcessTypeV4 = 10;
  s.lensCorrectionsType = 1;
  s.useLensDistortionCorrection = false;
  s.bitDepth = 10;
  Run(s);
  std::map<std::string, std::vector<int>> args;
  const auto calls = stages.Calls();
  for (size_t i = 0; i < calls.size(); ++i) args[calls[i]] = stages.intArgs[i];
  EXPECT_EQ(args["Demosaic"], (std::vector<int>{10}));
  EXPECT_EQ(args["CorrectLens"], (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(args["ReduceColorNoise"], (std::vector<int>{3, 5}));
  EXPECT_EQ(args["ReduceLuminanceNoise"], (std::vector<int>{3, 200}));
  EXPECT_EQ(args["ApplyClarity"], (std::vector<int>{1}));
  EXPECT_EQ(args["ApplySharpening"], (std::vector<int>{4, 2, 0, 200}));
  EXPECT_EQ(args["ConvertToOutputImage"], (std::vector<int>{10}));
}

TEST_F(PipelineTest, MonochromeLensCorrectionLeavesChromaticAberrationAlone) {
  ConversionSettings s = PlainSettings();
  s.rawProcessTypeV4 = 21;
  s.lensCorrectionsType = 1;
  Run(s);
  const auto calls = stages.Calls();
  const size_t at = std::find(calls.begin(), calls.end(), "CorrectLens") - calls.begin();
  ASSERT_LT(at, calls.size());
  EXPECT_EQ(stages.intArgs[at], (std::vector<int>{1, 0, 1}));
}

TEST_F(PipelineTest, LoadingAndBuilderArgumentsFollowTheJob) {
  ConversionSettings s;
  s.preserveExif = false;
  s.preserveIptcXmp = false;
  s.preserveAdobeCameraRawSettings = false;
  s.preserveMakernote = false;
  s.appendKeywords = true;
  s.xmpKeywords = "bird, garden";
  s.overwriteMake = true;
  s.make = "Maker";
  s.lensCorrectionsType = 0;
  s.useLensVignettingCorrection = false;
  s.disableLightroomColorNR = false;
  s.cameraProfileTypeV3 = 9910;
  s.cameraProfileData = {1, 2, 3};
  s.compressionType = 25;
  s.bitDepth = 0;
  s.baselineSharpnessFlag = 4;
  s.baselineNoiseFlag = 5;
  s.previewSize = 2;
  s.previewQuality = 1;
  Run(s, OutFolder() + "/IMG_0001.dng", kJobKindExternalEdit);

  EXPECT_EQ(stages.loadPath, "/photos/IMG_0001.CR2");
  EXPECT_TRUE(stages.wantMetadata);  // keywords alone want the metadata
  EXPECT_FALSE(stages.keepMakerNote);
  const XmpOptions& x = stages.xmpOptions;
  EXPECT_TRUE(x.stripExif);
  EXPECT_TRUE(x.stripIptcXmp);
  EXPECT_TRUE(x.stripCameraRawSettings);
  EXPECT_TRUE(x.appendKeywords);
  EXPECT_EQ(x.keywords, "bird, garden");
  EXPECT_EQ(x.makeOverride, "Maker");
  EXPECT_EQ(x.modelOverride, "");

  const DngBuildRequest& r = stages.request;
  EXPECT_EQ(r.rawPath, "/photos/IMG_0001.CR2");
  EXPECT_EQ(r.outputPath, OutFolder() + "/IMG_0001.dng");
  EXPECT_EQ(r.profileType, 9910);
  EXPECT_EQ(r.profileBytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(r.bitDepth, 14);  // the sensor's own
  EXPECT_EQ(r.compressionType, 25);
  EXPECT_TRUE(r.distortionAsOpcode);
  EXPECT_TRUE(r.caAsOpcode);
  EXPECT_FALSE(r.vignetteAsOpcode);
  EXPECT_EQ(r.sharpnessLevel, 4);
  EXPECT_EQ(r.noiseLevel, 5);
  EXPECT_EQ(r.lightroomNrOff, 0);
  EXPECT_FALSE(r.preserveExif);
  EXPECT_FALSE(r.preserveMakernote);
  EXPECT_TRUE(r.includeXmp);
  EXPECT_EQ(r.previewSize, 2);
  EXPECT_EQ(r.previewQuality, 1);
  EXPECT_TRUE(r.overwriteOutput);
  EXPECT_FALSE(r.monochrome);
}

TEST_F(PipelineTest, LensCorrectionsOnPixelsOrIgnoredAreNoOpcodes) {
  for (int type : {1, 2}) {
    ConversionSettings s;
    s.lensCorrectionsType = type;
    Run(s);
    EXPECT_FALSE(stages.request.distortionAsOpcode || stages.request.caAsOpcode || stages.request.vignetteAsOpcode);
  }
}

TEST_F(PipelineTest, ModelOverrideIsCutToTheFieldWithoutSplittingACharacter) {
  ConversionSettings s;
  s.overwriteModel = true;
  s.model = wxString::FromUTF8(std::string(62, 'M') + "\xC3\xA9" + "X");  // "é" would straddle byte 63
  Run(s);
  EXPECT_EQ(stages.modelOverride, std::string(62, 'M'));
  EXPECT_EQ(stages.xmpOptions.modelOverride, s.model.utf8_string());

  s.model = "EOS Custom";
  Run(s);
  EXPECT_EQ(stages.modelOverride, "EOS Custom");
}

TEST_F(PipelineTest, SidecarNoticesGoToTheJobLog) {
  stages.onCall = [](const std::string& stage) {
    if (stage == "LoadRawFile") JobLogLine("Sidecar IMG_0001.xmp ignored: it is not valid XMP.");
  };
  Run(ConversionSettings());
  ASSERT_GE(reporter.lines.size(), 2u);
  EXPECT_EQ(reporter.lines[1],
            (LogLine{std::string(kPrefix) + ": Sidecar IMG_0001.xmp ignored: it is not valid XMP.\n", kLogStage}));
}

// An output that cannot be created fails the job before anything is loaded, for a new DNG and for
// the replacement of an external edit: a name or path too long for the file system says so, any
// other reason gets the save-failure text.
TEST_F(PipelineTest, OutputThatCannotBeCreatedFailsBeforeLoading) {
  TempFolder dir{"brannock-test"};
  std::fclose(std::fopen((dir / "file").c_str(), "wb"));
  std::filesystem::create_directories(dir / "locked");
  ::chmod((dir / "locked").c_str(), 0500);
  const std::string tooLong = "The output file name is too long";
  std::vector<std::pair<std::string, int>> outputs = {
      {dir / "missing/IMG_0001.dng", kErrDngOpenFailed},
      {dir / "file/IMG_0001.dng", kErrDngOpenFailed},
      {dir / (std::string(252, 'n') + ".dng"), kErrOutputNameTooLong},
      {dir / (std::string(240, 'n') + "Shot Date.dng"), kErrOutputNameTooLong},  // once the date is filled in
      {dir / (std::string(5000, 'n') + ".dng"), kErrOutputNameTooLong},          // longer than a whole path
      {dir / (std::string(300, 'd') + "/IMG_0001.dng"), kErrOutputNameTooLong},  // a folder name too long
  };
  if (::geteuid() != 0) outputs.push_back({dir / "locked/IMG_0001.dng", kErrDngOpenFailed});  // all but root
  ConversionSettings s = PlainSettings();
  s.dateFormatString = "%Y%m%d%Y%m%d%Y%m%d";
  for (const auto& [output, status] : outputs) {
    for (const uint8_t kind : {kJobKindOrdinary, kJobKindExternalEdit}) {
      SCOPED_TRACE(output.substr(0, 300));
      stages.calls.clear();
      reporter.lines.clear();
      reporter.units = 0;
      EXPECT_EQ(Run(s, wxString::FromUTF8(output), kind), status);
      EXPECT_TRUE(stages.Calls().empty());
      EXPECT_EQ(Normalised(reporter.lines),
                Prefixed({Error(status == kErrOutputNameTooLong ? tooLong : kSaveFailed, status)}));
      EXPECT_EQ(reporter.units, 11);
    }
  }
  // The longest valid name still converts.
  stages.calls.clear();
  EXPECT_EQ(Run(s, wxString::FromUTF8(dir / (std::string(251, 'n') + ".dng"))), 0);
  EXPECT_EQ(stages.Calls().front(), "LoadRawFile");
  ::chmod((dir / "locked").c_str(), 0700);
}

// Output-name dates: the file-name part only; "Modification" from DateTime, else the raw file's time.
TEST_F(PipelineTest, DateAndTimeTokensAreResolvedInTheFileName) {
  TempFolder dir{"brannock-engine"};
  const std::string raw = dir / "IMG_0001.CR2";
  std::fclose(std::fopen(raw.c_str(), "wb"));
  struct tm local {};
  local.tm_year = 2019 - 1900, local.tm_mon = 6, local.tm_mday = 8, local.tm_hour = 9, local.tm_min = 10;
  local.tm_sec = 11, local.tm_isdst = -1;
  const struct timespec times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, raw.c_str(), times, 0), 0);

  ConversionSettings s;
  s.dateFormatString = "%Y-%m-%d";
  struct Case {
    std::string output, dateTimeOther, expected;
  } cases[] = {
      {OutFolder() + "/IMG Shot Date.dng", "", OutFolder() + "/IMG 2024-03-02.dng"},
      {OutFolder() + "/Shot Date/Shot Time Creation Date.dng", "", OutFolder() + "/Shot Date/10.11.12 2023-01-02.dng"},
      {OutFolder() + "/Modification Date_Modification Time.dng", "2020:05:06 07:08:09",
       OutFolder() + "/2020-05-06_07.08.09.dng"},
      {OutFolder() + "/Modification Date_Modification Time.dng", "", OutFolder() + "/2019-07-08_09.10.11.dng"},
  };
  std::filesystem::create_directories(OutFolder() + "/Shot Date");
  for (const Case& c : cases) {
    stages.dateTimeOther = c.dateTimeOther;
    Run(s, wxString::FromUTF8(c.output), kJobKindOrdinary, wxString::FromUTF8(raw));
    EXPECT_EQ(stages.request.outputPath, c.expected) << c.output;
  }
  stages.dateTimeDigitized = "";
  Run(s, OutFolder() + "/IMG Shot Date.dng", kJobKindOrdinary, wxString::FromUTF8(raw));
  EXPECT_EQ(stages.request.outputPath, OutFolder() + "/IMG Shot Date.dng");  // no date: the token stays
}

class AfterSaveTest : public PipelineTest {
 protected:
  void SetUp() override {
    raw = dir / "IMG_0001.CR2";
    std::fclose(std::fopen(raw.c_str(), "wb"));
    const struct timespec times[2] = {{1500000000, 0}, {1400000000, 0}};  // access, modification
    ASSERT_EQ(utimensat(AT_FDCWD, raw.c_str(), times, 0), 0);
    stages.builderWritesFile = true;
  }
  struct stat Stat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
  }
  TempFolder dir{"brannock-engine"};
  std::string raw;
};

TEST_F(AfterSaveTest, ActionsUseTheNameTheBuilderWrote) {
  const std::string written = dir / "IMG_0001-2.dng";
  stages.builderWritesTo = written;
  ConversionSettings s;
  s.preserveOriginalFileDate = true;
  s.lockOutputFile = true;
  s.openWithApp = true;
  s.openWithAppPath = "/usr/bin/viewer";
  EXPECT_EQ(Run(s, wxString::FromUTF8(dir / "IMG_0001.dng"), kJobKindOrdinary, wxString::FromUTF8(raw)), 0);

  EXPECT_EQ(Normalised(reporter.lines).back().text,
            std::string(kPrefix) + ": Success. Saved to \"" + written + "\" (Xs total).\n");
  const struct stat st = Stat(written);
  EXPECT_EQ(st.st_mtim.tv_sec, 1400000000);
  EXPECT_EQ(st.st_atim.tv_sec, 1500000000);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_NE(st.st_mode & 0444, 0u);
  ASSERT_EQ(reporter.opened.size(), 1u);
  EXPECT_EQ(reporter.opened[0].first, "/usr/bin/viewer");
  EXPECT_EQ(PathBytes(reporter.opened[0].second), written);
}

TEST_F(AfterSaveTest, ActionsOnlyAsTheOptionsSay) {
  const std::string out = dir / "IMG_0001.dng";
  EXPECT_EQ(Run(ConversionSettings(), wxString::FromUTF8(out), kJobKindOrdinary, wxString::FromUTF8(raw)), 0);
  const struct stat st = Stat(out);
  EXPECT_NE(st.st_mtim.tv_sec, 1400000000);
  EXPECT_NE(st.st_mode & 0200, 0u);
  EXPECT_TRUE(reporter.opened.empty());
}

TEST_F(AfterSaveTest, ExternalEditKeepsTheWrittenTimes) {
  // The edit takes only the creation time, which Linux cannot set: the file keeps its own times.
  const std::string out = dir / "IMG_0001-SorvanelEdit.tif";
  ConversionSettings s;
  s.preserveOriginalFileDate = true;
  EXPECT_EQ(Run(s, wxString::FromUTF8(out), kJobKindExternalEdit, wxString::FromUTF8(raw)), 0);
  EXPECT_TRUE(stages.request.overwriteOutput);
  EXPECT_NE(Stat(out).st_mtim.tv_sec, 1400000000);
}

TEST_F(AfterSaveTest, FailedSaveGetsNoAfterSaveAction) {
  const std::string out = dir / "IMG_0001.dng";
  std::fclose(std::fopen(out.c_str(), "wb"));
  stages.results["BuildAndWriteDng"] = -1090;
  ConversionSettings s;
  s.preserveOriginalFileDate = s.lockOutputFile = s.openWithApp = true;
  s.openWithAppPath = "/usr/bin/viewer";
  EXPECT_EQ(Run(s, wxString::FromUTF8(out), kJobKindOrdinary, wxString::FromUTF8(raw)), -1090);
  const struct stat st = Stat(out);
  EXPECT_NE(st.st_mtim.tv_sec, 1400000000);
  EXPECT_NE(st.st_mode & 0200, 0u);
  EXPECT_TRUE(reporter.opened.empty());
}

TEST(JobErrorTextTest, StatusCodesMapToTheirTexts) {
  const std::string unknown = ": ERROR: Unknown error occurred while processing (";
  const std::string save = ": ERROR: " + kSaveFailed + " (";
  const std::string damaged = ": ERROR: The file is damaged or truncated (";
  const std::pair<int, std::string> cases[] = {
      {-1030, ": ERROR: Unsupported model or file format ("},
      {-1, ": ERROR: Memory error, could not allocate required memory buffer ("},
      {19711, save},
      {19712, save},
      {-1095, save},
      {-1090, save},
      {-1035, damaged},
      {-2004, damaged},
      {-2005, damaged},
      {-2006, damaged},
      {-9292, damaged},
      {-1037, damaged},
      {-1096, ": ERROR: The output file name is too long ("},
      {-1039, ": ERROR: The file holds invalid image values and may be damaged ("},
      {-2929, unknown},
      {-4433, unknown},
      {-8899, unknown},
      {-530, unknown},
      {42, unknown},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(JobErrorText(status), text) << status;
}

}  // namespace
