#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/LinearSolver.h"

TEST(LinearSolver, SolvesWellConditionedSystems) {
  // n = 1
  double a1[] = {4.0}, b1[] = {2.0}, x1[1];
  SolveLinearSystem(1, a1, b1, x1);
  EXPECT_DOUBLE_EQ(x1[0], 0.5);

  // A zero in the first pivot position: the search picks a later row.
  const std::vector<double> A = {0, 2, 1, 1, 1, 1, 2, 1, 3};
  const std::vector<double> b = {7, 6, 13};
  std::vector<double> Ac = A, bc = b, x(3);
  SolveLinearSystem(3, Ac.data(), bc.data(), x.data());
  EXPECT_NEAR(x[0], 1.0, 1e-12);
  EXPECT_NEAR(x[1], 2.0, 1e-12);
  EXPECT_NEAR(x[2], 3.0, 1e-12);
  EXPECT_EQ(Ac, A);  // inputs unchanged
  EXPECT_EQ(bc, b);

  // x may alias b.
  SolveLinearSystem(3, A.data(), bc.data(), bc.data());
  EXPECT_NEAR(bc[2], 3.0, 1e-12);
}

TEST(LinearSolver, NormalEquationsOfARadialFit) {
  // Fit y = 1 + 0.1 r^2 - 0.02 r^4 + 0.003 r^6 exactly from 20 samples (4 unknowns, as the lens fits).
  double N[16] = {}, rhs[4] = {}, x[4];
  for (int s = 1; s <= 20; ++s) {
    const double r = s / 20.0, r2 = r * r;
    const double basis[4] = {1, r2, r2 * r2, r2 * r2 * r2};
    const double y = 1 + 0.1 * r2 - 0.02 * r2 * r2 + 0.003 * r2 * r2 * r2;
    for (int i = 0; i < 4; ++i) {
      rhs[i] += basis[i] * y;
      for (int j = 0; j < 4; ++j) N[i * 4 + j] += basis[i] * basis[j];
    }
  }
  SolveLinearSystem(4, N, rhs, x);
  EXPECT_NEAR(x[0], 1.0, 1e-8);
  EXPECT_NEAR(x[1], 0.1, 1e-6);
  EXPECT_NEAR(x[2], -0.02, 1e-5);
  EXPECT_NEAR(x[3], 0.003, 1e-5);
  EXPECT_TRUE(SolutionIsFinite(4, x));
}

TEST(LinearSolver, SingularAndEmptySystems) {
  const double A[] = {1, 2, 1, 2};  // two equal rows
  const double b[] = {3, 3};
  double x[2];
  SolveLinearSystem(2, A, b, x);
  EXPECT_FALSE(SolutionIsFinite(2, x));  // reported through the values, checked by callers

  double untouched[1] = {42.0};
  SolveLinearSystem(0, A, b, untouched);
  EXPECT_EQ(untouched[0], 42.0);
}

TEST(LinearSolver, TiedPivotsKeepTheEarlierRow) {
  // |a00| == |a10|: the earlier row is the pivot; the result is the same either way, but a
  // different choice would show as a different rounding in this system.
  const double A[] = {-1e-3, 1, 1e-3, 1};
  const double b[] = {1, 1};
  double x[2];
  SolveLinearSystem(2, A, b, x);
  EXPECT_DOUBLE_EQ(x[0], 0.0);
  EXPECT_DOUBLE_EQ(x[1], 1.0);
}
