#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "LensRecordBuilder.h"
#include "platform/JobLog.h"
#include "rawinput/LensData.h"
#include "rawinput/RawImage.h"

using namespace lensrec;

namespace {

double MaxCurveError(const double fitted[4], const double truth[4]) {
  double worst = 0.0;
  for (int i = 0; i <= 100; ++i) worst = std::max(worst, std::fabs(Odd(fitted, i * 0.01) - Odd(truth, i * 0.01)));
  return worst;
}

double MaxGainError(const double fitted[5], const double truth[5]) {
  double worst = 0.0;
  for (int i = 0; i <= 100; ++i) worst = std::max(worst, std::fabs(Gain(fitted, i * 0.01) - Gain(truth, i * 0.01)));
  return worst;
}

double MaxAberrationError(const double plane[4], const double green[4], const double truePlane[4],
                          const double trueGreen[4]) {
  double worst = 0.0;
  for (int i = 0; i <= 100; ++i) {
    const double r = i * 0.01;
    worst = std::max(worst, std::fabs((Odd(plane, r) - Odd(green, r)) - (Odd(truePlane, r) - Odd(trueGreen, r))));
  }
  return worst;
}

bool AllFinite(const RawImage& image) {
  if (const LensWarpModel* w = image.lensWarpModel.get())
    for (const auto& plane : w->radial)
      for (double v : plane)
        if (!std::isfinite(v)) return false;
  if (const VignetteModel* v = image.vignetteModel.get())
    for (double k : v->k)
      if (!std::isfinite(k)) return false;
  return true;
}

}  // namespace

// ---- Fits and the linear-term bound ----

TEST(LensFits, RecoverExactPolynomials) {
  const double odd[4] = {1.01, -0.04, 0.02, -0.005};
  const double even[5] = {0.3, -0.1, 0.05, 0.02, -0.01};
  std::vector<double> r, tOdd, tEven;
  for (int i = 0; i < 12; ++i) {
    r.push_back(i / 11.0);
    tOdd.push_back(Odd(odd, r.back()));
    tEven.push_back(Gain(even, r.back()) - 1.0);
  }
  double k4[4], k5[5];
  ASSERT_TRUE(FitOddRadialPolynomial(r.size(), r.data(), tOdd.data(), k4));
  ASSERT_TRUE(FitEvenRadialPolynomial(r.size(), r.data(), tEven.data(), k5));
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(k4[j], odd[j], 1e-8);
  for (int j = 0; j < 5; ++j) EXPECT_NEAR(k5[j], even[j], 1e-7);
}

TEST(LensFits, RefuseSystemsWithoutEnoughDistinctRadii) {
  // Empty lists, all-zero radii, repeated radii and non-finite inputs make no usable fit.
  const double t[6] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  const double zeros[6] = {};
  const double repeated[6] = {0.0, 0.5, 0.5, 1.0, 1.0, 0.25};  // three distinct non-zero radii
  const double fourDistinct[6] = {0.0, 0.25, 0.5, 0.75, 1.0, 1.0};
  const double withNan[6] = {0.1, 0.2, NAN, 0.4, 0.5, 0.6};
  double k4[4], k5[5];
  EXPECT_FALSE(FitOddRadialPolynomial(0, nullptr, nullptr, k4));
  EXPECT_FALSE(FitOddRadialPolynomial(6, zeros, t, k4));
  EXPECT_FALSE(FitOddRadialPolynomial(6, repeated, t, k4));
  EXPECT_TRUE(FitOddRadialPolynomial(6, fourDistinct, t, k4));
  EXPECT_FALSE(FitEvenRadialPolynomial(6, fourDistinct, t, k5));  // five coefficients need five radii
  EXPECT_FALSE(FitOddRadialPolynomial(6, withNan, t, k4));
}

TEST(BoundLinearTerm, KeepsTheFramesCornersAndEdgesInside) {
  struct Case {
    double k[4];
    double w, h, expected;
  } cases[] = {
      {{1.02, 0, 0, 0}, 6000, 4000, 1.02},    // no higher terms: k0 kept
      {{1.0, 0.05, 0, 0}, 6000, 4000, 0.95},  // the corner binds
      {{1.0, -0.1, 0, 0}, 1000, 1000, 1.05},  // the edge midpoints (e^2 = 0.5) bind first
      {{0.5, 5.0, 0, 0}, 6000, 4000, 0.001},  // clamped to the search range
      {{0.5, -5.0, 0, 0}, 6000, 4000, 2.0},
  };
  for (const Case& c : cases) {
    const double k0 = BoundLinearTerm(c.k, c.w, c.h);
    const double tol = 1.0 / std::hypot(c.w, c.h);
    EXPECT_NEAR(k0, c.expected, tol) << "k1 " << c.k[1];
    if (c.k[1] != 0.0) {
      EXPECT_GE(k0, 0.001);
      EXPECT_LE(k0, 2.0);
    }
  }
  const double k[4] = {1.0, 0.05, 0, 0};
  EXPECT_TRUE(std::isfinite(BoundLinearTerm(k, 0, 0)));  // no frame: ends at once
}

// ---- Every layout fits its record back to the models it was built from ----

namespace {

struct LayoutCase {
  std::string name;
  uint32_t modelId;
  std::function<Record(const Truth&)> build;
  bool aberration;  // the layout carries red/blue data
  bool vignetting;
};

ArraySpec CountedSpec(double vignetteLast, double vignetteScale, double scale, double wd, double wc, double c) {
  ArraySpec s{};
  s.vignetteCount = 8;
  s.aberrationCount = 10;
  s.distortionCount = 15;
  s.vignetteLast = vignetteLast;
  s.vignetteScale = vignetteScale;
  s.aberrationLast = s.distortionLast = scale;
  s.aberrationScale = s.distortionScale = scale;
  s.distortionWeight = wd;
  s.aberrationWeight = wc;
  s.vignetteStrength = c;
  return s;
}

const ArraySpec kArray804 = CountedSpec(2000, 2000, 1493, 0.8, 0.02, 0.7);
const ArraySpec kArray805 = CountedSpec(2000, 2000, 736, 0.8, 0.02, 0.4);
const ArraySpec kFirstKeyed = CountedSpec(2560, 2560, 2560, 1.0, 0.0125, 0.6);
const ArraySpec kSecondKeyed = CountedSpec(3000, 3000, 4095, 1.0, 0.005, 0.6);

std::vector<LayoutCase> LayoutCases() {
  return {
      {"66-byte pairs", 0x2720000, [](const Truth& m) { return Pair66(m); }, false, false},
      {"66-byte pairs, big-endian", 0x2720000, [](const Truth& m) { return Pair66(m, true); }, false, false},
      {"472-byte pairs", 0x1234, [](const Truth& m) { return Pair472(m); }, true, true},
      {"472-byte pairs, big-endian", 0x1234, [](const Truth& m) { return Pair472(m, true); }, true, true},
      {"968-byte words", 0x80000001, [](const Truth& m) { return Words(968, m); }, true, true},
      {"1004-byte words", 0x80000001, [](const Truth& m) { return Words(1004, m); }, true, true},
      {"1012-byte words, big-endian", 0x80000001, [](const Truth& m) { return Words(1012, m, 0, true); }, true, true},
      {"1334-byte arrays, 0x804", 0x804, [](const Truth& m) { return CountedArrays(1334, m, kArray804, 0, 0, 0); },
       true, true},
      {"1334-byte arrays, 0x805", 0x805, [](const Truth& m) { return CountedArrays(1334, m, kArray805, 0, 0, 0); },
       true, true},
      {"1334-byte arrays, 0x808 compact", 0x808,
       [](const Truth& m) { return CountedArrays(1334, m, kArray804, 0, 0, 0, true); }, true, true},
      {"1100-byte first list", 0x80000435, [](const Truth& m) { return CountedArrays(1100, m, kFirstKeyed, 0, 0, 60); },
       true, true},
      {"1334-byte first list, big-endian", 0x811,
       [](const Truth& m) { return CountedArrays(1334, m, kFirstKeyed, 0, 0, 60, false, true); }, true, true},
      {"1500-byte first list, compact", 0x80000464,
       [](const Truth& m) { return CountedArrays(1500, m, kFirstKeyed, 0, 0, 60, true); }, true, true},
      {"1100-byte second list", 0x80000421,
       [](const Truth& m) { return CountedArrays(1100, m, kSecondKeyed, 0, 0, 60); }, true, true},
      {"1334-byte second list", 0x40000218,
       [](const Truth& m) { return CountedArrays(1334, m, kSecondKeyed, 0, 0, 60); }, true, true},
      {"1500-byte second list", 0x80000453,
       [](const Truth& m) { return CountedArrays(1500, m, kSecondKeyed, 0, 0, 60); }, true, true},
      {"632-byte six-point, 0x412", 0x412, [](const Truth& m) { return SixPoint(632, m); }, true, true},
      {"632-byte fifteen samples 12 bytes later, 0x412", 0x412, [](const Truth& m) { return ShiftedFifteenSamples(m); },
       true, true},
      {"632-byte fifteen samples read from 8 bytes in, 0x412", 0x412,
       [](const Truth& m) { return ShiftedFifteenSamples(m, 4); }, true, true},
      {"632-byte six-point, 0x80000498", 0x80000498, [](const Truth& m) { return SixPoint(632, m, true); }, true, true},
      {"1334-byte six-point, unlisted model", 0x80000001, [](const Truth& m) { return SixPoint(1334, m); }, true, true},
      {"632-byte shared form 1", 0x80000213, [](const Truth& m) { return SharedArrays(632, 1, m); }, true, true},
      {"612-byte shared form 1", 0x80000326, [](const Truth& m) { return SharedArrays(612, 1, m); }, true, true},
      {"460-byte shared form 2", 0x80000326, [](const Truth& m) { return SharedArrays(460, 2, m); }, true, true},
      {"456-byte shared form 2", 0x80000326, [](const Truth& m) { return SharedArrays(456, 2, m); }, true, true},
      {"458-byte shared form 3", 0x80000326, [](const Truth& m) { return SharedArrays(458, 3, m); }, true, true},
      {"452-byte shared form 3, big-endian", 0x80000326,
       [](const Truth& m) { return SharedArrays(452, 3, m, 3000, 3000, true); }, true, true},
      {"116-byte shared form 3", 0x80000326, [](const Truth& m) { return SharedArrays(116, 3, m); }, true, true},
  };
}

}  // namespace

TEST(LensDataLayouts, EachLayoutFitsItsModelsBack) {
  // Tolerances: the curves agree over r in [0, 1] within 1e-3 of the radius (distortion and
  // aberration) and 1e-3 of the gain (vignetting), given 16-bit quantised samples.
  constexpr double kTolerance = 1e-3;
  const Truth truth;
  for (const LayoutCase& c : LayoutCases()) {
    SCOPED_TRACE(c.name);
    RawImage image;
    image.cameraModelId = c.modelId;
    Parse(image, c.build(truth));
    ASSERT_NE(image.lensWarpModel, nullptr);
    const LensWarpModel& w = *image.lensWarpModel;
    EXPECT_EQ(w.projection, 1);
    EXPECT_EQ(w.centerX, 0.5);
    EXPECT_EQ(w.centerY, 0.5);
    for (const auto& t : w.tangential) EXPECT_EQ(t[0] + t[1], 0.0);
    if (c.aberration) {
      EXPECT_EQ(w.planeCount, 3);
      EXPECT_LT(MaxCurveError(w.radial[1], truth.distortion), kTolerance);
      EXPECT_LT(MaxCurveError(w.radial[0], truth.red), kTolerance);
      EXPECT_LT(MaxCurveError(w.radial[2], truth.blue), kTolerance);
      // The aberration itself (red or blue less green, at most 0.004) within 5 %.
      EXPECT_LT(MaxAberrationError(w.radial[0], w.radial[1], truth.red, truth.distortion), 2e-4);
      EXPECT_LT(MaxAberrationError(w.radial[2], w.radial[1], truth.blue, truth.distortion), 2e-4);
    } else {
      EXPECT_EQ(w.planeCount, 1);
      EXPECT_LT(MaxCurveError(w.radial[0], truth.distortion), kTolerance);
      for (int p = 1; p < 3; ++p)
        for (double k : w.radial[p]) EXPECT_EQ(k, 0.0);
    }
    if (c.vignetting) {
      ASSERT_NE(image.vignetteModel, nullptr);
      EXPECT_LT(MaxGainError(image.vignetteModel->k, truth.vignette), kTolerance);
    } else {
      EXPECT_EQ(image.vignetteModel, nullptr);
    }
  }
}

TEST(LensDataLayouts, RecordsOfUnknownSizeOrModelChangeNothing) {
  const Truth truth;
  struct Case {
    size_t size;
    uint32_t modelId;
  } cases[] = {{640, 0x80000213},  {1200, 0x80000421}, {2000, 0x80000421}, {1100, 0x80000326},
               {1500, 0x80000326}, {4, 0x80000326},    {0, 0x80000326}};
  for (const Case& c : cases) {
    // A valid six-point body padded to the size: only the dispatch decides.
    Record rec(std::max<size_t>(c.size, 114), false);
    const Record body = SixPoint(632, truth);
    std::copy(body.bytes.begin(), body.bytes.begin() + 114, rec.bytes.begin());
    RawImage image;
    image.cameraModelId = c.modelId;
    image.cropFactor = 1.5f;
    ParseLensCorrectionRecord(image, rec.bytes.data(), c.size, false);
    EXPECT_EQ(image.lensWarpModel, nullptr) << c.size;
    EXPECT_EQ(image.vignetteModel, nullptr) << c.size;
    EXPECT_EQ(image.cropFactor, 1.5f);
  }
}

TEST(LensDataLayouts, DispatchBySizeAndModel) {
  // The same 632-byte record is read with the layout its model selects: only the right one
  // gives back the models it was built from.
  const Truth truth;
  const Record shared632 = SharedArrays(632, 1, truth);
  const Record sixPoint632 = SixPoint(632, truth);
  const Record shifted632 = ShiftedFifteenSamples(truth);
  struct Case {
    const Record* rec;
    uint32_t modelId;
    bool matches;
  } cases[] = {{&shared632, 0x80000213, true},   {&shared632, 0x80000468, false},  {&shared632, 0x412, false},
               {&sixPoint632, 0x80000468, true}, {&sixPoint632, 0x80000498, true}, {&sixPoint632, 0x80000213, false},
               {&sixPoint632, 0x412, true},      {&shifted632, 0x412, true},       {&shifted632, 0x80000468, false},
               {&shifted632, 0x80000498, false}, {&shifted632, 0x80000213, false}};
  for (const Case& c : cases) {
    RawImage image;
    image.cameraModelId = c.modelId;
    Parse(image, *c.rec);
    EXPECT_TRUE(AllFinite(image));
    const bool matches = image.lensWarpModel && image.vignetteModel &&
                         MaxCurveError(image.lensWarpModel->radial[1], truth.distortion) < 1e-3 &&
                         MaxGainError(image.vignetteModel->k, truth.vignette) < 1e-3;
    EXPECT_EQ(matches, c.matches) << std::hex << c.modelId;
  }
  // 0x80000468 takes the first model-keyed layout for a 1334-byte record.
  RawImage image;
  image.cameraModelId = 0x80000468;
  Parse(image, CountedArrays(1334, truth, kFirstKeyed, 0, 0, 60));
  ASSERT_NE(image.lensWarpModel, nullptr);
  EXPECT_LT(MaxCurveError(image.lensWarpModel->radial[1], truth.distortion), 1e-3);
}

// ---- Layout details ----

TEST(LensDataLayouts, ModelKeyedRecordShiftIsFoundByProbing) {
  const Truth truth;
  struct Case {
    size_t size;
    std::vector<uint64_t> probes;  // offsets holding the marker 128
    uint64_t sh;
  } cases[] = {{1500, {}, 0},      {1500, {18}, 0},      {1500, {22}, 4}, {1500, {374}, 356},
               {1500, {378}, 356}, {1500, {18, 374}, 0}, {1100, {22}, 0}, {1334, {22}, 0}};
  for (const Case& c : cases) {
    const uint64_t sa = c.sh == 356 ? 358 : c.sh;
    Record rec = CountedArrays(c.size, truth, kFirstKeyed, c.sh, sa, 60);
    for (uint64_t p : c.probes) rec.U16(p, 128);
    RawImage image;
    image.cameraModelId = 0x80000437;
    Parse(image, rec);
    SCOPED_TRACE(testing::Message() << c.size << " bytes, shift " << c.sh);
    ASSERT_NE(image.lensWarpModel, nullptr);
    ASSERT_NE(image.vignetteModel, nullptr);
    EXPECT_LT(MaxCurveError(image.lensWarpModel->radial[0], truth.red), 1e-3);
    EXPECT_LT(MaxGainError(image.vignetteModel->k, truth.vignette), 1e-3);
  }
}

TEST(LensDataLayouts, PowerShotV1ScalesBy1828AndFixesTheLinearTerm) {
  const Truth truth;
  RawImage image;
  image.cameraModelId = 0x80000497;
  Parse(image, CountedArrays(1100, truth, CountedSpec(1828, 1828, 1828, 1.0, 0.0125, 0.6), 0, 0, 60));
  ASSERT_NE(image.lensWarpModel, nullptr);
  EXPECT_EQ(image.lensWarpModel->radial[1][0], 1.0);
  for (int j = 1; j < 4; ++j) EXPECT_NEAR(image.lensWarpModel->radial[1][j], truth.distortion[j], 2e-3);
  ASSERT_NE(image.vignetteModel, nullptr);
  EXPECT_LT(MaxGainError(image.vignetteModel->k, truth.vignette), 1e-3);
}

TEST(LensDataLayouts, VignetteValuesOfOneRepeatTheValueBefore) {
  // (1000, 1, 1, 900, 1, ...) is fitted as (1000, 1000, 1000, 900, 900, ...).
  const uint16_t withOnes[8] = {1000, 1, 1, 900, 1, 700, 600, 500};
  const uint16_t filled[8] = {1000, 1000, 1000, 900, 900, 700, 600, 500};
  for (uint32_t id : {0x804u, 0x80000435u, 0x80000421u}) {
    RawImage a, b;
    a.cameraModelId = b.cameraModelId = id;
    Record ra(1334, false), rb(1334, false);
    for (Record* r : {&ra, &rb}) {
      r->U16(8, 50);
      r->U16(120, 8);
      for (int i = 0; i < 8; ++i) r->U16(356 + 2 * i, 300.0 * i);
    }
    for (int i = 0; i < 8; ++i) {
      ra.U16(126 + 2 * i, withOnes[i]);
      rb.U16(126 + 2 * i, filled[i]);
    }
    Parse(a, ra);
    Parse(b, rb);
    ASSERT_NE(a.vignetteModel, nullptr);
    ASSERT_NE(b.vignetteModel, nullptr);
    for (int j = 0; j < 5; ++j) EXPECT_EQ(a.vignetteModel->k[j], b.vignetteModel->k[j]) << std::hex << id;
  }
}

TEST(LensDataLayouts, VignettingCentreFollowsTheActiveArea) {
  const Truth truth;
  RawImage image;
  image.cameraModelId = 0x80000326;
  image.rawWidth = 6200;
  image.rawHeight = 4100;
  image.activeArea[0] = 60;   // top
  image.activeArea[1] = 120;  // left
  Parse(image, SharedArrays(452, 3, truth));
  ASSERT_NE(image.vignetteModel, nullptr);
  EXPECT_DOUBLE_EQ(image.vignetteModel->centerX, (3000.0 + 120) / 6200);
  EXPECT_DOUBLE_EQ(image.vignetteModel->centerY, (2000.0 + 60) / 4100);
  EXPECT_FLOAT_EQ(image.cropFactor, static_cast<float>(std::sqrt(6000.0 * 6000 + 4000.0 * 4000) /
                                                       std::sqrt(6200.0 * 6200 + 4100.0 * 4100)));

  // A left edge of 0 keeps the centre in the middle; a frame as large as the raw one keeps the
  // crop factor.
  RawImage same;
  same.cameraModelId = 0x80000326;
  same.rawWidth = 6000;
  same.rawHeight = 4000;
  same.activeArea[0] = 60;
  Parse(same, SharedArrays(452, 3, truth));
  ASSERT_NE(same.vignetteModel, nullptr);
  EXPECT_EQ(same.vignetteModel->centerX, 0.5);
  EXPECT_EQ(same.vignetteModel->centerY, 0.5);
  EXPECT_EQ(same.cropFactor, 1.0f);
}

// A milder model for records whose radii reach beyond the corner (up to r = 2).
Truth MildVignetting() {
  Truth m;
  m.vignette[0] = 0.02;
  m.vignette[1] = 0.01;
  m.vignette[2] = 0.0;
  return m;
}

double MaxGainErrorUpTo(const double fitted[5], const double truth[5], double rmax) {
  double worst = 0.0;
  for (int i = 0; i <= 50; ++i)
    worst = std::max(worst, std::fabs(Gain(fitted, rmax * i / 50) - Gain(truth, rmax * i / 50)));
  return worst;
}

TEST(LensDataLayouts, SharedFormsScaleTheRadius4095ByModel) {
  // A last radius of 4095 stands for the model's full scale; 4094 is always used as it is.
  const Truth truth = MildVignetting();
  struct Case {
    uint32_t modelId;
    double last, scale;
  } cases[] = {{0x80000497, 4095, 2047.5},
               {0x80000326, 4095, 2559.375},
               {0x80000281, 4095, 4095 * (1 / 1.3)},
               {0x80000213, 4095, 4095},
               {0x80000326, 4094, 4094}};
  for (const Case& c : cases) {
    RawImage image;
    image.cameraModelId = c.modelId;
    Parse(image, SharedArrays(452, 3, truth, c.last, c.scale));
    ASSERT_NE(image.vignetteModel, nullptr);
    EXPECT_LT(MaxGainErrorUpTo(image.vignetteModel->k, truth.vignette, c.last / c.scale), 1e-3)
        << std::hex << c.modelId << std::dec << " last " << c.last;
  }
}

TEST(LensDataLayouts, SixPointScalesTheRadius4095To1Point6) {
  const Truth truth = MildVignetting();
  Record rec(632, false);
  rec.U16(8, 60);
  rec.U16(26, 6000);
  rec.U16(28, 4000);
  ArraySpec s{{30, 42, 54, 66, 78, 90, 102}};
  s.vignetteLast = 4095;
  s.vignetteScale = 2559.375;
  WriteArrays(rec, s, truth);
  RawImage image;
  image.cameraModelId = 0x412;
  Parse(image, rec);
  ASSERT_NE(image.vignetteModel, nullptr);
  EXPECT_LT(MaxGainErrorUpTo(image.vignetteModel->k, truth.vignette, 1.6), 1e-3);
}

TEST(LensDataLayouts, WordLayoutsAdjustTheLinearTermByThousandths) {
  const Truth truth;
  for (size_t size : {968u, 1012u, 1004u}) {
    RawImage plain, adjusted;
    Parse(plain, Words(size, truth, 0));
    Parse(adjusted, Words(size, truth, 50));
    ASSERT_NE(plain.lensWarpModel, nullptr);
    ASSERT_NE(adjusted.lensWarpModel, nullptr);
    const double expected = size == 1004 ? 1.0 : 0.95;  // the 1004-byte record has no adjustment word
    EXPECT_DOUBLE_EQ(adjusted.lensWarpModel->radial[1][0], plain.lensWarpModel->radial[1][0] * expected) << size;
  }
}

TEST(LensDataLayouts, ZeroValuesSkipOnlyTheirFit) {
  const Truth truth;
  // 472 bytes: a zero distortion value leaves an identity record, around which red and blue are
  // fitted; a vignette count other than 15 keeps the earlier vignetting record.
  {
    Record rec = Pair472(truth);
    rec.U16(40 + 4 * 3, 0);
    rec.U16(200, 14);
    RawImage image;
    auto earlier = std::make_unique<VignetteModel>();
    VignetteModel* earlierPtr = earlier.get();
    image.vignetteModel = std::move(earlier);
    Parse(image, rec);
    ASSERT_NE(image.lensWarpModel, nullptr);
    EXPECT_EQ(image.lensWarpModel->planeCount, 3);
    const double identity[4] = {1, 0, 0, 0};
    for (int j = 0; j < 4; ++j) EXPECT_EQ(image.lensWarpModel->radial[1][j], identity[j]);
    EXPECT_NE(image.lensWarpModel->radial[0][1], 0.0);  // red was fitted around d(r) = r
    EXPECT_EQ(image.vignetteModel.get(), earlierPtr);
  }
  // 472 bytes: a zero red value skips the red fit only; the blue list is read from its own place.
  {
    Record rec = Pair472(truth);
    rec.U16(102 + 6 * 2 + 2, 0);
    RawImage image;
    Parse(image, rec);
    ASSERT_NE(image.lensWarpModel, nullptr);
    const LensWarpModel& w = *image.lensWarpModel;
    for (int j = 0; j < 4; ++j) EXPECT_EQ(w.radial[0][j], w.radial[1][j]);
    EXPECT_LT(MaxAberrationError(w.radial[2], w.radial[1], truth.blue, truth.distortion), 2e-4);
  }
  // Six-point: a zero distortion value with no warp record yet: identity plus red and blue.
  // The counted 0x804 layout makes no record for the aberration in that case.
  for (uint32_t id : {0x412u, 0x804u}) {
    Record rec = id == 0x412 ? SixPoint(632, truth) : CountedArrays(1334, truth, kArray804, 0, 0, 0);
    rec.U16(id == 0x412 ? 90 + 4 : 724 + 4, 0);
    RawImage image;
    image.cameraModelId = id;
    Parse(image, rec);
    EXPECT_NE(image.vignetteModel, nullptr);
    if (id == 0x412) {
      ASSERT_NE(image.lensWarpModel, nullptr);
      EXPECT_EQ(image.lensWarpModel->radial[1][0], 1.0);
      EXPECT_EQ(image.lensWarpModel->radial[1][1], 0.0);
      EXPECT_NE(image.lensWarpModel->radial[2][1], 0.0);
    } else {
      EXPECT_EQ(image.lensWarpModel, nullptr);
    }
  }
  // Word layouts: one brightness of 0 anywhere leaves no vignetting record, the warp stays.
  {
    Record rec = Words(968, truth);
    rec.U32(708 + 8 * 15 + 4, 0);
    RawImage image;
    Parse(image, rec);
    EXPECT_NE(image.lensWarpModel, nullptr);
    EXPECT_EQ(image.vignetteModel, nullptr);
  }
}

TEST(LensDataLayouts, LaterTagsReplaceOrRefineEarlierModels) {
  const Truth truth;
  RawImage image;
  image.cameraModelId = 0x80000421;
  // A first maker note leaves distortion only (66-byte form: one plane).
  Parse(image, Pair66(truth));
  ASSERT_NE(image.lensWarpModel, nullptr);
  const LensWarpModel* first = image.lensWarpModel.get();
  // A second one with aberration samples and no distortion samples refines that record in place.
  ArraySpec spec = kSecondKeyed;
  spec.distortionCount = 0;
  Record rec = CountedArrays(1100, truth, spec, 0, 0, 60);
  rec.U16(124, 0);
  Parse(image, rec);
  ASSERT_EQ(image.lensWarpModel.get(), first);
  EXPECT_EQ(first->planeCount, 3);
  // The green plane keeps the distortion set of the one-plane record; red and blue build on it.
  EXPECT_LT(MaxCurveError(first->radial[1], truth.distortion), 1e-3);
  EXPECT_LT(MaxCurveError(first->radial[0], truth.red), 1e-3);
  EXPECT_LT(MaxCurveError(first->radial[2], truth.blue), 1e-3);
  ASSERT_NE(image.vignetteModel, nullptr);

  // A third with distortion replaces the record.
  Parse(image, CountedArrays(1100, truth, kSecondKeyed, 0, 0, 60));
  EXPECT_NE(image.lensWarpModel.get(), first);
}

// ---- Hostile records ----

TEST(LensDataHostile, DegenerateScalesAndReferencesStoreNoModel) {
  // Zero radius scales or references would give infinite or undefined coefficients: no model is
  // stored, and the records of an earlier tag stay.
  const Truth truth;
  struct Case {
    std::string name;
    uint32_t modelId;
    Record rec;
  };
  std::vector<Case> cases;
  {
    Record r = Pair66(truth);
    r.U16(36, 0);  // reference V
    cases.push_back({"66 reference 0", 0, r});
  }
  {
    Record r = Pair66(truth);
    r.U16(62, 0);  // radius scale
    cases.push_back({"66 scale 0", 0, r});
  }
  {
    Record r = SixPoint(632, truth);
    for (uint64_t o : {52, 88, 112}) r.U16(o, 0);  // last radius of each array
    cases.push_back({"six-point last radii 0", 0x412, r});
  }
  {
    Record r = CountedArrays(1100, truth, kSecondKeyed, 0, 0, 60);
    for (int i = 0; i < 8; ++i) r.U16(356 + 2 * i, 0);   // all vignette radii 0
    for (int i = 0; i < 15; ++i) r.U16(770 + 2 * i, 0);  // all distortion radii 0
    for (int i = 0; i < 10; ++i) r.U16(678 + 2 * i, 0);
    cases.push_back({"second list radii 0", 0x80000421, r});
  }
  {
    Record r = Words(1012, truth);
    r.U32(88, 0);   // distortion denominator
    r.U32(388, 0);  // aberration denominator
    r.U32(676, 0);  // vignetting reference
    cases.push_back({"words denominators 0", 0, r});
  }
  {
    Record r = Pair472(truth);
    r.U16(34, 0);   // no distortion samples
    r.U16(98, 0);   // no aberration samples
    r.U16(202, 0);  // vignetting reference 0
    cases.push_back({"472 empty lists", 0, r});
  }
  for (Case& c : cases) {
    RawImage image;
    image.cameraModelId = c.modelId;
    auto warp = std::make_unique<LensWarpModel>();
    auto vignette = std::make_unique<VignetteModel>();
    const LensWarpModel* warpPtr = warp.get();
    const VignetteModel* vignettePtr = vignette.get();
    image.lensWarpModel = std::move(warp);
    image.vignetteModel = std::move(vignette);
    Parse(image, c.rec);
    EXPECT_EQ(image.lensWarpModel.get(), warpPtr) << c.name;
    EXPECT_EQ(image.vignetteModel.get(), vignettePtr) << c.name;
    EXPECT_TRUE(AllFinite(image)) << c.name;
  }
}

TEST(LensDataHostile, CountsRunningPastTheRecordSkipTheirFit) {
  const Truth truth;
  struct Case {
    std::string name;
    uint32_t modelId;
    Record rec;
    bool warp, vignette;
  };
  std::vector<Case> cases;
  {
    Record r = Pair472(truth);
    r.U16(34, 0xFFFF);
    r.U16(98, 0xFFFF);
    cases.push_back({"472 counts 65535", 0, r, false, true});
  }
  {
    Record r = Words(968, truth);
    r.U32(104, 0xFFFFFFFF);
    r.U32(700, 0xFFFFFFFF);
    cases.push_back({"968 counts 2^32-1", 0, r, false, false});
  }
  {
    Record r = Words(1004, truth);
    r.U32(372, 0x20000000);  // 8 * count wraps a 32-bit product
    r.U32(664, 2);           // fewer than three: no pairs
    cases.push_back({"1004 huge aberration count", 0, r, true, false});
  }
  {
    Record r = CountedArrays(1334, truth, kFirstKeyed, 0, 0, 60);
    r.U16(120, 0xFFFF);
    r.U16(124, 300);                                                        // distortion radii would end past 1334
    cases.push_back({"1334 counts past the end", 0x811, r, false, false});  // no distortion: no aberration either
  }
  {
    Record r = CountedArrays(1500, truth, kSecondKeyed, 356, 358, 60);
    r.U16(374, 128);
    r.U16(358 + 124, 200);  // 358 + 770 + 400 > 1500
    cases.push_back({"1500 shifted counts past the end", 0x80000421, r, false, true});
  }
  for (Case& c : cases) {
    RawImage image;
    image.cameraModelId = c.modelId;
    Parse(image, c.rec);
    EXPECT_EQ(image.vignetteModel != nullptr, c.vignette) << c.name;
    EXPECT_TRUE(AllFinite(image)) << c.name;
    EXPECT_EQ(image.lensWarpModel != nullptr, c.warp) << c.name;
  }
}

TEST(LensDataHostile, RandomRecordsNeverYieldNonFiniteModels) {
  // Random bytes in every accepted size, under every dispatch family; run under the sanitizers
  // this also shows that nothing is read outside the record.
  const size_t sizes[] = {66, 116, 452, 456, 458, 460, 472, 612, 632, 968, 1004, 1012, 1100, 1334, 1500};
  const uint32_t models[] = {0x412, 0x804, 0x805, 0x80000435, 0x80000421, 0x80000497, 0x80000213, 0x80000001};
  std::mt19937 rng(1234);
  int stored = 0;
  for (size_t size : sizes)
    for (uint32_t id : models)
      for (int round = 0; round < 20; ++round) {
        std::vector<uint8_t> bytes(size);
        // Mostly small words so that counts and gates pass now and then.
        for (size_t i = 0; i < size; ++i)
          bytes[i] = static_cast<uint8_t>(i % 2 == 0 || round % 3 == 0 ? rng() : rng() % 2);
        RawImage image;
        image.cameraModelId = id;
        image.rawWidth = 6000;
        image.rawHeight = 4000;
        ParseLensCorrectionRecord(image, bytes.data(), bytes.size(), round % 2 == 1);
        ASSERT_TRUE(AllFinite(image)) << size << " " << std::hex << id;
        EXPECT_TRUE(std::isfinite(image.cropFactor));
        stored += image.lensWarpModel != nullptr || image.vignetteModel != nullptr;
      }
  EXPECT_GT(stored, 0);  // the random records do reach the fits
}

// ---- Plausibility of the fitted models ----

namespace {

// A rectilinear model centred in the frame with the radial terms `k` in each of its planes.
LensWarpModel WarpModel(std::initializer_list<double> k, unsigned char planes = 1) {
  LensWarpModel m;
  m.planeCount = planes;
  m.projection = 1;
  m.centerX = m.centerY = 0.5;
  for (int p = 0; p < 3; ++p) std::copy(k.begin(), k.end(), m.radial[p]);
  return m;
}

VignetteModel Vignette(std::initializer_list<double> k) {
  VignetteModel v;
  std::copy(k.begin(), k.end(), v.k);
  v.centerX = v.centerY = 0.5;
  return v;
}

struct LogLines {
  LogLines() {
    SetJobLogSink([this](const std::string& line) { lines.push_back(line); });
  }
  ~LogLines() { SetJobLogSink(nullptr); }
  std::vector<std::string> lines;
};

}  // namespace

TEST(LensPlausibility, WarpModelsNoLensGivesAreRefused) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    LensWarpModel model;
    bool plausible;
  };
  auto edit = [](LensWarpModel m, const std::function<void(LensWarpModel&)>& change) {
    change(m);
    return m;
  };
  const Truth truth;
  const LensWarpModel real = WarpModel({truth.distortion[0], truth.distortion[1], truth.distortion[2], 0.0}, 3);
  const Case cases[] = {
      {"the tests' own lens", real, true},
      {"identity", WarpModel({1.0, 0.0, 0.0, 0.0}), true},
      {"strong barrel, corners 15 % of the diagonal in", WarpModel({1.0, -0.3, 0.0, 0.0}), true},
      {"scale that moves the corners 19 % of the diagonal", WarpModel({1.38, 0.0, 0.0, 0.0}), true},
      {"fisheye without further terms", edit(WarpModel({1.0, 0.0, 0.0, 0.0}), [](auto& m) { m.projection = 2; }), true},
      {"folds back a little inside the corners", WarpModel({1.0, 0.0, 0.0, -0.16}), false},
      {"waves back and forth with little shift", WarpModel({1.0, -0.5, 1.37, -0.92}), false},
      {"folds at the centre", WarpModel({-0.05, 1.0, 0.0, 0.0}), false},
      {"blue plane alone folds", edit(real, [](auto& m) { m.radial[2][3] = -0.3; }), false},
      {"scale that moves the corners 21 % of the diagonal", WarpModel({1.42, 0.0, 0.0, 0.0}), false},
      {"swirl-sized pincushion", WarpModel({1.0, 2.0, 0.0, 0.0}), false},
      {"tangential shift of over a fifth of the diagonal",
       edit(WarpModel({1.0, 0.0, 0.0, 0.0}), [](auto& m) { m.tangential[0][0] = 0.15; }), false},
      {"not a number", edit(real, [&](auto& m) { m.radial[1][2] = nan; }), false},
      {"infinite tangential term", edit(real, [&](auto& m) { m.tangential[0][1] = inf; }), false},
      {"centre outside the frame", edit(real, [](auto& m) { m.centerX = 1.5; }), false},
      {"two planes", edit(real, [](auto& m) { m.planeCount = 2; }), false},
      {"unknown projection", edit(real, [](auto& m) { m.projection = 3; }), false},
  };
  for (const Case& c : cases) EXPECT_EQ(LensWarpModelIsPlausible(c.model), c.plausible) << c.what;
}

TEST(LensPlausibility, VignettingGainsOutOfBoundsAreRefused) {
  const Truth truth;
  struct Case {
    const char* what;
    VignetteModel model;
    bool plausible;
  };
  VignetteModel offCentre = Vignette({0.2});
  offCentre.centerY = -0.1;
  VignetteModel nanCentre = Vignette({0.2});
  nanCentre.centerX = std::nan("");
  const Case cases[] = {
      {"the tests' own lens", Vignette({truth.vignette[0], truth.vignette[1], truth.vignette[2]}), true},
      {"two stops in the corners", Vignette({3.0}), true},
      {"slight dip before the corners", Vignette({-0.3, 0.2}), true},
      {"negative gain in the corners", Vignette({-1.5}), false},
      {"gain through zero halfway", Vignette({0.0, -16.0}), false},
      {"gain of 11 in the corners", Vignette({10.0}), true},
      {"seven stops in the corners, where an image circle ends", Vignette({127.0}), true},
      {"gain of 2000 in the corners", Vignette({1999.0}), false},
      {"huge term", Vignette({0.0, 0.0, 0.0, 0.0, 1e12}), false},
      {"gain of a tenth", Vignette({-0.9}), false},
      {"not a number", Vignette({0.2, std::nan("")}), false},
      {"infinite", Vignette({std::numeric_limits<double>::infinity()}), false},
      {"centre outside the frame", offCentre, false},
      {"centre not a number", nanCentre, false},
  };
  for (const Case& c : cases) EXPECT_EQ(VignetteModelIsPlausible(c.model), c.plausible) << c.what;
}

// Wide lenses built to be corrected in the camera or the converter: at their wide end they leave
// the frame's corners dark (or outside the image circle), and their barrel distortion correction
// crops those corners away. Each vignetting model is a published calibration of an uncorrected raw
// (falloff V(r) = 1 + a r^2 + b r^4 + c r^6 at the widest aperture, r = 1 at the corner) whose
// gain 1 / V was fitted into the model's form by least squares of the relative error over 200
// radii; each warp model is the lens's barrel distortion (ptlens or poly3 form over the frame's
// half short side, 3:2) at the magnification that fills the frame, fitted over 64 radii. With
// their distortion the vignetting is judged only where the warp reads it; alone, to the corner.
TEST(LensPlausibility, WideLensesKeepTheirVignettingAndDamagedRecordsLoseIt) {
  const double nan = std::nan("");
  // The RF 24-105mm F4-7.1's calibration at 24 mm f/4: V = 1 - 1.4077 r^2 + 0.8392 r^4 - 0.4214 r^6,
  // 99 at the corner; its distortion a = 0.032, b = -0.118, c = 0.059 (6.3 % at the corner).
  const std::initializer_list<double> warp24105 = {1.04151, -0.140922, 0.0111109, 0.026057};
  // The RF 24-240mm at 24 mm f/4: the same falloff reaching 0 at r = 0.99, fitted out to the gain of
  // 128 (r = 0.986); its distortion a = 0.047, b = -0.167, c = 0.101 (6.6 %).
  const std::initializer_list<double> warp24240 = {1.04432, -0.143022, -0.0207983, 0.0539529};
  const std::string vignetteLine =
      "The vignetting data of this file is not usable; no vignetting correction was applied.";
  const std::string noneLine = "The lens correction data of this file is not usable; no lens correction was applied.";
  struct Case {
    const char* what;
    VignetteModel vignette;
    LensWarpModel warp;
    bool keptWithWarp, keptAlone;
  };
  const Case cases[] = {
      // The RF 24-105mm's falloff shape with the corner gain 7.6 of the RF-S 18-45mm at 18 mm f/4.5;
      // poly3 distortion k1 = -0.025 (5.6 %).
      {"RF-S 18-45mm at 18 mm f/4.5", Vignette({1.63673, -4.59272, 25.2671, -43.7011, 27.5281}),
       WarpModel({1.025, -0.08125, 0.0, 0.0}), true, true},
      // The same shape with the corner gain 25 of the RF 16mm at f/2.8; poly3 k1 = -0.0489 (11 %).
      {"RF 16mm at f/2.8", Vignette({2.74444, -20.5319, 101.766, -179.634, 110.186}),
       WarpModel({1.0489, -0.158925, 0.0, 0.0}), true, true},
      {"RF 24-105mm at 24 mm f/4", Vignette({3.33487, -29.8192, 148.017, -265.454, 164.132}), WarpModel(warp24105),
       true, true},
      // The fit's last term raised until the corner gets the full 99 of the calibration.
      {"RF 24-105mm at 24 mm f/4, 99 at the corner", Vignette({3.33487, -29.8192, 148.017, -265.454, 241.54}),
       WarpModel(warp24105), true, true},
      {"RF 24-240mm at 24 mm f/4", Vignette({3.45142, -32.1467, 164.666, -304.593, 194.322}), WarpModel(warp24240),
       true, true},
      // A fit that follows the falloff past the image circle: 1200 at the corner the warp crops away.
      {"RF 24-240mm, gain climbing past the image circle", Vignette({3.45142, -32.1467, 164.666, -304.593, 1367.62}),
       WarpModel(warp24240), true, false},
      // Damaged records of the RF 24-105mm: a sign, a scale and a coefficient gone wrong.
      {"last term's sign flipped: the gain falls through zero",
       Vignette({3.33487, -29.8192, 148.017, -265.454, -164.132}), WarpModel(warp24105), false, false},
      {"first term negative: the gain falls where it should rise",
       Vignette({-33.3487, -29.8192, 148.017, -265.454, 164.132}), WarpModel(warp24105), false, false},
      {"a term a thousand times too large", Vignette({3.33487, -29.8192, 148017.0, -265.454, 164.132}),
       WarpModel(warp24105), false, false},
      {"a term that is not a number", Vignette({3.33487, nan, 148.017, -265.454, 164.132}), WarpModel(warp24105), false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The distortion of every lens here is plausible as it is.
    ASSERT_TRUE(LensWarpModelIsPlausible(c.warp));
    for (const bool withWarp : {true, false}) {
      SCOPED_TRACE(withWarp ? "with its distortion" : "alone");
      const bool kept = withWarp ? c.keptWithWarp : c.keptAlone;
      RawImage image;
      if (withWarp) image.lensWarpModel = std::make_unique<LensWarpModel>(c.warp);
      image.vignetteModel = std::make_unique<VignetteModel>(c.vignette);
      LogLines log;
      DropImplausibleLensModels(image);
      EXPECT_EQ(image.lensWarpModel != nullptr, withWarp);
      EXPECT_EQ(image.vignetteModel != nullptr, kept);
      EXPECT_EQ(log.lines,
                kept ? std::vector<std::string>{} : std::vector<std::string>{withWarp ? vignetteLine : noneLine});
    }
  }
}

// The vignetting radii an output pixel reads: out to where the warp takes the corners, a hundredth
// further for the resampling, widened when the two centres differ; the whole frame without a
// usable warp.
TEST(LensPlausibility, VignettingIsJudgedOutToWhereTheWarpReadsIt) {
  auto edit = [](LensWarpModel m, const std::function<void(LensWarpModel&)>& change) {
    change(m);
    return m;
  };
  const VignetteModel centred = Vignette({1.0});
  VignetteModel offCentre = centred;
  offCentre.centerX = 0.51;
  const LensWarpModel barrel = WarpModel({1.0, -0.1, 0.0, 0.0}, 3);
  struct Case {
    const char* what;
    const VignetteModel& vignette;
    std::optional<LensWarpModel> warp;
    double radius;
  };
  const Case cases[] = {
      {"no warp", centred, std::nullopt, 1.0},
      {"identity warp", centred, WarpModel({1.0, 0.0, 0.0, 0.0}), 1.0},
      {"barrel: corners from 0.9", centred, barrel, 0.91},
      {"red reaches farther than green", centred, edit(barrel, [](auto& m) { m.radial[0][1] = -0.08; }), 0.93},
      {"tangential terms", centred, edit(barrel, [](auto& m) { m.tangential[1][0] = 0.001; }),
       0.91 + 3.0 * std::sqrt(2.0) * 0.001},
      {"vignetting centre 1 % of the width aside", offCentre, barrel, 0.9 * 1.02 + 0.02 + 0.01},
      {"warp centred aside in its opcode", centred, edit(barrel, [](auto& m) { m.centerY = 0.495; }),
       0.9 * 1.01 + 0.01 + 0.01},
      {"folding warp (dropped)", centred, WarpModel({1.0, 0.0, 0.0, -0.16}), 1.0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(SampledVignetteRadius(c.vignette, c.warp ? &*c.warp : nullptr), c.radius, 1e-12) << c.what;
}

TEST(LensPlausibility, EveryLayoutsModelsOfARealLensAreKept) {
  const Truth truth;
  for (const LayoutCase& c : LayoutCases()) {
    RawImage image;
    image.cameraModelId = c.modelId;
    Parse(image, c.build(truth));
    ASSERT_NE(image.lensWarpModel, nullptr) << c.name;
    EXPECT_TRUE(LensWarpModelIsPlausible(*image.lensWarpModel)) << c.name;
    if (image.vignetteModel) {
      EXPECT_TRUE(VignetteModelIsPlausible(*image.vignetteModel)) << c.name;
    }
  }
}

TEST(LensPlausibility, EachModelIsDroppedOnItsOwnAndTheLogSaysWhat) {
  const LensWarpModel good = WarpModel({1.0, -0.03, 0.03, 0.0}, 3);
  const LensWarpModel folding = WarpModel({1.0, 0.0, 0.0, -0.16}, 3);
  const VignetteModel bright = Vignette({0.3});
  const VignetteModel negative = Vignette({-1.5});
  const std::string none = "The lens correction data of this file is not usable; no lens correction was applied.";
  struct Case {
    const char* what;
    const LensWarpModel* warp;
    const VignetteModel* vignette;
    bool keepWarp, keepVignette;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"both plausible", &good, &bright, true, true, {}},
      {"no models", nullptr, nullptr, false, false, {}},
      {"a folding warp, nothing else", &folding, nullptr, false, false, {none}},
      {"both implausible", &folding, &negative, false, false, {none}},
      {"a folding warp beside good vignetting",
       &folding,
       &bright,
       false,
       true,
       {"The distortion data of this file is not usable; no distortion or chromatic aberration correction was "
        "applied."}},
      {"a negative gain beside a good warp",
       &good,
       &negative,
       true,
       false,
       {"The vignetting data of this file is not usable; no vignetting correction was applied."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawImage image;
    if (c.warp) image.lensWarpModel = std::make_unique<LensWarpModel>(*c.warp);
    if (c.vignette) image.vignetteModel = std::make_unique<VignetteModel>(*c.vignette);
    LogLines log;
    DropImplausibleLensModels(image);
    EXPECT_EQ(image.lensWarpModel != nullptr, c.keepWarp);
    EXPECT_EQ(image.vignetteModel != nullptr, c.keepVignette);
    EXPECT_EQ(log.lines, c.log);
  }
}
