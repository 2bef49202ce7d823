/*
 * These Google Test checks cover the profile generator: its colour maths against known values, the
 * properties of rounding and of the tone curve, how the parsers reject malformed table rows, and
 * the byte layout of one built block. Several tests read the real colour-matrix table from the
 * source tree, so their counts and sizes follow that file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "TestFiles.h"
#include "dngoutput/profilegen/ProfileGenerator.h"

using namespace profilegen;

namespace {

const std::string kDataDir = std::string(BRANNOCK_SOURCE_DIR) + "/dngoutput/profiledata/";

// Multiplying by (1, 1, 1) gives each row's sum, which is where camera white lands.
Vec3 RowSums(const Mat3& m) { return Multiply(m, Vec3{1, 1, 1}); }

}  // namespace

TEST(ProfileGenerator, BradfordAdaptationMatchesPublishedD65ToD50) {
  // Published Bradford matrix from D65 (0.95047, 1, 1.08883) to D50 (0.96422, 1, 0.82521).
  const Mat3 expected{1.0478112,  0.0228866,  -0.0501270, 0.0295424, 0.9904844,
                      -0.0170491, -0.0092345, 0.0150436,  0.7521316};
  const Mat3 got = BradfordAdaptation({0.95047, 1.0, 1.08883}, {0.96422, 1.0, 0.82521});
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(got[i], expected[i], 2e-6) << i;
}

TEST(ProfileGenerator, DerivedForwardMatricesAgreeWithPublishedOnes) {
  // The twelve models whose table row carries a published forward-matrix pair (fitted on its
  // own, so not equal to the derived one): both must map camera white onto D50 and render
  // colours under D65 to nearly the same chromaticity.
  const auto table = ParseMatrixTable(testsupport::ReadText(kDataDir + "canon-color-matrices.tsv"));
  const Vec3 colours[] = {{0.40, 0.35, 0.20}, {0.20, 0.25, 0.35}, {0.30, 0.35, 0.20}, {0.15, 0.10, 0.05}};
  // Chromaticity divides by X+Y+Z, so a brightness difference between the two matrices does not
  // count against them.
  const auto xy = [](const Vec3& v) {
    return std::make_pair(v[0] / (v[0] + v[1] + v[2]), v[1] / (v[0] + v[1] + v[2]));
  };
  int compared = 0;
  for (const auto& [id, m] : table) {
    if (!m.forwardMatrixA) continue;
    ++compared;
    const Mat3 fmA = ForwardMatrixFromColorMatrix(*m.colorMatrixA, StandardLightAWhite());
    const Mat3 fmD65 = ForwardMatrixFromColorMatrix(m.colorMatrixD65, D65White());
    for (int r = 0; r < 3; ++r) {
      // Before rounding, the derived matrices must send camera white exactly onto D50.
      EXPECT_NEAR(RowSums(fmA)[r], D50White()[r], 1e-9);
      EXPECT_NEAR(RowSums(fmD65)[r], D50White()[r], 1e-9);
    }
    const Vec3 neutral = Multiply(m.colorMatrixD65, D65White());
    for (const Vec3& c : colours) {
      const Vec3 camera = Multiply(m.colorMatrixD65, c);
      // Dividing by the camera's response to D65 white applies the same white balance that the
      // generator's diagonal matrix undoes.
      const Vec3 balanced{camera[0] / neutral[0], camera[1] / neutral[1], camera[2] / neutral[2]};
      const auto [x1, y1] = xy(Multiply(fmD65, balanced));
      const auto [x2, y2] = xy(Multiply(*m.forwardMatrixD65, balanced));
      EXPECT_LT(std::hypot(x1 - x2, y1 - y2), 0.04) << std::hex << id;
    }
  }
  // This count follows the table file, so it must change whenever a row gains or loses a
  // forward-matrix pair.
  EXPECT_EQ(compared, 12);
}

TEST(ProfileGenerator, ForwardMatrixMapsColoursLikeTheColourMatrix) {
  // A colour seen under D65 and white-balanced must land on its D50-adapted XYZ.
  const Mat3 cm{0.8532, -0.0701, -0.1167, -0.4095, 1.1879, 0.2508, -0.0797, 0.2424, 0.7010};
  const Vec3 white = D65White();
  const Mat3 fm = ForwardMatrixFromColorMatrix(cm, white);
  const Vec3 colour{0.30, 0.22, 0.10};
  const Vec3 camera = Multiply(cm, colour);
  const Vec3 neutral = Multiply(cm, white);
  const Vec3 balanced{camera[0] / neutral[0], camera[1] / neutral[1], camera[2] / neutral[2]};
  const Vec3 got = Multiply(fm, balanced);
  // fm is Bradford·inv(cm)·diag(neutral) and balanced is diag(neutral)⁻¹·cm·colour, so their
  // product reduces to Bradford·colour.
  const Vec3 expected = Multiply(BradfordAdaptation(white, D50White()), colour);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], expected[i], 1e-9);
}

TEST(ProfileGenerator, RoundedForwardMatrixKeepsTheD50RowSums) {
  const auto table = ParseMatrixTable(testsupport::ReadText(kDataDir + "canon-color-matrices.tsv"));
  for (const auto& [id, m] : table) {
    // This uses the same fallback as BuildProfileBlock when a row has no colour matrix for light
    // A.
    const Mat3 cm1 = m.colorMatrixA ? *m.colorMatrixA : m.colorMatrixD65;
    for (const Mat3& fm : {RoundForwardMatrix(ForwardMatrixFromColorMatrix(cm1, StandardLightAWhite())),
                           RoundForwardMatrix(ForwardMatrixFromColorMatrix(m.colorMatrixD65, D65White()))}) {
      const Vec3 sums = RowSums(fm);
      // 9642, 10000 and 8249 are the D50 white times 10000, the sums that the largest-entry
      // correction restores.
      EXPECT_EQ(std::llround(sums[0] * 10000), 9642) << std::hex << id;
      EXPECT_EQ(std::llround(sums[1] * 10000), 10000) << std::hex << id;
      EXPECT_EQ(std::llround(sums[2] * 10000), 8249) << std::hex << id;
      // Every entry must be a whole number of 1/10000, to within 1e-6.
      for (double v : fm) EXPECT_NEAR(v * 10000, std::round(v * 10000), 1e-6);
    }
  }
}

TEST(ProfileGenerator, ToneCurveIsMonotoneFromBlackToWhite) {
  for (int points : {64, 65, 1025}) {
    const auto curve = FilmToneCurve(points);
    ASSERT_EQ(curve.size(), static_cast<size_t>(points));
    // x = 0 gives y = 0, and x = 1 gives g = s = 1, so y = 1.
    EXPECT_EQ(curve.front(), std::make_pair(0.0f, 0.0f));
    EXPECT_EQ(curve.back(), std::make_pair(1.0f, 1.0f));
    for (size_t i = 1; i < curve.size(); ++i) {
      EXPECT_GT(curve[i].first, curve[i - 1].first);
      EXPECT_GT(curve[i].second, curve[i - 1].second);
    }
  }
  // Film-like: darker toe, mid-grey kept close, brighter upper mid-tones.
  const auto curve = FilmToneCurve(1025);
  // With 1025 points, index 20 is input 20/1024 ≈ 0.0195, index 184 is ≈ 0.180 (mid-grey) and
  // index 700 is ≈ 0.684.
  EXPECT_LT(curve[20].second, curve[20].first);
  EXPECT_NEAR(curve[184].second, curve[184].first, 0.02);
  EXPECT_GT(curve[700].second, curve[700].first);
}

TEST(ProfileGenerator, TablesRejectMalformedLines) {
  const std::string header = "model_id\tcamera\ta\td65\tfa\tfd65\tsource\n";
  const std::string d65 = "1 0 0 0 1 0 0 0 1";
  // This is the smallest valid row: light-A and forward matrices empty, D65 identity, seven fields
  // where six are required.
  EXPECT_NO_THROW(ParseMatrixTable("# comment\n" + header + "0x412\tX\t\t" + d65 + "\t\t\tsrc\n"));
  const std::string bad[] = {
      header + "0x412\tX\t\t\t\t\tsrc\n",                                             // no D65 matrix
      header + "0x412\tX\t\t1 0 0 0 1 0 0 0\t\t\tsrc\n",                              // eight numbers
      header + "0x412\tX\t\t" + d65 + "\t" + d65 + "\t\tsrc\n",                       // forward matrix without its pair
      header + "412\tX\t\t" + d65 + "\t\t\tsrc\n",                                    // model ID without 0x
      header + "0x412\tX\t\t" + d65 + "\t\t\tsrc\n0x412\tX\t\t" + d65 + "\t\t\ts\n",  // duplicate
      header + "0x412\tX\n",                                                          // too few fields
  };
  for (const auto& text : bad) EXPECT_THROW(ParseMatrixTable(text), std::runtime_error) << text;

  const std::string blockHeader =
      "family\tmatrices\tmodels\tname\tcamera\tembed\thue_sat\tlook\ttone_points\tsignature\n";
  // A tone point count of 0 means no curve is written and is allowed; the models field is split on
  // commas.
  EXPECT_EQ(ParseBlockTable(blockHeader + "adobe\t0x412\t0x412,0x413\tAdobe Standard\t-\t0\tyes\tyes\t0\tcom.adobe\n")
                .at(0)
                .models.size(),
            2u);
  // The rows fail, in order, on an unknown family, embed policy 4 (above 3), "maybe", a tone count
  // of 1 (only 0 or 2 to 8192 pass) and an empty name.
  const std::string badBlocks[] = {
      "nikon\t0x412\t0x412\tN\t-\t0\tyes\tyes\t0\t-\n",   "adobe\t0x412\t0x412\tN\t-\t4\tyes\tyes\t0\t-\n",
      "adobe\t0x412\t0x412\tN\t-\t0\tmaybe\tyes\t0\t-\n", "adobe\t0x412\t0x412\tN\t-\t0\tyes\tyes\t1\t-\n",
      "adobe\t0x412\t0x412\t\t-\t0\tyes\tyes\t0\t-\n",
  };
  for (const auto& line : badBlocks) EXPECT_THROW(ParseBlockTable(blockHeader + line), std::runtime_error) << line;
}

TEST(ProfileGenerator, BlockLayoutIsOneSortedDirectory) {
  const auto table = ParseMatrixTable(testsupport::ReadText(kDataDir + "canon-color-matrices.tsv"));
  BlockSpec spec;
  spec.family = Family::kSorvanelStandard;
  spec.matrices = 0x412;
  spec.models = {0x412};
  spec.name = "Sorvanel Standard v2 (Canon M50)";
  spec.camera = "Canon EOS M50";
  spec.embedPolicy = 1;
  spec.hueSatMap = true;
  spec.tonePoints = 1025;
  // Most of the block is the two hue/sat tables of 90×30×3 floats, 32,400 bytes each, plus 8,200
  // bytes for the 1025-point curve.
  const auto bytes = BuildProfileBlock(spec, table.at(0x412));
  ASSERT_GT(bytes.size(), 8u);
  const auto u16 = [&](size_t at) { return static_cast<uint32_t>(bytes.at(at) | bytes.at(at + 1) << 8); };
  const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  EXPECT_EQ(bytes[0], 'I');
  EXPECT_EQ(bytes[1], 'I');
  // The magic 0x4352 is stored little-endian as 0x52 then 0x43.
  EXPECT_EQ(bytes[2], 0x52);
  EXPECT_EQ(bytes[3], 0x43);
  EXPECT_EQ(u32(4), 8u);
  const uint32_t count = u16(8);
  EXPECT_EQ(count, 14u);
  EXPECT_EQ(u32(10 + 12 * count), 0u);  // no further directory
  uint32_t previous = 0;
  uint64_t end = 10 + 12 * count + 4;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t e = 10 + 12 * i;
    EXPECT_GT(u16(e), previous);
    previous = u16(e);
    const uint32_t type = u16(e + 2);
    // Value size is count times unit: 8 for SRATIONAL, 2 for SHORT, 1 for ASCII, and 4 for LONG
    // and FLOAT.
    const uint64_t size = uint64_t{u32(e + 4)} * (type == 10 ? 8 : type == 3 ? 2 : type == 2 ? 1 : 4);
    if (size > 4) {
      EXPECT_EQ(u32(e + 8), end) << "values follow in entry order";
      EXPECT_EQ(u32(e + 8) % 2, 0u);
      end = u32(e + 8) + size + (size & 1);
    }
  }
  // The last out-of-line value, padded to even length, must end exactly at the block's end.
  EXPECT_EQ(end, bytes.size());
  // Close to the size of the blocks the program has always carried.
  EXPECT_NEAR(static_cast<double>(bytes.size()), 73566.0, 100.0);
}
