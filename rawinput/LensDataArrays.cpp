// Lens-data records that store their samples as seven arrays of 16-bit words (vignette values and
// radii, red and blue aberration values, aberration radii, distortion values and radii): the
// counted 1100-, 1334- and 1500-byte records, the six-point records and the shared fixed forms.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "rawinput/LensData.h"
#include "rawinput/LensDataLayouts.h"

namespace {

bool HasZero(const std::vector<uint16_t>& values) {
  return std::find(values.begin(), values.end(), uint16_t{0}) != values.end();
}

// A list of values with its radii, usable for a fit: same length, not empty, no zero value.
bool Usable(const std::vector<uint16_t>& values, const std::vector<uint16_t>& radii) {
  return !values.empty() && values.size() == radii.size() && !HasZero(values);
}

double LastEntry(const std::vector<uint16_t>& values) { return values.empty() ? 0.0 : values.back(); }

// Red or blue aberration around the distortion curve d: t = d(r) (1 - w + w y / V).
bool FitAberration(const std::vector<uint16_t>& values, const std::vector<uint16_t>& radii, double scale, double weight,
                   const double d[4], double k[4]) {
  const double invScale = 1.0 / scale;
  const double invReference = 1.0 / values[0];
  RadialSamples samples;
  for (size_t i = 0; i < values.size(); ++i) {
    const double r = radii[i] * invScale;
    const double dr = EvalOddPolynomial(d, r);
    samples.Add(r, ((weight * values[i]) * invReference) * dr + (1.0 - weight) * dr);
  }
  return samples.FitOdd(k);
}

}  // namespace

void FitLensArrays(RawImage& image, LensArrays& a, const ArrayFitConstants& c) {
  // Vignetting: t = (1 - y / V) c over s = r^2.
  if (Usable(a.vignetteValue, a.vignetteRadius)) {
    std::vector<uint16_t>& values = a.vignetteValue;
    const double invReference = 1.0 / values[0];
    if (c.repeatOnes)
      for (size_t i = 0; i < values.size(); ++i)
        if (values[i] == 1) values[i] = values[i == 0 ? 0 : i - 1];
    const double invScale = 1.0 / c.vignetteScale;
    RadialSamples samples;
    for (size_t i = 0; i < values.size(); ++i)
      samples.Add(a.vignetteRadius[i] * invScale, (1.0 - values[i] * invReference) * c.vignetteStrength);
    double k[5];
    if (samples.FitEven(k)) {
      double cx, cy;
      FrameCenter(image, a.frameWidth, a.frameHeight, &cx, &cy);
      NewVignetteModel(image, k, cx, cy);
    }
  }

  // Distortion: t = w r y / V + (1 - w) r.
  if (Usable(a.distortionValue, a.distortionRadius)) {
    const double invScale = 1.0 / c.distortionScale;
    const double invReference = 1.0 / a.distortionValue[0];
    const double w = c.distortionWeight;
    RadialSamples samples;
    for (size_t i = 0; i < a.distortionValue.size(); ++i) {
      const double r = a.distortionRadius[i] * invScale;
      samples.Add(r, ((w * r) * a.distortionValue[i]) * invReference + (1.0 - w) * r);
    }
    double k[4];
    if (samples.FitOdd(k)) {
      if (c.boundLinearTerm && (k[1] != 0.0 || k[2] != 0.0 || k[3] != 0.0))
        k[0] = c.unitLinearTerm ? 1.0 : BoundLinearTerm(k, a.frameWidth, a.frameHeight);
      NewWarpModel(image, k, 1, true);
    }
  }

  // Red and blue aberration, around the current distortion set (or none, when the layout makes
  // an identity record for them).
  if (Usable(a.red, a.aberrationRadius) && Usable(a.blue, a.aberrationRadius)) {
    LensWarpModel* warp = image.lensWarpModel.get();
    if (warp == nullptr && !c.identityForAberration) return;
    const double identity[4] = {1.0, 0.0, 0.0, 0.0};
    double d[4];
    const double* set = warp != nullptr ? DistortionSet(*warp) : identity;
    std::copy(set, set + 4, d);
    double red[4], blue[4];
    const bool redFitted = FitAberration(a.red, a.aberrationRadius, c.aberrationScale, c.aberrationWeight, d, red);
    const bool blueFitted = FitAberration(a.blue, a.aberrationRadius, c.aberrationScale, c.aberrationWeight, d, blue);
    if (!redFitted && !blueFitted) return;
    if (warp == nullptr) warp = &NewIdentityWarpModel(image);
    if (redFitted) StoreAberration(*warp, 0, red);
    if (blueFitted) StoreAberration(*warp, 2, blue);
  }
}

namespace {

// The counted array record: header words from `sh`, counts and arrays from `sa`. An array that
// runs past the end of the record is left empty, so its fits do not run.
LensArrays ReadCountedArrays(const LensRecord& record, uint64_t sh, uint64_t sa) {
  LensArrays a;
  a.frameWidth = record.U16(sh + 26);
  a.frameHeight = record.U16(sh + 28);
  const uint16_t marker = record.U16(sh + 30);
  uint32_t nv = record.U16(sa + 120);
  uint32_t nc = record.U16(sa + 122);
  uint32_t nd = record.U16(sa + 124);
  uint64_t offsets[7] = {126, 356, 586, 632, 678, 724, 770};
  if (marker != 0 && nv == 0 && nc == 0 && nd == 0) {
    nv = nc = nd = 6;
    for (int i = 0; i < 7; ++i) offsets[i] = 30 + 12 * i;
  }
  const uint32_t counts[7] = {nv, nv, nc, nc, nc, nd, nd};
  std::vector<uint16_t>* arrays[7] = {&a.vignetteValue,   &a.vignetteRadius,  &a.red, &a.blue, &a.aberrationRadius,
                                      &a.distortionValue, &a.distortionRadius};
  for (int i = 0; i < 7; ++i)
    if (counts[i] > 0) record.ReadU16s(sa + offsets[i], counts[i], *arrays[i]);
  return a;
}

// Seven arrays of `count` words at fixed offsets.
void ReadFixedArrays(const LensRecord& record, const uint64_t (&offsets)[7], uint32_t count, LensArrays& a) {
  std::vector<uint16_t>* arrays[7] = {&a.vignetteValue,   &a.vignetteRadius,  &a.red, &a.blue, &a.aberrationRadius,
                                      &a.distortionValue, &a.distortionRadius};
  for (int i = 0; i < 7; ++i) record.ReadU16s(offsets[i], count, *arrays[i]);
}

}  // namespace

void ParseArrayLayout1334(RawImage& image, const LensRecord& record) {
  const bool small = image.cameraModelId == 0x805;
  LensArrays a = ReadCountedArrays(record, 0, 0);
  ArrayFitConstants c;
  c.vignetteScale = LastEntry(a.vignetteRadius);
  c.distortionScale = c.aberrationScale = small ? 736.0 : 1493.0;
  c.vignetteStrength = small ? 0.4 : 0.7;
  c.distortionWeight = 0.8;
  c.aberrationWeight = 0.02;
  c.repeatOnes = true;
  FitLensArrays(image, a, c);
}

void ParseModelKeyedLayout(RawImage& image, const LensRecord& record, bool firstList) {
  uint64_t sh = 0;
  if (record.Size() == 1500) {
    constexpr uint64_t kProbes[4] = {18, 22, 374, 378};
    constexpr uint64_t kShifts[4] = {0, 4, 356, 356};
    for (int i = 0; i < 4; ++i)
      if (record.U16(kProbes[i]) == 128) {
        sh = kShifts[i];
        break;
      }
  }
  const uint64_t sa = sh == 356 ? 358 : sh;
  LensArrays a = ReadCountedArrays(record, sh, sa);

  const bool compactBody = image.cameraModelId == 0x80000497;  // PowerShot V1
  ArrayFitConstants c;
  if (firstList) {
    c.vignetteScale = c.distortionScale = c.aberrationScale = compactBody ? 1828.0 : 2560.0;
    c.aberrationWeight = 0.0125;
    c.unitLinearTerm = compactBody;
  } else {
    c.vignetteScale = LastEntry(a.vignetteRadius);
    c.distortionScale = c.aberrationScale = 4095.0;
    c.aberrationWeight = 0.005;
  }
  c.vignetteStrength = record.U16(sh + 8) * 0.01;
  c.repeatOnes = true;
  c.boundLinearTerm = true;
  FitLensArrays(image, a, c);
}

namespace {

// Radius scale of a radius array: its last entry, where 4095 stands for `fullScale` times the
// scale (a full-scale divisor of 1 or less leaves 4095 as it is).
double RadiusScale(const std::vector<uint16_t>& radii, double fullScale) {
  const double last = LastEntry(radii);
  return last == 4095.0 && fullScale > 1.0 ? last * (1.0 / fullScale) : last;
}

}  // namespace

void ParseSixPointLayout(RawImage& image, const LensRecord& record) {
  constexpr uint64_t kOffsets[7] = {30, 42, 54, 66, 78, 90, 102};
  LensArrays a;
  a.frameWidth = record.U16(26);
  a.frameHeight = record.U16(28);
  ReadFixedArrays(record, kOffsets, 6, a);
  ArrayFitConstants c;
  c.vignetteScale = RadiusScale(a.vignetteRadius, 1.6);
  c.distortionScale = RadiusScale(a.distortionRadius, 1.6);
  c.aberrationScale = RadiusScale(a.aberrationRadius, 1.6);
  c.vignetteStrength = 0.01 * record.U16(8);
  c.aberrationWeight = 0.0125;
  c.boundLinearTerm = true;
  c.identityForAberration = true;
  FitLensArrays(image, a, c);
}

namespace {

// Full-scale divisor of the radius value 4095 in the shared array forms, by camera model.
double FullScaleDivisor(uint32_t id) {
  static constexpr uint32_t kDivisor13[] = {0x80000001, 0x80000169, 0x80000174, 0x80000232, 0x80000281};
  static constexpr uint32_t kDivisor10[] = {
      0x80000167, 0x80000188, 0x80000213, 0x80000215, 0x80000218, 0x80000269, 0x80000285, 0x80000302, 0x80000324,
      0x80000328, 0x80000349, 0x80000382, 0x80000401, 0x80000406, 0x80000421, 0x80000424, 0x80000428, 0x80000433,
      0x80000450, 0x80000453, 0x80000481, 0x80000487, 0x80000495, 0x80000496, 0x40000218};
  if (id == 0x80000497) return 2.0;
  if (std::find(std::begin(kDivisor13), std::end(kDivisor13), id) != std::end(kDivisor13)) return 1.3;
  if (std::find(std::begin(kDivisor10), std::end(kDivisor10), id) != std::end(kDivisor10)) return 1.0;
  return 1.6;
}

}  // namespace

namespace {

// The shared fixed forms: 1 (six samples, frame at 34), 2 (fifteen samples) and 3 (six samples),
// with every offset `shift` bytes later.
void ParseSharedForm(RawImage& image, const LensRecord& record, int form, uint64_t shift) {
  LensArrays a;
  const uint64_t frameOffset = shift + (form == 1 ? 34 : 22);
  a.frameWidth = record.U16(frameOffset);
  a.frameHeight = record.U16(frameOffset + 2);

  // The frame the tables describe, against the raw frame.
  const double rawWidth = image.rawWidth;
  const double rawHeight = image.rawHeight;
  const double mapDiagonal = std::sqrt(a.frameWidth * a.frameWidth + a.frameHeight * a.frameHeight);
  const double rawDiagonal = std::sqrt(rawWidth * rawWidth + rawHeight * rawHeight);
  if (mapDiagonal > 0.0 && rawDiagonal > 0.0 && mapDiagonal < rawDiagonal)
    image.cropFactor = static_cast<float>(mapDiagonal / rawDiagonal);

  static constexpr uint64_t kForm1[7] = {38, 50, 62, 74, 86, 98, 110};
  static constexpr uint64_t kForm2[7] = {122, 168, 214, 260, 306, 352, 398};
  static constexpr uint64_t kForm3[7] = {26, 38, 50, 62, 74, 86, 98};
  const uint64_t(&base)[7] = form == 1 ? kForm1 : form == 2 ? kForm2 : kForm3;
  uint64_t offsets[7];
  for (int i = 0; i < 7; ++i) offsets[i] = base[i] + shift;
  ReadFixedArrays(record, offsets, form == 2 ? 15 : 6, a);

  const double f = FullScaleDivisor(image.cameraModelId);
  ArrayFitConstants c;
  c.vignetteScale = RadiusScale(a.vignetteRadius, f);
  c.distortionScale = RadiusScale(a.distortionRadius, f);
  c.aberrationScale = RadiusScale(a.aberrationRadius, f);
  c.vignetteStrength = form == 2 ? 1.0 : 0.6;
  c.aberrationWeight = form == 2 ? 0.02 : 0.01;
  c.boundLinearTerm = true;
  c.identityForAberration = true;
  FitLensArrays(image, a, c);
}

}  // namespace

void ParseSharedArrayLayout(RawImage& image, const LensRecord& record) {
  const uint16_t selector = record.U16(2);
  const bool form1 = selector == 612 || selector == 632;
  const bool form2 =
      !form1 && selector >= 117 && record.U16(116) == 15 && record.U16(118) == 15 && record.U16(120) == 15;
  ParseSharedForm(image, record, form1 ? 1 : form2 ? 2 : 3, 0);
}

bool ParseShiftedFifteenSampleLayout(RawImage& image, const LensRecord& record) {
  // The three count words of 15 tell where the form starts: 12 bytes after the start of the
  // tag's data as stored, or 4 bytes after it when the maker note's offsets were taken from 8
  // bytes past its TIFF header, as the walk of the CR3 timed-metadata records takes them.
  for (const uint64_t shift : {12u, 4u}) {
    if (record.U16(shift + 116) == 15 && record.U16(shift + 118) == 15 && record.U16(shift + 120) == 15) {
      ParseSharedForm(image, record, 2, shift);
      return true;
    }
  }
  return false;
}
