/*
 * Tests how ReadConversionSettings fills a ConversionSettings from a ConfigStore and how
 * MakeJobSettings and MakePreviewJobSettings derive job copies from it. Each case starts from a
 * fresh TempStore, writes keys directly (or through the raw wxFileConfig to store values the typed
 * store would not write), and then reads them back. The cases cover defaults with and without a
 * store, the compression item table, fallback to older keys, out-of-range values and the camera
 * profile rules. They also check that reading never creates keys that were absent.
 */
#include <gtest/gtest.h>

#include "settings/ConversionSettings.h"
#include "settings/FileNaming.h"
#include "settings/OptionKeys.h"
#include "settings/tests/SettingsTestSupport.h"

using settings_test::TempStore;

namespace {

// With a store and nothing in it, the fresh defaults apply. These differ from ConversionSettings'
// built-in values shown in the next test: for example rawProcessTypeV4 reads as 10, not 0, and the
// compression item is 2, not what bitDepth 0 and type 10 would give alone.
TEST(ConversionSettings, NewInstallationReadsTheFreshDefaults) {
  TempStore t;
  ConversionSettings s;
  int item = -7;
  ASSERT_TRUE(ReadConversionSettings(t.store(), false, s, &item));
  FileNaming naming(t.store(), s);
  naming.ReadFromStore();

  EXPECT_EQ(s.rawProcessTypeV4, 10);
  EXPECT_EQ(s.lensCorrectionsType, 1);
  EXPECT_EQ(s.cameraProfileTypeV3, 1);
  EXPECT_EQ(s.bitDepth, 0);
  EXPECT_EQ(s.compressionType, 10);
  EXPECT_EQ(item, 2);
  EXPECT_EQ(s.make, "generic");
  EXPECT_EQ(s.model, "camera");
  EXPECT_FALSE(s.appendKeywords);
  EXPECT_FALSE(s.varySharpeningWithISO);
  EXPECT_EQ(s.previewSize, 1);
  EXPECT_EQ(s.dateFormatString, "%m%d%Y");
  EXPECT_TRUE(s.xmpKeywords.empty());
  EXPECT_TRUE(s.openWithAppPath.empty());
}

// A default-constructed ConfigStore has no file: reading returns false and leaves every field at
// its built-in value.
TEST(ConversionSettings, WithoutStoreTheBuiltInValuesStay) {
  ConfigStore missing;
  ConversionSettings s;
  EXPECT_FALSE(ReadConversionSettings(missing, false, s));
  FileNaming naming(missing, s);
  naming.ReadFromStore();
  EXPECT_EQ(s.rawProcessTypeV4, 0);
  EXPECT_EQ(s.compressionType, 1);
  EXPECT_EQ(s.cameraProfileTypeV3, 0);
  EXPECT_TRUE(s.appendKeywords);
  EXPECT_EQ(s.dateFormatString, "%Y%m%d");
}

// Each compression item selects a pair of bit depth and type. Item 2 is the fresh default, giving
// 0 bits and type 10.
TEST(ConversionSettings, CompressionItemsSelectTheirOutput) {
  const struct {
    int item, bits, type;
  } rows[] = {{0, 16, 10}, {1, 16, 12}, {2, 0, 10},  {3, 0, 12},  {4, 10, 10}, {5, 10, 12},
              {6, 16, 20}, {7, 16, 25}, {8, 16, 30}, {9, 16, 35}, {10, 16, 0}, {11, 16, 1},
              {12, 0, 1},  {13, 10, 1}, {14, 8, 1},  {15, 8, 3},  {16, 8, 4}};
  // Each item gets a new store, so no key is left over from an earlier row.
  for (const auto& r : rows) {
    TempStore t;
    t.store().WriteInt(kKeyCompressionOptionV4, r.item);
    ConversionSettings s;
    int item = -7;
    ReadConversionSettings(t.store(), false, s, &item);
    EXPECT_EQ(item, r.item);
    EXPECT_EQ(s.bitDepth, r.bits) << "item " << r.item;
    EXPECT_EQ(s.compressionType, r.type) << "item " << r.item;
  }
}

// Out-of-range option values (17, -5, 1000) read as item 12, which is 0 bits and type 1. An option
// of -1 falls back to the older bit-depth and type keys. For example, older bits 1 and type 0 map
// to 16 bits, which is item 10. Older bits 9 have no item, so the item is -1 and the stored type 4
// is kept.
TEST(ConversionSettings, CompressionOutOfRangeAndOlderKeys) {
  // -1 = absent; kNoKey leaves the key out of the store.
  constexpr int kNoKey = -1000;
  const struct {
    int option, legacyBits, legacyType;
    int item, bits, type;
  } rows[] = {
      {17, kNoKey, kNoKey, 12, 0, 1}, {-5, kNoKey, kNoKey, 12, 0, 1},
      {1000, 1, 0, 12, 0, 1},          // the new key wins over the older ones
      {-1, kNoKey, kNoKey, 12, 0, 1},  // -1 with no older keys: their defaults 0 and 1
      {-1, 0, 4, 12, 0, 1},           {-1, 1, 1, 11, 16, 1},
      {-1, 1, 0, 10, 16, 0},          {-1, 1, 12, 10, 16, 12},
      {-1, 1, 7, 11, 16, 1},  // 7 is no compression code: read as the default 1
      {-1, 2, 0, 13, 10, 1},          {-1, 3, 0, 14, 8, 1},
      {-1, 9, 4, -1, 0, 4},           // other bit depth: the list keeps its entry
      {kNoKey, 1, 0, 10, 16, 0},      // missing new key, older keys present
      {kNoKey, kNoKey, 3, 12, 0, 1},  // only the older type: bit depth 0 -> item 12
      {kNoKey, 2, kNoKey, 13, 10, 1}, {kNoKey, kNoKey, kNoKey, 2, 0, 10},  // nothing stored: item 2
  };
  for (const auto& r : rows) {
    TempStore t;
    if (r.option != kNoKey) t.store().WriteInt(kKeyCompressionOptionV4, r.option);
    if (r.legacyBits != kNoKey) t.store().WriteInt(kKeyLegacyBitDepth, r.legacyBits);
    if (r.legacyType != kNoKey) t.store().WriteInt(kKeyLegacyCompressionType, r.legacyType);
    ConversionSettings s;
    int item = -7;
    ReadConversionSettings(t.store(), false, s, &item);
    SCOPED_TRACE(testing::Message() << "option " << r.option << " bits " << r.legacyBits << " type " << r.legacyType);
    EXPECT_EQ(item, r.item);
    EXPECT_EQ(s.bitDepth, r.bits);
    EXPECT_EQ(s.compressionType, r.type);
    // Reading falls back to the older keys but never writes the new option key when it was absent.
    EXPECT_EQ(t.store().Exists(kKeyCompressionOptionV4), r.option != kNoKey);  // never created
  }
}

// With the second argument false, 9910 is replaced by 1 and the 1 is flushed, as the reopened
// store shows. With true, 9910 is kept and left in the store.
TEST(ConversionSettings, ProfileTypeFallbacksAndTheUserProfileRule) {
  {
    TempStore t;
    t.store().WriteInt(kKeyCameraProfileTypeV3, 9910);
    ConversionSettings s;
    ReadConversionSettings(t.store(), false, s);
    EXPECT_EQ(s.cameraProfileTypeV3, 1);
    EXPECT_EQ(t.Reopen()->ReadLong(kKeyCameraProfileTypeV3, 0), 1);  // rewritten and flushed
  }
  {
    TempStore t;
    t.store().WriteInt(kKeyCameraProfileTypeV3, 9910);
    ConversionSettings s;
    ReadConversionSettings(t.store(), true, s);
    EXPECT_EQ(s.cameraProfileTypeV3, 9910);
    EXPECT_EQ(t.store().ReadInt(kKeyCameraProfileTypeV3, 0), 9910);
  }
  const struct {
    int v3, legacy, expected;
  } rows[] = {{-1000, 2, 2}, {-1, 0, 0}, {2, 0, 2}, {-1000, -1000, 1}, {7, 0, 1}, {-1000, 5, 1}};
  for (const auto& r : rows) {
    TempStore t;
    if (r.v3 != -1000) t.store().WriteInt(kKeyCameraProfileTypeV3, r.v3);
    if (r.legacy != -1000) t.store().WriteInt(kKeyCameraProfileType, r.legacy);
    ConversionSettings s;
    ReadConversionSettings(t.store(), false, s);
    EXPECT_EQ(s.cameraProfileTypeV3, r.expected) << r.v3 << " " << r.legacy;
    EXPECT_EQ(t.store().Exists(kKeyCameraProfileTypeV3), r.v3 != -1000);
  }
}

// Values are written through the raw wxFileConfig so that a number beyond 32 bits or a non-number
// ("abc") can be stored. Each of these reads as its field's default rather than being clamped.
TEST(ConversionSettings, OutOfRangeStoredValuesReadAsTheirDefaults) {
  TempStore t;
  wxFileConfig& c = t.config();
  c.Write("/rawOptions/rawProcessTypeV4", 5L);
  c.Write("/rawOptions/clarityLevel", 11L);
  c.Write("/rawOptions/sharpeningLevelV2", -1L);
  c.Write("/rawOptions/baselineSharpnessFlag", 7L);
  c.Write("/rawOptions/lensCorrectionsType", 3L);
  c.Write("/rawOptions/colorNoiseReductionLevelV2", wxString("99999999999"));  // beyond 32 bits
  c.Write("/rawOptions/luminanceNoiseReductionLevelV2", wxString("abc"));
  c.Write("/dngOptions/previewSize", 4L);
  c.Write("/dngOptions/previewQuality", -2L);
  c.Write("/rawOptions/combinePixelShift", 0L);  // valid values are kept
  c.Write("/rawOptions/sharpeningMaskingLevel", 5L);
  // Booleans read as true for any stored number but 0.
  c.Write("/rawOptions/varySharpeningWithISO", 7L);  // any number but 0 is true
  ConversionSettings s;
  ReadConversionSettings(t.store(), false, s);
  EXPECT_EQ(s.rawProcessTypeV4, 10);
  EXPECT_EQ(s.clarityLevel, 0);
  EXPECT_EQ(s.sharpeningLevelV2, 3);
  EXPECT_EQ(s.baselineSharpnessFlag, 1);
  EXPECT_EQ(s.lensCorrectionsType, 1);
  EXPECT_EQ(s.colorNoiseReductionLevelV2, 3);
  EXPECT_EQ(s.luminanceNoiseReductionLevelV2, 2);
  EXPECT_EQ(s.previewSize, 1);
  EXPECT_EQ(s.previewQuality, 0);
  EXPECT_FALSE(s.combinePixelShift);
  EXPECT_EQ(s.sharpeningMaskingLevel, 5);
  EXPECT_TRUE(s.varySharpeningWithISO);
}

// Texts come back unchanged: no variable expansion of "$HOME", and the newline is kept.
TEST(ConversionSettings, TextsAreReadAsStored) {
  TempStore t;
  t.store().WriteText("/dngOptions/make", "$HOME Make");
  t.store().WriteText("/dngOptions/xmpKeywords", "a, b\nc");
  ConversionSettings s;
  ReadConversionSettings(t.store(), false, s);
  EXPECT_EQ(s.make, "$HOME Make");
  EXPECT_EQ(s.xmpKeywords, "a, b\nc");
}

// The job copy takes the profile name and bytes only while cameraProfileTypeV3 is 9910 and bytes
// are given. The live settings never receive them, and the job keeps its own values after the live
// ones change.
TEST(ConversionSettings, JobCopiesCarryTheUserProfileOnlyWith9910) {
  ConversionSettings live;
  live.cameraProfileTypeV3 = 9910;
  live.make = "live make";
  const std::vector<uint8_t> bytes = {1, 2, 3, 4};
  ConversionSettings job = MakeJobSettings(live, "My Profile", bytes);
  EXPECT_EQ(job.cameraProfileName, "My Profile");
  EXPECT_EQ(job.cameraProfileData, bytes);
  EXPECT_TRUE(live.cameraProfileName.empty());
  EXPECT_TRUE(live.cameraProfileData.empty());

  live.make = "changed later";
  EXPECT_EQ(job.make, "live make");  // a queued job keeps its options

  // With empty bytes even the name is left out.
  EXPECT_TRUE(MakeJobSettings(live, "My Profile", {}).cameraProfileName.empty());
  live.cameraProfileTypeV3 = 1;
  EXPECT_TRUE(MakeJobSettings(live, "My Profile", bytes).cameraProfileData.empty());

  // The preview copy switches rawProcessTypeV4 to 100 and drops the profile bytes it was given.
  const ConversionSettings preview = MakePreviewJobSettings(job);
  EXPECT_EQ(preview.rawProcessTypeV4, 100);
  EXPECT_TRUE(preview.cameraProfileData.empty());
}

}  // namespace
