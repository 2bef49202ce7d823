// Standalone camera profile files: reading in both byte orders, writing, round trips over
// real profiles, and hostile bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "TestFiles.h"
#include "dng/dng_camera_profile.h"
#include "dng/dng_camera_profile_info.h"
#include "dng/dng_camera_profile_writer.h"
#include "dng/dng_memory.h"
#include "dng/dng_stream.h"
#include "dng/tests/RawTherapeeProfiles.h"

namespace {

std::vector<uint8_t> WriteProfile(const dng_camera_profile& profile, bool bigEndian = false,
                                  bool includeModelRestriction = true) {
  dng_memory_stream stream(gDefaultDNGMemoryAllocator);
  stream.SetBigEndian(bigEndian);
  tiff_dng_extended_color_profile(profile).Put(stream, includeModelRestriction);
  stream.Flush();
  return stream.AsVector();
}

bool ReadProfile(const std::vector<uint8_t>& bytes, dng_camera_profile& profile) {
  dng_read_only_memory_stream stream(bytes.data(), bytes.size());
  return profile.ParseExtended(stream);
}

// A small profile that uses every field the writer knows.
dng_camera_profile SampleProfile() {
  dng_camera_profile p;
  p.SetName("Test Profile \xC3\xA9");
  p.SetUniqueCameraModelRestriction("Canon EOS Test");
  p.SetCalibrationIlluminant1(lsStandardLightA);
  p.SetCalibrationIlluminant2(lsD65);
  p.SetColorMatrix1(dng_matrix_3by3(0.9, -0.2, -0.05, -0.4, 1.1, 0.3, -0.05, 0.17, 0.8));
  p.SetColorMatrix2(dng_matrix_3by3(0.85, -0.07, -0.11, -0.41, 1.18, 0.25, -0.08, 0.24, 0.7));
  p.SetForwardMatrix1(dng_matrix_3by3(0.7, 0.13, 0.13, 0.4, 0.56, 0.04, 0.0, 0.08, 0.74));
  p.SetForwardMatrix2(dng_matrix_3by3(0.67, 0.12, 0.17, 0.33, 0.62, 0.05, 0.01, 0.03, 0.78));
  p.SetProfileCalibrationSignature("com.adobe");
  p.SetGroupName("Group");
  p.SetCopyright("Copyright Sorvanel Digital");
  p.SetEmbedPolicy(pepEmbedIfUsed);
  dng_hue_sat_map map;
  map.SetDivisions(6, 3, 2);
  map.Entry(1, 2, 1).fHueShift = 2.5f;
  map.Entry(0, 5, 2).fSatScale = 0.75f;
  p.SetHueSatDeltas1(map);
  map.Entry(1, 0, 0).fValScale = 1.25f;
  p.SetHueSatDeltas2(map);
  p.SetHueSatMapEncoding(1);
  dng_hue_sat_map look;
  look.SetDivisions(4, 2, 3);
  look.Entry(2, 3, 1).fHueShift = -1.0f;
  p.SetLookTable(look);
  dng_tone_curve curve;
  curve.fCoord = {{0.0, 0.0}, {0.25, 0.125}, {0.5, 0.5}, {1.0, 1.0}};  // (v, h) pairs
  p.SetToneCurve(curve);
  p.SetBaselineExposureOffset(-0.25);
  p.SetDefaultBlackRender(1);
  return p;
}

}  // namespace

TEST(CameraProfileFile, WritesAndReadsBothByteOrders) {
  const dng_camera_profile profile = SampleProfile();
  ASSERT_TRUE(profile.IsValid(3));
  for (bool big : {false, true}) {
    const auto bytes = WriteProfile(profile, big);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes[0], big ? 'M' : 'I');
    EXPECT_EQ(bytes[1], big ? 'M' : 'I');
    EXPECT_EQ(big ? bytes[2] << 8 | bytes[3] : bytes[3] << 8 | bytes[2], 0x4352);
    EXPECT_EQ(big ? bytes[7] : bytes[4], 8);
    dng_camera_profile back;
    ASSERT_TRUE(ReadProfile(bytes, back)) << big;
    EXPECT_TRUE(back == profile) << big;
    EXPECT_EQ(back.Name(), "Test Profile \xC3\xA9");
    EXPECT_EQ(back.UniqueCameraModelRestriction(), "Canon EOS Test");
    EXPECT_EQ(back.HueSatDeltas2().Entry(1, 0, 0).fValScale, 1.25f);
    EXPECT_EQ(back.ToneCurve().fCoord.size(), 4u);
  }
  // Without the restriction, no UniqueCameraModel.
  dng_camera_profile back;
  ASSERT_TRUE(ReadProfile(WriteProfile(profile, false, false), back));
  EXPECT_EQ(back.UniqueCameraModelRestriction(), "");
}

TEST(CameraProfileFile, RoundTripsRawTherapeeProfiles) {
  const auto paths = dngtest::RawTherapeeProfilePaths();
  if (paths.empty()) GTEST_SKIP() << "rawtherapee-data is not installed";
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::filesystem::path& path = paths[i];
    SCOPED_TRACE(path.filename().string());
    dng_camera_profile first;
    ASSERT_TRUE(ReadProfile(testsupport::ReadBytes(path), first));
    EXPECT_TRUE(first.IsValid(3));
    EXPECT_FALSE(first.Name().empty());
    const auto written = WriteProfile(first);
    dng_camera_profile second;
    ASSERT_TRUE(ReadProfile(written, second));
    EXPECT_TRUE(second == first);
    EXPECT_TRUE(WriteProfile(second) == written);
    if (i % 8 == 0) {  // some of them through big-endian files too
      dng_camera_profile big;
      ASSERT_TRUE(ReadProfile(WriteProfile(first, true), big));
      EXPECT_TRUE(big == first);
    }
  }
  EXPECT_GT(paths.size(), 100u);
}

TEST(CameraProfileFile, RejectsWhatIsNoProfileFile) {
  const auto good = WriteProfile(SampleProfile());
  auto tiff = good;
  tiff[2] = 42;  // a TIFF, not a profile file
  tiff[3] = 0;
  auto order = good;
  order[0] = 'X';
  auto directoryOutside = good;
  directoryOutside[4] = 0xF0;
  directoryOutside[7] = 0x7F;
  auto countTooLarge = good;
  countTooLarge[8] = 0xFF;
  countTooLarge[9] = 0xFF;
  for (const auto& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{'I', 'I', 0x52, 0x43}, tiff, order,
                            directoryOutside, countTooLarge}) {
    dng_camera_profile profile = SampleProfile();
    EXPECT_FALSE(ReadProfile(bytes, profile));
    EXPECT_TRUE(profile == SampleProfile()) << "unchanged on failure";
  }
}

TEST(CameraProfileFile, IgnoresTagsThatDoNotFit) {
  // Tags edited in place: each bad tag is ignored and the rest of the profile still reads.
  const auto good = WriteProfile(SampleProfile());
  const uint32_t entries = good[8] | good[9] << 8;
  auto entryAt = [&](uint16_t code) {
    for (uint32_t i = 0; i < entries; ++i) {
      const size_t e = 10 + 12 * i;
      if ((good[e] | good[e + 1] << 8) == code) return e;
    }
    ADD_FAILURE() << "no tag " << code;
    return size_t{0};
  };
  auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  struct Case {
    const char* what;
    uint16_t code;
    size_t field;  // 2 type, 4 count, 8 offset
    uint32_t value;
  } cases[] = {
      {"matrix data beyond the end", tcForwardMatrix1, 8, 0xFFFFFFF0u},
      {"matrix count not a multiple of 3", tcColorMatrix2, 4, 8},
      {"matrix with 5 rows", tcColorMatrix2, 4, 15},
      {"hue/sat data count off by one", tcProfileHueSatMapData1, 4, 6 * 3 * 2 * 3 - 1},
      {"look table count beyond the end", tcProfileLookTableData, 4, 0x40000000u},
      {"tone curve with an odd count", tcProfileToneCurve, 4, 7},
      {"name of type LONG", tcProfileName, 2, ttLong},
      {"embed policy with count 2", tcProfileEmbedPolicy, 4, 2},
      {"copyright beyond the end", tcProfileCopyright, 8, 0x7FFFFFFFu},
  };
  for (const auto& c : cases) {
    auto bytes = good;
    const size_t e = entryAt(c.code);
    if (c.field == 2) {
      bytes[e + 2] = static_cast<uint8_t>(c.value);
      bytes[e + 3] = 0;
    } else {
      put32(bytes, e + c.field, c.value);
    }
    dng_camera_profile profile;
    ASSERT_TRUE(ReadProfile(bytes, profile)) << c.what;
    EXPECT_FALSE(profile == SampleProfile()) << c.what;
    EXPECT_EQ(profile.ColorMatrix1(), SampleProfile().ColorMatrix1()) << c.what;
  }
  // Hue/sat dimensions whose product overflows 32 bits with a matching-looking count.
  auto bytes = good;
  const size_t dims = entryAt(tcProfileHueSatMapDims);
  const uint32_t dimsOffset = bytes[dims + 8] | bytes[dims + 9] << 8 | bytes[dims + 10] << 16 | bytes[dims + 11] << 24;
  put32(bytes, dimsOffset, 0x10000);
  put32(bytes, dimsOffset + 4, 0x10000);
  put32(bytes, dimsOffset + 8, 1);
  dng_camera_profile profile;
  ASSERT_TRUE(ReadProfile(bytes, profile));
  EXPECT_FALSE(profile.HueSatDeltas1().IsValid());
  EXPECT_TRUE(profile.LookTable().IsValid());
}

TEST(CameraProfileFile, HostileBytesNeverCrash) {
  // Every truncation, and every header and directory byte set to extreme values: the reader
  // returns (true or false) without reading outside the bytes.
  const auto good = WriteProfile(SampleProfile(), true);
  int accepted = 0;
  for (size_t n = 0; n <= good.size(); n += (n < 400 ? 1 : 97)) {
    std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(n));
    dng_camera_profile profile;
    accepted += ReadProfile(bytes, profile);
  }
  const size_t directoryEnd = 10 + 12 * (good[8] << 8 | good[9]) + 4;
  for (size_t at = 0; at < directoryEnd; ++at) {
    for (uint8_t v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
      auto bytes = good;
      bytes[at] = v;
      dng_camera_profile profile;
      if (ReadProfile(bytes, profile)) {
        ++accepted;
        profile.IsValid(3);
        WriteProfile(profile);  // whatever was read can be written again
      }
    }
  }
  EXPECT_GT(accepted, 0);
}

TEST(CameraProfileFile, ParseTagTakesOnlyProfileTagsOfIfd0) {
  // The per-tag entry point, as a reader of a DNG's IFD0 uses it.
  std::vector<uint8_t> bytes = {0x00, 0x00, 0x11, 0x00, 'N', 'a', 'm', 'e', 0};
  dng_read_only_memory_stream stream(bytes.data(), bytes.size());
  dng_camera_profile_info info;
  EXPECT_TRUE(info.ParseTag(stream, 0, tcCalibrationIlluminant1, ttShort, 1, 2));
  EXPECT_EQ(info.fCalibrationIlluminant1, 17u);
  EXPECT_TRUE(info.ParseTag(stream, 0, tcProfileName, ttAscii, 5, 4));
  EXPECT_EQ(info.fProfileName, "Name");
  EXPECT_FALSE(info.ParseTag(stream, 0, tcProfileName, ttAscii, 6, 4));      // one byte beyond the end
  EXPECT_FALSE(info.ParseTag(stream, 34665, tcProfileName, ttAscii, 5, 4));  // not IFD0
  EXPECT_FALSE(info.ParseTag(stream, 0, tcMake, ttAscii, 5, 4));
  EXPECT_FALSE(info.ParseTag(stream, 0, tcProfileName, 99, 5, 4));  // unknown type
}

namespace {

// Two small masked RGB tables: a 16-bit one for the mask "sky" and an 8-bit background table.
dng_masked_rgb_tables SampleRgbTables() {
  dng_masked_rgb_tables tables;
  tables.fCompositeMethod = 0;
  dng_masked_rgb_tables::table sky;
  sky.fSemanticName = "sky";
  sky.fDivisions = 2;
  sky.fPixelType = 1;
  sky.fGammaEncoding = 1;
  sky.fColorPrimaries = 3;
  for (uint32_t i = 0; i < 24; ++i) sky.fSamples.push_back(0x0102 * i + 7);
  dng_masked_rgb_tables::table background;
  background.fDivisions = 3;
  background.fPixelType = 0;
  background.fGamutExtension = 0;
  for (uint32_t i = 0; i < 81; ++i) background.fSamples.push_back(i * 3);
  tables.fTables = {sky, background};
  return tables;
}

std::vector<uint8_t> PutTables(const dng_masked_rgb_tables& tables, bool bigEndian) {
  dng_memory_stream stream(gDefaultDNGMemoryAllocator);
  stream.SetBigEndian(bigEndian);
  tables.Put(stream);
  stream.Flush();
  return stream.AsVector();
}

bool GetTables(const std::vector<uint8_t>& bytes, bool bigEndian, dng_masked_rgb_tables& tables) {
  dng_read_only_memory_stream stream(bytes.data(), bytes.size());
  stream.SetBigEndian(bigEndian);
  return tables.Get(stream, static_cast<uint32_t>(bytes.size()));
}

}  // namespace

// Masked RGB tables read in one byte order are written again in either: the same bytes in the
// same order, the other order's bytes in the other. Any shorter block is refused and leaves the
// tables as they were.
TEST(CameraProfileFile, MaskedRgbTablesConvertBetweenByteOrders) {
  const dng_masked_rgb_tables tables = SampleRgbTables();
  ASSERT_TRUE(tables.IsValid());
  const std::vector<uint8_t> little = PutTables(tables, false);
  const std::vector<uint8_t> big = PutTables(tables, true);
  EXPECT_EQ(little.size(), tables.Size());
  EXPECT_EQ(little.size(), 8u + (2 + 3 + 5 + 48) + (2 + 5 + 81));
  EXPECT_NE(little, big);
  for (bool readBig : {false, true}) {
    dng_masked_rgb_tables read;
    ASSERT_TRUE(GetTables(readBig ? big : little, readBig, read));
    EXPECT_TRUE(read == tables);
    EXPECT_EQ(PutTables(read, false), little);
    EXPECT_EQ(PutTables(read, true), big);
    for (size_t n = 0; n < big.size(); ++n) {
      std::vector<uint8_t> cut(big.begin(), big.begin() + static_cast<ptrdiff_t>(n));
      dng_masked_rgb_tables kept = read;
      EXPECT_FALSE(GetTables(cut, true, kept)) << n;
      EXPECT_TRUE(kept == tables) << n;
    }
  }
}

// A profile's feature blocks go into a file with their Size() as the tag's count and are then
// written by their Put: both must agree in either byte order, for every kind of block and
// sample width.
TEST(CameraProfileFile, FeatureBlockSizesMatchWhatPutWrites) {
  dng_illuminant_data xy;
  xy.fKind = dng_illuminant_data::kWhiteXY;
  xy.fWhiteX = dng_urational(3127, 10000);
  xy.fWhiteY = dng_urational(3290, 10000);
  dng_illuminant_data spectrum;
  spectrum.fKind = dng_illuminant_data::kSpectrum;
  spectrum.fMinLambda = dng_urational(380, 1);
  spectrum.fLambdaSpacing = dng_urational(10, 1);
  spectrum.fSpectrum.assign(33, dng_urational(1, 1));
  auto gainMap = [](uint32_t dataType) {
    dng_gain_table_map m;
    m.fPointsV = 3;
    m.fPointsH = 2;
    m.fPointsN = 5;
    m.fDataType = dataType;
    m.fEntries.assign(30, 0x3C00);
    return m;
  };
  const dng_profile_dynamic_range range{1, 1, 4.0f};
  dng_masked_rgb_tables tables = SampleRgbTables();
  tables.fTables[0].fPixelType = 2;  // float samples besides the 8-bit background table
  const dng_masked_rgb_tables tables16 = SampleRgbTables();

  const struct {
    const char* name;
    uint64_t size;
    uint64_t expected;
    std::function<void(dng_stream&)> put;
  } blocks[] = {
      {"white x-y", xy.Size(), 18, [&](dng_stream& s) { xy.Put(s); }},
      {"spectrum", spectrum.Size(), 22 + 33 * 8, [&](dng_stream& s) { spectrum.Put(s); }},
      {"gain map 8-bit", gainMap(0).Size(), 80 + 30, [&](dng_stream& s) { gainMap(0).Put(s); }},
      {"gain map 16-bit", gainMap(1).Size(), 80 + 60, [&](dng_stream& s) { gainMap(1).Put(s); }},
      {"gain map half", gainMap(2).Size(), 80 + 60, [&](dng_stream& s) { gainMap(2).Put(s); }},
      {"gain map float", gainMap(3).Size(), 80 + 120, [&](dng_stream& s) { gainMap(3).Put(s); }},
      {"dynamic range", range.Size(), 8, [&](dng_stream& s) { range.Put(s); }},
      {"RGB tables 16-bit", tables16.Size(), 8 + (2 + 3 + 5 + 48) + (2 + 5 + 81),
       [&](dng_stream& s) { tables16.Put(s); }},
      {"RGB tables float", tables.Size(), 8 + (2 + 3 + 5 + 96) + (2 + 5 + 81), [&](dng_stream& s) { tables.Put(s); }},
  };
  for (const auto& block : blocks) {
    EXPECT_EQ(block.size, block.expected) << block.name;
    for (bool big : {false, true}) {
      dng_memory_stream stream(gDefaultDNGMemoryAllocator);
      stream.SetBigEndian(big);
      block.put(stream);
      EXPECT_EQ(stream.Position(), block.size) << block.name << (big ? ", big-endian" : ", little-endian");
    }
  }
}

// A dynamic range reads back from its block in the order it was written; a block shorter than
// a range or one holding an invalid range is refused and leaves the range as it was.
TEST(CameraProfileFile, DynamicRangeBlockRoundTrips) {
  const dng_profile_dynamic_range range{1, 1, 4.0f};
  for (bool big : {false, true}) {
    dng_memory_stream out(gDefaultDNGMemoryAllocator);
    out.SetBigEndian(big);
    range.Put(out);
    out.Flush();
    std::vector<uint8_t> bytes = out.AsVector();
    auto get = [&](uint32_t count, dng_profile_dynamic_range& r) {
      dng_read_only_memory_stream in(bytes.data(), bytes.size());
      in.SetBigEndian(big);
      return r.Get(in, count);
    };
    dng_profile_dynamic_range read;
    ASSERT_TRUE(get(8, read));
    EXPECT_TRUE(read == range);
    dng_profile_dynamic_range kept;
    EXPECT_FALSE(get(7, kept));
    EXPECT_TRUE(kept == dng_profile_dynamic_range());
    bytes[big ? 3 : 2] = 2;  // range 2 is neither standard nor high
    EXPECT_FALSE(get(8, kept));
    EXPECT_TRUE(kept == dng_profile_dynamic_range());
  }
}
