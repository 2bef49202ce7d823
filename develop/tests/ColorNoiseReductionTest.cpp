// Colour noise reduction on coloured patches, followed by the conversion back to colour planes as
// the worker runs them: at every level each patch keeps its hue and its mean colour, and the chroma
// noise of a flat patch falls from one level to the next.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "develop/FloatPlanes.h"
#include "develop/NoiseReduction.h"
#include "develop/ToneCurve.h"
#include "develop/tests/NoisyPlanes.h"
#include "rawinput/RawImage.h"

namespace {

constexpr int kWidth = 360, kHeight = 240;
constexpr int kColumns = 3, kRows = 2;
constexpr float kWb[3] = {2.0f, 1.0f, 1.5f};  // as-shot multipliers R/G, 1, B/G

// Camera RGB of the patches (linear, before white balance): red, green, blue, yellow, cyan and a
// pale magenta, as the white-balanced colours (R * 2, G, B * 1.5) show them.
constexpr float kPatches[kColumns * kRows][3] = {{0.30f, 0.12f, 0.07f}, {0.06f, 0.40f, 0.10f}, {0.05f, 0.12f, 0.40f},
                                                 {0.22f, 0.42f, 0.06f}, {0.04f, 0.36f, 0.30f}, {0.20f, 0.20f, 0.22f}};

int PatchAt(int x, int y) { return (y * kRows / kHeight) * kColumns + x * kColumns / kWidth; }

// Six float planes holding the patches with Gaussian noise of `sigma` in every channel.
void FillPatches(RawImage& img, float sigma, uint32_t seed) {
  FillNoisyPlanes(img, kWidth, kHeight, sigma, seed, [](int x, int y, int c) { return kPatches[PatchAt(x, y)][c]; });
  img.iso = 800;
}

// Mean and standard deviation of each colour plane over the middle of one patch (a quarter of its
// size away from its edges, so that neighbouring patches do not reach in).
struct PatchStats {
  double mean[3], sd[3];
};
PatchStats Measure(const RawImage& img, int patch, int firstPlane) {
  const int pw = kWidth / kColumns, ph = kHeight / kRows;
  const int x0 = (patch % kColumns) * pw + pw / 4, y0 = (patch / kColumns) * ph + ph / 4;
  PatchStats s{};
  for (int c = 0; c < 3; ++c) {
    const FloatPlaneView v = img.PlaneView(firstPlane + c);
    double sum = 0, sq = 0;
    int n = 0;
    for (int y = y0; y < y0 + ph / 2; ++y)
      for (int x = x0; x < x0 + pw / 2; ++x, ++n) {
        sum += v.Row(y)[x];
        sq += double(v.Row(y)[x]) * v.Row(y)[x];
      }
    s.mean[c] = sum / n;
    s.sd[c] = std::sqrt(std::max(0.0, sq / n - s.mean[c] * s.mean[c]));
  }
  return s;
}

// Hue angle in degrees of a camera colour after white balance.
double Hue(const double rgb[3]) {
  const double r = rgb[0] * kWb[0], g = rgb[1] * kWb[1], b = rgb[2] * kWb[2];
  return std::atan2(std::sqrt(3.0) * (g - b), 2.0 * r - g - b) * 180.0 / M_PI;
}

double AngleBetween(double a, double b) {
  double d = std::fabs(a - b);
  return d > 180.0 ? 360.0 - d : d;
}

class ColorNoiseReduction : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(BuildToneCurveLuts(kWb[0], 0.0f, 0.41666666f, 65536, forward.data(), inverse.data()), 0);
  }
  std::vector<uint16_t> forward = std::vector<uint16_t>(65536), inverse = std::vector<uint16_t>(65536);
};

TEST_F(ColorNoiseReduction, PatchesKeepTheirHueAndMeanColourAtEveryLevel) {
  for (int level = 0; level <= 5; ++level) {
    SCOPED_TRACE("colour level " + std::to_string(level));
    RawImage img;
    FillPatches(img, 0.02f, 11);
    ASSERT_EQ(ReduceColorNoise(img, kWb[0], kWb[1], kWb[2], forward.data(), 2, level), 0);
    ASSERT_EQ(ConvertLumaChromaToRgb(img, 1.0f, kWb[0], kWb[1], kWb[2], inverse.data()), 0);
    for (int p = 0; p < kColumns * kRows; ++p) {
      const PatchStats s = Measure(img, p, 0);
      const double truth[3] = {kPatches[p][0], kPatches[p][1], kPatches[p][2]};
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(s.mean[c], truth[c], 0.003 + 0.02 * truth[c]) << "patch " << p << ", channel " << c;
      // Measured: within 0.4 degrees (red and blue swapped anywhere in the stage: far beyond).
      EXPECT_LT(AngleBetween(Hue(s.mean), Hue(truth)), 1.0) << "patch " << p;
    }
  }
}

TEST_F(ColorNoiseReduction, ChromaNoiseOfAFlatPatchFallsLevelByLevel) {
  double previous = 0.0;
  for (int level = 0; level <= 5; ++level) {
    RawImage img;
    FillPatches(img, 0.03f, 12);
    ASSERT_EQ(ReduceColorNoise(img, kWb[0], kWb[1], kWb[2], forward.data(), 2, level), 0);
    // Planes 1 and 2 hold the red and blue colour differences; the grey patch is the flattest.
    const PatchStats s = Measure(img, 5, 0);
    const double chroma = std::hypot(s.sd[1], s.sd[2]);
    std::printf("colour level %d: chroma noise %.5f\n", level, chroma);
    if (level > 0) {
      EXPECT_LT(chroma, 0.97 * previous) << "level " << level;
    }
    previous = chroma;
  }
}

}  // namespace
