// End to end on the camera files: load, develop with the default options, build the DNG with a
// large preview, then check it with independent readers (exiftool, libjpeg, LibRaw, darktable,
// RawTherapee) and compare its preview with the photograph the test file was made from (the
// raw file's own embedded JPEG). Set BRANNOCK_KEEP_DNG to a folder to keep the files.
#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "dngoutput/DngBuilder.h"
#include "dngoutput/tests/DngTestImages.h"
#include "dngoutput/tests/ExiftoolValidate.h"
#include "dngoutput/tests/JpegTestDecode.h"
#include "dngoutput/tests/LoadAndDevelop.h"
#include "dngoutput/tests/ToolRunner.h"
#include "rawinput/RawImage.h"
#include "settings/ConversionSettings.h"
#include "tests/support/TestData.h"

namespace {

using dngtest::TempDir;

std::vector<uint8_t> RunForBytes(const std::vector<std::string>& argv) {
  const tooltest::Result r = tooltest::Run(argv);
  if (r.exitCode != 0) return {};
  return std::vector<uint8_t>(r.output.begin(), r.output.end());
}

// Mean colour of each cell of a grid laid over an 8-bit RGB image.
std::vector<double> GridMeans(const std::vector<uint16_t>& rgb, uint32_t width, uint32_t height, uint32_t cells) {
  std::vector<double> sum(cells * cells * 3, 0.0), count(cells * cells, 0.0);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t cell = (y * cells / height) * cells + x * cells / width;
      for (int c = 0; c < 3; ++c) sum[cell * 3 + c] += rgb[(size_t{y} * width + x) * 3 + c];
      count[cell] += 1;
    }
  }
  for (uint32_t i = 0; i < cells * cells; ++i)
    for (int c = 0; c < 3; ++c) sum[i * 3 + c] /= std::max(count[i], 1.0);
  return sum;
}

struct Fixture {
  const char* file;
  bool fullDevelopment;  // every default stage; the others stop after demosaicing and encoding
};

double Correlation(const std::vector<double>& x, const std::vector<double>& y) {
  double mx = 0, my = 0;
  for (size_t i = 0; i < x.size(); ++i) mx += x[i], my += y[i];
  mx /= x.size(), my /= y.size();
  double sxy = 0, sxx = 0, syy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : 0.0;
}

class DngBuilderFiles : public testing::TestWithParam<Fixture> {};

TEST_P(DngBuilderFiles, ConvertsAndReadersAgree) {
  const Fixture& fixture = GetParam();
  REQUIRE_TESTDATA(rawText, fixture.file);
  const std::filesystem::path raw = rawText;
  const std::string exiftool = tooltest::FindTool("exiftool");
  if (exiftool.empty()) GTEST_SKIP() << "exiftool is not installed";
  TempDir dir;
  std::filesystem::path folder = dir.path();
  if (const char* keep = std::getenv("BRANNOCK_KEEP_DNG"); keep && *keep) folder = keep;

  RawImage image;
  ASSERT_EQ(dngtest::LoadAndDevelop(raw.string(), image, fixture.fullDevelopment), 0);
  std::string output = (folder / (raw.stem().string() + ".dng")).string();
  std::filesystem::remove(output);
  const ConversionSettings s;
  // The test files' raw values were made from their finished photographs, which hold no lens
  // vignetting to take out: a vignetting opcode (1.8 at the M50's corners) would make the preview
  // brighter than the photograph at the edges. Distortion and colour opcodes stay.
  const int status =
      BuildAndWriteDng(raw.string(), output, image, s.cameraProfileTypeV3, nullptr, 0, image.bitsPerSample,
                       s.compressionType, true, true, false, s.baselineSharpnessFlag, s.baselineNoiseFlag, 1,
                       s.preserveExif, s.preserveMakernote, true, /*previewSize=*/2, s.previewQuality, false, false);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(std::filesystem::is_regular_file(output));

  // darktable and RawTherapee develop it (in the background, while the other checks run). The
  // sanitizer build leaves them out: they check the file, which the regular build does already.
  TempDir darktableOut, darktableConfig, rawtherapeeOut, rawtherapeeHome;
  std::future<tooltest::Result> darktable, rawtherapee;
#ifdef __SANITIZE_ADDRESS__
  constexpr bool kDevelopers = false;
#else
  constexpr bool kDevelopers = true;
#endif
  if (const std::string tool = kDevelopers ? tooltest::FindTool("darktable-cli") : ""; !tool.empty()) {
    darktable = std::async(std::launch::async, tooltest::Run,
                           std::vector<std::string>{tool, output, (darktableOut.path() / "developed.jpg").string(),
                                                    "--width", "640", "--height", "640", "--core", "--configdir",
                                                    darktableConfig.path().string(), "--library", ":memory:"});
  }
  if (const std::string tool = kDevelopers ? tooltest::FindTool("rawtherapee-cli") : ""; !tool.empty()) {
    rawtherapee =
        std::async(std::launch::async, tooltest::Run,
                   std::vector<std::string>{"/usr/bin/env", "HOME=" + rawtherapeeHome.path().string(), tool, "-o",
                                            rawtherapeeOut.path().string(), "-j75", "-Y", "-c", output});
  }

  // exiftool: no warning or error but those the raw file's own maker note already gives.
  const std::vector<std::string> sourceWarnings = tooltest::ExiftoolValidationProblems(exiftool, raw.string());
  for (const std::string& w : tooltest::ExiftoolValidationProblems(exiftool, output)) {
    EXPECT_NE(std::find(sourceWarnings.begin(), sourceWarnings.end(), w), sourceWarnings.end()) << w;
  }
  const tooltest::Result tags =
      tooltest::Run({exiftool, "-s", "-s", "-Make", "-ExposureTime", "-DateTimeOriginal", "-ProfileName", output});
  EXPECT_NE(tags.output.find("Make: Canon"), std::string::npos) << tags.output;
  EXPECT_NE(tags.output.find("ExposureTime: "), std::string::npos) << tags.output;
  EXPECT_NE(tags.output.find("DateTimeOriginal: "), std::string::npos) << tags.output;
  EXPECT_NE(tags.output.find("ProfileName: Adobe Standard"), std::string::npos) << tags.output;

  // The preview decodes, at the large size, and looks like the photograph: the raw file's own
  // full-size JPEG (mean difference of a 12 x 12 grid of cell colours, 0..255).
  uint32_t pw = 0, ph = 0, pc = 0;
  const std::vector<uint16_t> preview =
      jpegtest::DecodeJpeg(RunForBytes({exiftool, "-m", "-q", "-q", "-b", "-PreviewImage", output}), &pw, &ph, &pc);
  ASSERT_FALSE(preview.empty());
  EXPECT_EQ(pc, 3u);
  EXPECT_EQ(std::max(pw, ph), std::min<uint32_t>(1920, static_cast<uint32_t>(std::max(image.width, image.height))));
  std::vector<uint8_t> sourceJpeg = RunForBytes({exiftool, "-m", "-q", "-q", "-b", "-JpgFromRaw", raw.string()});
  if (sourceJpeg.size() < 1000)
    sourceJpeg = RunForBytes({exiftool, "-m", "-q", "-q", "-b", "-PreviewImage", raw.string()});
  uint32_t sw = 0, sh = 0, sc = 0;
  const std::vector<uint16_t> source = jpegtest::DecodeJpeg(sourceJpeg, &sw, &sh, &sc);
  ASSERT_FALSE(source.empty());
  ASSERT_EQ(sc, 3u);
  constexpr uint32_t kCells = 12;
  const std::vector<double> a = GridMeans(preview, pw, ph, kCells), b = GridMeans(source, sw, sh, kCells);
  std::vector<double> lumaA, lumaB;
  double colour = 0.0, luma = 0.0;
  for (size_t i = 0; i < a.size(); i += 3) {
    lumaA.push_back(0.3 * a[i] + 0.59 * a[i + 1] + 0.11 * a[i + 2]);
    lumaB.push_back(0.3 * b[i] + 0.59 * b[i + 1] + 0.11 * b[i + 2]);
    luma += std::fabs(lumaA.back() - lumaB.back());
    // Colour apart from brightness: the reader's default tone curve, which the previews follow,
    // renders the mid-tones brighter than the photograph's plain sRGB encoding.
    for (int c = 0; c < 3; ++c) colour += std::fabs((a[i + c] - lumaA.back()) - (b[i + c] - lumaB.back()));
  }
  colour /= static_cast<double>(a.size());
  luma /= static_cast<double>(lumaA.size());
  const double correlation = Correlation(lumaA, lumaB);
  std::printf("%s: preview against photograph: colour %.1f, luminance %.1f, correlation %.3f\n", fixture.file, colour,
              luma, correlation);
  EXPECT_GT(correlation, 0.9);  // the same picture, the same way round
  EXPECT_LT(luma, 30.0);
  // Every file's raw values were made from its photograph through the model's colour matrix and
  // the as-shot white balance, so the colours come back.
  EXPECT_LT(colour, 20.0);

  // LibRaw opens, unpacks and develops the file.
  libraw_data_t* lr = libraw_init(0);
  ASSERT_NE(lr, nullptr);
  int rc = libraw_open_file(lr, output.c_str());
  if (rc == LIBRAW_SUCCESS) rc = libraw_unpack(lr);
  if (rc == LIBRAW_SUCCESS) rc = libraw_dcraw_process(lr);
  EXPECT_EQ(rc, LIBRAW_SUCCESS) << libraw_strerror(rc);
  libraw_close(lr);

  if (darktable.valid()) {
    const tooltest::Result r = darktable.get();
    const auto jpg = darktableOut.path() / "developed.jpg";
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("rawspeed] ("), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::exists(jpg) && std::filesystem::file_size(jpg) > 1000) << r.output;
  }
  if (rawtherapee.valid()) {
    const tooltest::Result r = rawtherapee.get();
    const auto jpg = rawtherapeeOut.path() / (raw.stem().string() + ".jpg");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("Error"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::exists(jpg) && std::filesystem::file_size(jpg) > 1000) << r.output;
  }
}

INSTANTIATE_TEST_SUITE_P(CameraFiles, DngBuilderFiles,
                         testing::Values(Fixture{"cr2/canon-eos-700d.cr2", false},
                                         Fixture{"cr2/canon-powershot-s90.cr2", true},
                                         Fixture{"cr3/canon-eos-m50.cr3", false},
                                         Fixture{"cr3/canon-eos-r6.cr3", false},
                                         Fixture{"cr3/canon-eos-r6-crop.cr3", false}),
                         [](const testing::TestParamInfo<Fixture>& info) {
                           std::string name = std::filesystem::path(info.param.file).stem().string();
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
