// Lens-data records that store their samples as (radius, value) pairs: the 66- and 472-byte
// records of 16-bit words and the 968-, 1004- and 1012-byte records of 32-bit words.
#include <algorithm>
#include <cstdint>

#include "rawinput/LensDataLayouts.h"

void ParsePairLayout66(RawImage& image, const LensRecord& record) {
  constexpr int kSamples = 7;
  const uint16_t count = record.U16(34);
  const double reference = record.U16(36);
  const double scale = record.U16(62);  // x of the last pair
  if (count != kSamples || record.U16(38) != 0) return;

  const double invScale = 1.0 / scale;
  const double invReference = 1.0 / reference;
  RadialSamples samples;
  for (int i = 0; i < kSamples; ++i) {
    const double x = record.U16(38 + 4 * i);
    const uint16_t y = record.U16(40 + 4 * i);
    if (y == 0) return;
    const double r = x * invScale;
    samples.Add(r, (r * y) * invReference);
  }
  double k[4];
  if (!samples.FitOdd(k)) return;
  NewWarpModel(image, k, 1, false);
}

namespace {

// Red or blue aberration of the 472-byte record: `count` records of (x, value, unused) from
// `offset`, fitted around the distortion set `d`. False when a value is 0 or the fit fails.
bool FitPairAberration(const LensRecord& record, uint64_t offset, uint32_t count, double reference, double scale,
                       const double d[4], double k[4]) {
  const double invScale = 1.0 / scale;
  const double invReference = 1.0 / reference;
  RadialSamples samples;
  for (uint32_t i = 0; i < count; ++i) {
    const double x = record.U16(offset + 6 * i);
    const uint16_t a = record.U16(offset + 6 * i + 2);
    if (a == 0) return false;
    const double r = x * invScale;
    const double dr = EvalOddPolynomial(d, r);
    samples.Add(r, (0.1 * a * invReference) * dr + 0.9 * dr);
  }
  return samples.FitOdd(k);
}

}  // namespace

void ParsePairLayout472(RawImage& image, const LensRecord& record) {
  // Distortion: n pairs from offset 38; a zero value leaves an identity record.
  const uint16_t n = record.U16(34);
  LensWarpModel* warp = nullptr;
  if (record.Holds(38, 4ull * n)) {
    const double invScale = 1.0 / record.U16(62);
    const double invReference = 1.0 / record.U16(36);
    RadialSamples samples;
    bool zeroValue = false;
    for (uint32_t i = 0; i < n && !zeroValue; ++i) {
      const double x = record.U16(38 + 4 * i);
      const uint16_t y = record.U16(40 + 4 * i);
      zeroValue = y == 0;
      const double r = x * invScale;
      samples.Add(r, (r * y) * invReference);
    }
    double k[4];
    if (zeroValue)
      warp = &NewIdentityWarpModel(image);
    else if (samples.FitOdd(k))
      warp = &NewWarpModel(image, k, 3, true);
  }

  // Red and blue aberration around the distortion just stored: m records each, the blue list
  // (with its own reference word) right after the red one.
  const uint16_t m = record.U16(98);
  if (warp != nullptr && record.Holds(102, 12ull * m + 2)) {
    double d[4];
    const double* set = DistortionSet(*warp);
    std::copy(set, set + 4, d);
    const double scale = record.U16(96 + 6ull * m);  // x of the last red record
    const uint64_t blueStart = 102 + 6ull * m;
    double k[4];
    if (FitPairAberration(record, 102, m, record.U16(100), scale, d, k)) StoreAberration(*warp, 0, k);
    if (FitPairAberration(record, blueStart + 2, m, record.U16(blueStart), scale, d, k)) StoreAberration(*warp, 2, k);
  }

  // Vignetting: the first 12 of 15 pairs from offset 204.
  if (record.U16(200) != 15) return;
  const double reference = record.U16(202);
  const double invReference = 1.0 / reference;
  const double invScale = 1.0 / record.U16(248);  // x of the twelfth pair
  RadialSamples samples;
  for (int i = 0; i < 12; ++i) {
    const double x = record.U16(204 + 4 * i);
    const uint16_t y = record.U16(206 + 4 * i);
    if (y == 0) return;
    samples.Add(x * invScale, ((reference - y) * 0.7) * invReference);
  }
  double k[5];
  if (samples.FitEven(k)) NewVignetteModel(image, k, 0.5, 0.5);
}

namespace {

struct WordOffsets {
  uint32_t count, adjustment, numerator, denominator, pairs;  // distortion
  uint32_t aberrationCount, aberrationNumerator, aberrationDenominator, redPairs;
  uint32_t vignetteCount, vignetteReference, vignettePairs;
  bool adjusts;  // the record has the distortion scale adjustment word
};

constexpr WordOffsets kWords968 = {104, 108, 112, 116, 120, 408, 412, 416, 420, 700, 704, 708, true};
constexpr WordOffsets kWords1012 = {76, 80, 84, 88, 92, 380, 384, 388, 392, 672, 676, 680, true};
constexpr WordOffsets kWords1004 = {76, 0, 80, 84, 88, 372, 376, 380, 384, 664, 668, 672, false};

// One list of (x, signed displacement) pairs: r = x / scale, t = base(r) + sign * y * p / (q * scale).
bool FitDisplacements(const LensRecord& record, uint64_t offset, uint32_t count, double scale, double p, double q,
                      const double* d, double k[4]) {
  RadialSamples samples;
  for (uint32_t i = 0; i < count; ++i) {
    const double x = record.U32(offset + 8ull * i);
    const double y = static_cast<int32_t>(record.U32(offset + 8ull * i + 4));
    const double r = x / scale;
    // Distortion (no base curve): the source radius is r less the displacement; aberration: the
    // displacement is added to the distortion curve.
    samples.Add(r, d == nullptr ? r - y * p / (q * scale) : EvalOddPolynomial(d, r) + y * p / (q * scale));
  }
  return samples.FitOdd(k);
}

}  // namespace

void ParseWordLayout(RawImage& image, const LensRecord& record) {
  const WordOffsets& o = record.Size() == 968 ? kWords968 : record.Size() == 1012 ? kWords1012 : kWords1004;

  // Distortion.
  LensWarpModel* warp = nullptr;
  const uint32_t n = record.U32(o.count);
  if (n > 0 && record.Holds(o.pairs, 8ull * n)) {
    double k[4];
    if (FitDisplacements(record, o.pairs, n, record.U32(o.pairs + 8ull * (n - 1)), record.U32(o.numerator),
                         record.U32(o.denominator), nullptr, k)) {
      if (o.adjusts) k[0] = k[0] * (1.0 + record.U32(o.adjustment) * -0.001);
      warp = &NewWarpModel(image, k, 3, true);
    }
  }

  // Chromatic aberration, red then (after two unused words) blue, around the distortion curve.
  const uint32_t nc = record.U32(o.aberrationCount);
  if (warp != nullptr && nc > 0 && record.Holds(o.redPairs, 16ull * nc + 8)) {
    double d[4];
    std::copy(warp->radial[1], warp->radial[1] + 4, d);
    const double scale = record.U32(o.redPairs + 8ull * (nc - 1));
    const double p = record.U32(o.aberrationNumerator);
    const double q = record.U32(o.aberrationDenominator);
    double k[4];
    if (FitDisplacements(record, o.redPairs, nc, scale, p, q, d, k)) StoreAberration(*warp, 0, k);
    if (FitDisplacements(record, o.redPairs + 8ull * nc + 8, nc, scale, p, q, d, k)) StoreAberration(*warp, 2, k);
  }

  // Vignetting: M - 3 pairs of (x, brightness); a brightness of 0 abandons the fit.
  const uint32_t m = record.U32(o.vignetteCount);
  const uint32_t pairs = m > 3 ? m - 3 : 0;
  if (pairs == 0 || !record.Holds(o.vignettePairs, 8ull * pairs)) return;
  const double reference = record.U32(o.vignetteReference);
  const double scale = record.U32(o.vignettePairs + 8ull * (pairs - 1));
  RadialSamples samples;
  for (uint32_t i = 0; i < pairs; ++i) {
    const double x = record.U32(o.vignettePairs + 8ull * i);
    const uint32_t v = record.U32(o.vignettePairs + 8ull * i + 4);
    if (v == 0) return;
    samples.Add(x / scale, 0.7 * (reference - v) / reference);
  }
  double k[5];
  if (samples.FitEven(k)) NewVignetteModel(image, k, 0.5, 0.5);
}
