/*
 * Computes a weighted 3x3 mean for the inner samples of one row, one vector of samples at a time:
 * each of the eight neighbours v is weighted by 1 / (|v - X| + 1 / f). X is the centre c, or, with
 * `two`, a value pulled from c toward an estimate when c is a peak or pit among all eight
 * neighbours. foreach_target compiles the kernel once per instruction set, and
 * EdgeAwareSmoothInnerRow dispatches to one of them at run time.
 */
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "develop/EdgeAwareRows.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Included after foreach_target, which re-includes this file once per target.
#include <hwy/highway.h>

#include "develop/EdgeAwareRows.h"

HWY_BEFORE_NAMESPACE();
namespace edgeaware {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using VF = hn::Vec<DF>;

// std::min and std::max: the first argument unless the second is strictly smaller (larger).
HWY_INLINE VF Lo(VF a, VF b) { return hn::IfThenElse(b < a, b, a); }
HWY_INLINE VF Hi(VF a, VF b) { return hn::IfThenElse(a < b, b, a); }
HWY_INLINE VF Median3(VF x, VF y, VF z) { return Hi(Lo(x, y), Lo(Hi(x, y), z)); }
HWY_INLINE VF Median5(VF a, VF b, VF c, VF d, VF e) {
  // Median of five: for a ... d = 2, 3, 4, 5 and e = 1, the inner terms are max(2, 4) = 4 and
  // min(3, 5) = 3, and Median3(1, 4, 3) = 3.
  return Median3(e, Hi(Lo(a, b), Lo(c, d)), Lo(Hi(a, b), Hi(c, d)));
}

template <bool two>
uint64_t InnerRow(const float* up, const float* mid, const float* down, float* out, uint64_t W, float f, float w) {
  const DF d;
  const uint64_t N = hn::Lanes(d);
  const VF vf = hn::Set(d, f), invF = hn::Set(d, 1.0f / f), vw = hn::Set(d, w), invW = hn::Set(d, 1.0f / w);
  // 0.33333334f is the float nearest 1/3; multiplying by it can round differently from dividing by
  // 3.
  const VF one = hn::Set(d, 1.0f), zero = hn::Zero(d), twoV = hn::Set(d, 2.0f), third = hn::Set(d, 0.33333334f);
  uint64_t x = 1;
  // A vector covers x ... x + N - 1 and reads x + N, so it must end by W - 2; the W >= 2 test
  // keeps the unsigned W - 1 from wrapping. With N = 4 and W = 9 the loop writes 1-4 and returns
  // 5.
  for (; W >= 2 && x + N <= W - 1; x += N) {
    const VF c = hn::LoadU(d, mid + x);
    const VF U = hn::LoadU(d, up + x), L = hn::LoadU(d, mid + x - 1), R = hn::LoadU(d, mid + x + 1);
    const VF D = hn::LoadU(d, down + x);
    const VF UL = hn::LoadU(d, up + x - 1), UR = hn::LoadU(d, up + x + 1);
    const VF DL = hn::LoadU(d, down + x - 1), DR = hn::LoadU(d, down + x + 1);
    VF X = c, wc = vf;
    if constexpr (two) {
      const VF med = Median5(c, U, L, R, D), medD = Median5(c, UL, UR, DL, DR);
      const VF maxO = Hi(Hi(U, L), Hi(R, D)), maxD = Hi(Hi(UL, UR), Hi(DL, DR));
      const VF minO = Lo(Lo(U, L), Lo(R, D)), minD = Lo(Lo(UL, UR), Lo(DL, DR));
      const VF spread = hn::Abs(hn::Sub(med, medD));
      // A peak above every neighbour.
      const auto peak = hn::And(c >= maxO, c >= maxD);
      // For peaks and pits alike, the diagonal set is chosen when its median is the closer to c;
      // the estimate is (2 * median + extreme) / 3 of that set, and the gap between the two
      // medians is taken off the excess.
      const auto diagHi = hn::Sub(c, medD) < hn::Sub(c, med);
      const VF estHi =
          hn::Mul(hn::Add(hn::Mul(twoV, hn::IfThenElse(diagHi, medD, med)), hn::IfThenElse(diagHi, maxD, maxO)), third);
      const VF excessHi = hn::Sub(c, hn::Add(estHi, spread));
      // A pit below every neighbour.
      const auto pit = hn::AndNot(peak, hn::And(c <= minO, c <= minD));
      const auto diagLo = hn::Sub(med, c) > hn::Sub(medD, c);
      const VF estLo =
          hn::Mul(hn::Add(hn::Mul(twoV, hn::IfThenElse(diagLo, medD, med)), hn::IfThenElse(diagLo, minD, minO)), third);
      const VF excessLo = hn::Sub(estLo, hn::Add(c, spread));
      const VF est = hn::IfThenElse(peak, estHi, hn::IfThenElse(pit, estLo, c));
      const VF excess = hn::IfThenElse(peak, excessHi, hn::IfThenElseZero(pit, excessLo));
      const VF partial = hn::Add(c, hn::Mul(hn::Mul(excess, invW), hn::Sub(est, c)));
      // A sample that is neither peak nor pit has excess 0, so X stays c; an excess >= w moves X
      // fully to est, and a smaller positive excess moves it excess / w of the way.
      X = hn::IfThenElse(excess > zero, hn::IfThenElse(excess >= vw, est, partial), c);
      wc = hn::Div(one, hn::Add(hn::Abs(hn::Sub(c, X)), invF));
    }
    VF num = hn::Mul(wc, c), den = wc;
    const VF n[8] = {UL, U, UR, L, R, DL, D, DR};
    for (const VF& v : n) {
      const VF wt = hn::Div(one, hn::Add(hn::Abs(hn::Sub(v, X)), invF));
      num = hn::Add(num, hn::Mul(wt, v));
      den = hn::Add(den, wt);
    }
    const VF q = hn::Div(num, den);
    // 1 at or above 1, the value above 0, otherwise 0 (NaN too).
    hn::StoreU(hn::IfThenElse(q >= one, one, hn::IfThenElseZero(q > zero, q)), d, out + x);
  }
  return x;
}

uint64_t SmoothInnerRow(const float* up, const float* mid, const float* down, float* out, uint64_t W, float f, float w,
                        bool two) {
  return two ? InnerRow<true>(up, mid, down, out, W, f, w) : InnerRow<false>(up, mid, down, out, W, f, w);
}

}  // namespace HWY_NAMESPACE
}  // namespace edgeaware
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace edgeaware {
HWY_EXPORT(SmoothInnerRow);
}  // namespace edgeaware

uint64_t EdgeAwareSmoothInnerRow(const float* up, const float* mid, const float* down, float* out, uint64_t W, float f,
                                 float w, bool two) {
  return HWY_DYNAMIC_DISPATCH(edgeaware::SmoothInnerRow)(up, mid, down, out, W, f, w, two);
}
#endif  // HWY_ONCE
