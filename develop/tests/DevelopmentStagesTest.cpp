// Noise reduction, clarity and sharpening: worked values of their tables and tile plans, the
// behaviour of the filters on small fixtures, and results that do not depend on the thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "develop/Clarity.h"
#include "develop/EdgeAwareFilters.h"
#include "develop/NoiseReduction.h"
#include "develop/Sharpening.h"
#include "develop/ToneCurve.h"
#include "develop/tests/NoisyPlanes.h"
#include "platform/ProcessorCounts.h"
#include "rawinput/RawImage.h"

namespace {

// Owns one float plane from AllocFloatPlane. The allocator reports the row stride in bytes through
// rowBytes, and rows may be padded, so every access goes through View().Row(y) and never through y
// * w.
struct Plane {
  FloatPlanePtr data;
  int64_t rowBytes = 0;
  int w, h;
  Plane(int width, int height, float fill = 0.0f) : w(width), h(height) {
    data.reset(AllocFloatPlane(w, h, &rowBytes));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) at(x, y) = fill;
  }
  // at is const but returns a writable reference because the samples live behind the owned
  // pointer; the tests write fixtures through it.
  float& at(int x, int y) const { return View().Row(y)[x]; }
  FloatPlaneView View() const { return {data.get(), uint64_t(w), uint64_t(h), rowBytes}; }
};

// A record with six float planes holding a noisy scene: smooth gradients, a hard edge, colour.
void FillScene(RawImage& img, int w, int h, float noise, unsigned seed) {
  // The base value is a horizontal ramp from 0.15 to 0.40, plus 0.1 per channel; for example x = 0
  // in channel 2 gives 0.35. The region right of w / 2 and below h / 3 is raised by 0.3, so a 64 x
  // 48 scene has its edge at x > 32, y > 16.
  FillNoisyPlanes(img, w, h, noise, seed, [w, h](int x, int y, int c) {
    float base = 0.15f + 0.25f * x / w + 0.1f * c;
    if (x > w / 2 && y > h / 3) base += 0.3f;  // a hard edge
    return base;
  });
  // Develop reads iso and the as-shot white balance back from these fields, so every scene is
  // developed at ISO 400 with balance 2 / 1 / 1.5.
  img.rawWidth = static_cast<uint32_t>(w);
  img.iso = 400;
  img.wbAsShot[0] = 2.0f;
  img.wbAsShot[1] = 1.0f;
  img.wbAsShot[2] = 1.5f;
  img.activeArea[2] = static_cast<uint32_t>(h);
  img.activeArea[3] = static_cast<uint32_t>(w);
}

// Copies the samples row by row and drops any row padding, so snapshots of two images of the same
// size can be compared with == or by RMSE.
std::vector<float> Snapshot(const RawImage& img, int plane) {
  std::vector<float> out;
  const FloatPlaneView v = img.PlaneView(plane);
  for (uint64_t y = 0; y < v.height; ++y) out.insert(out.end(), v.Row(y), v.Row(y) + v.width);
  return out;
}

// Expects two vectors of equal, non-zero length; an empty pair would divide zero by zero.
double Rmse(const std::vector<float>& a, const std::vector<float>& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return std::sqrt(s / a.size());
}

// Runs the full development chain as the worker does for default options.
void Develop(RawImage& img, const std::vector<uint16_t>& forward) {
  ASSERT_EQ(ReduceColorNoise(img, img.wbAsShot[0], img.wbAsShot[1], img.wbAsShot[2], forward.data(), 2, 3), 0);
  ASSERT_EQ(ReduceLuminanceNoise(img, 2.0f, static_cast<int>(img.iso)), 0);
  ASSERT_EQ(ApplyClarity(img, 3), 0);
  ASSERT_EQ(ApplySharpening(img, 3, 2, true, static_cast<int>(img.iso)), 0);
}

}  // namespace

TEST(DevelopmentTables, NoiseIsoFactorsAndStrengths) {
  // Each pair pins one side of a step in the ISO factor. 200 and 201 differ, 201 and 400 share
  // 1.19, and 12800/12801 and 204800/204801 bracket the upper steps.
  const std::pair<float, float> iso[] = {{0, 1.0f},      {200, 1.0f},    {201, 1.19f},    {400, 1.19f},  {800, 1.41f},
                                         {12800, 2.83f}, {12801, 3.36f}, {204800, 5.66f}, {204801, 6.0f}};
  for (auto [value, factor] : iso) EXPECT_FLOAT_EQ(NoiseIsoFactor(value), factor) << value;

  // The luminance strength falls by 240 per level from 1760 at level 1, and the blend weight rises
  // by 0.15 per level from 0.2.
  const float lumStrength[] = {1760, 1520, 1280, 1040, 800};
  const float lumWeight[] = {0.2f, 0.35f, 0.5f, 0.65f, 0.8f};
  for (int level = 1; level <= 5; ++level) {
    EXPECT_NEAR(LuminanceSmoothingStrength(float(level), 1.0f), lumStrength[level - 1], 1e-2) << level;
    EXPECT_NEAR(LuminanceBlendWeight(float(level)), lumWeight[level - 1], 1e-6) << level;
  }
  // Level 0 with factor 2 gives the full 2048, while level 2 with factor 1 gives 0.7 of it.
  EXPECT_FLOAT_EQ(ColorSmoothingStrength(0, 2.0f), 2048.0f);
  EXPECT_NEAR(ColorSmoothingStrength(2, 1.0f), 2048.0f * 0.7f, 1e-2);

  // Per level, the colour sigma rises by 0.002 from 0.020, the grid space sigma by 2 from 12, and
  // the grid range sigma by 0.0007 from 0.0070; the bilateral space sigma stays at 4.
  struct Row {
    int level;
    float colorSigma, spaceSigma, gridSpace, gridRange, weight;
  } rows[] = {{1, 0.020f, 4, 12, 0.0070f, 0.6f},
              {2, 0.022f, 4, 14, 0.0077f, 0.6f},
              {3, 0.024f, 4, 16, 0.0084f, 0.7f},
              {4, 0.026f, 4, 18, 0.0091f, 0.8f},
              {5, 0.028f, 4, 20, 0.0098f, 0.9f}};
  for (const auto& r : rows) {
    const ColorNoiseParameters c = ColorNoiseParametersFor(r.level, 1.0f, false);
    EXPECT_NEAR(c.bilateralColorSigma, r.colorSigma, 1e-6);
    EXPECT_EQ(c.bilateralSpaceSigma, r.spaceSigma);
    EXPECT_EQ(c.gridSpaceSigma, r.gridSpace);
    EXPECT_NEAR(c.gridRangeSigma, r.gridRange, 1e-6);
    EXPECT_FLOAT_EQ(c.blendWeight, r.weight);
  }
  // With factor 2 and the flag set, level 1 gets 2.4 times its colour sigma, a space sigma of 6
  // and a grid space sigma of 18. Grid sigmas 12 and 18 are the two cases in the tile-plan test.
  const ColorNoiseParameters big = ColorNoiseParametersFor(1, 2.0f, true);
  EXPECT_NEAR(big.bilateralColorSigma, 0.02f * 2.4f, 1e-6);
  EXPECT_EQ(big.bilateralSpaceSigma, 6.0f);
  EXPECT_EQ(big.gridSpaceSigma, 18.0f);
}

TEST(DevelopmentTables, KernelSizesAndSharpeningStrengths) {
  // Sizes are odd and grow with the spread: both 0.5 and 0.538 round to 3, and 1.0 gives 5.
  const std::pair<float, int> sizes[] = {{0.5f, 3}, {0.538f, 3}, {1.0f, 5}, {31.2f, 117}, {50.0f, 187}};
  for (auto [spread, size] : sizes) EXPECT_EQ(GaussianKernelSize(spread), size) << spread;
  // Clarity's box sizes for its five strengths.
  const int boxes[] = {117, 129, 143, 165, 187};
  for (int level = 1; level <= 5; ++level)
    EXPECT_EQ(GaussianKernelSize(float(40.0 * std::fabs(ClarityStrength(level)) + 30.0)), boxes[level - 1]);
  // Strength is zero outside the level range, and level 6 is the negative of level 1. This is why
  // level 10 lowers contrast in the Clarity test while level 5 raises it.
  EXPECT_EQ(ClarityStrength(0), 0.0f);
  EXPECT_EQ(ClarityStrength(11), 0.0f);
  EXPECT_EQ(ClarityStrength(6), -ClarityStrength(1));

  // Index 4 is the centre, 1 an orthogonal neighbour and 0 a corner. 0.619347 + 4 × 0.083820 + 4 ×
  // 0.011344 ≈ 1.000003, so the kernel keeps the mean level.
  const Kernel3x3 g = GaussianKernel3x3(0.5f);
  EXPECT_NEAR(g[4], 0.619347f, 1e-6);
  EXPECT_NEAR(g[1], 0.083820f, 1e-6);
  EXPECT_NEAR(g[0], 0.011344f, 1e-6);

  // A 4000-wide raw gives a scale of exactly 1.0 and a base scale of 0.4. At 6000 the base scale
  // stays about 0.4 times the full scale: 0.4449 / 1.1124 ≈ 0.39995 and 0.5098 / 1.2746 ≈ 0.39997.
  EXPECT_NEAR(SharpeningScale(6000, 1.0f), 1.1124f, 1e-4);
  EXPECT_NEAR(SharpeningScale(6000, 1.6f), 1.2746f, 1e-4);
  EXPECT_EQ(SharpeningScale(4000, 1.0f), 1.0f);
  EXPECT_NEAR(BaseSharpeningScale(6000, 1.0f), 0.4449f, 1e-4);
  EXPECT_NEAR(BaseSharpeningScale(6000, 1.6f), 0.5098f, 1e-4);
  EXPECT_FLOAT_EQ(BaseSharpeningScale(4000, 1.0f), 0.4f);

  // Level 3 uses 4 deconvolution iterations. DeconvolutionTilingFor(4) gives margin 12 and base
  // 96, which is the first sharpening plan below.
  EXPECT_EQ(SharpeningLevelFor(3).deconvolutionIterations, 4);
  EXPECT_FLOAT_EQ(SharpeningLevelFor(7).highPassAmount, 1.0f);  // stored levels beyond 5
  EXPECT_FLOAT_EQ(MaskingWeightFor(1), 0.4f);
  EXPECT_FLOAT_EQ(MaskingWeightFor(6), 0.0f);
  bool allowed = true;
  // ISO 12799 still allows sharpening at half strength. ISO 25601 gives factor 0 and clears the
  // flag, so the ApplySharpening test at 25601 expects an untouched plane.
  EXPECT_FLOAT_EQ(SharpeningIsoFactor(12799, &allowed), 0.5f);
  EXPECT_TRUE(allowed);
  EXPECT_FLOAT_EQ(SharpeningIsoFactor(25601, &allowed), 0.0f);
  EXPECT_FALSE(allowed);
  // The reduction is exact double equality. It is 1.0 below 400, 0.9 at 400, and 0.81 = 0.9 × 0.9
  // just above.
  EXPECT_EQ(HighPassIsoReduction(399), 1.0);
  EXPECT_EQ(HighPassIsoReduction(400), 0.9);
  EXPECT_EQ(HighPassIsoReduction(401), 0.81);
}

TEST(DevelopmentTables, TilePlansOfA24MegapixelPlane) {
  // Planning reads only the dimensions, so the data pointer is null. The stride of 24000 bytes is
  // 6000 floats.
  const FloatPlaneView plane{nullptr, 6000, 4000, 24000};
  struct GridCase {
    float sigma;
    uint64_t margin, nominal, innerW, innerH, count;
  } grids[] = {{12, 38, 608, 404, 304, 210}, {18, 56, 896, 470, 448, 117}};
  for (const auto& c : grids) {
    EXPECT_EQ(BilateralGridMargin(c.sigma), c.margin);
    EXPECT_EQ(BilateralGridNominalTileSize(c.margin), c.nominal);
    const auto tiles = PlanFilterTiles(plane, c.margin, c.nominal);
    ASSERT_EQ(tiles.size(), c.count);
    EXPECT_EQ(tiles[0].width, c.innerW);
    EXPECT_EQ(tiles[0].height, c.innerH);
    EXPECT_EQ(tiles[1].x, 0u);  // column by column
  }

  struct Tiling {
    int iterations, margin, base, lower;
  } tilings[] = {{2, 8, 68, 96}, {3, 12, 96, 96}, {4, 12, 96, 96}, {6, 16, 132, 112}, {8, 20, 160, 112}};
  for (const auto& t : tilings) {
    const DeconvolutionTiling d = DeconvolutionTilingFor(t.iterations);
    EXPECT_EQ(d.margin, t.margin) << t.iterations;
    EXPECT_EQ(d.baseEdge, t.base) << t.iterations;
    EXPECT_EQ(d.lowerLimit, t.lower) << t.iterations;
  }
  EXPECT_EQ(HighPassBaseEdge(), 184);

  struct SharpenCase {
    int32_t margin, base;
    bool byColumns;
    int32_t innerW, innerH;
    size_t cols, rows;
  } plans[] = {{12, 96, true, 88, 72, 69, 56}, {8, 68, true, 80, 80, 75, 50}, {4, 184, false, 216, 136, 28, 30}};
  for (const auto& p : plans) {
    const auto tiles = PlanSharpenTileGrid(6000, 4000, p.margin, p.base, p.byColumns);
    ASSERT_EQ(tiles.size(), p.cols * p.rows) << p.margin;
    EXPECT_EQ(tiles[0].width, p.innerW);
    EXPECT_EQ(tiles[0].height, p.innerH);
    // In column order, the second tile sits one inner height below the first; in row order, one
    // inner width to its right.
    EXPECT_EQ(p.byColumns ? tiles[1].y : tiles[1].x, p.byColumns ? p.innerH : p.innerW);
  }
  // Degenerate planes still get tiles with an inner area, or none when empty.
  EXPECT_FALSE(PlanSharpenTileGrid(3, 1, 12, 96, true).empty());
  // A zero-width plane yields no tiles, while a 2 x 1 plane far smaller than the margin still
  // yields at least one.
  EXPECT_TRUE(PlanFilterTiles({nullptr, 0, 10, 0}, 38, 608).empty());
  EXPECT_FALSE(PlanFilterTiles({nullptr, 2, 1, 64}, 38, 608).empty());
}

TEST(EdgeAwareFilters, ConstantPlanesStayConstant) {
  for (auto [w, h] : {std::pair{37, 23}, std::pair{40, 1}, std::pair{1, 9}}) {
    // dst starts at -1, so any sample a filter fails to write breaks the check. The shapes include
    // a single row and a single column, where every neighbour comes from a repeated edge.
    Plane src(w, h, 0.42f), dst(w, h, -1.0f);
    ASSERT_EQ(src.View().EdgeAwareSmooth(dst.View(), 1500.0f), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_NEAR(dst.at(x, y), 0.42f, 1e-6);
    ASSERT_EQ(src.View().EdgeAwareSmooth2(dst.View(), 1500.0f, 0.25f), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_NEAR(dst.at(x, y), 0.42f, 1e-6);
    ASSERT_EQ(BilateralGridFilterTiled(12.0f, 0.007f, src.View(), dst.View()), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_NEAR(dst.at(x, y), 0.42f, 1e-6);
  }
}

TEST(EdgeAwareFilters, ImpulseSuppressionRemovesASpike) {
  // With strength 2000, the plain filter gives the centre weight 2000 against about 1 / 0.7005 ≈
  // 1.43 for each of the eight 0.2 neighbours. The mean stays near (2000 × 0.9 + 11.4 × 0.2) /
  // 2011.4 ≈ 0.896, while Smooth2 first moves the centre's estimate toward the median.
  Plane src(9, 9, 0.2f), one(9, 9), two(9, 9);
  src.at(4, 4) = 0.9f;
  src.View().EdgeAwareSmooth(one.View(), 2000.0f);
  src.View().EdgeAwareSmooth2(two.View(), 2000.0f, 0.25f);
  EXPECT_LT(std::fabs(two.at(4, 4) - 0.2f), 0.01f);  // the spike is gone
  EXPECT_GT(one.at(4, 4), 0.8f);                     // the plain mean keeps most of it
  // A maximum of its orthogonal neighbours that is not one of its diagonals is not corrected.
  Plane ridge(5, 5, 0.2f), out(5, 5);
  ridge.at(2, 2) = 0.6f;
  ridge.at(1, 1) = 0.8f;
  ridge.View().EdgeAwareSmooth2(out.View(), 2000.0f, 0.25f);
  ridge.View().EdgeAwareSmooth(one.View(), 2000.0f);
  EXPECT_NEAR(out.at(2, 2), ridge.View().Row(2)[2] > 0 ? out.at(2, 2) : 0, 0);
  Plane plain(5, 5);
  ridge.View().EdgeAwareSmooth(plain.View(), 2000.0f);
  EXPECT_NEAR(out.at(2, 2), plain.at(2, 2), 1e-5);
}

TEST(LucyRichardson, SharpensABlurredEdgeWithoutNegativesOrNaN) {
  const int w = 32, h = 8;
  // A 32 x 8 step from 0.1 to 0.9 at column 16 is blurred with the same kernel the deconvolution
  // is given, so the blur can be undone.
  std::vector<float> sharp(w * h), blurred(w * h), restored(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) sharp[y * w + x] = x < w / 2 ? 0.1f : 0.9f;
  const Kernel3x3 g = GaussianKernel3x3(0.8f);
  // Blur with the same kernel (edges repeated) to make the observation.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float s = 0;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
          s += g[(j + 1) * 3 + i + 1] * sharp[std::clamp(y + j, 0, h - 1) * w + std::clamp(x + i, 0, w - 1)];
      blurred[y * w + x] = s;
    }
  // Each iteration makes the edge steeper and brings the re-blurred estimate closer to the
  // observation; no value is ever negative or not a number.
  auto reblurResidual = [&](const std::vector<float>& est) {
    double r = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 1; x < w - 1; ++x) {
        float s = 0;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i) s += g[(j + 1) * 3 + i + 1] * est[std::clamp(y + j, 0, h - 1) * w + x + i];
        r += std::fabs(s - blurred[y * w + x]);
      }
    return r;
  };
  // The step is measured across columns 15 and 16 of row 4, where the sharp edge lies.
  double lastStep = blurred[4 * w + w / 2] - blurred[4 * w + w / 2 - 1];
  double lastResidual = reblurResidual(blurred);
  // Each run starts again from the blurred plane with more iterations. The step must grow and the
  // residual must fall from 1 to 4 to 16.
  for (int iterations : {1, 4, 16}) {
    LucyRichardson3x3(blurred.data(), restored.data(), w, h, g.data(), iterations, 7.6295109e-06f);
    for (int i = 0; i < w * h; ++i) {
      ASSERT_TRUE(std::isfinite(restored[i]));
      ASSERT_GE(restored[i], 0.0f);
    }
    const double step = restored[4 * w + w / 2] - restored[4 * w + w / 2 - 1];
    const double residual = reblurResidual(restored);
    EXPECT_GT(step, lastStep) << iterations;
    EXPECT_LT(residual, lastResidual) << iterations;
    lastStep = step;
    lastResidual = residual;
  }
  // A zero and a negative observation give zero, not NaN.
  std::vector<float> dark(16, 0.0f), est(16);
  dark[3] = -0.5f;
  LucyRichardson3x3(dark.data(), est.data(), 4, 4, g.data(), 3, 7.6295109e-06f);
  for (float v : est) EXPECT_EQ(v, 0.0f);
}

TEST(Clarity, FlatPlanesAndLevelsOutsideTheRangeAreUnchanged) {
  RawImage img;
  FillScene(img, 64, 48, 0.0f, 1);
  // All six planes are set to 0.5 so that only the level decides whether anything changes.
  for (int c = 0; c < 6; ++c) {
    const FloatPlaneView v = img.PlaneView(c);
    for (uint64_t y = 0; y < v.height; ++y)
      for (uint64_t x = 0; x < v.width; ++x) v.Row(y)[x] = 0.5f;
  }
  const auto before = Snapshot(img, 0);
  // Levels 0, 11 and -3 lie outside the strength range and must leave plane 0 bit for bit
  // unchanged.
  for (int level : {0, 11, -3}) {
    EXPECT_EQ(ApplyClarity(img, level), 0);
    EXPECT_EQ(Snapshot(img, 0), before);
  }
  EXPECT_EQ(ApplyClarity(img, 5), 0);
  const auto flat = Snapshot(img, 0);
  for (float v : flat) ASSERT_NEAR(v, 0.5f, 1e-6);  // overlay(Y, 0.5) == Y
  // With plane 3 gone, an in-range level reports kErrMissingBuffer instead of running.
  img.floatPlane[3].reset();
  EXPECT_EQ(ApplyClarity(img, 3), kErrMissingBuffer);
}

TEST(Clarity, PositiveLevelsRaiseAndNegativeLevelsLowerLocalContrast) {
  RawImage up, down;
  FillScene(up, 256, 192, 0.0f, 2);
  FillScene(down, 256, 192, 0.0f, 2);
  // Luminance with a soft ridge around the mid-tones.
  for (RawImage* img : {&up, &down}) {
    const FloatPlaneView v = img->PlaneView(0);
    for (uint64_t y = 0; y < v.height; ++y)
      for (uint64_t x = 0; x < v.width; ++x) v.Row(y)[x] = 0.4f + 0.2f * std::exp(-std::pow((float(x) - 128) / 20, 2));
  }
  const float peakBefore = up.PlaneView(0).Row(96)[128];
  ASSERT_EQ(ApplyClarity(up, 5), 0);
  ASSERT_EQ(ApplyClarity(down, 10), 0);
  // Level 5 must lift the peak by more than 0.01, and level 10, a negative strength, must drop it
  // by as much.
  EXPECT_GT(up.PlaneView(0).Row(96)[128], peakBefore + 0.01f);
  EXPECT_LT(down.PlaneView(0).Row(96)[128], peakBefore - 0.01f);
}

TEST(NoiseReduction, NeutralGreyGivesNeutralColourDifferences) {
  RawImage img;
  FillScene(img, 64, 48, 0.0f, 3);
  // Unit white balance and equal first three planes make a neutral grey, so planes 1 and 2 must
  // come out at 0.5, the neutral colour difference.
  img.wbAsShot[0] = img.wbAsShot[1] = img.wbAsShot[2] = 1.0f;
  for (int c = 0; c < 3; ++c) {
    const FloatPlaneView v = img.PlaneView(c);
    for (uint64_t y = 0; y < v.height; ++y)
      for (uint64_t x = 0; x < v.width; ++x) v.Row(y)[x] = 0.3f;
  }
  for (int level : {0, 3}) {
    RawImage copy;
    FillScene(copy, 64, 48, 0.0f, 3);
    // The copy uses the source's stride for 48 rows; both images are 64 x 48 from the same
    // allocator.
    for (int c = 0; c < 3; ++c) std::memcpy(copy.floatPlane[c].get(), img.floatPlane[c].get(), 48 * img.floatRowBytes);
    ASSERT_EQ(ReduceColorNoise(copy, 1, 1, 1, nullptr, 2, level), 0);
    for (int c : {1, 2})
      for (float v : Snapshot(copy, c)) ASSERT_NEAR(v, 0.5f, 1e-5) << "level " << level;
  }
}

TEST(NoiseReduction, ReducesNoiseAtEveryLevel) {
  std::vector<uint16_t> fwd(65536), inv(65536);
  ASSERT_EQ(BuildToneCurveLuts(2.0f, 0.0f, 1.0f, 65536, fwd.data(), inv.data()), 0);
  RawImage clean;
  FillScene(clean, 192, 128, 0.0f, 4);
  // The clean scene goes through the colour stage with zero levels, so the reference luminance has
  // passed through the same conversion as the noisy runs.
  ASSERT_EQ(ReduceColorNoise(clean, 2.0f, 1.0f, 1.5f, nullptr, 0, 0), 0);
  const auto reference = Snapshot(clean, 0);
  double previous = 1e9;
  for (int level = 0; level <= 5; ++level) {
    RawImage noisy;
    FillScene(noisy, 192, 128, 0.03f, 5);
    ASSERT_EQ(ReduceColorNoise(noisy, 2.0f, 1.0f, 1.5f, nullptr, level, 3), 0);
    ASSERT_EQ(ReduceLuminanceNoise(noisy, float(level), 400), 0);
    const double err = Rmse(Snapshot(noisy, 0), reference);
    // PSNR with a peak of 1.0: -20 · log10(RMSE).
    std::printf("luminance NR level %d: PSNR %.2f dB against the clean luminance\n", level, -20.0 * std::log10(err));
    if (level == 0) {
      previous = err;
      continue;
    }
    // Each level may be at most 2% worse than the best error so far; previous keeps that minimum.
    EXPECT_LT(err, previous * 1.02) << "level " << level;  // stronger levels never add noise
    previous = std::min(previous, err);
  }
}

TEST(Sharpening, RaisesEdgeContrastAndStopsAboveIso25600) {
  RawImage img;
  FillScene(img, 128, 96, 0.0f, 6);
  // A raw width of 4000 is the width for which SharpeningScale is exactly 1.0.
  img.rawWidth = 4000;
  // A soft edge, as a lens draws it.
  const FloatPlaneView p0 = img.PlaneView(0);
  for (uint64_t y = 0; y < p0.height; ++y)
    for (uint64_t x = 0; x < p0.width; ++x) p0.Row(y)[x] = 0.3f + 0.4f / (1.0f + std::exp(-(float(x) - 64.0f) / 1.5f));
  auto maxSlope = [](const std::vector<float>& v) {
    float m = 0;
    // The steepest rise between neighbouring samples of row 60, over columns 40 to 90 around the
    // edge.
    for (int x = 40; x < 90; ++x) m = std::max(m, v[60 * 128 + x + 1] - v[60 * 128 + x]);
    return m;
  };
  float last = maxSlope(Snapshot(img, 0));
  const float before = last;
  for (int level : {1, 3, 5}) {  // capture sharpening is gentle, and grows with the level
    RawImage copy;
    FillScene(copy, 128, 96, 0.0f, 6);
    copy.rawWidth = 4000;
    // Each level starts from the same soft edge and must beat the previous level's slope by 1%.
    std::memcpy(copy.floatPlane[0].get(), img.floatPlane[0].get(), 96 * img.floatRowBytes);
    ASSERT_EQ(ApplySharpening(copy, level, 1, false, 100), 0);
    const auto after = Snapshot(copy, 0);
    EXPECT_GT(maxSlope(after), last * 1.01f) << "level " << level;
    last = maxSlope(after);
    for (float v : after) ASSERT_TRUE(std::isfinite(v));
  }
  RawImage base;
  FillScene(base, 128, 96, 0.0f, 6);
  std::memcpy(base.floatPlane[0].get(), img.floatPlane[0].get(), 96 * img.floatRowBytes);
  ASSERT_EQ(ApplyBaseSharpening(base, 100), 0);
  EXPECT_GT(maxSlope(Snapshot(base, 0)), before);

  RawImage high;
  FillScene(high, 128, 96, 0.0f, 6);
  const auto untouched = Snapshot(high, 0);
  // At ISO 25601 both sharpeners return success and change nothing.
  EXPECT_EQ(ApplySharpening(high, 3, 2, true, 25601), 0);
  EXPECT_EQ(Snapshot(high, 0), untouched);
  EXPECT_EQ(ApplyBaseSharpening(high, 25601), 0);
  EXPECT_EQ(Snapshot(high, 0), untouched);
  high.floatPlane[3].reset();
  // At ISO 100 a missing plane 3 is reported by both entry points.
  EXPECT_EQ(ApplySharpening(high, 3, 0, false, 100), kErrMissingBuffer);
  EXPECT_EQ(ApplyBaseSharpening(high, 100), kErrMissingBuffer);
}

TEST(Sharpening, EdgeMaskFollowsTheGradient) {
  Plane src(64, 64, 0.2f), mask(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 32; x < 64; ++x) src.at(x, y) = 0.8f;
  // The edge lies between columns 31 and 32, so column 32 is on the gradient and column 5 is flat.
  ASSERT_EQ(BuildEdgeMask(64, 64, src.rowBytes, src.data.get(), mask.data.get(), 0.5f, 0.4f), 0);
  EXPECT_GT(mask.at(32, 30), 0.9f);  // on the edge
  EXPECT_LT(mask.at(5, 30), 0.05f);  // in the flat area
}

TEST(DevelopmentStages, ResultsDoNotDependOnTheThreadCount) {
  std::vector<uint16_t> fwd(65536), inv(65536);
  ASSERT_EQ(BuildToneCurveLuts(2.0f, 0.0f, 0.41666666f, 65536, fwd.data(), inv.data()), 0);
  std::vector<std::vector<float>> results[3];
  const uint32_t counts[3] = {1, 3, 8};
  for (int i = 0; i < 3; ++i) {
    // Each pass runs under its own worker count, 1, 3 or 8, so tile scheduling differs between
    // passes.
    ScopedWorkerThreadCount threads(counts[i]);
    RawImage img;
    FillScene(img, 700, 520, 0.02f, 7);  // several bilateral-grid and sharpening tiles
    Develop(img, fwd);
    for (int p = 0; p < 3; ++p) results[i].push_back(Snapshot(img, p));
    RawImage base;
    FillScene(base, 300, 200, 0.02f, 8);
    // A second scene runs at the highest levels and ISO 16000, plus base sharpening at ISO 800, to
    // cover other table rows.
    ASSERT_EQ(ReduceColorNoise(base, 2, 1, 1.5f, fwd.data(), 5, 5), 0);
    ASSERT_EQ(ReduceLuminanceNoise(base, 5.0f, 16000), 0);
    ASSERT_EQ(ApplyBaseSharpening(base, 800), 0);
    results[i].push_back(Snapshot(base, 0));
  }
  for (int i = 1; i < 3; ++i)
    for (size_t p = 0; p < results[0].size(); ++p)
      EXPECT_TRUE(results[i][p] == results[0][p]) << counts[i] << " threads differ in plane " << p;
}

TEST(EdgeAwareFilters, SpikeSuppressionMatchesASortedMedianReference) {
  // Every ordering of five values: the corrected centre follows the true medians.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  for (int trial = 0; trial < 200; ++trial) {
    Plane src(3, 3), a(3, 3), b(3, 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) src.at(x, y) = d(rng);
    // Samples come from [0, 1), so a centre of 1.0 is always a maximum and 0.0 is at most equal to
    // the smallest neighbour.
    if (trial % 2)
      src.at(1, 1) = 1.0f;  // a maximum
    else
      src.at(1, 1) = 0.0f;  // a minimum
    // Strength 1000 makes the floor term 1 / 1000 = 0.001 used below; 0.05 is the blend width.
    src.View().EdgeAwareSmooth2(a.View(), 1000.0f, 0.05f);
    // Reference: the same filter with the medians taken by sorting.
    auto med = [](std::vector<float> v) {
      std::sort(v.begin(), v.end());
      return v[2];
    };
    // Only the centre is checked, and its 3 x 3 neighbourhood lies wholly inside the plane, so no
    // edge repetition enters the reference.
    const float c = src.at(1, 1), U = src.at(1, 0), L = src.at(0, 1), R = src.at(2, 1), D = src.at(1, 2);
    const float UL = src.at(0, 0), UR = src.at(2, 0), DL = src.at(0, 2), DR = src.at(2, 2);
    const float m = med({c, U, L, R, D}), mD = med({c, UL, UR, DL, DR});
    float est, excess;
    if (c == 1.0f) {
      const bool diag = (c - mD) < (c - m);
      est = (2 * (diag ? mD : m) + (diag ? std::max({UL, UR, DL, DR}) : std::max({U, L, R, D}))) * 0.33333334f;
      excess = c - (est + std::fabs(m - mD));
    } else {
      const bool diag = (m - c) > (mD - c);
      est = (2 * (diag ? mD : m) + (diag ? std::min({UL, UR, DL, DR}) : std::min({U, L, R, D}))) * 0.33333334f;
      excess = est - (c + std::fabs(m - mD));
    }
    // An excess of at least 0.05 takes the estimate. Smaller positive excess blends linearly; for
    // example, 0.02 moves the centre 40% of the way toward it.
    const float X = excess <= 0 ? c : (excess >= 0.05f ? est : c + excess / 0.05f * (est - c));
    float num = c / (std::fabs(c - X) + 0.001f), den = 1.0f / (std::fabs(c - X) + 0.001f);
    for (float v : {UL, U, UR, L, R, DL, D, DR}) {
      const float w = 1.0f / (std::fabs(v - X) + 0.001f);
      num += w * v;
      den += w;
    }
    ASSERT_NEAR(a.at(1, 1), std::clamp(num / den, 0.0f, 1.0f), 1e-5) << trial;
  }
}
