/*
 * Tests the per-model tuning table and the index of embedded profile blocks. LookUpProfileTuning
 * takes a model ID and an ISO, finds the model's row and then the band that covers the ISO. The
 * first test probes either side of band edges, an unknown model and ISO 0. TableShape walks every
 * row reachable through FindProfileModelRow and checks band order and value ranges.
 * BlocksAndSharing checks that entries of both families resolve to readable blocks, and that
 * models can share a block in one family but not the other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "dngoutput/CameraProfiles.h"
#include "dngoutput/EmbeddedProfiles.h"

// Pairs such as ISO 100/99 and 160/161 sit on either side of a band's first ISO, so a shift of a
// band edge by one shows up as a wrong exposure.
TEST(ProfileTuning, BandsAndConstantsByModelAndIso) {
  struct Case {
    uint32_t model;
    uint32_t iso;
    double exposure;
    double shadow;  // 0: none
    double noise, sharpness;
  } cases[] = {
      {0x80000421, 100, 0.52, 0.8503212801, 0.8, 1.25},
      {0x80000421, 99, -0.43, 0.8503212801, 0.8, 1.25},
      {0x40000218, 400, 0.39, 0.8956473214, 0.8, 1.25},
      {0x80000421, 102400, 0.22, 0.7155304615, 0.8, 1.25},
      {0x412, 100, 0.02, 0.7171844477, 0.8, 1.25},
      {0x412, 101, 0.30, 0.8713214443, 0.8, 1.25},
      {0x412, 6400, 0.28, 0.8575116879, 0.8, 1.25},
      {0x80000218, 3200, 0.40, 0, 0.8, 1.2},
      {0x80000218, 3201, 0.46, 0, 0.8, 1.2},
      {0x80000328, 100, 0.30, 0, 0.75, 1.3},
      {0x80000328, 102401, 0.25, 0.9691983122, 0.75, 1.3},
      {0x80000328, 204801, 0.25, 0.9691931128, 0.75, 1.3},
      {0x80000435, 160, -0.62, 0.6493786789, 1.2, 1.25},
      {0x80000435, 161, -0.15, 0.9043756949, 1.2, 1.25},
      {0x80000435, 320, -0.71, 0.6101657941, 1.2, 1.25},
      {0x80000498, 1250, -0.65, 0, 0.8, 1.2},
      {0x80000498, 1251, -0.09, 0, 0.8, 1.2},
      {0x805, 12800, 0.0, 0.7552923387, 3.0, 1.33},
      {0x3540000, 100, -0.75, 0, 3.0, 1.33},
      {0x80000213, 100, 0.0, 0, 1.0, 1.33},
      {0x80000424, 800, 0.0, 0, 0.8, 1.2},        // a row without printed bands
      {0x12345678, 100, 0.0, 0, 1.0, 1.33},       // unknown model: defaults
      {0x412, 0, 0.02, 0.7171844477, 0.8, 1.25},  // ISO unknown: the first band
  };
  for (const auto& c : cases) {
    const ProfileTuning t = LookUpProfileTuning(c.model, c.iso);
    // The model is printed in hex so a failing case reads like its table ID.
    SCOPED_TRACE(testing::Message() << std::hex << c.model << std::dec << " ISO " << c.iso);
    EXPECT_DOUBLE_EQ(t.baselineExposure, c.exposure);
    // An expected shadow of 0 means the tuning must hold no shadowScale at all, not a stored zero;
    // the value is compared only when one is present.
    EXPECT_EQ(t.shadowScale.has_value(), c.shadow > 0);
    if (t.shadowScale) {
      EXPECT_DOUBLE_EQ(*t.shadowScale, c.shadow);
    }
    EXPECT_DOUBLE_EQ(t.baselineNoise, c.noise);
    EXPECT_DOUBLE_EQ(t.baselineSharpness, c.sharpness);
  }
  const ProfileTuning m50 = LookUpProfileTuning(0x412, 100);
  // Calibration comes from the row, not the band, and is compared with exact float equality, so
  // the table constants must match bit for bit.
  EXPECT_EQ(m50.calibrationRed, 1.5039086f);
  EXPECT_EQ(m50.calibrationBlue, 1.2831719f);
  const ProfileTuning none = LookUpProfileTuning(0x3540000, 100);
  // A model without references yields zero for both factors; the calibration step in
  // CameraProfilesTest treats this model as uncalibrated.
  EXPECT_EQ(none.calibrationRed, 0.0f);
  EXPECT_EQ(none.calibrationBlue, 0.0f);
}

TEST(ProfileTuning, TableShape) {
  // Every row: sorted IDs, bands starting at ISO 1 and rising, values inside the known ranges.
  std::set<uint32_t> ids;
  int rowsWithShadow = 0;
  // Lookups of every ID below 0x10, including 0, must miss rather than match a row.
  for (uint32_t id = 0; id < 0x10; ++id) EXPECT_EQ(FindProfileModelRow(id), nullptr);
  for (const auto& e : EmbeddedProfileEntries()) ids.insert(e.modelId);
  // These three models have a row but no embedded block (CameraProfilesTest finds empty spans for
  // them), so they are added by hand; the set also merges models listed in both families.
  for (uint32_t id : {0x80000213u, 0x80000331u, 0x80000355u}) ids.insert(id);
  EXPECT_EQ(ids.size(), 81u);
  for (uint32_t id : ids) {
    const ProfileModelRow* row = FindProfileModelRow(id);
    ASSERT_NE(row, nullptr) << std::hex << id;
    // Every row starts at ISO 1, which is why ISO 0 in the first test still lands in the first
    // band.
    EXPECT_EQ(row->bands[0].firstIso, 1u);
    bool shadow = false;
    // The bands array has a fixed size; a firstIso of 0 ends the used bands, so a row may fill
    // fewer slots.
    for (size_t b = 0; b < std::size(row->bands) && row->bands[b].firstIso != 0; ++b) {
      if (b > 0) {
        EXPECT_GT(row->bands[b].firstIso, row->bands[b - 1].firstIso);
      }
      EXPECT_GE(row->bands[b].baselineExposure, -1.08);
      EXPECT_LE(row->bands[b].baselineExposure, 0.61);
      // A shadowScale of 0 in a band means none; the lower bound is the value the first test
      // expects for 0x80000435 at ISO 320.
      if (row->bands[b].shadowScale > 0) {
        shadow = true;
        EXPECT_GE(row->bands[b].shadowScale, 0.6101657941);
        EXPECT_LE(row->bands[b].shadowScale, 0.984304256);
      }
    }
    rowsWithShadow += shadow;
    // Red and blue calibration are either both set or both zero.
    EXPECT_EQ(row->calibrationRed > 0, row->calibrationBlue > 0);
  }
  EXPECT_LE(rowsWithShadow, 38);
  const ProfileModelRow* a = FindProfileModelRow(0x40000218);
  const ProfileModelRow* b = FindProfileModelRow(0x80000421);
  // These two models share calibration and band 5's shadow scale, just as they share blocks in the
  // next test.
  EXPECT_EQ(a->calibrationRed, b->calibrationRed);
  EXPECT_EQ(a->bands[5].shadowScale, b->bands[5].shadowScale);
}

TEST(EmbeddedProfiles, BlocksAndSharing) {
  // 136 blocks in all, which equals the 76 and 60 distinct blocks counted per family below.
  EXPECT_EQ(EmbeddedProfileBlockCount(), 136u);
  std::set<uint32_t> adobeBlocks, sorvanelBlocks;
  size_t adobeModels = 0, sorvanelModels = 0;
  for (const auto& e : EmbeddedProfileEntries()) {
    const auto bytes = EmbeddedProfileBytes(e);
    ASSERT_EQ(bytes.size(), e.size);
    ASSERT_GE(bytes.size(), 8u);
    // Only two header bytes are checked, which is enough to catch an entry whose offset points
    // into the wrong place.
    EXPECT_EQ(bytes[0], 'I');
    EXPECT_EQ(bytes[2], 0x52);
    if (e.family == ProfileFamily::kAdobeStandard) {
      adobeBlocks.insert(e.block);
      ++adobeModels;
      EXPECT_GE(e.size, 55000u);
      EXPECT_LE(e.size, 122000u);
    } else {
      sorvanelBlocks.insert(e.block);
      ++sorvanelModels;
      // Every kSorvanelStandard block is within 100 bytes of 73580.
      EXPECT_NEAR(e.size, 73580, 100);
    }
  }
  EXPECT_EQ(adobeBlocks.size(), 76u);  // the EOS 1100D has an Adobe Standard block only
  EXPECT_EQ(sorvanelBlocks.size(), 60u);
  // There are more entries than blocks (78 over 76, 62 over 60), so some models point at the same
  // block and counting must go by block number.
  EXPECT_EQ(adobeModels, 78u);
  EXPECT_EQ(sorvanelModels, 62u);

  const auto same = [](std::span<const uint8_t> x, std::span<const uint8_t> y) {
    // Identity, not contents: same start pointer and size. Empty spans are rejected so two missing
    // profiles never count as shared.
    return x.data() == y.data() && x.size() == y.size() && !x.empty();
  };
  using F = ProfileFamily;
  EXPECT_TRUE(
      same(FindEmbeddedProfile(F::kAdobeStandard, 0x40000218), FindEmbeddedProfile(F::kAdobeStandard, 0x80000421)));
  EXPECT_TRUE(same(FindEmbeddedProfile(F::kSorvanelStandard, 0x40000218),
                   FindEmbeddedProfile(F::kSorvanelStandard, 0x80000421)));
  // Sharing is per family: this pair shares its kAdobeStandard block but not its kSorvanelStandard
  // one, and the next pair is the reverse.
  EXPECT_TRUE(
      same(FindEmbeddedProfile(F::kAdobeStandard, 0x80000450), FindEmbeddedProfile(F::kAdobeStandard, 0x80000495)));
  EXPECT_FALSE(same(FindEmbeddedProfile(F::kSorvanelStandard, 0x80000450),
                    FindEmbeddedProfile(F::kSorvanelStandard, 0x80000495)));
  EXPECT_TRUE(same(FindEmbeddedProfile(F::kSorvanelStandard, 0x80000480),
                   FindEmbeddedProfile(F::kSorvanelStandard, 0x80000516)));
  EXPECT_FALSE(
      same(FindEmbeddedProfile(F::kAdobeStandard, 0x80000480), FindEmbeddedProfile(F::kAdobeStandard, 0x80000516)));
  // The three row-only models and an ID outside the table give empty spans in both families.
  for (uint32_t id : {0x80000213u, 0x80000331u, 0x80000355u, 0x12345u}) {
    EXPECT_TRUE(FindEmbeddedProfile(F::kAdobeStandard, id).empty());
    EXPECT_TRUE(FindEmbeddedProfile(F::kSorvanelStandard, id).empty());
  }
  // This model has a kAdobeStandard block only.
  EXPECT_FALSE(FindEmbeddedProfile(F::kAdobeStandard, 0x80000286).empty());
  EXPECT_TRUE(FindEmbeddedProfile(F::kSorvanelStandard, 0x80000286).empty());
}
