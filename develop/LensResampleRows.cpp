#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "develop/LensResampleRows.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Included after foreach_target, which re-includes this file once per target.
#include <hwy/highway.h>

#include <algorithm>

#include "develop/LensResampleRows.h"

HWY_BEFORE_NAMESPACE();
namespace lensrows {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void Row(const float* src, int32_t rowStep, const int32_t* offsets, const uint32_t* phases, const float* weights,
         float* out, size_t n) {
  // At most 8 lanes: a tap row is 6 samples.
  const hn::CappedTag<float, 8> d;
  const size_t N = hn::Lanes(d);
  for (size_t i = 0; i < n; ++i) {
    const float* s = src + offsets[i];
    if (phases[i] == kLensCopySample) {
      out[i] = *s;
      continue;
    }
    const float* w = weights + static_cast<size_t>(phases[i]) * 36;
    auto sum = hn::Zero(d);
    for (int r = 0; r < 6; ++r) {
      const float* sr = s + static_cast<int64_t>(r) * rowStep;
      const float* wr = w + r * 6;
      // Lanes past the sixth tap read zero, whatever the memory there holds.
      for (size_t k = 0; k < 6; k += N)
        sum = hn::MulAdd(hn::LoadU(d, wr + k), hn::MaskedLoad(hn::FirstN(d, 6 - k), d, sr + k), sum);
    }
    out[i] = std::clamp(hn::GetLane(hn::SumOfLanes(d, sum)), 0.0f, 1.0f);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace lensrows
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lensrows {
HWY_EXPORT(Row);
}  // namespace lensrows

void ResampleLensRow(const float* src, int32_t rowStep, const int32_t* offsets, const uint32_t* phases,
                     const float* weights, float* out, size_t n) {
  HWY_DYNAMIC_DISPATCH(lensrows::Row)(src, rowStep, offsets, phases, weights, out, n);
}
#endif  // HWY_ONCE
