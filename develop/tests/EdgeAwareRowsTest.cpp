/*
 * Compares the two edge-aware smoothers with a scalar reference that restates their rule one
 * sample at a time, using repeated edges, orthogonal and diagonal medians, and inverse-distance
 * weights. Random planes with ties, signed zeros and a NaN are run at several widths under two
 * worker threads. The outputs must match the reference byte for byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "develop/EdgeAwareFilters.h"
#include "platform/ProcessorCounts.h"

namespace {

// The edge-aware mean written out sample by sample (edges repeated), with std::min / std::max.
float Median3(float x, float y, float z) { return std::max(std::min(x, y), std::min(std::max(x, y), z)); }
// Min/max network. For 0.1, 0.5, 0.3, 0.9, 0.2 it takes the larger pair minimum 0.3 and the
// smaller pair maximum 0.5, then Median3(0.2, 0.3, 0.5) = 0.3, the true median.
float Median5(float a, float b, float c, float d, float e) {
  return Median3(e, std::max(std::min(a, b), std::min(c, d)), std::min(std::max(a, b), std::max(c, d)));
}

std::vector<float> PlainSmooth(const std::vector<float>& p, int W, int H, float f, float w, bool two) {
  std::vector<float> out(p.size());
  auto at = [&](int x, int y) { return p[size_t(std::clamp(y, 0, H - 1)) * W + std::clamp(x, 0, W - 1)]; };
  const float invF = 1.0f / f;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const float c = at(x, y), U = at(x, y - 1), L = at(x - 1, y), R = at(x + 1, y), D = at(x, y + 1);
      const float UL = at(x - 1, y - 1), UR = at(x + 1, y - 1), DL = at(x - 1, y + 1), DR = at(x + 1, y + 1);
      // Without spike handling, X stays the centre and the centre's weight is f itself.
      float X = c, wc = f;
      if (two) {
        const float med = Median5(c, U, L, R, D), medD = Median5(c, UL, UR, DL, DR);
        const float maxO = std::max(std::max(U, L), std::max(R, D)),
                    maxD = std::max(std::max(UL, UR), std::max(DL, DR));
        const float minO = std::min(std::min(U, L), std::min(R, D)),
                    minD = std::min(std::min(UL, UR), std::min(DL, DR));
        float est = c, excess = 0.0f;
        if (c >= maxO && c >= maxD) {
          const bool diag = (c - medD) < (c - med);
          est = (2.0f * (diag ? medD : med) + (diag ? maxD : maxO)) * 0.33333334f;
          excess = c - (est + std::fabs(med - medD));
        } else if (c <= minO && c <= minD) {
          const bool diag = (med - c) > (medD - c);
          est = (2.0f * (diag ? medD : med) + (diag ? minD : minO)) * 0.33333334f;
          excess = est - (c + std::fabs(med - medD));
        }
        // Excess below w moves X only part of the way toward est, and non-positive excess leaves
        // it at c.
        if (excess > 0.0f) X = excess >= w ? est : c + (excess * (1.0f / w)) * (est - c);
        wc = 1.0f / (std::fabs(c - X) + invF);
      }
      float num = wc * c, den = wc;
      for (float v : {UL, U, UR, L, R, DL, D, DR}) {
        const float wt = 1.0f / (std::fabs(v - X) + invF);
        num += wt * v;
        den += wt;
      }
      const float q = num / den;
      // Written so a NaN quotient fails both tests and becomes 0.
      out[size_t(y) * W + x] = q >= 1.0f ? 1.0f : (q > 0.0f ? q : 0.0f);
    }
  return out;
}

// Both variants on noise with spikes, pits, flat runs (ties, signed zeros) and a NaN, at widths
// around the vector lengths: bit for bit the per-sample rule.
TEST(EdgeAwareFilters, SmoothingMatchesThePerSampleRuleBitForBit) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  ScopedWorkerThreadCount threads(2);
  for (int W : {1, 2, 3, 9, 17, 18, 35, 70}) {
    const int H = 6;
    std::vector<float> p(size_t(W) * H);
    for (size_t i = 0; i < p.size(); ++i) {
      const float r = u(rng);
      // About 10% each of 1.0, 0.0, -0.0 and 0.5 produce ties and signed zeros in the medians.
      p[i] = r < 0.1f ? 1.0f : r < 0.2f ? 0.0f : r < 0.3f ? -0.0f : r < 0.4f ? 0.5f : 0.3f + 0.2f * u(rng);
    }
    if (W > 20) p[W + 10] = std::numeric_limits<float>::quiet_NaN();
    for (bool two : {false, true}) {
      std::vector<float> out(p.size(), -1.0f);
      // Rows are packed: a stride of W floats of 4 bytes.
      const FloatPlaneView src{p.data(), uint64_t(W), uint64_t(H), int64_t{W} * 4};
      const FloatPlaneView dst{out.data(), uint64_t(W), uint64_t(H), int64_t{W} * 4};
      ASSERT_EQ(two ? src.EdgeAwareSmooth2(dst, 40.0f, 0.05f) : src.EdgeAwareSmooth(dst, 40.0f), 0);
      const auto expected = PlainSmooth(p, W, H, 40.0f, 0.05f, two);
      // memcmp compares bit patterns, so -0.0 against 0.0 or differing NaNs count as mismatches.
      EXPECT_EQ(std::memcmp(out.data(), expected.data(), p.size() * 4), 0) << W << " wide, two = " << two;
    }
  }
}

}  // namespace
