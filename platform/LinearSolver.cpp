#include "platform/LinearSolver.h"

#include <cmath>
#include <numeric>
#include <vector>

void SolveLinearSystem(int n, const double* A, const double* b, double* x) {
  if (n <= 0) return;
  const int cols = n + 1;
  std::vector<double> m(static_cast<size_t>(n) * cols);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) m[i * cols + j] = A[i * n + j];
    m[i * cols + n] = b[i];
  }
  std::vector<int> p(n);
  std::iota(p.begin(), p.end(), 0);

  for (int c = 0; c < n; ++c) {
    int best = c;
    double bestAbs = std::fabs(m[p[c] * cols + c]);
    for (int r = c + 1; r < n; ++r) {
      const double a = std::fabs(m[p[r] * cols + c]);
      if (a > bestAbs) {
        bestAbs = a;
        best = r;
      }
    }
    std::swap(p[c], p[best]);
    double* pivot = &m[p[c] * cols];
    const double d = pivot[c];
    for (int j = c + 1; j <= n; ++j) pivot[j] /= d;
    for (int f = 0; f < n; ++f) {
      if (f == c) continue;
      double* row = &m[p[f] * cols];
      const double k = row[c];
      for (int j = c + 1; j <= n; ++j) row[j] -= k * pivot[j];
    }
  }
  for (int j = 0; j < n; ++j) x[j] = m[p[j] * cols + n];
}

bool SolutionIsFinite(int n, const double* x) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(x[i])) return false;
  return true;
}
