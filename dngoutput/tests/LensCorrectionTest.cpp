// Lens correction on pixels: kernel and warp-function values, the two drivers (codes, geometry,
// vignetting, colour fringes, thread-count independence, cancelling) and the lens stage.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "DngErrors.h"
#include "TestData.h"
#include "develop/Demosaic.h"
#include "develop/LensCorrection.h"
#include "dng/dng_errors.h"
#include "dng/kq_dng_buffer_image.h"
#include "dng/kq_dng_host.h"
#include "platform/ProcessorCounts.h"
#include "rawinput/LensData.h"
#include "rawinput/RawImage.h"
#include "rawinput/RawLoader.h"
#include "rawinput/StatusCodes.h"

namespace {

using testsupport::ErrorOf;
using testsupport::MessageOf;

struct Rgb16 {
  Rgb16(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 3) {}
  int width, height;
  std::vector<uint16_t> pixels;
  Rgb16ImageView View() {
    return {pixels.data(), static_cast<uint64_t>(width), static_cast<uint64_t>(height), int64_t{width} * 6};
  }
  uint16_t& At(int row, int col, int plane) { return pixels[(static_cast<size_t>(row) * width + col) * 3 + plane]; }
  double Value(int row, int col, int plane) const {
    return pixels[(static_cast<size_t>(row) * width + col) * 3 + plane] / 65535.0;
  }
};

LensWarpModel RadialModel(double k0, double k1, double k2, double k3) {
  LensWarpModel m;
  m.planeCount = 1;
  m.projection = 1;
  m.radial[0][0] = k0;
  m.radial[0][1] = k1;
  m.radial[0][2] = k2;
  m.radial[0][3] = k3;
  return m;
}

// Source radius of destination radius r (normalised) under one plane's rectilinear terms.
double Forward(const double k[4], double r) {
  const double r2 = r * r;
  return r * (k[0] + r2 * (k[1] + r2 * (k[2] + r2 * k[3])));
}

// The destination radius whose source radius is rs (the map rises over the range used).
double Inverse(const double k[4], double rs) {
  double lo = 0.0, hi = 2.0;
  for (int i = 0; i < 80; ++i) {
    const double mid = 0.5 * (lo + hi);
    (Forward(k, mid) < rs ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// A smooth grid (crossings add up, so it has no kinks): bright field with dark Gaussian lines every `spacing` pixels in
// both directions.
constexpr double kSpacing = 40.0;
double GridOf(double v, double h, double sigma) {
  auto lines = [&](double x) {  // the lines within reach of x
    double dip = 0.0;
    for (int k = std::max(1, static_cast<int>(std::floor((x - 8 * sigma) / kSpacing))); k * kSpacing <= x + 8 * sigma;
         ++k) {
      const double e = x - k * kSpacing;
      dip += std::exp(-e * e / (2 * sigma * sigma));
    }
    return dip;
  };
  return 0.8 - 0.35 * (lines(v) + lines(h));
}
double Grid(double v, double h) { return GridOf(v, h, 1.5); }
// Wider lines for comparing planes sample by sample: resampling a line this wide is exact to
// well below the size of a colour fringe.
double SoftGrid(double v, double h) { return GridOf(v, h, 3.0); }

// Renders plane p so that the warp with terms k (about the image centre, radius half the
// diagonal) brings back f: the pixel at x shows f at the destination position whose source is x.
void RenderDistorted(Rgb16& img, int plane, const double k[4], const std::function<double(double, double)>& f) {
  const double cv = img.height * 0.5, ch = img.width * 0.5;
  const double R = 0.5 * std::hypot(img.height, img.width);
  for (int row = 0; row < img.height; ++row)
    for (int col = 0; col < img.width; ++col) {
      const double dv = row - cv, dh = col - ch;
      const double rs = std::hypot(dv, dh) / R;
      const double scale = rs > 0 ? Inverse(k, rs) / rs : 1.0 / k[0];
      const double value = f(cv + dv * scale, ch + dh * scale);
      img.At(row, col, plane) = static_cast<uint16_t>(std::lround(std::clamp(value, 0.0, 1.0) * 65535));
    }
}

void RenderAll(Rgb16& img, const double k[4], const std::function<double(double, double)>& f) {
  RenderDistorted(img, 0, k, f);
  for (size_t i = 0; i < img.pixels.size(); i += 3) img.pixels[i + 1] = img.pixels[i + 2] = img.pixels[i];
}

// Centroid of the dark line near column `line` along row `row` of plane p.
double LineCentre(const std::function<double(int, int)>& value, int row, int line) {
  double sum = 0.0, weighted = 0.0;
  for (int col = line - 5; col <= line + 5; ++col) {
    const double w = 0.8 - value(row, col);
    sum += w;
    weighted += w * col;
  }
  return weighted / sum;
}

int ThreadsOfProcess() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

}  // namespace

// ---- Kernel and weights ----

TEST(LensKernel, ValuesAgainstBesselWindow) {
  const kq_dng_resample_ginseng& k = kq_dng_resample_ginseng::Get();
  EXPECT_EQ(&k, &kq_dng_resample_ginseng::Get());
  EXPECT_EQ(k.Extent(), 3.0);
  EXPECT_EQ(k.Evaluate(0.0), 1.0);
  EXPECT_NEAR(k.Evaluate(1e-9), std::numbers::pi / 2, 1e-9);
  EXPECT_EQ(kq_dng_resample_ginseng::Window(0.0), 1.5707963267948966);
  for (double x : {1.0, 2.0, 3.0, -1.0, -2.0, -3.0}) EXPECT_NEAR(k.Evaluate(x), 0.0, 1e-15) << x;
  for (double x : {0.25, 0.5, 1.5, 2.5, -0.75, 2.9}) {
    const double ax = std::fabs(x), t = ax / 3.0;
    const double expected =
        std::sin(std::numbers::pi * ax) / (std::numbers::pi * ax) * std::cyl_bessel_j(1.0, std::numbers::pi * t) / t;
    EXPECT_NEAR(k.Evaluate(x), expected, 1e-12) << x;
  }
}

TEST(LensKernel, WeightsSumToOneAndPhaseZeroIsAPoint) {
  kq_resample_weights_2d w;
  w.Initialize(kq_dng_resample_ginseng::Get());
  ASSERT_EQ(w.Radius(), 3u);
  ASSERT_EQ(w.Width(), 6u);
  for (uint32_t fv = 0; fv < 32; fv += 5)
    for (uint32_t fh = 0; fh < 32; fh += 7) {
      double sum = 0.0;
      for (int i = 0; i < 36; ++i) sum += w.Weights32(fv, fh)[i];
      EXPECT_NEAR(sum, 1.0, 1e-6);
    }
  const float* w0 = w.Weights32(0, 0);
  for (int i = 0; i < 36; ++i) EXPECT_NEAR(w0[i], i == 2 * 6 + 2 ? 1.0 : 0.0, 1e-7) << i;
  // Half-way phase: the two middle taps weigh alike.
  const float* wh = w.Weights32(0, 16);
  EXPECT_NEAR(wh[2 * 6 + 2], wh[2 * 6 + 3], 1e-7);
}

// ---- Warp functions ----

TEST(LensWarpParams, RectilinearValues) {
  dng_vector rad[3], tan[3];
  for (int p = 0; p < 3; ++p) {
    rad[p] = dng_vector(4);
    tan[p] = dng_vector(2);
  }
  rad[0][0] = 1.0;
  rad[1][0] = 0.98;
  rad[1][1] = 0.02;
  rad[1][2] = -0.01;
  rad[1][3] = 0.005;
  tan[1][0] = 0.001;
  tan[1][1] = -0.002;
  rad[2][0] = std::nan("");
  tan[2][0] = std::nan("");
  kq_dng_warp_params_rectilinear w(3, rad, tan, dng_point_real64(0.5, 0.5));
  EXPECT_TRUE(w.IsValid());
  EXPECT_TRUE(w.IsRadNOP(0));
  EXPECT_TRUE(w.IsTanNOP(0));
  EXPECT_FALSE(w.IsRadNOP(1));
  EXPECT_FALSE(w.IsTanNOP(1));
  EXPECT_TRUE(w.IsRadNOP(2));  // a NaN compares as equal
  EXPECT_TRUE(w.IsTanNOP(2));
  for (double r2 : {0.0, 0.3, 1.0, 4.0}) EXPECT_EQ(w.EvaluateRatio(0, r2), 1.0);
  EXPECT_DOUBLE_EQ(w.EvaluateRatio(1, 0.25), 0.98 + 0.25 * (0.02 + 0.25 * (-0.01 + 0.25 * 0.005)));
  EXPECT_DOUBLE_EQ(w.Evaluate(1, 0.5), 0.5 * w.EvaluateRatio(1, 0.25));
  const dng_point_real64 t = w.EvaluateTangential(1, 0.25, dng_point_real64(0.3, 0.4), dng_point_real64(0.09, 0.16));
  EXPECT_DOUBLE_EQ(t.v, 0.001 * (0.25 + 0.18) + 2 * -0.002 * 0.12);
  EXPECT_DOUBLE_EQ(t.h, -0.002 * (0.25 + 0.32) + 2 * 0.001 * 0.12);
  EXPECT_EQ(w.ScaleSearchMin(), 0.5);
  EXPECT_EQ(w.ScaleSearchMax(), 2.0);

  kq_dng_warp_params_rectilinear identity(1, rad, tan, dng_point_real64(0.5, 0.5));
  for (double g : {0.01, 0.1, 0.5}) EXPECT_NEAR(identity.MaxSrcRadiusGap(g), g, 1e-15);
  // A steep fourth-order term: the largest growth is at the outer end.
  EXPECT_NEAR(w.MaxSrcRadiusGap(0.1), w.Evaluate(1, 1.0) - w.Evaluate(1, 0.9), 1e-12);
  identity.PropagateToAllPlanes(4);
  EXPECT_EQ(identity.fPlanes, 1u);
  EXPECT_EQ(identity.fRadParams[3][0], 1.0);

  kq_dng_warp_params_rectilinear badCentre(1, rad, tan, dng_point_real64(1.5, 0.5));
  EXPECT_FALSE(badCentre.IsValid());
  const dng_point_real64 gap = w.MaxSrcTanGap(dng_point_real64(-0.6, -0.8), dng_point_real64(0.6, 0.8));
  EXPECT_GT(gap.v, 0.0);
  EXPECT_GT(gap.h, 0.0);
}

TEST(LensWarpParams, FisheyeValuesAndErrors) {
  dng_vector rad[1] = {dng_vector(4)};
  rad[0][0] = 1.3;
  rad[0][1] = -0.1;
  rad[0][2] = 0.01;
  kq_lcp_warp_params_fisheye w(1, rad, dng_point_real64(0.5, 0.5));
  EXPECT_TRUE(w.IsValid());
  EXPECT_FALSE(w.IsRadNOP(0));
  EXPECT_TRUE(w.IsTanNOP(0));
  EXPECT_EQ(w.EvaluateRatio(0, 0.0), 1.0);
  EXPECT_EQ(w.EvaluateRatio(0, 1e-13), 1.0);
  EXPECT_NEAR(w.EvaluateRatio(0, 1e-12), 1.3, 1e-9);
  const double theta = std::atan(0.5);
  EXPECT_DOUBLE_EQ(w.Evaluate(0, 0.5), theta * (1.3 + theta * theta * (-0.1 + theta * theta * 0.01)));
  EXPECT_EQ(ErrorOf([&] { w.EvaluateTangential(0, 0.1, {}, {}); }), dng_error_unknown);
  EXPECT_EQ(ErrorOf([&] { w.MaxSrcRadiusGap(0.0); }), dng_error_unknown);
  EXPECT_EQ(MessageOf([&] { w.MaxSrcRadiusGap(0.0); }), "maxDstGap must be positive.");
  EXPECT_GT(w.MaxSrcRadiusGap(0.1), 0.0);
  EXPECT_EQ(w.MaxSrcTanGap({-1, -1}, {1, 1}).v, 0.0);
  EXPECT_EQ(w.ScaleSearchMin(), 0.2);
  EXPECT_EQ(w.ScaleSearchMax(), 5.0);
}

// ---- Driver codes ----

TEST(LensDrivers, CodesForNullIdentityAndPlaneCount) {
  Rgb16 src(64, 48), dst(64, 48);
  for (size_t i = 0; i < src.pixels.size(); ++i) src.pixels[i] = static_cast<uint16_t>(i * 7);
  std::fill(dst.pixels.begin(), dst.pixels.end(), 0xBEEF);
  const std::vector<uint16_t> untouched = dst.pixels;
  std::atomic<int32_t> cancel{0};

  EXPECT_EQ(ApplyLensWarp(src.View(), dst.View(), nullptr, &cancel), -9999);
  EXPECT_EQ(ApplyLensVignette(src.View(), dst.View(), nullptr, &cancel), -9999);

  const LensWarpModel identity = RadialModel(1, 0, 0, 0);
  EXPECT_EQ(ApplyLensWarp(src.View(), dst.View(), &identity, &cancel), -9900);
  LensWarpModel identity3 = identity;
  identity3.planeCount = 3;
  for (int p = 1; p < 3; ++p) identity3.radial[p][0] = 1.0;
  EXPECT_EQ(ApplyLensWarp(src.View(), dst.View(), &identity3, &cancel), -9900);
  const VignetteModel noVignette{};
  EXPECT_EQ(ApplyLensVignette(src.View(), dst.View(), &noVignette, &cancel), -9900);
  EXPECT_EQ(dst.pixels, untouched);

  for (unsigned char planes : {0, 2, 4}) {
    LensWarpModel m = RadialModel(1, 0.1, 0, 0);
    m.planeCount = planes;
    EXPECT_EQ(ApplyLensWarp(src.View(), dst.View(), &m, &cancel), -9901) << int(planes);
  }
  // Terms from a damaged file that are not numbers, and views that do not fit each other.
  LensWarpModel nan = RadialModel(1, std::nan(""), 0, 0);
  EXPECT_EQ(ApplyLensWarp(src.View(), dst.View(), &nan, &cancel), -9999);
  const LensWarpModel warp = RadialModel(1, 0.1, 0, 0);
  Rgb16 small(32, 48);
  EXPECT_EQ(ApplyLensWarp(src.View(), small.View(), &warp, &cancel), -9999);
  EXPECT_EQ(dst.pixels, untouched);
}

// ---- Geometry ----

TEST(LensDrivers, DistortedGridComesBackToTheGrid) {
  const int W = 480, H = 320;
  const double k[4] = {1.0, 0.06, -0.03, 0.01};
  Rgb16 src(W, H), dst(W, H), ideal(W, H);
  RenderAll(src, k, Grid);
  const double identity[4] = {1, 0, 0, 0};
  RenderAll(ideal, identity, Grid);
  const LensWarpModel m = RadialModel(k[0], k[1], k[2], k[3]);
  std::atomic<int32_t> cancel{0};
  ASSERT_EQ(ApplyLensWarp(src.View(), dst.View(), &m, &cancel), 0);

  // Vertical line positions along rows between the horizontal lines, away from the border
  // where the source lies outside the image.
  double worst = 0.0, worstBefore = 0.0;
  for (int row : {20, 60, 100, 140, 180, 220, 260, 300}) {
    for (int line = 40; line <= 440; line += 40) {
      const double want = LineCentre([&](int r, int c) { return ideal.Value(r, c, 1); }, row, line);
      for (int p = 0; p < 3; ++p) {
        const double got = LineCentre([&](int r, int c) { return dst.Value(r, c, p); }, row, line);
        worst = std::max(worst, std::fabs(got - want));
      }
      worstBefore = std::max(worstBefore,
                             std::fabs(LineCentre([&](int r, int c) { return src.Value(r, c, 1); }, row, line) - want));
    }
  }
  EXPECT_GT(worstBefore, 2.0);  // the distortion moved lines by pixels
  EXPECT_LT(worst, 0.05);       // the correction puts them back within 1/20 pixel
}

TEST(LensDrivers, CentreOfAnEvenImageIsCopiedExactly) {
  Rgb16 src(64, 48), dst(64, 48);
  for (size_t i = 0; i < src.pixels.size(); ++i) src.pixels[i] = static_cast<uint16_t>((i * 2654435761u) >> 16);
  const LensWarpModel m = RadialModel(0.9, 0.3, 0, 0);
  std::atomic<int32_t> cancel{0};
  ASSERT_EQ(ApplyLensWarp(src.View(), dst.View(), &m, &cancel), 0);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(dst.At(24, 32, p), src.At(24, 32, p));
}

TEST(LensDrivers, StrongDistortionStaysInsideTheSource) {
  // Positions far beyond the image (and a fold-back of the radial map) read repeated edge
  // pixels, never memory outside the tile buffers.
  Rgb16 src(300, 200), dst(300, 200);
  for (size_t i = 0; i < src.pixels.size(); ++i) src.pixels[i] = static_cast<uint16_t>(1000 + (i % 977) * 50);
  std::atomic<int32_t> cancel{0};
  for (const LensWarpModel& m : {RadialModel(1, 8, 0, 0), RadialModel(3, -6, 0, 2), RadialModel(0.2, 0, 0, 0)}) {
    ASSERT_EQ(ApplyLensWarp(src.View(), dst.View(), &m, &cancel), 0);
  }
  LensWarpModel tangential = RadialModel(1, 0, 0, 0);
  tangential.tangential[0][0] = 0.8;
  tangential.tangential[0][1] = -0.5;
  ASSERT_EQ(ApplyLensWarp(src.View(), dst.View(), &tangential, &cancel), 0);
  LensWarpModel fisheye = RadialModel(2.5, -1, 0.3, 0);
  fisheye.projection = 2;
  ASSERT_EQ(ApplyLensWarp(src.View(), dst.View(), &fisheye, &cancel), 0);
}

// ---- Vignetting ----

TEST(LensDrivers, VignettedFlatFieldBecomesFlat) {
  const int W = 300, H = 200;
  VignetteModel v;
  const double k[5] = {0.4, 0.3, -0.1, 0.05, 0.02};
  std::copy(k, k + 5, v.k);
  v.centerX = 0.55;
  v.centerY = 0.4;
  // The falloff the model undoes, about the centre at those fractions of the pixel span.
  const double cr = 0.4 * (H - 1), cc = 0.55 * (W - 1);
  const double dv = std::max(cr, H - 1 - cr), dh = std::max(cc, W - 1 - cc);
  const double max2 = dv * dv + dh * dh;
  Rgb16 src(W, H), dst(W, H);
  for (int row = 0; row < H; ++row)
    for (int col = 0; col < W; ++col) {
      const double r2 = ((row - cr) * (row - cr) + (col - cc) * (col - cc)) / max2;
      const double gain = 1 + r2 * (k[0] + r2 * (k[1] + r2 * (k[2] + r2 * (k[3] + r2 * k[4]))));
      for (int p = 0; p < 3; ++p)
        src.At(row, col, p) = static_cast<uint16_t>(std::lround(30000.0 * (p + 1) / 3 / gain));
    }
  const std::vector<uint16_t> before = src.pixels;
  std::atomic<int32_t> cancel{0};
  ASSERT_EQ(ApplyLensVignette(src.View(), dst.View(), &v, &cancel), 0);
  EXPECT_EQ(src.pixels, before);  // the source is never written
  double worst = 0.0;
  for (int row = 0; row < H; ++row)
    for (int col = 0; col < W; ++col)
      for (int p = 0; p < 3; ++p) worst = std::max(worst, std::fabs(dst.At(row, col, p) / (30000.0 * (p + 1) / 3) - 1));
  EXPECT_LT(worst, 0.01);
  EXPECT_GT(std::fabs(src.At(0, 0, 1) / 20000.0 - 1), 0.2);  // the falloff was real
}

// The load step judges a vignetting model only out to SampledVignetteRadius when a distortion
// correction follows it. Source pixels beyond that radius (counted as the vignetting counts it,
// about its own centre) must never reach an output pixel: poisoning them leaves the warped image
// unchanged, while poisoning from a twentieth of the radius further in does change it. Strong barrel models of
// wide lenses (11 % and 6.3 % at the corner), one with red reaching farther than green.
TEST(LensDrivers, SourceBeyondTheSampledVignettingRadiusNeverReachesTheOutput) {
  const int W = 1200, H = 800;  // a half-diagonal of 721 pixels
  VignetteModel v;
  v.centerX = 0.507;  // where an active area's offset puts it
  v.centerY = 0.509;
  LensWarpModel rf16 = RadialModel(1.0489, -0.158925, 0, 0);
  LensWarpModel rf24105 = RadialModel(1.04151, -0.140922, 0.0111109, 0.026057);
  rf24105.planeCount = 3;
  for (int p = 0; p < 3; ++p) std::copy(rf24105.radial[0], rf24105.radial[0] + 4, rf24105.radial[p]);
  rf24105.radial[0][1] = -0.138;
  const double cr = v.centerY * (H - 1), cc = v.centerX * (W - 1);
  const double dv = std::max(cr, H - 1 - cr), dh = std::max(cc, W - 1 - cc);
  const double norm = std::sqrt(dv * dv + dh * dh);
  Rgb16 src(W, H);
  for (size_t i = 0; i < src.pixels.size(); ++i) src.pixels[i] = static_cast<uint16_t>(1000 + (i * 7919) % 30011);
  std::atomic<int32_t> cancel{0};
  for (LensWarpModel* m : {&rf16, &rf24105}) {
    m->centerX = m->centerY = 0.5;
    ASSERT_TRUE(LensWarpModelIsPlausible(*m));
    const double sampled = SampledVignetteRadius(v, m);
    ASSERT_LT(sampled, 0.99);  // the corners are cropped away
    auto warpPoisoned = [&](double radius) {
      Rgb16 poisoned = src, dst(W, H);
      for (int row = 0; row < H; ++row)
        for (int col = 0; col < W; ++col)
          if (std::hypot(row - cr, col - cc) / norm > radius)
            for (int p = 0; p < 3; ++p) poisoned.At(row, col, p) = 65535;
      EXPECT_EQ(ApplyLensWarp(poisoned.View(), dst.View(), m, &cancel), 0);
      return dst.pixels;
    };
    const std::vector<uint16_t> clean = warpPoisoned(2.0);
    EXPECT_TRUE(warpPoisoned(sampled) == clean) << "sampled radius " << sampled;
    EXPECT_FALSE(warpPoisoned(sampled - 0.05) == clean) << "sampled radius " << sampled;
  }
}

// ---- Lateral chromatic aberration ----

namespace {

// Worst red-green and blue-green difference in the middle of the image. The fringes of the test
// pattern reach about 0.1; corrected, what is left is the 1/32-pixel phase step of the kernel.
double WorstFringe(const Rgb16& img) {
  double worst = 0.0;
  for (int row = img.height / 8; row < img.height * 7 / 8; ++row)
    for (int col = img.width / 8; col < img.width * 7 / 8; ++col)
      for (int p : {0, 2}) worst = std::max(worst, std::fabs(img.Value(row, col, p) - img.Value(row, col, 1)));
  return worst;
}

// A model whose red and blue terms are green's scaled by 1.006 and 0.994 (green: k).
LensWarpModel CaModel(const double k[4]) {
  LensWarpModel m;
  m.planeCount = 3;
  m.projection = 1;
  const double scale[3] = {1.006, 1.0, 0.994};
  for (int p = 0; p < 3; ++p)
    for (int i = 0; i < 4; ++i) m.radial[p][i] = k[i] * scale[p];
  return m;
}

void RenderCa(Rgb16& img, const LensWarpModel& m) {
  for (int p = 0; p < 3; ++p) RenderDistorted(img, p, m.radial[p], SoftGrid);
}

}  // namespace

TEST(LensDrivers, PerPlaneModelRemovesColourFringes) {
  const double k[4] = {1, 0, 0, 0};
  const LensWarpModel m = CaModel(k);
  Rgb16 src(400, 300), dst(400, 300);
  RenderCa(src, m);
  std::atomic<int32_t> cancel{0};
  ASSERT_EQ(ApplyLensWarp(src.View(), dst.View(), &m, &cancel), 0);
  EXPECT_GT(WorstFringe(src), 0.05);
  EXPECT_LT(WorstFringe(dst), 0.01);
}

// ---- Threads and cancelling ----

TEST(LensDrivers, SameOutputWithOneThreeAndEightThreads) {
  Rgb16 src(517, 389);
  for (size_t i = 0; i < src.pixels.size(); ++i) src.pixels[i] = static_cast<uint16_t>((i * 2654435761u) >> 13);
  LensWarpModel m = CaModel(std::array<double, 4>{0.97, 0.08, -0.05, 0.02}.data());
  m.tangential[0][0] = 0.002;
  m.tangential[2][1] = -0.003;
  LensWarpModel strong = RadialModel(1.0, 4.0, 0, 0);
  VignetteModel v{{0.5, -0.2, 0.1, 0, 0}, 0.3, 0.6};
  std::atomic<int32_t> cancel{0};
  const auto withThreads = [&](uint32_t threads, const std::function<int(Rgb16&)>& run) {
    Rgb16 out(517, 389);
    ScopedWorkerThreadCount scoped(threads);
    EXPECT_EQ(run(out), 0) << threads << " threads";
    return out.pixels;
  };
  const std::function<int(Rgb16&)> runs[] = {
      [&](Rgb16& out) { return ApplyLensWarp(src.View(), out.View(), &m, &cancel); },
      [&](Rgb16& out) { return ApplyLensWarp(src.View(), out.View(), &strong, &cancel); },
      [&](Rgb16& out) { return ApplyLensVignette(src.View(), out.View(), &v, &cancel); }};
  for (const auto& run : runs) {
    const std::vector<uint16_t> one = withThreads(1, run);
    EXPECT_EQ(withThreads(3, run), one);
    EXPECT_EQ(withThreads(8, run), one);
  }
}

// ---- Precision against a double-precision reference ----

namespace {

// The warp filter run on float RGB images (values before the 16-bit rounding of the drivers).
std::vector<float> WarpFloat(const std::vector<float>& source, int width, int height, const LensWarpModel& m,
                             std::unique_ptr<kq_lcp_filter_warp>* keep, std::unique_ptr<kq_dng_buffer_image>* keepSrc) {
  dng_vector radial[3], tangential[3];
  for (uint32_t p = 0; p < 3; ++p) {
    const uint32_t set = m.planeCount == 3 ? p : 0;
    radial[p] = dng_vector(4);
    tangential[p] = dng_vector(2);
    for (uint32_t i = 0; i < 4; ++i) radial[p][i] = m.radial[set][i];
    for (uint32_t i = 0; i < 2; ++i) tangential[p][i] = m.tangential[set][i];
  }
  std::unique_ptr<kq_warp_params> params;
  if (m.projection == 2)
    params = std::make_unique<kq_lcp_warp_params_fisheye>(3, radial, dng_point_real64(0.5, 0.5));
  else
    params = std::make_unique<kq_dng_warp_params_rectilinear>(3, radial, tangential, dng_point_real64(0.5, 0.5));
  std::vector<float> out(source.size());
  const dng_rect bounds(static_cast<uint32_t>(height), static_cast<uint32_t>(width));
  *keepSrc = std::make_unique<kq_dng_buffer_image>(bounds, 3, ttFloat, const_cast<float*>(source.data()));
  kq_dng_buffer_image dst(bounds, 3, ttFloat, out.data());
  const real64 radius = 0.5 * std::hypot(static_cast<real64>(height), static_cast<real64>(width));
  *keep = std::make_unique<kq_lcp_filter_warp>(**keepSrc, dst, params, dng_point_real64(radius, radius), radial,
                                               tangential);
  kq_dng_host host;
  (*keep)->Initialize(host);
  host.PerformAreaTask(**keep, bounds);
  return out;
}

// One plane of one pixel resampled in double: the filter's source position and sub-pixel phase,
// the kernel evaluated in double, edge pixels repeated beyond the image.
double ReferenceSample(const std::vector<float>& source, int width, int height, const kq_lcp_filter_warp& filter,
                       int row, int col, int plane) {
  const auto at = [&](double v, double h) {
    const int y = static_cast<int>(std::clamp(v, 0.0, height - 1.0));
    const int x = static_cast<int>(std::clamp(h, 0.0, width - 1.0));
    return static_cast<double>(source[(static_cast<size_t>(y) * width + x) * 3 + plane]);
  };
  const dng_point_real64 s = filter.SourcePosition(filter.PlanesEqual() ? 0 : plane, row, col);
  if (s.v == row && s.h == col) return at(row, col);
  const auto taps = [](double x, double& first, double w[6]) {
    double base = std::floor(x);
    double fraction = 32.0 * (x - base);
    if (fraction >= 32.0) {
      base += 1.0;
      fraction = 0.0;
    }
    first = base - 2.0;
    static const std::vector<double> kAxis = [] {  // per phase the 6 taps' weights, summing to 1
      std::vector<double> axis(32 * 6);
      for (int f = 0; f < 32; ++f) {
        double sum = 0.0;
        for (int i = 0; i < 6; ++i) sum += axis[f * 6 + i] = kq_dng_resample_ginseng::Get().Evaluate(i - 2 - f / 32.0);
        for (int i = 0; i < 6; ++i) axis[f * 6 + i] /= sum;
      }
      return axis;
    }();
    std::copy_n(kAxis.begin() + static_cast<int>(fraction) * 6, 6, w);
  };
  double firstV, firstH, wv[6], wh[6];
  taps(s.v, firstV, wv);
  taps(s.h, firstH, wh);
  double sum = 0.0;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) sum += wv[i] * wh[j] * at(firstV + i, firstH + j);
  return std::clamp(sum, 0.0, 1.0);
}

}  // namespace

// A real photograph warped by a distortion with and without colour shifts and by a fisheye: every
// sample within a quarter of a 16-bit step of the same resampling done in double.
TEST(LensDrivers, WarpStaysWithinAQuarterStepOfADoubleReference) {
  REQUIRE_TESTDATA(path, "cr2/canon-eos-700d.cr2");
  RawImage raw;
  ASSERT_EQ(LoadRawFile(path, raw, false, false, XmpOptions{}), 0);
  ASSERT_EQ(Demosaic(raw, 10), 0);
  const int width = raw.width, height = raw.height;
  std::vector<float> source(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const uint16_t* row = raw.rgbImage.get() + static_cast<int64_t>(y) * raw.rgbRowBytes / 2;
    for (int i = 0; i < width * 3; ++i) source[static_cast<size_t>(y) * width * 3 + i] = row[i] / 65535.0f;
  }
  LensWarpModel distortion = RadialModel(0.98, 0.03, -0.01, 0.002);
  LensWarpModel perPlane = CaModel(std::array<double, 4>{0.98, 0.03, -0.01, 0.0}.data());
  perPlane.tangential[0][0] = 0.0004;
  perPlane.tangential[2][1] = -0.0003;
  LensWarpModel fisheye = RadialModel(1.2, -0.1, 0.02, 0);
  fisheye.projection = 2;
  for (const LensWarpModel* m : {&distortion, &perPlane, &fisheye}) {
    std::unique_ptr<kq_lcp_filter_warp> filter;
    std::unique_ptr<kq_dng_buffer_image> srcImage;
    const std::vector<float> out = WarpFloat(source, width, height, *m, &filter, &srcImage);
    double maxError = 0.0, sumError = 0.0;
    size_t count = 0;
    // Every 15th row, all columns and planes.
    for (int row = 0; row < height; row += 15)
      for (int col = 0; col < width; ++col)
        for (int p = 0; p < 3; ++p) {
          const double reference = ReferenceSample(source, width, height, *filter, row, col, p);
          const double error = std::fabs(out[(static_cast<size_t>(row) * width + col) * 3 + p] - reference) * 65535.0;
          maxError = std::max(maxError, error);
          sumError += error;
          ++count;
        }
    RecordProperty("max_error_16bit_steps", std::to_string(maxError));
    std::printf("warp (planes %d, projection %d): max error %.4f, mean %.6f of a 16-bit step over %zu samples\n",
                m->planeCount, m->projection, maxError, sumError / count, count);
    EXPECT_LE(maxError, 0.25);
  }
}

TEST(LensDrivers, CancelReturnsFailureAndLeavesNoThread) {
  const LensWarpModel m = RadialModel(1.0, 0.1, 0, 0);
  const VignetteModel v{{0.5, 0, 0, 0, 0}, 0.5, 0.5};
  Rgb16 src(256, 256), dst(256, 256);
  std::atomic<int32_t> cancelled{1};
  ScopedWorkerThreadCount threads(8);
  EXPECT_EQ(ApplyLensWarp(src.View(), dst.View(), &m, &cancelled), -9999);
  EXPECT_EQ(ApplyLensVignette(src.View(), dst.View(), &v, &cancelled), -9999);

  // A cancel that arrives while the bands run.
  Rgb16 big(3000, 2000), out(3000, 2000);
  const int threadsBefore = ThreadsOfProcess();
  std::atomic<int32_t> cancel{0};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancel = 1;
  });
  const int status = ApplyLensWarp(big.View(), out.View(), &m, &cancel);
  canceller.join();
  EXPECT_EQ(status, -9999);
  EXPECT_EQ(ThreadsOfProcess(), threadsBefore);
}

// ---- The lens stage ----

namespace {

void FillRaw(RawImage& raw, const Rgb16& img) {
  raw.width = img.width;
  raw.height = img.height;
  raw.rgbRowBytes = img.width * 6;
  raw.rgbImage = AlignedAllocArray<uint16_t>(static_cast<int64_t>(img.pixels.size()));
  std::memcpy(raw.rgbImage.get(), img.pixels.data(), img.pixels.size() * 2);
}

Rgb16 FromRaw(const RawImage& raw) {
  Rgb16 img(raw.width, raw.height);
  std::memcpy(img.pixels.data(), raw.rgbImage.get(), img.pixels.size() * 2);
  return img;
}

}  // namespace

TEST(LensStage, ChromaticAberrationAloneKeepsTheDistortion) {
  const double k[4] = {1.0, 0.08, -0.02, 0.0};
  Rgb16 src(400, 300);
  const LensWarpModel m = CaModel(k);
  RenderCa(src, m);
  RawImage raw;
  FillRaw(raw, src);
  raw.lensWarpModel = std::make_unique<LensWarpModel>(m);
  ASSERT_EQ(CorrectLens(raw, false, true, false), 0);
  const Rgb16 out = FromRaw(raw);
  // Green (the geometry) is untouched; red and blue now sit on green.
  for (size_t i = 1; i < out.pixels.size(); i += 3) ASSERT_EQ(out.pixels[i], src.pixels[i]);
  EXPECT_GT(WorstFringe(src), 0.05);
  EXPECT_LT(WorstFringe(out), 0.01);

  // Distortion alone moves every plane with green's terms: the fringes stay.
  RawImage geometry;
  FillRaw(geometry, src);
  geometry.lensWarpModel = std::make_unique<LensWarpModel>(m);
  ASSERT_EQ(CorrectLens(geometry, true, false, false), 0);
  EXPECT_GT(WorstFringe(FromRaw(geometry)), 0.05);

  // Both: the grid is straight and the fringes are gone.
  RawImage both;
  FillRaw(both, src);
  both.lensWarpModel = std::make_unique<LensWarpModel>(m);
  ASSERT_EQ(CorrectLens(both, true, true, false), 0);
  const Rgb16 corrected = FromRaw(both);
  EXPECT_LT(WorstFringe(corrected), 0.01);
  EXPECT_NEAR(LineCentre([&](int r, int c) { return corrected.Value(r, c, 1); }, 20, 40), 40.0, 0.05);
}

TEST(LensStage, ChainsThroughOneBufferAndReportsFailures) {
  Rgb16 src(96, 64);
  for (size_t i = 0; i < src.pixels.size(); ++i) src.pixels[i] = static_cast<uint16_t>(20000 + i % 5000);
  {
    RawImage raw;
    EXPECT_EQ(CorrectLens(raw, true, false, false), -1);
    EXPECT_EQ(CorrectLens(raw, false, false, false), 0);
  }
  {  // both corrections: the result lies in the block the stage started with
    RawImage raw;
    FillRaw(raw, src);
    raw.vignetteModel = std::make_unique<VignetteModel>(VignetteModel{{0.3, 0, 0, 0, 0}, 0.5, 0.5});
    raw.lensWarpModel = std::make_unique<LensWarpModel>(RadialModel(1, 0.05, 0, 0));
    const uint16_t* block = raw.rgbImage.get();
    ASSERT_EQ(CorrectLens(raw, true, false, true), 0);
    EXPECT_EQ(raw.rgbImage.get(), block);
    EXPECT_NE(FromRaw(raw).pixels, src.pixels);
  }
  {  // a vignette model of zeros is skipped, the warp still runs; no warp model: vignette only
    RawImage raw;
    FillRaw(raw, src);
    raw.vignetteModel = std::make_unique<VignetteModel>();
    raw.lensWarpModel = std::make_unique<LensWarpModel>(RadialModel(1, 0.05, 0, 0));
    const uint16_t* block = raw.rgbImage.get();
    ASSERT_EQ(CorrectLens(raw, true, false, true), 0);
    EXPECT_NE(raw.rgbImage.get(), block);
    RawImage noWarp;
    FillRaw(noWarp, src);
    EXPECT_EQ(CorrectLens(noWarp, true, true, false), 0);
    EXPECT_EQ(FromRaw(noWarp).pixels, src.pixels);
  }
  {  // an unsupported plane count fails the stage and leaves the image alone
    RawImage raw;
    FillRaw(raw, src);
    LensWarpModel m = RadialModel(1, 0.05, 0, 0);
    m.planeCount = 2;
    raw.lensWarpModel = std::make_unique<LensWarpModel>(m);
    EXPECT_EQ(CorrectLens(raw, true, false, false), -9901);
    EXPECT_EQ(FromRaw(raw).pixels, src.pixels);
  }
}
