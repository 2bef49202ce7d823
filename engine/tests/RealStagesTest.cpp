// The worker with the program's own stages on the shared raw files: loading failures, the
// modification date of output names, the preview export, and whole conversions with one worker
// and with one worker per core.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "EngineTestSupport.h"
#include "TestData.h"
#include "dng/tests/TiffTestReader.h"
#include "engine/JobProcessorThread.h"
#include "engine/OpenWithApp.h"
#include "engine/tests/ExiftoolTags.h"
#include "platform/ProcessorCounts.h"
#include "rawinput/RawLoader.h"
#include "settings/DateTokens.h"

namespace {

struct Fixture {
  const char* file;
  const char* modified;  // the file's DateTime tag
};
const Fixture kFixtures[] = {
    {"cr2/canon-eos-700d.cr2", "2015:11:15 13:35:29"}, {"cr2/canon-powershot-s90.cr2", "2011:08:24 14:41:04"},
    {"cr3/canon-eos-m50.cr3", "2018:02:21 12:08:56"},  {"cr3/canon-eos-r6-crop.cr3", "2021:05:12 12:21:21"},
    {"cr3/canon-eos-r6.cr3", "2025:09:06 20:24:47"},
};

TEST(RealStages, ModificationDateComesFromTheDateTimeTag) {
  for (const Fixture& f : kFixtures) {
    REQUIRE_TESTDATA(path, f.file);
    RawImage image;
    image.rawFile = std::fopen(path.c_str(), "rb");
    ASSERT_NE(image.rawFile, nullptr);
    ASSERT_EQ(ParseOpenRawFile(image), 0) << f.file;
    EXPECT_EQ(DateText(image.dateTimeOther), f.modified) << f.file;
  }
}

// One worker (or more) with the real stages and recording handlers.
class RealWorkers : public ::testing::Test {
 protected:
  void Start(int n) {
    ASSERT_TRUE(EnsureXmpToolkit());
    for (int i = 1; i <= n; ++i) {
      auto* worker = new JobProcessorThread(manager, i, &progress, &log, &app);
      worker->beep = [] {};
      ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
      manager.AddWorkerThread(worker);
    }
  }
  void RunAll() {
    ASSERT_TRUE(WaitFor([&] { return manager.GetQueuedJobCount() == 0; }, 600));
  }
  void TearDown() override { manager.StopWorkerThreads(); }
  // Queues `raw` once for each lens-correction type of `variants`, to "<name>.dng" in `dir`:
  // 16-bit uncompressed with no other development, so the pixels can be compared as they are.
  void QueueLensVariants(const std::string& raw, std::initializer_list<std::pair<const char*, int>> variants) {
    for (const auto& [name, type] : variants) {
      ConversionSettings s = PlainSettings();
      s.lensCorrectionsType = type;
      s.compressionType = 0;
      s.bitDepth = 16;
      manager.EnqueueJob(NewJob(s, wxString::FromUTF8(raw), wxString::FromUTF8(dir / (std::string(name) + ".dng"))));
    }
  }

  TestJobManager manager;
  RecordingHandler progress, log, app;
  TempFolder dir{"brannock-engine"};
};

TEST_F(RealWorkers, LoadingFailuresAreReported) {
  const std::string text = dir / "notes.CR2";
  std::ofstream(text) << "not a raw file at all, just some words";
  Start(1);
  manager.EnqueueJob(NewJob(ConversionSettings(), wxString::FromUTF8(text), wxString::FromUTF8(dir / "notes.dng")));
  manager.EnqueueJob(
      NewJob(ConversionSettings(), wxString::FromUTF8(dir / "gone.CR3"), wxString::FromUTF8(dir / "gone.dng")));
  RunAll();
  EXPECT_EQ(log.Lines(), (std::vector<LogLine>{
                             {"[T1] notes.CR2: Loading RAW image...\n", kLogStage},
                             {"[T1] notes.CR2: ERROR: Unsupported model or file format (err=-1030).\n", kLogError},
                             {"[T1] gone.CR3: Loading RAW image...\n", kLogStage},
                             {"[T1] gone.CR3: ERROR: Unknown error occurred while processing (err=-99).\n", kLogError},
                         }));
  EXPECT_FALSE(std::filesystem::exists(dir / "notes.dng"));
}

// Copies of a camera file whose sensor data is cut short, whose raw directory is broken, or whose
// sensor size the sensor data does not fill, end as failures that say so, and leave no DNG.
TEST_F(RealWorkers, DamagedSensorDataIsNeverASuccess) {
  REQUIRE_TESTDATA(path, "cr2/canon-eos-700d.cr2");
  REQUIRE_TESTDATA(cr3, "cr3/canon-eos-r6-crop.cr3");
  std::string bytes = testsupport::ReadText(path);
  const std::string cut = dir / "cut.CR2";
  testsupport::WriteText(cut, std::string_view(bytes).substr(0, bytes.size() * 6 / 10));
  const std::string cr3Bytes = testsupport::ReadText(cr3);
  const std::string cutCr3 = dir / "short.CR3";
  testsupport::WriteText(cutCr3, std::string_view(cr3Bytes).substr(0, cr3Bytes.size() * 8 / 10));
  // The raw directory (IFD3) without the tag that marks it (0xC5E0): no sensor data is found.
  std::string broken = bytes;
  size_t ifd3 = 0;  // the header's little-endian pointer at byte 12
  for (int i = 3; i >= 0; --i) ifd3 = ifd3 << 8 | uint8_t(bytes[12 + i]);
  const size_t tag = broken.find(std::string("\xe0\xc5\x04\x00", 4), ifd3);
  ASSERT_LT(tag, ifd3 + 2 + 12 * 7);
  broken[tag] = '\xe1';
  const std::string brokenPath = dir / "broken.CR2";
  testsupport::WriteText(brokenPath, broken);
  // SensorInfo (17 words from 34, 5280, 3528) made 5280 x 4000.
  const std::string info("\x22\x00\xa0\x14\xc8\x0d", 6);
  const size_t at = bytes.find(info);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 4] = '\xa0', bytes[at + 5] = '\x0f';
  const std::string taller = dir / "taller.CR2";
  testsupport::WriteText(taller, bytes);
  Start(1);
  for (const std::string& file : {cut, cutCr3, brokenPath, taller}) {
    const std::string output = std::filesystem::path(file).replace_extension(".dng");
    manager.EnqueueJob(NewJob(ConversionSettings(), wxString::FromUTF8(file), wxString::FromUTF8(output)));
  }
  RunAll();
  std::vector<std::string> errors;
  for (const LogLine& l : log.Lines()) {
    EXPECT_EQ(l.text.find("Success"), std::string::npos) << l.text;
    if (l.kind == kLogError) errors.push_back(l.text);
  }
  // Each line starts with its text; the codes stay as the loader found them.
  const std::string damaged = ": ERROR: The file is damaged or truncated (err=";
  const std::vector<std::string> expected = {
      "[T1] cut.CR2" + damaged + "-1035).\n",
      "[T1] short.CR3" + damaged,
      "[T1] broken.CR2" + damaged + "-1037).\n",
      "[T1] taller.CR2: ERROR: Unsupported model or file format (err=-1030).\n",
  };
  ASSERT_EQ(errors.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(errors[i].substr(0, expected[i].size()), expected[i]);
  for (const char* name : {"cut.dng", "short.dng", "broken.dng", "taller.dng"})
    EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
}

// A CR3 copy whose first tile header gives the tile 0 bytes fails as a damaged file without
// reaching the decoder, and the file queued after it converts. (Sizes that made the decoder end
// the program are loaded in a child process by the rawinput tests.)
TEST_F(RealWorkers, DamagedCr3FailsAndTheNextFileConverts) {
  REQUIRE_TESTDATA(path, "cr3/canon-eos-r6-crop.cr3");
  RawImage image;
  image.rawFile = std::fopen(path.c_str(), "rb");
  ASSERT_NE(image.rawFile, nullptr);
  ASSERT_EQ(ParseOpenRawFile(image), 0);
  std::string bytes = testsupport::ReadText(path);
  const size_t tileSize = image.rawDataOffset + 4;
  ASSERT_LT(tileSize + 4, bytes.size());
  bytes.replace(tileSize, 4, std::string(4, '\0'));
  const std::string damaged = dir / "damaged.CR3";
  testsupport::WriteText(damaged, bytes);
  Start(1);
  manager.EnqueueJob(
      NewJob(ConversionSettings(), wxString::FromUTF8(damaged), wxString::FromUTF8(dir / "damaged.dng")));
  manager.EnqueueJob(NewJob(ConversionSettings(), wxString::FromUTF8(path), wxString::FromUTF8(dir / "next.dng")));
  RunAll();
  std::vector<std::string> errors;
  int saved = 0;
  for (const LogLine& l : log.Lines()) {
    if (l.kind == kLogError) errors.push_back(l.text);
    saved += l.text.find("next.dng") != std::string::npos && l.text.find(": Success. Saved to \"") != std::string::npos;
  }
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "[T1] damaged.CR3: ERROR: The file is damaged or truncated (err=-1035).\n",
                    }));
  EXPECT_EQ(saved, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "damaged.dng"));
  EXPECT_TRUE(std::filesystem::exists(dir / "next.dng"));
}

// CR3 copies that LibRaw would walk for ever (the mdat box's 64-bit size 0; a free box in a track
// given the size 1 with no 64-bit size after it; a timed-metadata record whose size wraps) fail as
// damaged files with the reason logged, and the file queued after them converts. Their jobs get a bounded wait: a job
// that never ends fails the test and ends the program, as its worker cannot be stopped.
TEST_F(RealWorkers, Cr3TreesLibRawWalksForEverFailAndTheNextFileConverts) {
  REQUIRE_TESTDATA(path, "cr3/canon-eos-r6-crop.cr3");
  const std::string bytes = testsupport::ReadText(path);
  std::string zeroMdat = bytes;
  const size_t mdat = bytes.find(std::string("\0\0\0\1mdat", 8));
  ASSERT_NE(mdat, std::string::npos);
  zeroMdat.replace(mdat + 8, 8, std::string(8, '\0'));
  std::string oneFree = bytes;
  const size_t free =
      bytes.find(std::string("\0\0\0\x0f"
                             "free",
                             8));
  ASSERT_NE(free, std::string::npos);
  oneFree[free + 3] = '\1';
  // The timed-metadata sample (at the last track's chunk offset): its second record's size made to
  // carry LibRaw's 32-bit sum back to the first record.
  std::string wrapped = bytes;
  const size_t co64 = bytes.rfind(std::string("\0\0\0\x18"
                                              "co64",
                                              8),
                                  mdat);
  ASSERT_NE(co64, std::string::npos);
  size_t ctmd = 0;
  for (int i = 16; i < 24; ++i) ctmd = ctmd << 8 | uint8_t(bytes[co64 + i]);
  ASSERT_LT(ctmd + 28, bytes.size());
  ASSERT_EQ(bytes.substr(ctmd + 24, 4), std::string("\x10\0\0\0", 4));
  wrapped.replace(ctmd + 24, 4, std::string("\xe8\xff\xff\xff", 4));  // 2^32 - 24
  testsupport::WriteText(dir / "zero.CR3", zeroMdat);
  testsupport::WriteText(dir / "one.CR3", oneFree);
  testsupport::WriteText(dir / "wrapped.CR3", wrapped);
  Start(1);
  for (const char* name : {"zero", "one", "wrapped"}) {
    manager.EnqueueJob(NewJob(ConversionSettings(), wxString::FromUTF8(dir / (std::string(name) + ".CR3")),
                              wxString::FromUTF8(dir / (std::string(name) + ".dng"))));
  }
  if (!WaitFor([&] { return manager.GetQueuedJobCount() == 0; }, 120)) {
    ADD_FAILURE() << "the damaged files' jobs have not ended after 120 s";
    std::fflush(stdout);
    std::_Exit(1);
  }
  manager.EnqueueJob(NewJob(ConversionSettings(), wxString::FromUTF8(path), wxString::FromUTF8(dir / "next.dng")));
  RunAll();
  const std::string reason = "The file's box structure cannot be read: the ";
  const std::vector<LogLine> expected = {
      {"[T1] zero.CR3: Loading RAW image...\n", kLogStage},
      {"[T1] zero.CR3: " + reason + "mdat box at byte " + std::to_string(mdat) + " has a 64-bit size of 0.\n",
       kLogStage},
      {"[T1] zero.CR3: ERROR: The file is damaged or truncated (err=-1035).\n", kLogError},
      {"[T1] one.CR3: Loading RAW image...\n", kLogStage},
      {"[T1] one.CR3: " + reason + "free box at byte " + std::to_string(free) + " has a 64-bit size of 0.\n",
       kLogStage},
      {"[T1] one.CR3: ERROR: The file is damaged or truncated (err=-1035).\n", kLogError},
      {"[T1] wrapped.CR3: Loading RAW image...\n", kLogStage},
      {"[T1] wrapped.CR3: " + reason + "timed-metadata record at byte " + std::to_string(ctmd + 24) +
           " has a size of 4294967272 that wraps around.\n",
       kLogStage},
      {"[T1] wrapped.CR3: ERROR: The file is damaged or truncated (err=-1035).\n", kLogError},
  };
  const std::vector<LogLine> lines = log.Lines();
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<LogLine>(lines.begin(), lines.begin() + static_cast<long>(expected.size())), expected);
  int saved = 0;
  for (const LogLine& l : lines)
    saved += l.text.find("next.dng") != std::string::npos && l.text.find(": Success. Saved to \"") != std::string::npos;
  EXPECT_EQ(saved, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "zero.dng"));
  EXPECT_FALSE(std::filesystem::exists(dir / "one.dng"));
  EXPECT_FALSE(std::filesystem::exists(dir / "wrapped.dng"));
  EXPECT_TRUE(std::filesystem::exists(dir / "next.dng"));
}

TEST_F(RealWorkers, PreviewJobsSaveTheEmbeddedJpegs) {
  std::vector<std::string> previews;
  for (const Fixture& f : kFixtures) {
    REQUIRE_TESTDATA(file, f.file);
    const std::filesystem::path path(file);
    const std::string link = dir / path.filename().string();
    std::filesystem::create_symlink(path, link);
    ConversionSettings s;
    s.rawProcessTypeV4 = kRawProcessPreviewOnly;
    manager.EnqueueJob(NewJob(s, wxString::FromUTF8(link), wxString()));
    previews.push_back(dir / (path.stem().string() + "_PREVIEW.JPG"));
  }
  Start(2);
  RunAll();
  int saved = 0;
  for (const LogLine& l : log.Lines()) saved += l.text.find(": Success. Preview JPEG saved. (") != std::string::npos;
  EXPECT_EQ(saved, static_cast<int>(previews.size()));
  for (const std::string& p : previews) {
    std::ifstream in(p, std::ios::binary);
    unsigned char soi[2] = {};
    in.read(reinterpret_cast<char*>(soi), 2);
    EXPECT_TRUE(soi[0] == 0xFF && soi[1] == 0xD8) << p;
  }
  EXPECT_TRUE(app.Events().empty());  // a preview never opens the viewer
}

// Converts `raw` with default settings once into each of `folders`, with `workers` workers; the
// viewer requests are dispatched as the application object would. Returns the viewer launches.
int ConvertWith(int workers, const std::string& raw, const std::vector<std::string>& folders,
                const std::string& viewer) {
  TestJobManager manager;
  RecordingHandler progress, log, app;
  app.keepThreadEvents = true;
  EXPECT_TRUE(EnsureXmpToolkit());
  for (int i = 1; i <= workers; ++i) {
    auto* worker = new JobProcessorThread(manager, i, &progress, &log, &app);
    worker->beep = [] {};
    EXPECT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
    manager.AddWorkerThread(worker);
  }
  const std::string stem = std::filesystem::path(raw).stem().string();
  for (const std::string& folder : folders) {
    ConversionSettings s;
    s.openWithApp = !viewer.empty();
    s.openWithAppPath = wxString::FromUTF8(viewer);
    manager.EnqueueJob(NewJob(s, wxString::FromUTF8(raw), wxString::FromUTF8(folder + "/" + stem + ".dng")));
  }
  EXPECT_TRUE(WaitFor([&] { return manager.GetQueuedJobCount() == 0; }, 900));
  manager.StopWorkerThreads();
  int saved = 0;
  for (const LogLine& l : log.Lines()) {
    saved += l.text.find(": Success. Saved to \"") != std::string::npos;
    EXPECT_NE(l.kind, kLogError) << l.text;
  }
  EXPECT_EQ(saved, static_cast<int>(folders.size()));
  int launched = 0;
  for (auto& event : app.TakeKept()) {
    OnOpenWithApp(*event);
    ++launched;
  }
  return launched;
}

class WholePipeline : public ::testing::TestWithParam<Fixture> {};

// The file converted by one worker with one band thread, and twice at once by one worker per
// core (at least two) with eight band threads each, gives the same bytes; the viewer gets each
// DNG path intact as one argument.
TEST_P(WholePipeline, OneWorkerAndOneWorkerPerCoreWriteTheSameFile) {
  REQUIRE_TESTDATA(raw, GetParam().file);
  TempFolder dir{"brannock-engine"};
  const std::string one = dir / "one worker", a = dir / "many \"workers\" a", b = dir / "many 'workers' b";
  for (const std::string& f : {one, a, b}) std::filesystem::create_directory(f);
  const std::string viewer = dir / "viewer.sh";
  std::ofstream(viewer) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/argv.txt\"\n";
  ::chmod(viewer.c_str(), 0755);

  {
    ScopedProcessWorkerThreadCount bands(1);
    EXPECT_EQ(ConvertWith(1, raw, {one}, ""), 0);
  }
  const int workers = static_cast<int>(std::max(2u, GetPhysicalCoreCount()));
  {
    ScopedProcessWorkerThreadCount bands(8);
    EXPECT_EQ(ConvertWith(workers, raw, {a, b}, viewer), 2);
  }

  const std::string name = "/" + std::filesystem::path(raw).stem().string() + ".dng";
  const std::string reference = testsupport::ReadText(one + name);
  EXPECT_GT(reference.size(), 100000u);
  EXPECT_TRUE(testsupport::ReadText(a + name) == reference);
  EXPECT_TRUE(testsupport::ReadText(b + name) == reference);

  ASSERT_TRUE(WaitFor([&] {
    std::ifstream in(dir / "argv.txt");
    return std::count(std::istreambuf_iterator<char>(in), {}, '\n') == 2;
  }));
  const std::string argv = testsupport::ReadText(dir / "argv.txt");
  EXPECT_NE(argv.find(a + name + "\n"), std::string::npos) << argv;
  EXPECT_NE(argv.find(b + name + "\n"), std::string::npos) << argv;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WholePipeline, ::testing::ValuesIn(kFixtures), [](const auto& info) {
  std::string name = std::filesystem::path(info.param.file).stem().string();
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
});

struct OptionCase {
  const char* name;
  const char* file;
  std::function<void(ConversionSettings&)> choose;
  std::vector<std::string> stages;  // the stage lines of the log, in order
  // The full-resolution image: compression code, bits per sample (empty: not checked), samples
  // per pixel.
  const char* compression;
  const char* bits;
  const char* samples;
  int previewWidth;  // the widest reduced-resolution image; 0: none
};

// Option sets that take other roads through the real stages than the defaults do.
const OptionCase kOptionCases[] = {
    {"MonochromeWithLensCorrectionAndClarityApplied",
     "cr3/canon-eos-r6-crop.cr3",
     [](ConversionSettings& s) {
       s.rawProcessTypeV4 = 20;
       s.lensCorrectionsType = 1;
       s.clarityLevel = 2;
       s.compressionType = 0;
     },
     {"Loading RAW image...", "RAW processing...", "Lens correction...", "Processing...", "Clarity...", "Sharpening...",
      "Saving..."},
     "1",
     "",
     "1",
     0},
    {"HighIsoWithoutDevelopmentAsLossy8Bit",
     "cr3/canon-eos-r6.cr3",
     [](ConversionSettings& s) {
       s = PlainSettings();
       s.bitDepth = 8;
       s.compressionType = 3;
     },
     {"Loading RAW image...", "RAW processing...", "Saving..."},
     "34892",
     "8 8 8",
     "3",
     0},
    {"LosslessJpegXlWithFullSizePreview",
     "cr3/canon-eos-r6-crop.cr3",
     [](ConversionSettings& s) {
       s.compressionType = 10;
       s.previewSize = 3;
       s.previewQuality = 2;
     },
     {"Loading RAW image...", "RAW processing...", "Processing...", "Sharpening...", "Saving..."},
     "52546",
     "",
     "3",
     3408},
};

class WholePipelineOptions : public RealWorkers, public ::testing::WithParamInterface<OptionCase> {};

// One worker converts with the case's options, to a name with date tokens; the after-save actions
// lock the DNG and give it the raw file's times.
TEST_P(WholePipelineOptions, ConvertsWithTheChosenOptions) {
  const OptionCase& c = GetParam();
  REQUIRE_TESTDATA(raw, c.file);
  const std::string exiftool = tooltest::FindTool("exiftool");
  if (exiftool.empty()) GTEST_SKIP() << "exiftool is not installed";
  ConversionSettings s;
  c.choose(s);
  s.dateFormatString = "%Y-%m-%d";
  s.preserveOriginalFileDate = true;
  s.lockOutputFile = true;

  Start(1);
  manager.EnqueueJob(NewJob(s, wxString::FromUTF8(raw), wxString::FromUTF8(dir / "Shot Date Shot Time.dng")));
  RunAll();

  // The name takes the shot date and time the loader read.
  std::string shot;
  {
    RawImage image;
    image.rawFile = std::fopen(raw.c_str(), "rb");
    ASSERT_NE(image.rawFile, nullptr);
    ASSERT_EQ(ParseOpenRawFile(image), 0);
    DateTimeFields moment;
    ASSERT_TRUE(ParseExifDateTime(DateText(image.dateTimeDigitized), moment));
    shot = FormatDateTime("%Y-%m-%d %H.%M.%S", moment).utf8_string();
  }
  const std::string dng = dir / (shot + ".dng");
  const std::vector<LogLine> lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().kind, kLogSuccess) << lines.back().text;
  std::vector<std::string> stages;
  const std::string prefix = "[T1] " + std::filesystem::path(raw).filename().string() + ": ";
  for (const LogLine& l : lines) {
    if (l.kind == kLogStage && l.text.rfind(prefix, 0) == 0)
      stages.push_back(l.text.substr(prefix.size(), l.text.size() - prefix.size() - 1));
  }
  EXPECT_EQ(stages, c.stages);
  EXPECT_NE(lines.back().text.find("Saved to \"" + dng + "\""), std::string::npos) << lines.back().text;

  struct stat rawStat {
  }, dngStat{};
  ASSERT_EQ(::stat(raw.c_str(), &rawStat), 0);
  ASSERT_EQ(::stat(dng.c_str(), &dngStat), 0) << dng;
  EXPECT_EQ(dngStat.st_mode & 0222, 0u);
  EXPECT_EQ(dngStat.st_mtim.tv_sec, rawStat.st_mtim.tv_sec);

  int widestPreview = 0;
  for (auto& [group, tags] : tooltest::ImageDirectoryTags(exiftool, dng)) {
    if (tags["SubfileType"] == "0") {
      EXPECT_EQ(tags["Compression"], c.compression);
      if (*c.bits) {
        EXPECT_EQ(tags["BitsPerSample"], c.bits);
      }
      EXPECT_EQ(tags["SamplesPerPixel"], c.samples);
    } else if (tags["SubfileType"] == "1") {
      widestPreview = std::max(widestPreview, std::atoi(tags["ImageWidth"].c_str()));
    }
  }
  EXPECT_FALSE(tooltest::FullResolutionTags(exiftool, dng).empty());
  if (c.previewWidth != 0) {
    EXPECT_EQ(widestPreview, c.previewWidth);
  }
}

INSTANTIATE_TEST_SUITE_P(Options, WholePipelineOptions, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// exiftool's values of `tags` in `dng`, one "Name: value" line each, as exiftool prints them.
std::string ExiftoolValues(const std::string& exiftool, const std::string& dng, const std::vector<std::string>& tags) {
  std::vector<std::string> argv = {exiftool, "-q", "-q", "-s", "-s"};
  for (const std::string& t : tags) argv.push_back("-" + t);
  argv.push_back(dng);
  return tooltest::Run(argv).output;
}

TEST_F(RealWorkers, AnEos1100DFileConvertsInColour) {
  // The 700D's file with the model ID of its maker note changed to the EOS 1100D's: the loader
  // accepts that camera, so the DNG needs a colour profile for it.
  REQUIRE_TESTDATA(source, "cr2/canon-eos-700d.cr2");
  const std::string exiftool = tooltest::FindTool("exiftool");
  if (exiftool.empty()) GTEST_SKIP() << "exiftool is not installed";
  std::string bytes = testsupport::ReadText(source);
  const std::string entry = std::string("\x10\x00\x04\x00\x01\x00\x00\x00\x26\x03\x00\x80", 12);
  const size_t at = bytes.find(entry);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes.find(entry, at + 1), std::string::npos);
  bytes.replace(at + 8, 4, std::string("\x88\x02\x00\x80", 4));
  const std::string raw = dir / "IMG_1100D.CR2";
  std::ofstream(raw, std::ios::binary) << bytes;

  Start(1);
  manager.EnqueueJob(NewJob(PlainSettings(), wxString::FromUTF8(raw), wxString::FromUTF8(dir / "IMG_1100D.dng")));
  RunAll();
  const std::vector<LogLine> lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().kind, kLogSuccess) << lines.back().text;
  const std::string values =
      ExiftoolValues(exiftool, dir / "IMG_1100D.dng", {"UniqueCameraModel", "ProfileName", "CalibrationIlluminant2"});
  EXPECT_NE(values.find("UniqueCameraModel: Canon EOS 1100D\n"), std::string::npos) << values;
  EXPECT_NE(values.find("ProfileName: Adobe Standard\n"), std::string::npos) << values;
  EXPECT_NE(values.find("CalibrationIlluminant2: D65\n"), std::string::npos) << values;
  EXPECT_EQ(tooltest::FullResolutionTags(exiftool, dir / "IMG_1100D.dng")["SamplesPerPixel"], "3");
}

// The full-resolution image of an uncompressed 16-bit DNG, sample by sample.
struct Pixels {
  uint32_t width = 0, height = 0, planes = 0;
  std::vector<uint16_t> samples;
  // Mean of plane `c` over the box from (x, y), w x h.
  double Mean(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t c) const {
    double sum = 0.0;
    for (uint32_t row = y; row < y + h; ++row)
      for (uint32_t col = x; col < x + w; ++col) sum += samples[(size_t{row} * width + col) * planes + c];
    return sum / (static_cast<double>(w) * h);
  }
};

Pixels FullResolutionPixels(const std::string& dng) {
  const tifftest::File f = tifftest::File::Load(dng);
  const tifftest::Ifd* ifd = nullptr;
  std::vector<const tifftest::Ifd*> candidates = {&f.ifd0};
  for (const tifftest::Ifd& sub : f.ifd0.subIfds) candidates.push_back(&sub);
  for (const tifftest::Ifd* c : candidates)
    if (c->Has(254) && f.Value(c->Get(254)) == 0) ifd = c;
  Pixels p;
  if (ifd == nullptr || f.Value(ifd->Get(259)) != 1 || f.Value(ifd->Get(258)) != 16) {
    ADD_FAILURE() << "no uncompressed 16-bit full-resolution image in " << dng;
    return p;
  }
  p.width = f.Value(ifd->Get(256));
  p.height = f.Value(ifd->Get(257));
  p.planes = f.Value(ifd->Get(277));
  p.samples.assign(size_t{p.width} * p.height * p.planes, 0);
  const bool tiles = ifd->Has(322);
  const uint32_t tw = tiles ? f.Value(ifd->Get(322)) : p.width;
  const uint32_t th = tiles ? f.Value(ifd->Get(323)) : f.Value(ifd->Get(278));
  const uint32_t across = (p.width + tw - 1) / tw;
  const uint32_t count = ifd->Get(tiles ? 324 : 273).count;
  for (uint32_t k = 0; k < count; ++k) {
    const std::vector<uint8_t> segment = f.Segment(*ifd, k);
    const uint32_t top = k / across * th, left = k % across * tw;
    for (uint32_t y = 0; y < th && top + y < p.height; ++y)
      for (uint32_t x = 0; x < tw && left + x < p.width; ++x)
        for (uint32_t c = 0; c < p.planes; ++c) {
          const size_t i = ((size_t{y} * tw + x) * p.planes + c) * 2;
          if (i + 1 < segment.size())
            p.samples[(size_t{top + y} * p.width + left + x) * p.planes + c] =
                static_cast<uint16_t>(segment[i] | segment[i + 1] << 8);
        }
  }
  return p;
}

TEST_F(RealWorkers, M50LensCorrectionsOnThePixelsOrAsOpcodes) {
  // The EOS M50 file converted with its lens corrections applied to the image, ignored, and
  // stored as opcodes; 16-bit uncompressed with no other development, so the pixels can be
  // compared as they are.
  REQUIRE_TESTDATA(raw, "cr3/canon-eos-m50.cr3");
  const std::string exiftool = tooltest::FindTool("exiftool");
  if (exiftool.empty()) GTEST_SKIP() << "exiftool is not installed";
  QueueLensVariants(raw, {{"pixels", 1}, {"off", 2}, {"opcodes", 0}});
  Start(2);
  RunAll();
  int saved = 0;
  for (const LogLine& l : log.Lines()) {
    saved += l.kind == kLogSuccess;
    EXPECT_NE(l.kind, kLogError) << l.text;
  }
  ASSERT_EQ(saved, 3);

  // Applied to the image: the corners change (vignetting alone brings them about 1.7 times the
  // light), the centre keeps its level.
  const Pixels on = FullResolutionPixels(dir / "pixels.dng");
  const Pixels off = FullResolutionPixels(dir / "off.dng");
  ASSERT_EQ(on.width, off.width);
  ASSERT_EQ(on.height, off.height);
  ASSERT_EQ(on.planes, 3u);
  const uint32_t w = on.width, h = on.height, box = 200, centre = 64;
  for (uint32_t c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    const double centreRatio = on.Mean(w / 2 - centre / 2, h / 2 - centre / 2, centre, centre, c) /
                               off.Mean(w / 2 - centre / 2, h / 2 - centre / 2, centre, centre, c);
    EXPECT_NEAR(centreRatio, 1.0, 0.01);
    for (const auto& [x, y] : {std::pair{0u, 0u}, {w - box, 0u}, {0u, h - box}, {w - box, h - box}}) {
      EXPECT_GT(on.Mean(x, y, box, box, c) / off.Mean(x, y, box, box, c), 1.3) << "corner " << x << "," << y;
    }
  }

  // As opcodes: exiftool lists both; neither of the other files has any.
  const std::string opcodes = ExiftoolValues(exiftool, dir / "opcodes.dng", {"OpcodeList2", "OpcodeList3"});
  EXPECT_NE(opcodes.find("OpcodeList2: FixVignetteRadial"), std::string::npos) << opcodes;
  EXPECT_NE(opcodes.find("OpcodeList3: WarpRectilinear"), std::string::npos) << opcodes;
  for (const char* name : {"pixels.dng", "off.dng"}) {
    EXPECT_EQ(ExiftoolValues(exiftool, dir / name, {"OpcodeList2", "OpcodeList3"}), "") << name;
  }

  // The XMP claims both corrections for the two files that have them, and none for the other.
  const std::vector<std::string> flags = {"LateralChromaticAberrationCorrectionAlreadyApplied",
                                          "VignetteCorrectionAlreadyApplied"};
  for (const char* name : {"pixels.dng", "opcodes.dng"}) {
    EXPECT_EQ(ExiftoolValues(exiftool, dir / name, flags),
              "LateralChromaticAberrationCorrectionAlreadyApplied: True\nVignetteCorrectionAlreadyApplied: True\n")
        << name;
  }
  EXPECT_EQ(ExiftoolValues(exiftool, dir / "off.dng", flags), "");
}

// The PowerShot S90's lens record holds seven pairs of radius and scale (count 7 and reference
// 0x2000 at bytes 34 and 36, then the pairs). Three edited bytes drop the outer three scales to
// about a quarter: the fitted distortion folds the picture back on itself. Converted with the
// corrections on the pixels, as opcodes, and ignored, each job succeeds with a notice, the first
// two write no correction at all (the same pixels as the third, no opcode, no flag in the XMP).
TEST_F(RealWorkers, ImplausibleLensDataIsNeitherAppliedNorRecorded) {
  REQUIRE_TESTDATA(source, "cr2/canon-powershot-s90.cr2");
  const std::string exiftool = tooltest::FindTool("exiftool");
  if (exiftool.empty()) GTEST_SKIP() << "exiftool is not installed";
  std::string bytes = testsupport::ReadText(source);
  const std::string head("\x07\x00\x00\x20\x00\x00\x00\x20", 8);  // count, reference, the first pair
  const size_t at = bytes.find(head);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes.find(head, at + 1), std::string::npos);
  for (int pair = 4; pair < 7; ++pair) bytes[at + 4 + 4 * pair + 3] = '\x08';  // high byte of the scale
  const std::string raw = dir / "IMG_S90.CR2";
  testsupport::WriteText(raw, bytes);

  QueueLensVariants(raw, {{"pixels", 1}, {"opcodes", 0}, {"off", 2}});
  Start(1);
  RunAll();
  int saved = 0, notices = 0;
  for (const LogLine& l : log.Lines()) {
    saved += l.kind == kLogSuccess;
    EXPECT_NE(l.kind, kLogError) << l.text;
    if (l.text ==
        "[T1] IMG_S90.CR2: The lens correction data of this file is not usable; no lens correction was "
        "applied.\n") {
      EXPECT_EQ(l.kind, kLogStage);
      ++notices;
    }
  }
  EXPECT_EQ(saved, 3);
  EXPECT_EQ(notices, 3);

  const Pixels off = FullResolutionPixels(dir / "off.dng");
  ASSERT_FALSE(off.samples.empty());
  EXPECT_TRUE(FullResolutionPixels(dir / "pixels.dng").samples == off.samples);
  const std::vector<std::string> tags = {"OpcodeList2", "OpcodeList3",
                                         "LateralChromaticAberrationCorrectionAlreadyApplied",
                                         "VignetteCorrectionAlreadyApplied"};
  for (const char* name : {"pixels.dng", "opcodes.dng"})
    EXPECT_EQ(ExiftoolValues(exiftool, dir / name, tags), "") << name;
}

// Copies of the EOS M50 file cut inside its timed-metadata track, the last sample of the file
// (found through the track's CTMD sample description and its chunk offset). Cut inside the record
// that carries the colour data, the copy fails as damaged; cut inside the record that carries the
// lens data, it converts without lens correction and the log says why.
TEST_F(RealWorkers, ACr3CutInsideItsMetadataTrackDoesNotPassSilently) {
  REQUIRE_TESTDATA(source, "cr3/canon-eos-m50.cr3");
  const std::string exiftool = tooltest::FindTool("exiftool");
  if (exiftool.empty()) GTEST_SKIP() << "exiftool is not installed";
  const std::string bytes = testsupport::ReadText(source);
  auto be32 = [&](size_t p) {
    return uint32_t{uint8_t(bytes[p])} << 24 | uint32_t{uint8_t(bytes[p + 1])} << 16 |
           uint32_t{uint8_t(bytes[p + 2])} << 8 | uint8_t(bytes[p + 3]);
  };
  auto le32 = [&](size_t p) {
    return uint32_t{uint8_t(bytes[p])} | uint32_t{uint8_t(bytes[p + 1])} << 8 | uint32_t{uint8_t(bytes[p + 2])} << 16 |
           uint32_t{uint8_t(bytes[p + 3])} << 24;
  };
  const size_t stsd = bytes.find("CTMD");  // the sample entry's type inside the track's stsd
  ASSERT_NE(stsd, std::string::npos);
  // The chunk offset box: its type, then version and flags, the entry count and a 64-bit offset.
  const size_t co64 = bytes.find("co64", stsd);
  ASSERT_NE(co64, std::string::npos);
  ASSERT_EQ(be32(co64 + 8), 1u);
  ASSERT_EQ(be32(co64 + 12), 0u);
  const size_t first = be32(co64 + 16);
  // Records: a 32-bit size and a 16-bit type each, little-endian.
  size_t colour = 0, lens = 0;
  for (size_t r = first; r + 6 <= bytes.size() && le32(r) >= 12; r += le32(r)) {
    const int type = uint8_t(bytes[r + 4]) | uint8_t(bytes[r + 5]) << 8;
    if (type == 8) colour = r;
    if (type == 9) lens = r;
  }
  ASSERT_NE(colour, 0u);
  ASSERT_NE(lens, 0u);
  const std::pair<const char*, size_t> cuts[] = {{"colour", colour + 1000}, {"lens", lens + 100}};
  for (const auto& [name, length] : cuts) {
    const std::string copy = dir / (std::string(name) + ".CR3");
    testsupport::WriteText(copy, std::string_view(bytes).substr(0, length));
    ConversionSettings s = PlainSettings();
    s.lensCorrectionsType = 0;  // as opcodes
    manager.EnqueueJob(NewJob(s, wxString::FromUTF8(copy), wxString::FromUTF8(dir / (std::string(name) + ".dng"))));
  }
  Start(1);
  RunAll();
  const std::string notice =
      "[T1] lens.CR3: The file is cut short inside its metadata track; lens correction data it may hold is missing, "
      "so no lens correction was applied.\n";
  std::vector<std::string> errors, successes;
  int notices = 0;
  for (const LogLine& l : log.Lines()) {
    if (l.kind == kLogError) errors.push_back(l.text);
    if (l.kind == kLogSuccess) successes.push_back(l.text);
    notices += l.text == notice;
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("[T1] colour.CR3: ERROR: The file is damaged or truncated (err=", 0), 0u) << errors[0];
  EXPECT_FALSE(std::filesystem::exists(dir / "colour.dng"));
  ASSERT_EQ(successes.size(), 1u);
  EXPECT_EQ(successes[0].rfind("[T1] lens.CR3: Success.", 0), 0u) << successes[0];
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(ExiftoolValues(exiftool, dir / "lens.dng",
                           {"OpcodeList2", "OpcodeList3", "LateralChromaticAberrationCorrectionAlreadyApplied",
                            "VignetteCorrectionAlreadyApplied"}),
            "");
}

}  // namespace
