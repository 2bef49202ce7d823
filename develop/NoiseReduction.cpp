/*
 * Reduces colour and luminance noise in the record's six float planes, with strengths derived from
 * an ISO factor A and the user's levels. ReduceColorNoise scales red, green and blue by the
 * normalised white balance and optionally tone-maps them. It then edge-aware smooths them into
 * other planes and forms red-minus-green and blue-minus-green differences offset by 0.5. When a
 * colour level is set, these differences also pass through a bilateral filter and a bilateral
 * grid; at the end the planes are renamed. ReduceLuminanceNoise smooths plane 0, mixes a bilateral
 * and a grid result, and blends that back into plane 0.
 */
#include "develop/NoiseReduction.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "develop/BilateralFilter.h"
#include "develop/EdgeAwareFilters.h"
#include "develop/ParallelOps.h"
#include "rawinput/RawImage.h"

namespace {
// Rows the chained element-wise steps run through at a time.
constexpr int kElementwiseBandRows = 4;
}  // namespace

// Returns the factor of the first row whose upTo is at or above iso: 1000 is above 800 but not
// above 1600, so A = 1.68. Neighbouring factors differ by about 2^0.25, so A doubles every four
// rows; anything above 204800 gives 6.0.
float NoiseIsoFactor(float iso) {
  static const struct {
    float upTo;
    float factor;
  } kTable[] = {{200, 1.0f},    {400, 1.19f},   {800, 1.41f},  {1600, 1.68f},   {3200, 2.0f},   {6400, 2.38f},
                {12800, 2.83f}, {25600, 3.36f}, {51200, 4.0f}, {102400, 4.76f}, {204800, 5.66f}};
  for (const auto& row : kTable)
    if (!(iso > row.upTo)) return row.factor;  // NaN counts as the lowest ISO
  return 6.0f;
}

// Level 3 with A = 1.41 and big false gives p = 2, a bilateral colour sigma of 1.41 × 0.024 ≈
// 0.0338, a space sigma of 4, a grid space sigma of 16, a grid range sigma of 1.41 × 0.0084 ≈
// 0.0118 and a blend weight of 0.7. Levels other than 3 to 5 blend at 0.6, and big raises both
// colour sigmas by 1.2.
ColorNoiseParameters ColorNoiseParametersFor(int level, float A, bool big) {
  const float p = static_cast<float>(level - 1);
  const float scale = A * (big ? 1.2f : 1.0f);
  ColorNoiseParameters c;
  c.bilateralColorSigma = scale * (0.002f * p + 0.02f);
  c.bilateralSpaceSigma = big ? 6.0f : 4.0f;
  c.gridSpaceSigma = 2.0f * p + (big ? 18.0f : 12.0f);
  c.gridRangeSigma = scale * (0.0007f * p + 0.007f);
  c.blendWeight = level == 3 ? 0.7f : level == 4 ? 0.8f : level == 5 ? 0.9f : 0.6f;
  return c;
}

// Level 0 gives 4096 / A. Levels 1 to 5 give 2048 / A × (1 − 0.15 × level), so with A = 1, level 1
// gives 1740.8 and level 5 gives 512.
float ColorSmoothingStrength(int luminanceLevel, float A) {
  if (luminanceLevel == 0) return 4096.0f / A;
  const float g = (1.0f / A) * 2048.0f;
  return g + g * (static_cast<float>(luminanceLevel) * -0.15f);
}

// 2000 / A × (1 − 0.12 × level): A = 2 and level 5 give 1000 × 0.4 = 400.
float LuminanceSmoothingStrength(float level, float A) {
  const float g = (1.0f / A) * 2000.0f;
  return g + level * -0.12f * g;
}

// About 0.05 + 0.15 × level: level 1 gives 0.2 and level 5 gives 0.8. Blend_32F gives this weight
// to the bilateral-and-grid mix and the rest to P3.
float LuminanceBlendWeight(float level) { return level * 0.15f + 0.049999997f; }

int ReduceColorNoise(RawImage& image, float wbR, float wbG, float wbB, const uint16_t* toneTable, int luminanceLevel,
                     int colorLevel) {
  // All six planes are used as inputs or scratch; a missing one returns 0, the same value as a
  // completed run.
  for (const auto& p : image.floatPlane)
    if (!p) return 0;
  const int W = image.width, H = image.height;
  const int64_t rb = image.floatRowBytes;
  float* P[6];
  for (int i = 0; i < 6; ++i) P[i] = image.floatPlane[i].get();
  auto view = [&](int i) { return FloatPlaneView{P[i], static_cast<uint64_t>(W), static_cast<uint64_t>(H), rb}; };

  // Megapixels, truncated: 6000 × 4000 gives 24. Images under 17 MP are treated as shot at twice
  // their ISO, and 51 to 59 MP selects the larger colour sigmas.
  const int MP = static_cast<int>(static_cast<float>(W * H) * 0.000001f);
  float effectiveIso = static_cast<float>(image.iso);
  if (MP < 17) effectiveIso *= 2.0f;
  const float A = NoiseIsoFactor(effectiveIso);
  // Levels come from stored settings: out-of-range values are clamped to the offered range.
  luminanceLevel = std::clamp(luminanceLevel, 0, 5);
  colorLevel = std::clamp(colorLevel, 0, 5);
  const float f = ColorSmoothingStrength(luminanceLevel, A);
  // w = 0.25 / A, e.g. 0.125 at A = 2, goes with f into every EdgeAwareSmooth2 call here.
  const float w = (1.0f / A) * 0.25f;

  // Gains are divided by the largest one, so that channel keeps its values: wbR 2, wbG 1 and wbB
  // 1.5 become 1, 0.5 and 0.75. A largest gain of zero or below leaves the gains as given.
  const float m = std::max({wbR, wbG, wbB});
  const float invM = m > 0.0f ? 1.0f / m : 1.0f;
  // The element-wise steps run on a few rows at a time while those rows are in the cache.
  auto rows = [&](int i, int first) { return view(i).Row(static_cast<uint64_t>(first)); };
  ForRowBands(H, kElementwiseBandRows, [&](int first, int n) {
    // Red goes to P4 and blue to P5 while green is scaled in place, leaving P0 and P2 free for the
    // smoothed results. The tone curve then runs on those same three planes within the band.
    MulC_32F(W, n, rb, rows(0, first), wbR * invM, rows(4, first));
    MulC_32F(W, n, rb, rows(1, first), wbG * invM, rows(1, first));
    MulC_32F(W, n, rb, rows(2, first), wbB * invM, rows(5, first));
    if (toneTable) {
      ToneCurve16U_32F(W, n, rb, toneTable, rows(4, first), rows(4, first));
      ToneCurve16U_32F(W, n, rb, toneTable, rows(1, first), rows(1, first));
      ToneCurve16U_32F(W, n, rb, toneTable, rows(5, first), rows(5, first));
    }
  });
  // Smoothed green lands in P3, then the scaled red and blue in P4 and P5 are smoothed into P0 and
  // P2.
  view(1).EdgeAwareSmooth2(view(3), f, w);
  // P1 keeps a copy of the smoothed green unless the colour filter below overwrites it anyway.
  if (colorLevel <= 0) std::memcpy(P[1], P[3], static_cast<size_t>(H) * static_cast<size_t>(rb));
  view(4).EdgeAwareSmooth2(view(0), f, w);
  view(5).EdgeAwareSmooth2(view(2), f, w);

  // Sub_32F stores its second plane minus its first, so P4 = P0 − P3 and P5 = P2 − P3. The step ×
  // 0.5 + 0.5 then maps a difference of 0 to 0.5 and [−1, 1] onto [0, 1].
  if (colorLevel <= 0) {
    ForRowBands(H, kElementwiseBandRows, [&](int first, int n) {
      Sub_32F(W, n, rb, rows(3, first), rows(0, first), rows(4, first));
      Sub_32F(W, n, rb, rows(3, first), rows(2, first), rows(5, first));
      MulCAddC_32F(W, n, rb, rows(4, first), 0.5f, 0.5f, rows(4, first));
      MulCAddC_32F(W, n, rb, rows(5, first), 0.5f, 0.5f, rows(5, first));
    });
  } else {
    const bool big = MP >= 51 && MP <= 59;
    const ColorNoiseParameters c = ColorNoiseParametersFor(colorLevel, A, big);
    // Blue, green and red filtered together; red and blue land in P4 and P5, which are free until
    // the grid fills them.
    const BilateralSettings settings{BilateralRadius(-1, c.bilateralSpaceSigma), c.bilateralColorSigma,
                                     c.bilateralSpaceSigma};
    const float* from[3] = {P[2], P[3], P[0]};
    float* to[3] = {P[5], P[1], P[4]};
    // After this call P0 and P2 are free, so they take the differences of the filtered planes, P0
    // = P4 − P1 and P2 = P5 − P1, each × 0.5 + 0.5.
    BilateralFilterPlanes(W, H, rb, 3, from, to, settings);
    ForRowBands(H, kElementwiseBandRows, [&](int first, int n) {
      Sub_32F(W, n, rb, rows(1, first), rows(4, first), rows(0, first));
      Sub_32F(W, n, rb, rows(1, first), rows(5, first), rows(2, first));
      MulCAddC_32F(W, n, rb, rows(0, first), 0.5f, 0.5f, rows(0, first));
      MulCAddC_32F(W, n, rb, rows(2, first), 0.5f, 0.5f, rows(2, first));
    });
    // A grid that fails keeps the unfiltered colour difference rather than stale scratch data.
    if (BilateralGridFilterTiled(c.gridSpaceSigma, c.gridRangeSigma, view(0), view(4)) != 0)
      std::memcpy(P[4], P[0], static_cast<size_t>(H) * static_cast<size_t>(rb));
    if (BilateralGridFilterTiled(c.gridSpaceSigma, c.gridRangeSigma, view(2), view(5)) != 0)
      std::memcpy(P[5], P[2], static_cast<size_t>(H) * static_cast<size_t>(rb));
    ForRowBands(H, kElementwiseBandRows, [&](int first, int n) {
      // With thresholds 0, 0, 1, 1, Blend_32F mixes each sample as weight × grid result + (1 −
      // weight) × unfiltered difference. At 0.7, a grid value of 0.6 and a difference of 0.5 give
      // 0.57.
      Blend_32F(W, n, rb, rows(0, first), rows(4, first), rows(4, first), c.blendWeight, 0, 0, 1, 1);
      Blend_32F(W, n, rb, rows(2, first), rows(5, first), rows(5, first), c.blendWeight, 0, 0, 1, 1);
    });
  }
  // New plane i is old plane {3, 4, 5, 0, 1, 2}[i].
  std::array<FloatPlanePtr, 6> old;
  // Moving all six out first lets the permutation reassign owners without dropping any plane.
  // Afterwards plane 0 is the smoothed green and planes 1 and 2 are the two colour differences.
  for (int i = 0; i < 6; ++i) old[i] = std::move(image.floatPlane[i]);
  static const int kFrom[6] = {3, 4, 5, 0, 1, 2};
  for (int i = 0; i < 6; ++i) image.floatPlane[i] = std::move(old[kFrom[i]]);
  return 0;
}

// Does nothing for a level of 0, below 0 or NaN, or when plane 0, 3, 4 or 5 is missing. Unlike the
// colour stage, the ISO is not doubled for small images.
int ReduceLuminanceNoise(RawImage& image, float level, int isoValue) {
  if (!(level > 0.0f)) return 0;
  for (int i : {0, 3, 4, 5})
    if (!image.floatPlane[i]) return 0;
  level = std::min(level, 5.0f);  // stored levels beyond the offered range
  const int W = image.width, H = image.height;
  const int64_t rb = image.floatRowBytes;
  float* P[6];
  for (int i = 0; i < 6; ++i) P[i] = image.floatPlane[i].get();
  auto view = [&](int i) { return FloatPlaneView{P[i], static_cast<uint64_t>(W), static_cast<uint64_t>(H), rb}; };

  const float A = NoiseIsoFactor(static_cast<float>(isoValue));
  const float f = LuminanceSmoothingStrength(level, A);
  const float w = (1.0f / A) * 0.25f;
  auto smooth = [&](int from, int to) {
    // Below ISO 12800 the one-weight EdgeAwareSmooth runs; from 12800 up, EdgeAwareSmooth2 also
    // takes w.
    if (isoValue < 12800)
      view(from).EdgeAwareSmooth(view(to), f);
    else
      view(from).EdgeAwareSmooth2(view(to), f, w);
  };
  // Above level 3, plane 0 is smoothed twice, through P4 into P3; otherwise it is smoothed once,
  // straight into P3. Either way P3 is what the bilateral filter and the grid read.
  if (level > 3.0f) {
    smooth(0, 4);
    smooth(4, 3);
  } else {
    smooth(0, 3);
  }
  {
    // The colour sigma grows with A²: A = 2 gives 4 × 0.006 = 0.024.
    const BilateralSettings settings{BilateralRadius(7, 2.0f), (A * A) * 0.006f, 2.0f};
    const float* from[1] = {P[3]};
    float* to[1] = {P[4]};
    BilateralFilterPlanes(W, H, rb, 1, from, to, settings);
  }
  // Without the grid the mixture is the bilateral result alone.
  if (BilateralGridFilterTiled(18.0f, (A * A) * 0.003f, view(3), view(5)) != 0)
    std::memcpy(P[5], P[4], static_cast<size_t>(H) * static_cast<size_t>(rb));
  // P4 becomes 0.6 × grid + 0.4 × bilateral. P0 then takes LuminanceBlendWeight(level) of that mix
  // and the rest from P3: at level 1, that is 0.2 of the mix and 0.8 of P3.
  Blend_32F(W, H, rb, P[4], P[5], P[4], 0.6f, 0, 0, 1, 1);
  Blend_32F(W, H, rb, P[3], P[4], P[0], LuminanceBlendWeight(level), 0, 0, 1, 1);
  return 0;
}
