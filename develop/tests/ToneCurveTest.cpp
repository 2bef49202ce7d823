#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "develop/ToneCurve.h"

namespace {

struct Tables {
  std::vector<uint16_t> fwd = std::vector<uint16_t>(65536), inv = std::vector<uint16_t>(65536);
};

Tables Build(float wbMax, float ev, float gamma) {
  Tables t;
  EXPECT_EQ(BuildToneCurveLuts(wbMax, ev, gamma, 65536, t.fwd.data(), t.inv.data()), 0);
  return t;
}

}  // namespace

TEST(ToneCurve, TablesAreMonotoneWithFixedEnds) {
  for (float wb : {0.5f, 1.0f, 2.1f, 16.0f, 40.0f}) {
    const Tables t = Build(wb, 0.0f, 0.41666666f);
    EXPECT_EQ(t.fwd[0], 0);
    EXPECT_EQ(t.inv[0], 0);
    EXPECT_EQ(t.fwd[65535], 65535);
    EXPECT_EQ(t.inv[65535], 65535);
    for (size_t j = 1; j < 65536; ++j) {
      ASSERT_GE(t.fwd[j], t.fwd[j - 1]) << "wb " << wb << " at " << j;
      ASSERT_GE(t.inv[j], t.inv[j - 1]) << "wb " << wb << " at " << j;
    }
  }
}

TEST(ToneCurve, InverseUndoesForwardWithinOneCode) {
  // Going through the forward table, back through the inverse and forward again changes the
  // encoded value by at most one code, over the whole range, with and without gamma.
  for (float gamma : {1.0f, 0.41666666f}) {
    for (float wb : {1.0f, 2.4f}) {
      const Tables t = Build(wb, 0.0f, gamma);
      int worst = 0;
      for (int j = 0; j < 65536; ++j) {
        const int y = t.fwd[j];
        worst = std::max(worst, std::abs(int(t.fwd[t.inv[y]]) - y));
      }
      EXPECT_LE(worst, 1) << "gamma " << gamma << " wb " << wb;
    }
  }
  // With gamma 1 the inverse also undoes the forward table where the latter is not flat.
  const Tables lin = Build(1.0f, 0.0f, 1.0f);
  for (int j = 0; j < 20000; ++j) ASSERT_NEAR(lin.inv[lin.fwd[j]], j, 1) << j;
}

TEST(ToneCurve, LinearPartHasTheExposureGain) {
  // Below the shoulder the curve is linear with slope g (gamma 1) when the exponent is not clamped.
  const Tables t = Build(4.0f, 0.0f, 1.0f);
  for (int j : {100, 500, 1000}) EXPECT_NEAR(t.fwd[j], 4.0 * j, 0.005 * 4 * j + 1) << j;
  // Exposure bias multiplies the gain by 2^ev.
  const Tables biased = Build(2.0f, 1.0f, 1.0f);
  EXPECT_NEAR(biased.fwd[1000], 4000, 21);
}

TEST(CubicSpline, FitsAndEvaluates) {
  const double x[] = {0, 1, 2, 3}, y[] = {0, 1, 0, 1};
  auto m = FitCubicSpline(4, x, y, 0, 0, 0, 0);
  ASSERT_TRUE(m);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(EvaluateCubicSpline(4, x, x[i], y, m.get(), nullptr, nullptr), y[i], 1e-12);
  // End kind 0: constant curvature in the end intervals.
  EXPECT_NEAR(m[0], m[1], 1e-12);
  EXPECT_NEAR(m[2], m[3], 1e-12);

  // Clamped ends: the slope at the ends is the given value.
  auto c = FitCubicSpline(4, x, y, 1, 0.5, 1, -0.25);
  ASSERT_TRUE(c);
  double slope = 0, curv = 0;
  EvaluateCubicSpline(4, x, 0.0, y, c.get(), &slope, &curv);
  EXPECT_NEAR(slope, 0.5, 1e-12);
  EvaluateCubicSpline(4, x, 3.0, y, c.get(), &slope, &curv);
  EXPECT_NEAR(slope, -0.25, 1e-12);

  // Given second derivatives.
  auto s = FitCubicSpline(4, x, y, 2, 0.3, 2, -0.7);
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s[0], 0.3);
  EXPECT_DOUBLE_EQ(s[3], -0.7);
}

TEST(CubicSpline, ExtrapolatesWithTheEndCubics) {
  const double x[] = {0, 1, 2}, y[] = {0, 2, 4};  // a straight line
  auto m = FitCubicSpline(3, x, y, 0, 0, 0, 0);
  ASSERT_TRUE(m);
  EXPECT_NEAR(EvaluateCubicSpline(3, x, 5.0, y, m.get(), nullptr, nullptr), 10.0, 1e-12);
  EXPECT_NEAR(EvaluateCubicSpline(3, x, -1.0, y, m.get(), nullptr, nullptr), -2.0, 1e-12);
}

TEST(CubicSpline, RejectsBadInput) {
  const double inc[] = {0, 1}, y2[] = {3, 4};
  auto two = FitCubicSpline(2, inc, y2, 0, 0, 0, 0);
  ASSERT_TRUE(two);
  EXPECT_EQ(two[0], 0.0);
  EXPECT_EQ(two[1], 0.0);

  const double dup[] = {0, 1, 1}, y3[] = {0, 1, 2};
  EXPECT_FALSE(FitCubicSpline(3, dup, y3, 0, 0, 0, 0));
  const double dec[] = {0, 2, 1};
  EXPECT_FALSE(FitCubicSpline(3, dec, y3, 0, 0, 0, 0));
  EXPECT_FALSE(FitCubicSpline(1, inc, y2, 0, 0, 0, 0));
  EXPECT_FALSE(FitCubicSpline(2, inc, y2, 3, 0, 0, 0));
}

TEST(ToneCurve, FailureLeavesTablesUntouched) {
  std::vector<uint16_t> f(1, 7), i(1, 9);
  EXPECT_EQ(BuildToneCurveLuts(1.0f, 0.0f, 1.0f, 1, f.data(), i.data()), -1);
  EXPECT_EQ(f[0], 7);
  EXPECT_EQ(i[0], 9);
}
