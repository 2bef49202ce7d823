// A DNG with a generated camera profile, developed by darktable and RawTherapee: a chart of
// neutral patches stays grey, brightness follows the patches, and a red patch comes out red.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "dng/dng_camera_profile.h"
#include "dng/dng_host.h"
#include "dng/dng_metadata.h"
#include "dng/dng_stream.h"
#include "dngoutput/CameraProfiles.h"
#include "dngoutput/EmbeddedProfiles.h"
#include "dngoutput/tests/DngTestImages.h"
#include "dngoutput/tests/JpegTestDecode.h"
#include "dngoutput/tests/ToolRunner.h"

namespace {

using dngtest::TempDir;

constexpr uint32_t kPatch = 24;
constexpr uint32_t kPatches = 6;  // five greys, then a red
constexpr uint32_t kWidth = kPatch * kPatches;
constexpr uint32_t kHeight = 48;
constexpr double kGreys[] = {0.03, 0.08, 0.18, 0.35, 0.6};

struct Rgb {
  double r, g, b;
};

// Writes the chart as an uncompressed linear DNG carrying the EOS R5's Sorvanel Standard profile,
// shot under D65 (so the as-shot neutral is the colour matrix's response to D65 white).
void WriteChart(const std::filesystem::path& path) {
  const auto block = FindEmbeddedProfile(ProfileFamily::kSorvanelStandard, 0x80000421);
  dng_camera_profile profile;
  dng_read_only_memory_stream in(block.data(), block.size());
  ASSERT_TRUE(profile.ParseExtended(in));
  const dng_matrix& cm = profile.ColorMatrix2();
  const dng_vector_3 d65(0.3127 / 0.3290, 1.0, (1.0 - 0.3127 - 0.3290) / 0.3290);
  dng_vector neutral = cm * d65;
  neutral.Scale(1.0 / neutral.MaxEntry());
  // A red surface (linear sRGB 0.5, 0.06, 0.06 under D65) as the camera sees it.
  const dng_vector_3 redXyz(0.4124 * 0.5 + 0.3576 * 0.06 + 0.1805 * 0.06, 0.2126 * 0.5 + 0.7152 * 0.06 + 0.0722 * 0.06,
                            0.0193 * 0.5 + 0.1192 * 0.06 + 0.9505 * 0.06);
  dng_vector red = cm * redXyz;
  red.Scale(1.0 / (cm * d65).MaxEntry());

  std::vector<uint16_t> pixels(size_t{kWidth} * kHeight * 3);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint32_t patch = x / kPatch;
      for (uint32_t c = 0; c < 3; ++c) {
        const double v = patch < 5 ? kGreys[patch] * neutral[c] : red[c];
        pixels[(size_t{y} * kWidth + x) * 3 + c] = static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * 65535));
      }
    }

  dng_host host;
  auto negative = dngtest::MakeNegative(host, pixels.data(), kWidth, kHeight, 3, ttShort, 65535);
  negative->SetCameraNeutral(neutral);
  dng_memory_stream stream(host.Allocator());
  ASSERT_EQ(SelectProfileBytes(0x80000421, kProfileTypeSorvanelStandard, {}, stream), ProfileSource::kBuiltIn);
  stream.Flush();
  const float wb[3] = {0, 0, 0};
  ApplyProfileTuning(*negative, LookUpProfileTuning(0x80000421, 100), wb, 1, 1, 0);
  negative->SetBaselineExposure(0.0);
  ASSERT_EQ(EmbedCameraProfile(*negative, stream, false), 0);
  dng_metadata metadata(host);
  dngtest::WriteDng(path, host, *negative, metadata, nullptr, true, 16, 0);
}

// The mean colour of the middle of each patch of a developed JPEG.
std::vector<Rgb> PatchColours(const std::filesystem::path& jpeg) {
  std::ifstream in(jpeg, std::ios::binary);
  const std::vector<uint8_t> data(std::istreambuf_iterator<char>(in), {});
  uint32_t width = 0, height = 0, components = 0;
  const auto samples = jpegtest::DecodeJpeg(data, &width, &height, &components);
  std::vector<Rgb> colours;
  if (samples.empty() || components != 3 || width < kPatches * 4 || height < 4) return colours;
  const uint32_t patch = width / kPatches;
  for (uint32_t p = 0; p < kPatches; ++p) {
    Rgb sum{0, 0, 0};
    int n = 0;
    for (uint32_t y = height / 4; y < height * 3 / 4; ++y)
      for (uint32_t x = p * patch + patch / 4; x < p * patch + patch * 3 / 4; ++x, ++n) {
        const size_t at = (size_t{y} * width + x) * 3;
        sum.r += samples[at];
        sum.g += samples[at + 1];
        sum.b += samples[at + 2];
      }
    colours.push_back({sum.r / n, sum.g / n, sum.b / n});
  }
  return colours;
}

void ExpectPlausible(const std::vector<Rgb>& patches, const std::string& output) {
  ASSERT_EQ(patches.size(), kPatches) << output;
  for (uint32_t p = 0; p < 5; ++p) {
    const Rgb& c = patches[p];
    SCOPED_TRACE(testing::Message() << "grey " << kGreys[p] << ": " << c.r << " " << c.g << " " << c.b);
    if (p > 0) {
      EXPECT_GT(c.g, patches[p - 1].g + 5);
    }
    if (c.g > 12 && c.g < 245) {
      EXPECT_NEAR(c.r, c.g, 5.0);
      EXPECT_NEAR(c.b, c.g, 5.0);
    }
  }
  const Rgb& red = patches[5];
  EXPECT_GT(red.r, red.g + 40) << red.r << " " << red.g << " " << red.b;
  EXPECT_GT(red.r, red.b + 40) << red.r << " " << red.g << " " << red.b;
}

}  // namespace

TEST(ProfileRender, DarktableKeepsGreyGrey) {
  const std::string darktable = tooltest::FindTool("darktable-cli");
  if (darktable.empty()) GTEST_SKIP() << "darktable-cli is not installed (scripts/install-deps installs it)";
  TempDir in, out, config;
  WriteChart(in.path() / "chart.dng");
  const auto r = tooltest::Run({darktable, (in.path() / "chart.dng").string(), (out.path() / "chart.jpg").string(),
                                "--core", "--configdir", config.path().string(), "--library", ":memory:"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ExpectPlausible(PatchColours(out.path() / "chart.jpg"), r.output);
}

TEST(ProfileRender, RawTherapeeKeepsGreyGrey) {
  const std::string rawtherapee = tooltest::FindTool("rawtherapee-cli");
  if (rawtherapee.empty()) GTEST_SKIP() << "rawtherapee-cli is not installed (scripts/install-deps installs it)";
  TempDir in, out, home;
  WriteChart(in.path() / "chart.dng");
  const auto r = tooltest::Run({"/usr/bin/env", "HOME=" + home.path().string(), rawtherapee, "-o", out.path().string(),
                                "-j95", "-Y", "-c", (in.path() / "chart.dng").string()});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ExpectPlausible(PatchColours(out.path() / "chart.jpg"), r.output);
}
