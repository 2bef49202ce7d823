// Demosaic quality: PSNR of each method against a known image that was mosaicked, and saturated
// colours beside LibRaw's AHD and DCB (400 % crops of every method go to the artefacts folder).
// The full table over the shared files' photographs is bench/DemosaicQuality.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "TestData.h"
#include "TestFiles.h"
#include "develop/Demosaic.h"
#include "develop/tests/DemosaicHarness.h"
#include "rawinput/RawImage.h"

namespace {

struct Method {
  const char* name;
  int value;
};
constexpr Method kColourMethods[] = {{"v3 More Detailed", 0}, {"v3 Smoother", 1}, {"v4 HiFi", 10}};
constexpr int kMargin = 4;
constexpr int kBorder = 8;  // pixels left out of the PSNR on every side

harness::Rgb16 DevelopMosaic(const harness::Rgb16& truth, uint32_t cfa, int method) {
  RawImage raw;
  harness::Mosaic(truth, cfa, kMargin, raw);
  EXPECT_EQ(Demosaic(raw, method), 0);
  return harness::FromRecord(raw);
}

TEST(DemosaicQuality, SyntheticSceneAboveFloor) {
  // Measured: about 38.7, 39.5 and 42.0 dB; the floors catch a broken pass, not small changes.
  const double floors[] = {35.0, 35.0, 38.0};
  const auto truth = harness::SyntheticScene(400, 300);
  for (uint32_t cfa : {kCfaRggb, kCfaGbrg}) {
    for (size_t m = 0; m < std::size(kColourMethods); ++m) {
      const double psnr = harness::Psnr(truth, DevelopMosaic(truth, cfa, kColourMethods[m].value), kBorder, 65535.0);
      EXPECT_GT(psnr, floors[m]) << kColourMethods[m].name << ", pattern " << std::hex << cfa;
    }
  }
}

// A small chart of saturated colours (one channel near zero in every patch) with the shared
// files' sensor noise clipped at black, so that many colour samples are exactly 0. A ratio
// interpolator must not pin the values it reconstructs there to zero: no dark or bright grain,
// and v4 HiFi comes close to LibRaw's AHD.
TEST(DemosaicQuality, SaturatedColoursWithoutGrain) {
  const auto truth = harness::SaturatedChart(240, 160);
  RawImage mosaic;
  harness::Mosaic(truth, kCfaRggb, kMargin, mosaic);
  harness::AddSensorNoise(mosaic.cfaPlane.get(), size_t(mosaic.rawWidth) * mosaic.rawHeight, 4.5f, 3);
  const std::vector<uint16_t> plane = harness::CopyPlane(mosaic);

  const std::filesystem::path dir = testsupport::ArtefactFolder();
  const float unit[3] = {1, 1, 1};
  // Red and orange patches meeting, at 400 %.
  auto saveCrop = [&](const std::string& name, const harness::Rgb16& img) {
    const std::string file = (dir / ("saturated-400pct-" + name + ".png")).string();
    EXPECT_TRUE(harness::WritePng(file, harness::Enlarge(harness::Crop(img, 12, 4, 96, 64), 4), 65535.0f, unit));
  };
  saveCrop("original", truth);

  constexpr int kGrainLimit = 4096;  // 1/16 of white
  double psnr[3] = {}, grain[3] = {};
  const Method methods[] = {{"v3-more-detailed", 0}, {"v3-smoother", 1}, {"v4-hifi", 10}, {"v4-hifi-bw-sensor-g", 20}};
  for (int m = 0; m < 4; ++m) {
    RawImage raw;
    harness::Mosaic(truth, kCfaRggb, kMargin, raw);
    std::copy(plane.begin(), plane.end(), raw.cfaPlane.get());
    ASSERT_EQ(Demosaic(raw, methods[m].value), 0);
    const auto out = harness::FromRecord(raw);
    saveCrop(methods[m].name, out);
    if (m < 3) {
      psnr[m] = harness::Psnr(truth, out, kBorder, 65535.0);
      grain[m] = harness::GrainFraction(truth, out, kBorder, kGrainLimit);
    }
  }
  double ahd = 0.0, ahdGrain = 0.0;
  for (int q : {1, 4}) {
    const auto lr = harness::LibRawDemosaic(plane, mosaic.rawWidth, mosaic.rawHeight, kMargin, kMargin, kMargin,
                                            kMargin, kCfaRggb, q);
    ASSERT_TRUE(lr);
    saveCrop(q == 1 ? "libraw-ahd" : "libraw-dcb", *lr);
    if (q == 1) {
      ahd = harness::Psnr(truth, *lr, kBorder, 65535.0);
      ahdGrain = harness::GrainFraction(truth, *lr, kBorder, kGrainLimit);
    }
  }
  std::printf("saturated chart: v3 %.2f / %.2f dB, v4 HiFi %.2f dB, LibRaw AHD %.2f dB; grain %.2f %% (AHD %.2f %%)\n",
              psnr[0], psnr[1], psnr[2], ahd, 100.0 * grain[2], 100.0 * ahdGrain);
  // Measured: v4 HiFi 40.4 dB with 1.4 % grain pixels, AHD 38.2 dB with 1.8 %; ratios that a zero
  // sample pins to zero give 29.9 dB and 9.5 %.
  EXPECT_GT(psnr[2], ahd - 1.0);
  EXPECT_LT(grain[2], ahdGrain + 0.005);
}

}  // namespace
