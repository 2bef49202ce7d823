#include "develop/BilateralFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestData.h"
#include "develop/Demosaic.h"
#include "develop/FloatPlanes.h"
#include "develop/NoiseReduction.h"
#include "develop/ParallelOps.h"
#include "develop/ToneCurve.h"
#include "platform/ProcessorCounts.h"
#include "rawinput/RawImage.h"
#include "rawinput/RawLoader.h"

namespace {

// Differences to OpenCV's filter allowed on planes in [0, 1]: OpenCV interpolates its range
// weights in a table spanning the image's own value range, ours reads the bin of a table in units
// of sigma, and the two sum the window in different orders. On photographs (neighbours close to
// each other) the results agree within a tenth of a 16-bit step; on uniform noise as wide as a
// few sigma the bin width shows more.
constexpr float kMaxDifference = 5e-6f;
constexpr float kMeanDifference = 5e-7f;
constexpr float kMaxDifferenceOnNoise = 3e-5f;

struct Planes {
  int width = 0, height = 0;
  std::vector<std::vector<float>> c;  // tight planes
  Planes() = default;
  Planes(int w, int h, int channels) : width(w), height(h), c(channels, std::vector<float>(size_t(w) * h)) {}
  std::vector<const float*> In() const {
    std::vector<const float*> p;
    for (auto& v : c) p.push_back(v.data());
    return p;
  }
  std::vector<float*> Out() {
    std::vector<float*> p;
    for (auto& v : c) p.push_back(v.data());
    return p;
  }
};

// OpenCV's filter (the wrappers the stages used before) on the same planes.
Planes Reference(const Planes& in, int d, float sigmaColor, float sigmaSpace) {
  const int w = in.width, h = in.height, n = static_cast<int>(in.c.size());
  Planes out(w, h, n);
  if (n == 1) {
    Bilateral_32F(w, h, int64_t{w} * 4, d, sigmaColor, sigmaSpace, in.c[0].data(), out.c[0].data());
    return out;
  }
  std::vector<float> src(size_t(w) * h * 3), dst(src.size());
  for (size_t i = 0; i < size_t(w) * h; ++i)
    for (int k = 0; k < 3; ++k) src[i * 3 + k] = in.c[k][i];
  Bilateral_32FC3(w, h, int64_t{w} * 12, d, sigmaColor, sigmaSpace, src.data(), dst.data());
  for (size_t i = 0; i < size_t(w) * h; ++i)
    for (int k = 0; k < 3; ++k) out.c[k][i] = dst[i * 3 + k];
  return out;
}

Planes Ours(const Planes& in, int d, float sigmaColor, float sigmaSpace) {
  Planes out(in.width, in.height, static_cast<int>(in.c.size()));
  const BilateralSettings s{BilateralRadius(d, sigmaSpace), sigmaColor, sigmaSpace};
  BilateralFilterPlanes(in.width, in.height, int64_t{in.width} * 4, static_cast<int>(in.c.size()), in.In().data(),
                        out.Out().data(), s);
  return out;
}

struct Difference {
  float max = 0;
  double mean = 0;
};

Difference Compare(const Planes& a, const Planes& b) {
  Difference d;
  size_t n = 0;
  for (size_t k = 0; k < a.c.size(); ++k)
    for (size_t i = 0; i < a.c[k].size(); ++i) {
      const float e = std::fabs(a.c[k][i] - b.c[k][i]);
      d.max = std::max(d.max, std::isnan(e) ? INFINITY : e);
      d.mean += e;
      ++n;
    }
  d.mean /= static_cast<double>(std::max<size_t>(n, 1));
  return d;
}

// Red, green and blue of a real photograph as the colour stage sees them (white-balanced and
// through the forward tone table), a 480 x 360 crop from the middle of the frame.
const Planes* RealPlanes() {
  static const Planes planes = [] {
    Planes p;
    const auto path = testdata::Find("cr3/canon-eos-r6-crop.cr3");
    if (!path) return p;
    RawImage raw;
    if (LoadRawFile(path->string(), raw, false, false, XmpOptions{}) != kOk || Demosaic(raw, 10) != kOk ||
        ConvertToFloatPlanes(raw, true, 1.0f) != 0)
      return p;
    std::vector<uint16_t> fwd(65536), inv(65536);
    BuildToneCurveLuts(2.0f, 0.0f, 0.41666666f, 65536, fwd.data(), inv.data());
    const int w = 480, h = 360, x0 = (raw.width - w) / 2, y0 = (raw.height - h) / 2;
    const float m = std::max({raw.wbAsShot[0], raw.wbAsShot[1], raw.wbAsShot[2]});
    p = Planes(w, h, 3);
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < h; ++y) {
        const float* row = reinterpret_cast<const float*>(reinterpret_cast<const char*>(raw.floatPlane[k].get()) +
                                                          int64_t{y0 + y} * raw.floatRowBytes);
        for (int x = 0; x < w; ++x)
          p.c[k][size_t(y) * w + x] = std::clamp(row[x0 + x] * raw.wbAsShot[k] / m, 0.0f, 1.0f);
      }
    for (auto& plane : p.c) ToneCurve16U_32F(w, h, int64_t{w} * 4, fwd.data(), plane.data(), plane.data());
    return p;
  }();
  return planes.width ? &planes : nullptr;
}

// The stages' settings over the ISO range, on a real photograph: within the stated difference of
// OpenCV's result, on average far closer.
TEST(BilateralFilter, MatchesOpenCvOnRealPlanes) {
  const Planes* real = RealPlanes();
  if (!real) GTEST_SKIP() << "test data cr3/canon-eos-r6-crop.cr3 not found or not decodable";
  Planes green(real->width, real->height, 1);
  green.c[0] = real->c[1];
  Planes bgr(real->width, real->height, 3);
  bgr.c = {real->c[2], real->c[1], real->c[0]};
  const ColorNoiseParameters low = ColorNoiseParametersFor(1, NoiseIsoFactor(400), false);
  const ColorNoiseParameters high = ColorNoiseParametersFor(5, NoiseIsoFactor(3200), false);
  const ColorNoiseParameters big = ColorNoiseParametersFor(3, NoiseIsoFactor(51200), true);
  struct Case {
    const char* name;
    const Planes& in;
    int d;
    float sigmaColor, sigmaSpace;
  } cases[] = {
      {"luminance ISO 100", green, 7, 0.006f, 2.0f},
      {"luminance ISO 6400", green, 7, 2.38f * 2.38f * 0.006f, 2.0f},
      {"luminance ISO 102400", green, 7, 4.76f * 4.76f * 0.006f, 2.0f},
      {"colour level 1 ISO 400", bgr, -1, low.bilateralColorSigma, low.bilateralSpaceSigma},
      {"colour level 5 ISO 3200", bgr, -1, high.bilateralColorSigma, high.bilateralSpaceSigma},
      {"colour level 3 ISO 51200, 55 MP", bgr, -1, big.bilateralColorSigma, big.bilateralSpaceSigma},
  };
  for (const Case& c : cases) {
    const Difference d =
        Compare(Ours(c.in, c.d, c.sigmaColor, c.sigmaSpace), Reference(c.in, c.d, c.sigmaColor, c.sigmaSpace));
    EXPECT_LE(d.max, kMaxDifference) << c.name;
    EXPECT_LE(d.mean, kMeanDifference) << c.name;
  }
}

// Images smaller than the window mirror their edges as OpenCV does; a bad channel count or row
// step is refused.
TEST(BilateralFilter, SmallImagesAndBadArguments) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.3f, 0.7f);
  const struct {
    int w, h, channels, d;
  } sizes[] = {{1, 1, 3, -1}, {2, 3, 3, -1}, {5, 17, 3, -1}, {19, 2, 1, 7}, {33, 9, 1, 7}};
  for (const auto& s : sizes) {
    Planes in(s.w, s.h, s.channels);
    for (auto& plane : in.c)
      for (float& v : plane) v = u(rng);
    const Difference d = Compare(Ours(in, s.d, 0.05f, 4.0f), Reference(in, s.d, 0.05f, 4.0f));
    EXPECT_LE(d.max, kMaxDifferenceOnNoise) << s.w << " x " << s.h << ", " << s.channels << " channels";
  }
  Planes in(8, 8, 3), out(8, 8, 3);
  const BilateralSettings settings{6, 0.05f, 4.0f};
  EXPECT_THROW(BilateralFilterPlanes(8, 8, 32, 2, in.In().data(), out.Out().data(), settings), std::invalid_argument);
  EXPECT_THROW(BilateralFilterPlanes(8, 8, 28, 3, in.In().data(), out.Out().data(), settings), std::invalid_argument);
}

// Thread count, tile size and a padded row step leave every output bit unchanged.
TEST(BilateralFilter, ResultDoesNotDependOnThreadsOrTiles) {
  const int w = 203, h = 157;
  const int64_t rowBytes = int64_t{w + 5} * 4;
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.03f);
  std::vector<std::vector<float>> src(3, std::vector<float>(size_t(rowBytes / 4) * h));
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        src[k][size_t(y) * (rowBytes / 4) + x] = 0.2f + 0.1f * k + ((x / 23 + y / 19) % 2) * 0.4f + noise(rng);
  const float* in[3] = {src[0].data(), src[1].data(), src[2].data()};
  for (int channels : {1, 3}) {
    const BilateralSettings settings{channels == 3 ? 6 : 3, 0.04f, channels == 3 ? 4.0f : 2.0f};
    auto run = [&](uint32_t threads, int tw, int th) {
      ScopedWorkerThreadCount count(threads);
      std::vector<std::vector<float>> dst(3, std::vector<float>(src[0].size(), -1.0f));
      float* out[3] = {dst[0].data(), dst[1].data(), dst[2].data()};
      if (tw == 0)
        BilateralFilterPlanes(w, h, rowBytes, channels, in, out, settings);
      else
        BilateralFilterPlanesTiled(w, h, rowBytes, channels, in, out, settings, tw, th);
      return dst;
    };
    const auto expected = run(1, 0, 0);
    const struct {
      uint32_t threads;
      int tileWidth, tileHeight;
    } runs[] = {{8, 0, 0}, {3, 0, 0}, {1, 16, 1}, {8, 48, 7}, {5, 1024, 1024}};
    for (const auto& r : runs)
      EXPECT_TRUE(run(r.threads, r.tileWidth, r.tileHeight) == expected)
          << channels << " channels, " << r.threads << " threads, tiles " << r.tileWidth << " x " << r.tileHeight;
  }
}

}  // namespace
