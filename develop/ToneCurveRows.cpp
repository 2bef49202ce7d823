#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "develop/ToneCurveRows.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Included after foreach_target, which re-includes this file once per target.
#include <hwy/highway.h>

#include "develop/ToneCurveRows.h"

HWY_BEFORE_NAMESPACE();
namespace tonerows {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

constexpr float kOutScale = 1.5259022e-05f;

float Plain(const uint16_t* table, float v) {
  if (!(v < 1.0f)) return 1.0f;
  if (v <= 0.0f) return 0.0f;
  const uint16_t k = static_cast<uint16_t>(static_cast<int32_t>(0.5f + v * 65535.0f));
  return static_cast<float>(table[k]) * kOutScale;
}

void Row(const uint16_t* table, const float* in, float* out, size_t n) {
  const hn::ScalableTag<float> df;
  const hn::RebindToSigned<decltype(df)> di;
  const size_t N = hn::Lanes(df);
  const auto zero = hn::Zero(df), one = hn::Set(df, 1.0f);
  const auto half = hn::Set(df, 0.5f), full = hn::Set(df, 65535.0f), outScale = hn::Set(df, kOutScale);
  const auto lastPair = hn::Set(di, 65534), lowHalf = hn::Set(di, 0xFFFF);
  // The table is read 32 bits at a time: entry k is the low half of the word at entry min(k, 65534)
  // and, for k = 65535, its high half, so no read passes the table's end.
  const int32_t* words = reinterpret_cast<const int32_t*>(table);
  size_t x = 0;
  for (; x + N <= n; x += N) {
    const auto v = hn::LoadU(df, in + x);
    const auto inside = hn::And(hn::Lt(zero, v), hn::Lt(v, one));
    const auto k = hn::ConvertTo(di, hn::Add(half, hn::Mul(hn::IfThenElseZero(inside, v), full)));
    const auto at = hn::Min(k, lastPair);
    const auto word = hn::GatherOffset(di, words, hn::ShiftLeft<1>(at));
    const auto entry = hn::And(hn::IfThenElse(hn::Gt(k, at), hn::ShiftRight<16>(word), word), lowHalf);
    const auto mapped = hn::Mul(hn::ConvertTo(df, entry), outScale);
    hn::StoreU(hn::IfThenElse(hn::Lt(v, one), hn::IfThenElseZero(hn::Lt(zero, v), mapped), one), df, out + x);
  }
  for (; x < n; ++x) out[x] = Plain(table, in[x]);
}

}  // namespace HWY_NAMESPACE
}  // namespace tonerows
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tonerows {
HWY_EXPORT(Row);
}  // namespace tonerows

void ToneCurve16URow(const uint16_t* table, const float* in, float* out, size_t n) {
  HWY_DYNAMIC_DISPATCH(tonerows::Row)(table, in, out, n);
}
#endif  // HWY_ONCE
