/*
 * Sharpens plane 0 of a RawImage in two tiled passes. A Lucy-Richardson deconvolution with a 3x3
 * Gaussian writes plane 3, then a 3x3 high pass combined through HardLightHighPass writes plane 0
 * back. When masking is on, the result is mixed with an untouched copy of plane 0 through an edge
 * mask built from Scharr gradients. Each tile is copied with a margin into a tight buffer and
 * processed there, and only its inner samples reach the destination. ApplyBaseSharpening runs only
 * the deconvolution and swaps planes 0 and 3. The remaining functions map level, masking level,
 * ISO, raw width and crop factor to sigmas, amounts and scales.
 */
#include "develop/Sharpening.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "develop/Clarity.h"
#include "develop/EdgeAwareFilters.h"
#include "develop/ParallelOps.h"
#include "develop/SharpeningKernels.h"
#include "platform/BandThreads.h"
#include "platform/ProcessorCounts.h"
#include "rawinput/RawImage.h"

namespace {

// Threshold below which the deconvolution divides by the threshold itself: 2^-17 (1 + 2^-16).
constexpr float kDeconvolutionThreshold = 7.6295109e-06f;
// Margin around each high-pass tile; the single 3x3 correlation reads only one pixel beyond each
// sample.
constexpr int32_t kHighPassMargin = 4;

// Truncates toward zero, then clears the low four bits: 313.5 gives 313, then 304.
int32_t FloorTo16(double v) { return static_cast<int32_t>(v) & ~15; }

// Fills a tight buffer with the tile and its margins, coordinates clamped to the plane.
void CopyTileWithBorder(const FloatPlaneView& source, const SharpenTile& tile, std::vector<float>& work, int& bw,
                        int& bh) {
  // A 64 x 48 tile with margin 12 gives a 88 x 72 buffer.
  bw = tile.width + 2 * tile.margin;
  bh = tile.height + 2 * tile.margin;
  work.resize(static_cast<size_t>(bw) * bh);
  const FilterTile t{static_cast<uint64_t>(tile.x), static_cast<uint64_t>(tile.y), static_cast<uint64_t>(tile.width),
                     static_cast<uint64_t>(tile.height), static_cast<uint64_t>(tile.margin)};
  FloatPlaneView buffer{work.data(), 0, 0, 0};
  CopyTileWithMargin(source, t, buffer);
}

// Runs `process(work, out, w, h)` on every tile (tight buffers with margins) and copies the tiles'
// inner samples into the destination. Workers share a tile counter; the plan does not depend on
// the thread count, so neither does the result.
template <typename F>
int RunSharpenTiles(const FloatPlaneView& source, const FloatPlaneView& destination,
                    const std::vector<SharpenTile>& tiles, F process) {
  if (tiles.empty()) return 0;
  // At most one thread per tile, then fewer while each thread would get under four tiles: 8
  // workers and 20 tiles step 8, 7, 6 down to 5 (20 / 5 = 4).
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(GetWorkerThreadCount(), tiles.size()));
  while (n > 1 && n < tiles.size() && tiles.size() / n < 4) --n;
  // A failed allocation sets -1 and leaves that tile's destination unwritten; the other tiles
  // still run.
  std::atomic<int> status{0};
  // Tiles' inner rectangles do not overlap, so workers write disjoint parts of the destination.
  RunWorkQueue(tiles.size(), n, [&](size_t i) {
    const SharpenTile& t = tiles[i];
    std::vector<float> work, out;
    int bw = 0, bh = 0;
    try {
      CopyTileWithBorder(source, t, work, bw, bh);
      out.resize(work.size());
    } catch (const std::bad_alloc&) {
      status = -1;
      return;
    }
    process(work.data(), out.data(), bw, bh);
    // Output row y + margin, starting at column margin, is the tile's row y.
    for (int y = 0; y < t.height; ++y)
      std::memcpy(destination.Row(static_cast<uint64_t>(t.y + y)) + t.x,
                  out.data() + static_cast<size_t>(y + t.margin) * bw + t.margin, sizeof(float) * t.width);
  });
  return status.load();
}

}  // namespace

// Weights exp(-d^2 / 2s^2) with d^2 = 1 on edges and 2 on corners, normalised to sum 1. For s = 1:
// edge 0.607, corner 0.368, sum 4.898, centre about 0.204.
Kernel3x3 GaussianKernel3x3(float s) {
  const float edge = std::exp(-1.0f / (2.0f * s * s));
  const float corner = std::exp(-1.0f / (s * s));
  const float sum = 1.0f + 4.0f * edge + 4.0f * corner;
  return {corner / sum, edge / sum,   corner / sum, edge / sum,  1.0f / sum,
          edge / sum,   corner / sum, edge / sum,   corner / sum};
}

// The tile aspect follows the image through q = sqrt(W / H). Example W = 6000, H = 4000, g = 12, b
// = 256: edges 304 x 208, minimum L = 96. The width search stops at once (6024 % 304 = 248). The
// height search drops 208 to 192 (4024 % 208 = 72 < 76). Inner tiles are then 280 x 168 in a 22 x
// 24 grid, and the last column is 120 wide.
std::vector<SharpenTile> PlanSharpenTileGrid(int64_t W, int64_t H, int32_t g, int32_t b, bool byColumns) {
  std::vector<SharpenTile> tiles;
  if (W <= 0 || H <= 0 || g < 0 || b <= 0) return tiles;
  const double q = std::sqrt(static_cast<double>(W) / static_cast<double>(H));
  int64_t tw = FloorTo16(std::trunc(b * q)), th = FloorTo16(std::trunc(b / q));
  // Minimum tile edge: 2g + 64 rounded down to a multiple of 16, plus 16 (96 for g = 12).
  const int64_t L = ((2 * int64_t{g} + 64) & ~int64_t{15}) + 16;
  tw = std::min(std::max(tw, L), W + 2 * int64_t{g});
  th = std::min(std::max(th, L), H + 2 * int64_t{g});
  const int64_t t = tw / 4;
  // Shrinks an edge by 16 while the leftover part of the padded extent would be under a quarter of
  // the starting tile width (t, used for both axes).
  auto search = [&](int64_t& edge, int64_t extent) {
    while (edge > L && extent % edge != 0 && extent % edge < t) edge -= 16;
  };
  search(tw, W + 2 * g);
  search(th, H + 2 * g);
  const int64_t iw = tw - 2 * g, ih = th - 2 * g;
  if (iw <= 0 || ih <= 0) return tiles;
  const int64_t cols = (W + iw - 1) / iw, rows = (H + ih - 1) / ih;
  tiles.reserve(static_cast<size_t>(cols * rows));
  auto add = [&](int64_t j, int64_t k) {
    SharpenTile s;
    s.x = static_cast<int32_t>(j * iw);
    s.y = static_cast<int32_t>(k * ih);
    // The last column or row takes what remains of the plane.
    s.width = static_cast<int32_t>(j * iw + iw >= W ? W - j * iw : iw);
    s.height = static_cast<int32_t>(k * ih + ih >= H ? H - k * ih : ih);
    s.margin = g;
    tiles.push_back(s);
  };
  // byColumns orders the tiles column by column; workers take them in this order from the shared
  // counter.
  if (byColumns) {
    for (int64_t j = 0; j < cols; ++j)
      for (int64_t k = 0; k < rows; ++k) add(j, k);
  } else {
    for (int64_t k = 0; k < rows; ++k)
      for (int64_t j = 0; j < cols; ++j) add(j, k);
  }
  return tiles;
}

namespace {
// A power of two of at least 16 is lowered by one (128 becomes 127; the loop then stops), other
// values stay. The result is PaddedStride(sqrt(4096 N)) / 4.
int32_t BaseEdgeFromNominal(int64_t start) {
  int64_t N = start;
  while (N >= 16 && (N & (N - 1)) == 0) --N;
  return static_cast<int32_t>(PaddedStride(static_cast<uint64_t>(std::sqrt(4096.0 * static_cast<double>(N)))) / 4);
}
}  // namespace

DeconvolutionTiling DeconvolutionTilingFor(int iterations) {
  // Each iteration runs two 3x3 correlations and so reaches two more pixels. d = 2 (iterations +
  // 1), and g rounds d down to a multiple of 4 and adds 4, so g > d. For 4 iterations, d = 10 and
  // g = 12. Negative counts act as 0.
  const int32_t d = 2 * (std::max(iterations, 0) + 1);
  const int32_t g = (d & ~3) + 4;
  const int64_t side = (int64_t{g} - 4) * 8 + 32;
  // Nominal size for the base edge: 4 iterations give side 96 and z = 36. z never goes below 15.
  const int64_t z = side * side * 4 / 1024;
  // The third value is the planner's minimum tile edge for this margin.
  return {g, BaseEdgeFromNominal(std::max<int64_t>(z, 15)), ((2 * g + 64) & ~15) + 16};
}

int32_t HighPassBaseEdge() { return BaseEdgeFromNominal(128); }

void LucyRichardson3x3(const float* observed, float* estimate, int w, int h, const float* kernel, int iterations,
                       float threshold) {
  const size_t n = static_cast<size_t>(w) * h;
  std::vector<float> obs(n), blurred(n), ratio(n);
  // Negative and NaN observations become 0. The estimate starts from them, so zero iterations
  // return the clamped input.
  for (size_t i = 0; i < n; ++i) {
    obs[i] = observed[i] > 0.0f ? observed[i] : 0.0f;  // also NaN
    estimate[i] = obs[i];
  }
  // The kernel is applied mirrored in the second step; the Gaussians in use are symmetric.
  float flipped[9];
  for (int i = 0; i < 9; ++i) flipped[i] = kernel[8 - i];
  // Each iteration blurs the estimate and divides the observation by that blur, with divisors
  // below the threshold replaced by the threshold. It then correlates the ratio with the flipped
  // kernel and multiplies the result into the estimate.
  for (int it = 0; it < iterations; ++it) {
    Correlate3x3(estimate, blurred.data(), w, h, kernel, 0.0f, true);
    DivideByAtLeast(obs.data(), blurred.data(), threshold, ratio.data(), n);
    Correlate3x3(ratio.data(), blurred.data(), w, h, flipped, 0.0f, true);
    MultiplyKeepPositive(estimate, blurred.data(), n);
  }
}

void UnsharpHardLight3x3(const float* s, float* out, int w, int h, const float* kernel, float amount) {
  // out receives the 3x3 correlation of s, and HardLightHighPass then combines s with it in place
  // by amount.
  Correlate3x3(s, out, w, h, kernel, 0.0f, false);
  HardLightHighPass(s, out, amount, static_cast<size_t>(w) * h);
}

int FloatPlaneView::DeconvolveTiled(const FloatPlaneView& destination, const float* kernel, int kernelWidth,
                                    int kernelHeight, int iterations) const {
  // Only non-null 3x3 inputs are accepted; -1 otherwise, else the status of the tile run.
  if (!data || !destination.data || !kernel || kernelWidth != 3 || kernelHeight != 3) return -1;
  const DeconvolutionTiling tiling = DeconvolutionTilingFor(iterations);
  const auto tiles = PlanSharpenTileGrid(static_cast<int64_t>(width), static_cast<int64_t>(height), tiling.margin,
                                         tiling.baseEdge, true);
  return RunSharpenTiles(*this, destination, tiles, [&](const float* work, float* out, int w, int h) {
    LucyRichardson3x3(work, out, w, h, kernel, iterations, kDeconvolutionThreshold);
  });
}

int UnsharpMask3x3Tiled(const FloatPlaneView& source, const FloatPlaneView& destination, const float* kernel,
                        int kernelWidth, int kernelHeight, float amount) {
  // Same checks as DeconvolveTiled; the grid is ordered by rows, with margin 4.
  if (!source.data || !destination.data || !kernel || kernelWidth != 3 || kernelHeight != 3) return -1;
  const auto tiles = PlanSharpenTileGrid(static_cast<int64_t>(source.width), static_cast<int64_t>(source.height),
                                         kHighPassMargin, HighPassBaseEdge(), false);
  return RunSharpenTiles(source, destination, tiles, [&](const float* work, float* out, int w, int h) {
    UnsharpHardLight3x3(work, out, w, h, kernel, amount);
  });
}

int BuildEdgeMask(int width, int height, int64_t rowBytes, const float* source, float* mask, float spread,
                  float maskingWeight) {
  int64_t step = 0;
  FloatPlanePtr a(AllocFloatPlane(width, height, &step)), b(AllocFloatPlane(width, height, &step));
  // Both scratch planes must share rowBytes as their row step; otherwise the function returns -1.
  if (!a || !b || step != rowBytes) return -1;
  // Scharr weights divided by 16 (3/16, 10/16).
  static const float kScharrX[9] = {0.1875f, 0, -0.1875f, 0.625f, 0, -0.625f, 0.1875f, 0, -0.1875f};
  static const float kScharrY[9] = {0.1875f, 0.625f, 0.1875f, 0, 0, 0, -0.1875f, -0.625f, -0.1875f};
  Convolve_32F(width, height, rowBytes, source, a.get(), kScharrX, 3, 3);
  Convolve_32F(width, height, rowBytes, source, b.get(), kScharrY, 3, 3);
  // Maps gradient magnitude m to clip(v m + u). For maskingWeight 0.7: v = 23.08 and u = -0.293,
  // so m below about 0.0127 gives 0 and above about 0.056 gives 1.
  const float tp = maskingWeight - 0.01f;
  const float v = tp * -68.0f + 70.0f;
  const float u = (tp * -0.03f + 0.008f) * v;
  Dist_32F(width, height, rowBytes, a.get(), b.get(), a.get());
  if (!(v == 1.0f && u == 0.0f)) MulCAddC_Clip_32F(width, height, rowBytes, a.get(), v, u, 0.0f, 1.0f, a.get());
  const float o = spread * 0.6666667f;
  const size_t bytes = static_cast<size_t>(height) * static_cast<size_t>(rowBytes);
  // A spread of at most 0.15 (o <= 0.1) uses the clipped magnitude as the mask directly.
  if (o <= 0.1f) {
    std::memcpy(mask, a.get(), bytes);
    return 0;
  }
  // Normalised D x D Gaussian of sigma o + 0.2, centred at D / 2.
  const int D = GaussianKernelSize(o);
  const float E = static_cast<float>(static_cast<double>(o) + 0.2);
  std::vector<float> gauss(static_cast<size_t>(D) * D);
  const float inv = 1.0f / (-2.0f * E * E);
  float sum = 0.0f;
  for (int j = 0; j < D; ++j)
    for (int i = 0; i < D; ++i) {
      const int di = i - D / 2, dj = j - D / 2;
      gauss[static_cast<size_t>(j) * D + i] = std::exp(static_cast<float>(di * di + dj * dj) * inv);
      sum += gauss[static_cast<size_t>(j) * D + i];
    }
  for (float& g : gauss) g /= sum;
  static const uint8_t kOnes3[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  static const uint8_t kOnes5[25] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  float* A = a.get();
  float* B = b.get();
  // Dilates by a fractional radius E before the blur, blending neighbouring dilation counts
  // linearly. E = 1.4 gives B = 0.6 dilate3(A) + 0.4 dilate3(dilate3(A)). mask serves as scratch
  // until the final convolution writes it.
  if (E < 1.0f) {
    Dilate_32F(width, height, rowBytes, A, mask, kOnes3, 3, 3);
    AddWeighted_32F(width, height, rowBytes, A, 1.0f - E, mask, E, B);
  } else if (E < 2.0f) {
    Dilate_32F(width, height, rowBytes, A, B, kOnes3, 3, 3);
    if (E > 1.0f) {
      Dilate_32F(width, height, rowBytes, B, mask, kOnes3, 3, 3);
      AddWeighted_32F(width, height, rowBytes, B, 2.0f - E, mask, E - 1.0f, B);
    }
  } else {
    Dilate_32F(width, height, rowBytes, A, B, kOnes5, 5, 5);
    if (E > 2.0f) {
      Dilate_32F(width, height, rowBytes, B, mask, kOnes3, 3, 3);
      AddWeighted_32F(width, height, rowBytes, B, 3.0f - E, mask, E - 2.0f, B);
    }
  }
  Convolve_32F(width, height, rowBytes, B, mask, gauss.data(), D, D);
  return 0;
}

SharpeningLevel SharpeningLevelFor(int level) {
  static const SharpeningLevel kLevels[6] = {
      {0.44f, 2, 0.65f, 0.435f, 0.4f}, {0.47f, 3, 0.9f, 0.475f, 0.45f}, {0.5f, 4, 1.15f, 0.515f, 0.5f},
      {0.52f, 6, 1.4f, 0.555f, 0.55f}, {0.54f, 8, 1.65f, 0.595f, 0.6f}, {0.48f, 4, 1.0f, 0.515f, 0.52f},
  };
  // Levels 1 to 5 pick rows 0 to 4; any other level uses row 5.
  return level >= 1 && level <= 5 ? kLevels[level - 1] : kLevels[5];
}

float MaskingWeightFor(int maskingLevel) {
  static const float kWeights[5] = {0.4f, 0.55f, 0.7f, 0.85f, 1.0f};
  // Levels outside 1 to 5 give 0, which turns masking off in ApplySharpening.
  return maskingLevel >= 1 && maskingLevel <= 5 ? kWeights[maskingLevel - 1] : 0.0f;
}

float SharpeningIsoFactor(int iso, bool* iterationsAllowed) {
  static const struct {
    int upTo;
    float factor;
  } kTable[] = {{400, 1.0f}, {800, 0.9f}, {1600, 0.8f}, {3200, 0.7f}, {6400, 0.6f}, {12800, 0.5f}, {25600, 0.4f}};
  // The first row whose limit reaches iso wins: ISO 1000 gives 0.8, and ISO 400 or below gives
  // 1.0. Above 25600 the factor is 0 and iterations are reported as not allowed.
  for (const auto& row : kTable)
    if (iso <= row.upTo) {
      if (iterationsAllowed) *iterationsAllowed = true;
      return row.factor;
    }
  if (iterationsAllowed) *iterationsAllowed = false;
  return 0.0f;
}

double HighPassIsoReduction(int iso) {
  // Factors are 0.9 raised to the row's position (1 to 7); below ISO 400 there is no reduction.
  if (iso < 400) return 1.0;
  static const struct {
    int upTo;
    double factor;
  } kTable[] = {{400, 0.9},      {800, 0.81},       {1600, 0.729},     {3200, 0.6561},
                {6400, 0.59049}, {12800, 0.531441}, {25600, 0.4782969}};
  for (const auto& row : kTable)
    if (iso <= row.upTo) return row.factor;
  return 0.4782969;  // beyond the table the deconvolution is off; keep the last reduction
}

float SharpeningScale(uint32_t rawWidth, float cropFactor) {
  // e = rawWidth / 4000 x crop. Width 6000 at crop 1.5 gives e = 2.25 and scale 1.25; e <= 1 gives
  // 1.
  const float e = static_cast<float>(rawWidth) * 0.00025f * cropFactor;
  return e > 1.0f ? 0.5f * std::sqrt(e) + 0.5f : 1.0f;
}

float BaseSharpeningScale(uint32_t rawWidth, float cropFactor) {
  const float e = static_cast<float>(rawWidth) * 0.00025f * cropFactor;
  // Same e; 6000 at crop 1.5 gives 0.5. At e = 1 both branches give 0.4.
  return e > 1.0f ? 0.2f * std::sqrt(e) + 0.2f : 0.4f;
}

int ApplySharpening(RawImage& image, int level, int maskingLevel, bool varyWithIso, int isoValue) {
  if (!image.floatPlane[0] || !image.floatPlane[3]) return kErrMissingBuffer;
  const int W = image.width, H = image.height;
  const int64_t rb = image.floatRowBytes;
  const float k = SharpeningScale(image.rawWidth, image.cropFactor);
  const SharpeningLevel lv = SharpeningLevelFor(level);
  bool deconvolutionAllowed = false;
  const float isoFactor = SharpeningIsoFactor(isoValue, &deconvolutionAllowed);
  const int iterations = deconvolutionAllowed ? lv.deconvolutionIterations : 0;
  const float s1 = k * lv.deconvolutionSigma * isoFactor;
  // Above ISO 25600 the deconvolution is off, and with it the whole sharpening: plane 0 is
  // returned unchanged without computing a high pass that nothing would use.
  if (iterations == 0 || !(s1 > 0.0f)) return 0;

  // The mask is built from plane 0 before any pass runs. The copy is kept because the high pass
  // overwrites plane 0.
  const float t = MaskingWeightFor(maskingLevel);
  FloatPlanePtr copy, mask;
  if (t > 0.0f) {
    int64_t step = 0;
    copy.reset(AllocFloatPlane(W, H, &step));
    mask.reset(AllocFloatPlane(W, H, &step));
    if (!copy || !mask || step != rb) return kErrMissingBuffer;
    std::memcpy(copy.get(), image.floatPlane[0].get(), static_cast<size_t>(H) * static_cast<size_t>(rb));
    if (BuildEdgeMask(W, H, rb, image.floatPlane[0].get(), mask.get(), k * lv.maskSpread, t) != 0)
      return kErrMissingBuffer;
  }
  const Kernel3x3 g1 = GaussianKernel3x3(s1);
  int status = image.PlaneView(0).DeconvolveTiled(image.PlaneView(3), g1.data(), 3, 3, iterations);
  // On failure only plane 3 has been written, so plane 0 still holds the input.
  if (status != 0) return status;
  // The deconvolved image is in plane 3; the high pass writes plane 0.
  const float s2 = k * lv.highPassSigma;
  const Kernel3x3 big = GaussianKernel3x3(s2), small = GaussianKernel3x3(s2 / 4.0f);
  Kernel3x3 K;
  // Identity plus a difference of Gaussians (sigma s2 minus s2 / 4); both Gaussians sum to 1, so K
  // sums to 1.
  for (int i = 0; i < 9; ++i) K[i] = (i == 4 ? 1.0f : 0.0f) + big[i] - small[i];
  float amount = lv.highPassAmount;
  if (varyWithIso) amount = static_cast<float>(amount * HighPassIsoReduction(isoValue));
  status = UnsharpMask3x3Tiled(image.PlaneView(3), image.PlaneView(0), K.data(), 3, 3, amount);
  // The edge mask mixes the clamped sharpened result with the saved copy.
  if (mask) ApplyEdgeMask_32F(W, H, rb, copy.get(), image.floatPlane[0].get(), mask.get());
  return status;
}

int ApplyBaseSharpening(RawImage& image, int isoValue) {
  if (!image.floatPlane[0] || !image.floatPlane[3]) return kErrMissingBuffer;
  // Sigma is the base scale times the ISO factor; above ISO 25600 it is 0 and nothing is done.
  const float s = BaseSharpeningScale(image.rawWidth, image.cropFactor) * SharpeningIsoFactor(isoValue, nullptr);
  if (!(s > 0.0f)) return 0;
  const Kernel3x3 g = GaussianKernel3x3(s);
  // Two deconvolution iterations.
  const int status = image.PlaneView(0).DeconvolveTiled(image.PlaneView(3), g.data(), 3, 3, 2);
  // Only a complete deconvolution replaces the luminance.
  if (status == 0) std::swap(image.floatPlane[0], image.floatPlane[3]);
  return status;
}
