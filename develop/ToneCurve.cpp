#include "develop/ToneCurve.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace {

constexpr float kLog2e = 1.442695f;
constexpr int kKnots = 1024;

float Log2f(float v) { return std::log(v) * kLog2e; }

struct Shoulder {
  float s;
  float operator()(float u) const { return u <= 1.0f ? u : 1.0f + std::log(1.0f + s * (u - 1.0f)) / s; }
};

}  // namespace

std::unique_ptr<double[]> FitCubicSpline(int n, const double* x, const double* y, int startKind, double startValue,
                                         int endKind, double endValue) {
  if (n < 2 || !x || !y) return nullptr;
  for (int i = 0; i + 1 < n; ++i)
    if (!(x[i + 1] > x[i])) return nullptr;
  if (startKind < 0 || startKind > 2 || endKind < 0 || endKind > 2) return nullptr;

  std::unique_ptr<double[]> m(new (std::nothrow) double[n]);
  if (!m) return nullptr;
  if (n == 2 && startKind == 0 && endKind == 0) {
    m[0] = m[1] = 0.0;
    return m;
  }
  const int L = n - 1;
  // Tridiagonal rows: sub[i]*m[i-1] + diag[i]*m[i] + sup[i]*m[i+1] = rhs[i].
  std::vector<double> sub(n, 0.0), diag(n, 0.0), sup(n, 0.0), rhs(n, 0.0);
  for (int i = 1; i < L; ++i) {
    const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
    sub[i] = h0 / 6.0;
    diag[i] = (x[i + 1] - x[i - 1]) / 3.0;
    sup[i] = h1 / 6.0;
    rhs[i] = (y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0;
  }
  const double hs = x[1] - x[0];
  switch (startKind) {
    case 0:
      diag[0] = 1.0;
      sup[0] = -1.0;
      rhs[0] = 0.0;
      break;
    case 1:
      diag[0] = hs / 3.0;
      sup[0] = hs / 6.0;
      rhs[0] = (y[1] - y[0]) / hs - startValue;
      break;
    default:
      diag[0] = 1.0;
      sup[0] = 0.0;
      rhs[0] = startValue;
      break;
  }
  const double he = x[L] - x[L - 1];
  switch (endKind) {
    case 0:
      sub[L] = -1.0;
      diag[L] = 1.0;
      rhs[L] = 0.0;
      break;
    case 1:
      sub[L] = he / 6.0;
      diag[L] = he / 3.0;
      rhs[L] = endValue - (y[L] - y[L - 1]) / he;
      break;
    default:
      sub[L] = 0.0;
      diag[L] = 1.0;
      rhs[L] = endValue;
      break;
  }
  for (int i = 0; i < n; ++i)
    if (diag[i] == 0.0) return nullptr;
  for (int i = 1; i <= L; ++i) {
    const double f = sub[i] / diag[i - 1];
    diag[i] -= f * sup[i - 1];
    rhs[i] -= f * rhs[i - 1];
    if (diag[i] == 0.0) return nullptr;
  }
  m[L] = rhs[L] / diag[L];
  for (int i = L - 1; i >= 0; --i) m[i] = (rhs[i] - sup[i] * m[i + 1]) / diag[i];
  return m;
}

double EvaluateCubicSpline(int n, const double* x, double t, const double* y, const double* m, double* slope,
                           double* curvature) {
  int k = 0;
  while (k < n - 2 && t >= x[k + 1]) ++k;
  const double h = x[k + 1] - x[k];
  const double d = t - x[k];
  const double delta = y[k + 1] - y[k];
  const double e = delta / h - h * (m[k] / 3.0 + m[k + 1] / 6.0);
  const double dm = m[k + 1] - m[k];
  if (slope) *slope = ((dm * d) * 0.5 / h + m[k]) * d + e;
  if (curvature) *curvature = dm * d / h + m[k];
  return (((dm * d) / (6.0 * h) + 0.5 * m[k]) * d + e) * d + y[k];
}

int BuildToneCurveLuts(float whiteBalanceMax, float exposureBiasEv, float gamma, int count, uint16_t* forward,
                       uint16_t* inverse) {
  if (count < 2 || !forward || !inverse) return -1;
  const float g = std::max(whiteBalanceMax, 1.0f) * std::pow(2.0f, exposureBiasEv);
  const float E = std::min(std::max(Log2f(g), 1.02607f) + 3.5f, 7.5f);
  const float k = std::pow(2.0f, E) - 1.0f;

  float lo = 0.0f, hi = 1.0f;
  for (int i = 0; i < 30; ++i) {
    const float mid = 0.5f * (lo + hi);
    if (std::log(1.0f + mid * k) / mid >= 10.313708f)
      lo = mid;
    else
      hi = mid;
  }
  const Shoulder C{0.5f * (lo + hi)};
  const float G = g * 11.313708f;
  float H = C(G);
  if (std::isnan(H)) H = 0.0f;
  H = std::clamp(H, 0.0f, 32768.0f);

  std::vector<double> xs(kKnots), ys(kKnots);
  xs[0] = ys[0] = 0.0;
  for (int i = 1; i < kKnots; ++i) {
    const float xi = static_cast<float>(i) * 0.0009775171f;
    float yi = C(G * xi) / H;
    if (!(yi >= 0.0f)) yi = 0.0f;  // also NaN
    yi = std::min(yi, 1.0f);
    xs[i] = xi;
    ys[i] = yi;
  }
  auto fwd = FitCubicSpline(kKnots, xs.data(), ys.data(), 0, 0.0, 0, 0.0);
  auto inv = FitCubicSpline(kKnots, ys.data(), xs.data(), 0, 0.0, 0, 0.0);
  if (!fwd || !inv) return -1;

  const double step = 1.0 / (count - 1);
  const float invGamma = 1.0f / gamma;
  auto toCode = [](double v) -> uint16_t {
    if (v <= 0.0) return 0;
    if (v >= 1.0) return 65535;
    return static_cast<uint16_t>(static_cast<int>(v * 65535.0 + 0.5));
  };
  for (int j = 1; j <= count - 2; ++j) {
    const double X = j * step;
    double Y = EvaluateCubicSpline(kKnots, xs.data(), X, ys.data(), fwd.get(), nullptr, nullptr);
    if (Y > 0.0 && Y < 1.0 && gamma != 1.0f) Y = std::pow(static_cast<float>(Y), gamma);
    forward[j] = toCode(Y);
    const double Xp = gamma != 1.0f ? static_cast<double>(std::pow(static_cast<float>(X), invGamma)) : X;
    inverse[j] = toCode(EvaluateCubicSpline(kKnots, ys.data(), Xp, xs.data(), inv.get(), nullptr, nullptr));
  }
  forward[0] = inverse[0] = 0;
  forward[count - 1] = inverse[count - 1] = 65535;
  return 0;
}
