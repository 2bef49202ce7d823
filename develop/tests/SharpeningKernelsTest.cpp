/*
 * Checks the vector sharpening kernels against plain per-sample loops, bit for bit. Each test
 * fills inputs from a seeded generator through Samples, runs the plain rule and the kernel on the
 * same data, and compares the raw bytes with SameBits. Correlate3x3 is tried over several image
 * shapes and both edge rules; DivideByAtLeast, MultiplyKeepPositive and HardLightHighPass are
 * tried over three lengths.
 */
#include "develop/SharpeningKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// The plain loops, written out sample by sample; the vector forms must match them bit for bit.
void PlainCorrelate(const float* in, float* out, int w, int h, const float* k, float border, bool repeatEdges) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float sum = 0.0f;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
          const int yy = y + j, xx = x + i;
          // A neighbour is outside when its row or column leaves the image; for x = 0, i = -1
          // gives xx = -1. With repeatEdges the clamp maps that to column 0; otherwise the border
          // value is used.
          const bool out = yy < 0 || yy >= h || xx < 0 || xx >= w;
          const float v =
              out && !repeatEdges ? border : in[size_t(std::clamp(yy, 0, h - 1)) * w + std::clamp(xx, 0, w - 1)];
          sum += k[(j + 1) * 3 + (i + 1)] * v;
        }
      out[size_t(y) * w + x] = sum;
    }
}

// memcmp rather than ==, so NaN matches NaN of the same bits and -0.0 differs from 0.0.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

std::vector<float> Samples(size_t n, std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-0.2f, 1.2f);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  // Only buffers of six or more samples get the NaN, the negative zero and the small value;
  // smaller ones are all random.
  if (n > 5) {
    v[n / 2] = std::numeric_limits<float>::quiet_NaN();
    v[n / 3] = -0.0f;
    v[1] = 7.0e-6f;  // below the deconvolution threshold
  }
  return v;
}

// Every buffer shape (narrower than a vector, exactly one, with a tail), both edge rules.
TEST(SharpeningKernels, CorrelationMatchesThePlainLoop) {
  // The weights sum to 1 and are not symmetric, so a kernel read transposed or flipped gives
  // different sums.
  const float kernel[9] = {0.07f, 0.12f, 0.05f, 0.11f, 0.31f, 0.13f, 0.06f, 0.1f, 0.05f};
  std::mt19937 rng(5);
  const int sizes[][2] = {{1, 1}, {2, 1}, {1, 3}, {3, 2}, {17, 5}, {18, 4}, {40, 9}, {131, 3}};
  for (const auto& s : sizes)
    for (bool repeat : {true, false}) {
      const auto in = Samples(size_t(s[0]) * s[1], rng);
      // actual starts at -1, so any sample the kernel leaves unwritten fails the comparison.
      std::vector<float> expected(in.size()), actual(in.size(), -1.0f);
      PlainCorrelate(in.data(), expected.data(), s[0], s[1], kernel, 0.25f, repeat);
      Correlate3x3(in.data(), actual.data(), s[0], s[1], kernel, 0.25f, repeat);
      EXPECT_TRUE(SameBits(expected, actual)) << s[0] << " x " << s[1] << (repeat ? ", edges repeated" : "");
    }
}

TEST(SharpeningKernels, ElementwiseStepsMatchThePlainLoops) {
  std::mt19937 rng(9);
  for (size_t n : {size_t(3), size_t(16), size_t(37)}) {
    const auto a = Samples(n, rng), b = Samples(n, rng);
    std::vector<float> expected(n), actual(n);
    const float threshold = 7.6295109e-06f;
    // std::max returns its first argument when the comparison is false, so a NaN in b stays NaN;
    // b[1] = 7e-6 is replaced by the threshold.
    for (size_t i = 0; i < n; ++i) expected[i] = a[i] / std::max(b[i], threshold);
    DivideByAtLeast(a.data(), b.data(), threshold, actual.data(), n);
    EXPECT_TRUE(SameBits(expected, actual)) << "ratio, " << n;

    // NaN and negative-zero products fail the > 0 test and become +0.
    for (size_t i = 0; i < n; ++i) expected[i] = a[i] * b[i] > 0.0f ? a[i] * b[i] : 0.0f;
    actual = a;
    MultiplyKeepPositive(actual.data(), b.data(), n);
    EXPECT_TRUE(SameBits(expected, actual)) << "update, " << n;

    for (size_t i = 0; i < n; ++i) {
      float hp = (a[i] - b[i]) * 1.7f + 0.5f;
      hp = hp < 0.0f ? 0.0f : (hp > 1.0f ? 1.0f : hp);
      expected[i] = hp <= 0.5f ? 2.0f * hp * a[i] : 1.0f - 2.0f * (1.0f - hp) * (1.0f - a[i]);
    }
    // actual starts as b and is overwritten in place by HardLightHighPass.
    actual = b;
    HardLightHighPass(a.data(), actual.data(), 1.7f, n);
    EXPECT_TRUE(SameBits(expected, actual)) << "hard light, " << n;
  }
}

}  // namespace
