/*
 * Reads a blurred bilateral grid back out for one row of samples. Each sample is placed in the
 * grid by its column and row (times invS) and its value (minus vmin, times invR), each offset by 2
 * cells; the value and weight arrays are read trilinearly at that point, and the output is their
 * ratio. SliceRow handles whole vectors with gathers and finishes the tail with the scalar `plain`
 * lambda, which uses the same formula and order. ValueRange gives the smallest and largest sample
 * of a block of rows.
 */
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "develop/GridSlice.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Included after foreach_target, which re-includes this file once per target.
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "develop/GridSlice.h"

HWY_BEFORE_NAMESPACE();
namespace gridslice {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

inline float Lerp(float p, float q, float t) { return p + (q - p) * t; }

void SliceRow(const float* value, const float* weight, int gx, int gy, int gz, const float* row, int xFirst, int xEnd,
              int y, float invS, float invR, float vmin, float* out) {
  // cy, y0, y1 and fy hold for the whole row; when clamped at the last cell, y0 equals y1, so both
  // lerp inputs are equal and an fy above 1 has no effect: cy = 7.5 with gy = 6 gives y0 = y1 = 5.
  const float cy = y * invS + 2.0f;
  const int y0 = std::min(static_cast<int>(cy), gy - 1), y1 = std::min(y0 + 1, gy - 1);
  const float fy = cy - y0;
  // The scalar path forms cell indices in size_t, but the vector path forms them in 32-bit lanes,
  // so the grid must stay below 2^31 cells.
  auto at = [&](int ix, int iy, int iz) { return (static_cast<size_t>(ix) * gy + iy) * gz + iz; };
  auto plain = [&](int x) {
    const float cx = x * invS + 2.0f;
    const float cz = (row[x] - vmin) * invR + 2.0f;
    const int x0 = std::min(static_cast<int>(cx), gx - 1), x1 = std::min(x0 + 1, gx - 1);
    // The int cast is skipped for a non-finite cz, whose conversion to int would be undefined.
    const int z0 = std::isfinite(cz) ? std::clamp(static_cast<int>(cz), 0, gz - 1) : 0;
    const int z1 = std::min(z0 + 1, gz - 1);
    const float fx = cx - x0, fz = cz - z0;
    float sums[2];
    const float* arrays[2] = {value, weight};
    for (int k = 0; k < 2; ++k) {
      const float* g = arrays[k];
      const float c00 = Lerp(g[at(x0, y0, z0)], g[at(x0, y0, z1)], fz);
      const float c01 = Lerp(g[at(x0, y1, z0)], g[at(x0, y1, z1)], fz);
      const float c10 = Lerp(g[at(x1, y0, z0)], g[at(x1, y0, z1)], fz);
      const float c11 = Lerp(g[at(x1, y1, z0)], g[at(x1, y1, z1)], fz);
      sums[k] = Lerp(Lerp(c00, c01, fy), Lerp(c10, c11, fy), fx);
    }
    // A weight of 0, a negative weight or a NaN weight keeps the input sample.
    out[x] = sums[1] > 0.0f ? sums[0] / sums[1] : row[x];
  };

  const hn::ScalableTag<float> df;
  const hn::RebindToSigned<decltype(df)> di;
  using VF = hn::Vec<decltype(df)>;
  using VI = hn::Vec<decltype(di)>;
  const int N = static_cast<int>(hn::Lanes(df));
  const VF vInvS = hn::Set(df, invS), vInvR = hn::Set(df, invR), vMin = hn::Set(df, vmin), two = hn::Set(df, 2.0f);
  const VF vfy = hn::Set(df, fy), zero = hn::Zero(df);
  const VI gxLast = hn::Set(di, gx - 1), gzLast = hn::Set(di, gz - 1), one = hn::Set(di, 1), zeroI = hn::Zero(di);
  const VI vgy = hn::Set(di, gy), vgz = hn::Set(di, gz), vy0 = hn::Set(di, y0), vy1 = hn::Set(di, y1);
  auto lerp = [](VF p, VF q, VF t) { return hn::Add(p, hn::Mul(hn::Sub(q, p), t)); };
  int x = xFirst;
  for (; x + N <= xEnd; x += N) {
    const VF v = hn::LoadU(df, row + x);
    // Lane i holds column x + i as a float, the same value the scalar path computes from x.
    const VF cx = hn::Add(hn::Mul(hn::ConvertTo(df, hn::Iota(di, x)), vInvS), two);
    const VF cz = hn::Add(hn::Mul(hn::Sub(v, vMin), vInvR), two);
    const VI x0 = hn::Min(hn::ConvertTo(di, cx), gxLast), x1 = hn::Min(hn::Add(x0, one), gxLast);
    const auto finite = hn::RebindMask(di, hn::IsFinite(cz));
    // A non-finite cz is replaced before the conversion and z0 is forced to 0, matching the scalar
    // rule; fz still uses the original cz.
    const VF czSafe = hn::IfThenElse(hn::IsFinite(cz), cz, zero);
    const VI z0 = hn::IfThenElseZero(finite, hn::Min(hn::Max(hn::ConvertTo(di, czSafe), zeroI), gzLast));
    const VI z1 = hn::Min(hn::Add(z0, one), gzLast);
    const VF fx = hn::Sub(cx, hn::ConvertTo(df, x0)), fz = hn::Sub(cz, hn::ConvertTo(df, z0));
    // Index of the z = 0 cell in each of the four (x, y) columns; the reads add z0 or z1.
    const VI r00 = hn::Mul(hn::Add(hn::Mul(x0, vgy), vy0), vgz), r01 = hn::Mul(hn::Add(hn::Mul(x0, vgy), vy1), vgz);
    const VI r10 = hn::Mul(hn::Add(hn::Mul(x1, vgy), vy0), vgz), r11 = hn::Mul(hn::Add(hn::Mul(x1, vgy), vy1), vgz);
    VF sums[2];
    const float* arrays[2] = {value, weight};
    for (int k = 0; k < 2; ++k) {
      const float* g = arrays[k];
      auto read = [&](VI base, VI z) { return hn::GatherIndex(df, g, hn::Add(base, z)); };
      const VF c00 = lerp(read(r00, z0), read(r00, z1), fz);
      const VF c01 = lerp(read(r01, z0), read(r01, z1), fz);
      const VF c10 = lerp(read(r10, z0), read(r10, z1), fz);
      const VF c11 = lerp(read(r11, z0), read(r11, z1), fz);
      sums[k] = lerp(lerp(c00, c01, vfy), lerp(c10, c11, vfy), fx);
    }
    hn::StoreU(hn::IfThenElse(sums[1] > zero, hn::Div(sums[0], sums[1]), v), df, out + x);
  }
  // Samples left over, fewer than a vector, go through the scalar rule.
  for (; x < xEnd; ++x) plain(x);
}

// Folds the samples of `rows` rows into lo and hi with lo = v < lo ? v : lo and hi = hi < v ? v : hi,
// one lane at a time, then folds the lanes the same way. The first sample seeds every lane, so
// NaN samples are skipped unless the first one is NaN, as in the sequential fold.
void ValueRange(const float* data, size_t rowStride, int width, int rows, float* lo, float* hi) {
  const hn::ScalableTag<float> df;
  const size_t N = hn::Lanes(df);
  const size_t W = static_cast<size_t>(width);
  // The lanes and the scalar tail both start from data[0], so width and rows must be at least 1.
  auto vlo = hn::Set(df, data[0]), vhi = vlo;
  float slo = data[0], shi = slo;
  for (int y = 0; y < rows; ++y) {
    const float* row = data + static_cast<size_t>(y) * rowStride;
    size_t x = 0;
    for (; x + N <= W; x += N) {
      const auto v = hn::LoadU(df, row + x);
      vlo = hn::IfThenElse(hn::Lt(v, vlo), v, vlo);
      vhi = hn::IfThenElse(hn::Lt(vhi, v), v, vhi);
    }
    for (; x < W; ++x) {
      if (row[x] < slo) slo = row[x];
      if (shi < row[x]) shi = row[x];
    }
  }
  // Room for two vectors of the widest target; the low results fill the first N floats and the
  // high results the next N.
  HWY_ALIGN float lanes[2 * HWY_MAX_BYTES / sizeof(float)];
  hn::Store(vlo, df, lanes);
  hn::Store(vhi, df, lanes + N);
  // Folds each lane into the tail's result with the same strict comparisons.
  for (size_t i = 0; i < N; ++i) {
    if (lanes[i] < slo) slo = lanes[i];
    if (shi < lanes[N + i]) shi = lanes[N + i];
  }
  *lo = slo;
  *hi = shi;
}

}  // namespace HWY_NAMESPACE
}  // namespace gridslice
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace gridslice {
HWY_EXPORT(SliceRow);
HWY_EXPORT(ValueRange);
}  // namespace gridslice

void BilateralGridValueRange(const float* data, size_t rowStride, int width, int rows, float* lo, float* hi) {
  HWY_DYNAMIC_DISPATCH(gridslice::ValueRange)(data, rowStride, width, rows, lo, hi);
}

void SliceBilateralGridRow(const float* value, const float* weight, int gx, int gy, int gz, const float* row,
                           int xFirst, int xEnd, int y, float invS, float invR, float vmin, float* out) {
  HWY_DYNAMIC_DISPATCH(gridslice::SliceRow)(value, weight, gx, gy, gz, row, xFirst, xEnd, y, invS, invR, vmin, out);
}
#endif  // HWY_ONCE
