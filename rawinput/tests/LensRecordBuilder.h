#pragma once
// Builds synthetic 0x4015 lens records from known models, by inverting each layout's sample
// encoding, so that a parser can be checked by fitting the models back.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "rawinput/LensData.h"
#include "rawinput/RawImage.h"

namespace lensrec {

inline double Odd(const double k[4], double r) {
  return k[0] * r + k[1] * r * r * r + k[2] * std::pow(r, 5) + k[3] * std::pow(r, 7);
}
inline double Gain(const double k[5], double r) {
  const double s = r * r;
  return 1.0 + k[0] * s + k[1] * s * s + k[2] * s * s * s + k[3] * s * s * s * s + k[4] * std::pow(s, 5);
}

// The models a synthetic record describes. Layouts that take their reference from the first
// sample can only express k0 = 1; distortion maps the corner onto itself (d(1) = 1) and keeps the
// edge midpoints inside, so bounding the linear term leaves the curve as it is.
struct Truth {
  double distortion[4] = {1.0, -0.03, 0.03, 0.0};
  double red[4] = {1.0, -0.026, 0.03, 0.0};    // d + 0.004 r^3
  double blue[4] = {1.0, -0.033, 0.031, 0.0};  // d - 0.003 r^3 + 0.001 r^5
  double vignette[5] = {0.2, 0.1, 0.05, 0.0, 0.0};
};

class Record {
 public:
  Record(size_t size, bool bigEndian) : bytes(size), bigEndian_(bigEndian) {}
  void U16(uint64_t offset, double value) {
    const auto v = static_cast<uint16_t>(std::clamp(std::lround(value), 0L, 65535L));
    Put(offset, v, 2);
  }
  void U32(uint64_t offset, uint32_t v) { Put(offset, v, 4); }
  void S32(uint64_t offset, double value) {
    U32(offset, static_cast<uint32_t>(static_cast<int32_t>(std::lround(value))));
  }
  uint16_t Get16(uint64_t offset) const {
    return bigEndian_ ? static_cast<uint16_t>(bytes[offset] << 8 | bytes[offset + 1])
                      : static_cast<uint16_t>(bytes[offset + 1] << 8 | bytes[offset]);
  }
  bool BigEndian() const { return bigEndian_; }
  std::vector<uint8_t> bytes;

 private:
  void Put(uint64_t offset, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) {
      const int shift = 8 * (bigEndian_ ? n - 1 - i : i);
      bytes.at(offset + i) = static_cast<uint8_t>(v >> shift);
    }
  }
  bool bigEndian_;
};

// Radius samples 0 .. last, evenly spaced and rounded as the record stores them.
inline std::vector<double> Radii(int n, double last) {
  std::vector<double> x(n);
  for (int i = 0; i < n; ++i) x[i] = std::round(last * i / (n - 1));
  return x;
}

// Measured values y (relative to the reference V) that each kind of fit turns back into the model:
// distortion t = r (1 - w + w y/V); aberration t = d(r) (1 - w + w y/V); vignetting t = c (1 - y/V).
inline double DistortionRatio(const Truth& m, double r, double w) {
  const double ratio = r == 0.0 ? m.distortion[0] : Odd(m.distortion, r) / r;
  return (ratio - 1.0 + w) / w;
}
inline double AberrationRatio(const Truth& m, const double plane[4], double r, double w) {
  const double ratio = r == 0.0 ? plane[0] / m.distortion[0] : Odd(plane, r) / Odd(m.distortion, r);
  return (ratio - 1.0 + w) / w;
}
inline double VignetteRatio(const Truth& m, double r, double c) { return 1.0 - (Gain(m.vignette, r) - 1.0) / c; }

// Seven arrays (vignette values and radii, red, blue, aberration radii, distortion values and
// radii) at `offsets`, with the constants the layout applies to them.
struct ArraySpec {
  uint64_t offsets[7];
  int vignetteCount = 6, aberrationCount = 6, distortionCount = 6;
  double vignetteLast = 3000, vignetteScale = 3000;
  double aberrationLast = 3000, aberrationScale = 3000;
  double distortionLast = 3000, distortionScale = 3000;
  double distortionWeight = 1.0, aberrationWeight = 0.0125, vignetteStrength = 0.6;
};

inline void WriteArrays(Record& rec, const ArraySpec& s, const Truth& m) {
  constexpr double kReference = 16000;
  const auto vx = Radii(s.vignetteCount, s.vignetteLast);
  for (int i = 0; i < s.vignetteCount; ++i) {
    rec.U16(s.offsets[1] + 2 * i, vx[i]);
    rec.U16(s.offsets[0] + 2 * i, kReference * VignetteRatio(m, vx[i] / s.vignetteScale, s.vignetteStrength));
  }
  const auto cx = Radii(s.aberrationCount, s.aberrationLast);
  for (int i = 0; i < s.aberrationCount; ++i) {
    const double r = cx[i] / s.aberrationScale;
    rec.U16(s.offsets[4] + 2 * i, cx[i]);
    rec.U16(s.offsets[2] + 2 * i, kReference * AberrationRatio(m, m.red, r, s.aberrationWeight));
    rec.U16(s.offsets[3] + 2 * i, kReference * AberrationRatio(m, m.blue, r, s.aberrationWeight));
  }
  const auto dx = Radii(s.distortionCount, s.distortionLast);
  for (int i = 0; i < s.distortionCount; ++i) {
    rec.U16(s.offsets[6] + 2 * i, dx[i]);
    rec.U16(s.offsets[5] + 2 * i, kReference * DistortionRatio(m, dx[i] / s.distortionScale, s.distortionWeight));
  }
}

// ---- One builder per layout ----

// Both pair records start with seven distortion pairs (count 7 at 34, reference at 36, pairs
// from 38; the last pair's radius at 62 is the scale).
inline Record PairRecord(size_t size, const Truth& m, bool bigEndian) {
  Record rec(size, bigEndian);
  constexpr double kReference = 16000;
  rec.U16(34, 7);
  rec.U16(36, kReference);
  const auto x = Radii(7, 2000);
  for (int i = 0; i < 7; ++i) {
    rec.U16(38 + 4 * i, x[i]);
    rec.U16(40 + 4 * i, kReference * DistortionRatio(m, x[i] / 2000, 1.0));
  }
  return rec;
}

inline Record Pair66(const Truth& m, bool bigEndian = false) { return PairRecord(66, m, bigEndian); }

inline Record Pair472(const Truth& m, bool bigEndian = false) {
  Record rec = PairRecord(472, m, bigEndian);
  constexpr double kReference = 16000;
  constexpr int kAberration = 8;
  rec.U16(98, kAberration);
  const auto cx = Radii(kAberration, 1800);
  const double* planes[2] = {m.red, m.blue};
  uint64_t at = 100;
  for (const double* plane : planes) {
    rec.U16(at, kReference);
    at += 2;
    for (int i = 0; i < kAberration; ++i, at += 6) {
      rec.U16(at, cx[i]);
      rec.U16(at + 2, kReference * AberrationRatio(m, plane, cx[i] / 1800, 0.1));
    }
  }
  rec.U16(200, 15);
  rec.U16(202, kReference);
  const auto vx = Radii(12, 2400);
  for (int i = 0; i < 15; ++i) {
    rec.U16(204 + 4 * i, i < 12 ? vx[i] : 2400 + 100 * i);
    rec.U16(206 + 4 * i, i < 12 ? kReference * VignetteRatio(m, vx[i] / 2400, 0.7) : 123);
  }
  return rec;
}

// The 968-, 1004- and 1012-byte records of 32-bit words.
inline Record Words(size_t size, const Truth& m, uint32_t adjustment = 0, bool bigEndian = false) {
  Record rec(size, bigEndian);
  const bool r1004 = size == 1004;
  const uint64_t n = size == 968 ? 104 : 76;
  const uint64_t pairs = size == 968 ? 120 : size == 1012 ? 92 : 88;
  const uint64_t nc = size == 968 ? 408 : size == 1012 ? 380 : 372;
  const uint64_t mv = size == 968 ? 700 : size == 1012 ? 672 : 664;
  constexpr int kPairs = 20, kAberration = 10, kVignette = 20;
  constexpr double kScale = 10000, kDenominator = 1000;
  rec.U32(n, kPairs);
  if (!r1004) rec.U32(n + 4, adjustment);
  const uint64_t p = r1004 ? n + 4 : n + 8;
  rec.U32(p, 1);
  rec.U32(p + 4, static_cast<uint32_t>(kDenominator));
  const auto x = Radii(kPairs, kScale);
  for (int i = 0; i < kPairs; ++i) {
    const double r = x[i] / kScale;
    rec.U32(pairs + 8 * i, static_cast<uint32_t>(x[i]));
    rec.S32(pairs + 8 * i + 4, (r - Odd(m.distortion, r)) * kDenominator * kScale);
  }
  rec.U32(nc, kAberration);
  rec.U32(nc + 4, 1);
  rec.U32(nc + 8, static_cast<uint32_t>(kDenominator));
  const auto cx = Radii(kAberration, kScale);
  uint64_t at = nc + 12;
  for (const double* plane : {m.red, m.blue}) {
    for (int i = 0; i < kAberration; ++i, at += 8) {
      const double r = cx[i] / kScale;
      rec.U32(at, static_cast<uint32_t>(cx[i]));
      rec.S32(at + 4, (Odd(plane, r) - Odd(m.distortion, r)) * kDenominator * kScale);
    }
    at += 8;  // two unused words between red and blue
  }
  constexpr uint32_t kReference = 50000;
  rec.U32(mv, kVignette + 3);
  rec.U32(mv + 4, kReference);
  const auto vx = Radii(kVignette, kScale);
  for (int i = 0; i < kVignette; ++i) {
    rec.U32(mv + 8 + 8 * i, static_cast<uint32_t>(vx[i]));
    rec.U32(mv + 12 + 8 * i, static_cast<uint32_t>(std::lround(kReference * VignetteRatio(m, vx[i] / kScale, 0.7))));
  }
  return rec;
}

// Counted array records (1100, 1334, 1500 bytes): header from `sh`, counts and arrays from `sa`.
// `compact` writes the six-sample form at sa + 30 with zero counts.
inline Record CountedArrays(size_t size, const Truth& m, ArraySpec s, uint64_t sh, uint64_t sa, double strength,
                            bool compact = false, bool bigEndian = false) {
  Record rec(size, bigEndian);
  rec.U16(sh + 8, strength);
  rec.U16(sh + 26, 6000);
  rec.U16(sh + 28, 4000);
  const uint64_t full[7] = {126, 356, 586, 632, 678, 724, 770};
  for (int i = 0; i < 7; ++i) s.offsets[i] = sa + (compact ? 30 + 12 * i : full[i]);
  if (compact) {
    s.vignetteCount = s.aberrationCount = s.distortionCount = 6;
  } else {
    rec.U16(sa + 120, s.vignetteCount);
    rec.U16(sa + 122, s.aberrationCount);
    rec.U16(sa + 124, s.distortionCount);
  }
  WriteArrays(rec, s, m);
  return rec;
}

inline Record SixPoint(size_t size, const Truth& m, bool bigEndian = false) {
  Record rec(size, bigEndian);
  rec.U16(8, 60);
  rec.U16(26, 6000);
  rec.U16(28, 4000);
  ArraySpec s{{30, 42, 54, 66, 78, 90, 102}};
  WriteArrays(rec, s, m);
  return rec;
}

// The shared fixed forms: 1 (selector 612 or 632), 2 (15 samples) and 3.
inline Record SharedArrays(size_t size, int form, const Truth& m, double last = 3000, double scale = 3000,
                           bool bigEndian = false) {
  Record rec(size, bigEndian);
  ArraySpec s{};
  if (form == 1) {
    rec.U16(2, size == 632 ? 632 : 612);
    rec.U16(34, 6000);
    rec.U16(36, 4000);
    s = ArraySpec{{38, 50, 62, 74, 86, 98, 110}};
  } else if (form == 2) {
    rec.U16(2, static_cast<double>(size));
    for (uint64_t o : {116, 118, 120}) rec.U16(o, 15);
    rec.U16(22, 6000);
    rec.U16(24, 4000);
    s = ArraySpec{{122, 168, 214, 260, 306, 352, 398}};
    s.vignetteCount = s.aberrationCount = s.distortionCount = 15;
  } else {
    rec.U16(2, static_cast<double>(size));
    rec.U16(22, 6000);
    rec.U16(24, 4000);
    s = ArraySpec{{26, 38, 50, 62, 74, 86, 98}};
  }
  s.vignetteLast = s.aberrationLast = s.distortionLast = last;
  s.vignetteScale = s.aberrationScale = s.distortionScale = scale;
  s.vignetteStrength = form == 2 ? 1.0 : 0.6;
  s.aberrationWeight = form == 2 ? 0.02 : 0.01;
  WriteArrays(rec, s, m);
  return rec;
}

// The EOS M50's 632-byte record: the fifteen-sample form with every offset 12 bytes later, and
// the word at offset 2 saying 632 as in form 1; or (shift 4) the same record read from 8 bytes
// past its start.
inline Record ShiftedFifteenSamples(const Truth& m, uint64_t shift = 12) {
  Record rec(632, false);
  if (shift == 12) rec.U16(2, 632);
  for (uint64_t o : {116, 118, 120}) rec.U16(shift + o, 15);
  rec.U16(shift + 22, 6000);
  rec.U16(shift + 24, 4000);
  ArraySpec s{{122, 168, 214, 260, 306, 352, 398}};
  for (uint64_t& o : s.offsets) o += shift;
  s.vignetteCount = s.aberrationCount = s.distortionCount = 15;
  s.vignetteStrength = 1.0;
  s.aberrationWeight = 0.02;
  WriteArrays(rec, s, m);
  return rec;
}

inline void Parse(RawImage& image, const Record& rec) {
  ParseLensCorrectionRecord(image, rec.bytes.data(), rec.bytes.size(), rec.BigEndian());
}

}  // namespace lensrec
