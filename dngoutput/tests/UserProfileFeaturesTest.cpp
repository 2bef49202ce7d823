// The newer camera-profile features of a user's profile (illuminant data, a third illuminant, the
// tone method, a gain table map, a dynamic range and masked RGB tables) from a DCP of either byte
// order to the converted DNG, and the profiles that are refused because they are incomplete.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dng/dng_camera_profile.h"
#include "dng/dng_camera_profile_writer.h"
#include "dng/dng_memory.h"
#include "dng/dng_stream.h"
#include "dng/dng_tiff_directory.h"
#include "dng/kq_tag_sets.h"
#include "dng/tests/TiffTestReader.h"
#include "dngoutput/DngBuilder.h"
#include "dngoutput/EmbeddedProfiles.h"
#include "dngoutput/UserCameraProfile.h"
#include "dngoutput/tests/DngTestImages.h"
#include "dngoutput/tests/ExiftoolValidate.h"
#include "dngoutput/tests/ToolRunner.h"
#include "platform/AlignedAlloc.h"
#include "rawinput/RawImage.h"

namespace {

using dngtest::Dcp;
using dngtest::R5Profile;

// Little-endian bytes, packed by hand: what a tag's value must be in the DNG.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& U16(uint16_t v) {
    for (int i = 0; i < 2; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  Bytes& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  Bytes& F32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return U32(v);
  }
  Bytes& F64(double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    return U32(uint32_t(v)).U32(uint32_t(v >> 32));
  }
  Bytes& Rat(uint32_t n, uint32_t d) { return U32(n).U32(d); }
};

dng_illuminant_data WhiteXY(uint32_t x, uint32_t y) {  // in 1/10000
  dng_illuminant_data d;
  d.fKind = dng_illuminant_data::kWhiteXY;
  d.fWhiteX = dng_urational(x, 10000);
  d.fWhiteY = dng_urational(y, 10000);
  return d;
}

// A smooth spectrum from 380 nm in steps of 10 nm (reaching 700 nm needs 33 samples).
dng_illuminant_data Spectrum(uint32_t samples, uint32_t slope) {
  dng_illuminant_data d;
  d.fKind = dng_illuminant_data::kSpectrum;
  d.fMinLambda = dng_urational(380, 1);
  d.fLambdaSpacing = dng_urational(10, 1);
  for (uint32_t i = 0; i < samples; ++i) d.fSpectrum.push_back(dng_urational(1000 + slope * i, 1000));
  return d;
}

std::vector<uint8_t> SpectrumBytes(uint32_t samples, uint32_t slope) {
  Bytes b;
  b.U16(1).U32(samples).Rat(380, 1).Rat(10, 1);
  for (uint32_t i = 0; i < samples; ++i) b.Rat(1000 + slope * i, 1000);
  return b.b;
}

// A 3 x 2 x 2 map of 16-bit gains.
dng_gain_table_map GainMap() {
  dng_gain_table_map m;
  m.fPointsV = 3;
  m.fPointsH = 2;
  m.fSpacingV = 0.5;
  m.fSpacingH = 1.0;
  m.fOriginV = 0.0;
  m.fOriginH = 0.0;
  m.fPointsN = 2;
  for (float& w : m.fInputWeights) w = 0.2f;
  m.fDataType = 1;
  m.fGamma = 1.0f;
  m.fGainMin = 0.5f;
  m.fGainMax = 2.0f;
  for (uint32_t i = 0; i < 12; ++i) m.fEntries.push_back(30000 + 100 * i);
  return m;
}

std::vector<uint8_t> GainMapBytes() {
  Bytes b;
  b.U32(3).U32(2).F64(0.5).F64(1.0).F64(0.0).F64(0.0).U32(2);
  for (int i = 0; i < 5; ++i) b.F32(0.2f);
  b.U32(1).F32(1.0f).F32(0.5f).F32(2.0f);
  for (uint32_t i = 0; i < 12; ++i) b.U16(uint16_t(30000 + 100 * i));
  return b.b;
}

// Three small masked RGB tables applied one after the other, one of each sample type: a 16-bit
// table for the mask "sky", a float one for "skin" and an 8-bit background table. Each is close
// to the identity.
uint32_t RgbSample(uint8_t pixelType, uint32_t entry, uint32_t divisions, uint32_t channel) {
  const uint32_t level = channel == 0   ? entry / (divisions * divisions)
                         : channel == 1 ? entry / divisions % divisions
                                        : entry % divisions;
  const double v = std::min(1.0, double(level) / (divisions - 1) * 0.97 + 0.01 * channel);
  if (pixelType == 0) return uint32_t(v * 255 + 0.5);
  if (pixelType == 1) return uint32_t(v * 65535 + 0.5);
  const float f = float(v);
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

dng_masked_rgb_tables RgbTables() {
  dng_masked_rgb_tables tables;
  tables.fCompositeMethod = 1;
  const struct {
    const char* name;
    uint8_t divisions, pixelType, gamma, primaries, extension;
  } specs[] = {{"sky", 2, 1, 1, 0, 1}, {"skin", 2, 2, 3, 2, 1}, {"", 3, 0, 0, 4, 0}};
  for (const auto& spec : specs) {
    dng_masked_rgb_tables::table t;
    t.fSemanticName = spec.name;
    t.fDivisions = spec.divisions;
    t.fPixelType = spec.pixelType;
    t.fGammaEncoding = spec.gamma;
    t.fColorPrimaries = spec.primaries;
    t.fGamutExtension = spec.extension;
    const uint32_t entries = uint32_t(spec.divisions) * spec.divisions * spec.divisions;
    for (uint32_t e = 0; e < entries; ++e)
      for (uint32_t i = 0; i < 3; ++i) t.fSamples.push_back(RgbSample(spec.pixelType, e, spec.divisions, i));
    tables.fTables.push_back(std::move(t));
  }
  return tables;
}

std::vector<uint8_t> RgbTablesBytes() {
  Bytes b;
  b.U32(3).U32(1);
  for (const auto& t : RgbTables().fTables) {
    b.U16(uint16_t(t.fSemanticName.size()));
    b.b.insert(b.b.end(), t.fSemanticName.begin(), t.fSemanticName.end());
    b.b.insert(b.b.end(), {t.fDivisions, t.fPixelType, t.fGammaEncoding, t.fColorPrimaries, t.fGamutExtension});
    for (uint32_t v : t.fSamples) {
      if (t.fPixelType == 0) b.b.push_back(uint8_t(v));
      if (t.fPixelType == 1) b.U16(uint16_t(v));
      if (t.fPixelType == 2) b.U32(v);
    }
  }
  return b.b;
}

// A third illuminant (D50, distinct from the profile's two) with its matrices and map.
void AddThirdIlluminant(dng_camera_profile& p, uint32_t illuminant) {
  p.SetCalibrationIlluminant3(illuminant);
  p.SetColorMatrix3(p.ColorMatrix2());
  if (p.ForwardMatrix2().NotEmpty()) p.SetForwardMatrix3(p.ForwardMatrix2());
  if (p.HueSatDeltas2().IsValid()) p.SetHueSatDeltas3(p.HueSatDeltas2());
}

struct Tag {
  uint16_t code;
  std::vector<uint8_t> bytes;  // empty: only present
};

struct Feature {
  const char* name;
  std::function<void(dng_camera_profile&)> apply;
  std::vector<Tag> tags;
  uint8_t minor;  // DNGVersion 1.minor.0.0
};

std::vector<Feature> Features() {
  const auto xy = Bytes().U16(0).Rat(4476, 10000).Rat(4074, 10000).b;
  std::vector<Feature> f = {
      {"illuminant data x-y",
       [](dng_camera_profile& p) {
         p.SetCalibrationIlluminant1(lsOther);
         p.SetIlluminantData1(WhiteXY(4476, 4074));
       },
       {{tcCalibrationIlluminant1, Bytes().U16(255).b}, {tcIlluminantData1, xy}},
       6},
      {"illuminant data spectrum",
       [](dng_camera_profile& p) {
         p.SetCalibrationIlluminant2(lsOther);
         p.SetIlluminantData2(Spectrum(41, 5));
       },
       {{tcCalibrationIlluminant2, Bytes().U16(255).b}, {tcIlluminantData2, SpectrumBytes(41, 5)}},
       6},
      {"third illuminant",
       [](dng_camera_profile& p) { AddThirdIlluminant(p, lsD50); },
       {{tcCalibrationIlluminant3, Bytes().U16(lsD50).b}, {tcColorMatrix3, {}}},
       4},
      {"third illuminant with data",
       [](dng_camera_profile& p) {
         AddThirdIlluminant(p, lsOther);
         p.SetIlluminantData3(Spectrum(36, 20));
       },
       {{tcCalibrationIlluminant3, Bytes().U16(255).b}, {tcIlluminantData3, SpectrumBytes(36, 20)}},
       6},
      {"tone method", [](dng_camera_profile& p) { p.SetToneMethod(1); }, {{tcProfileToneMethod, Bytes().U32(1).b}}, 7},
      {"gain table map",
       [](dng_camera_profile& p) { p.SetGainTableMap(GainMap()); },
       {{tcProfileGainTableMap2, GainMapBytes()}},
       7},
      {"dynamic range",
       [](dng_camera_profile& p) {
         p.SetDynamicRange({1, 1, 4.0f});
       },
       {{tcProfileDynamicRange, Bytes().U16(1).U16(1).F32(4.0f).b}},
       7},
      {"masked RGB tables",
       [](dng_camera_profile& p) { p.SetMaskedRGBTables(RgbTables()); },
       {{tcRGBTables, RgbTablesBytes()}},
       6},
  };
  Feature all{"all together", nullptr, {}, 7};
  std::vector<std::function<void(dng_camera_profile&)>> applies;
  for (const Feature& one : f) {
    if (std::string(one.name) == "third illuminant") continue;  // the one with data stands for it
    applies.push_back(one.apply);
    all.tags.insert(all.tags.end(), one.tags.begin(), one.tags.end());
  }
  all.apply = [applies](dng_camera_profile& p) {
    for (const auto& a : applies) a(p);
  };
  f.push_back(all);
  return f;
}

void Fixture(RawImage& image) { dngtest::SmallR5Record(image, 37); }

// Profile tags that exiftool 12.57 does not know as DNG tags. It calls the DNG 1.6 ones
// non-standard (CalibrationIlluminant3, ColorMatrix3, ForwardMatrix3, IlluminantData1-3,
// ProfileHueSatMapData3) and the later ones unknown (RGBTables, ProfileGainTableMap2, tag 52549,
// ProfileDynamicRange).
const char* const kTagsUnknownToExiftool[] = {"0xcd31", "0xcd33", "0xcd34", "0xcd35", "0xcd36", "0xcd37",
                                              "0xcd39", "0xcd3f", "0xcd40", "0xcd45", "0xcd47"};

bool MentionsUnknownTag(const std::string& line) {
  if (line.find("Non-standard IFD0 tag") == std::string::npos && line.find("Unknown IFD0 tag") == std::string::npos) {
    return false;
  }
  for (const char* tag : kTagsUnknownToExiftool)
    if (line.find(tag) != std::string::npos) return true;
  return false;
}

}  // namespace

// Each feature alone and all of them together, from a little- and a big-endian DCP: the profile
// loads as a user profile, the converted DNG carries every tag with its bytes in the DNG's byte
// order, claims the version the features need, reads back as the same profile and passes the
// validators.
TEST(UserProfileFeatures, ReachTheConvertedDng) {
  const std::string exiftool = tooltest::FindTool("exiftool");
  const std::string validator = tooltest::FindDngValidate();
  for (const Feature& feature : Features()) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(testing::Message() << feature.name << (big ? ", big-endian" : ", little-endian"));
      dng_camera_profile profile = R5Profile();
      profile.SetName("Features");
      profile.SetProfileCalibrationSignature("");
      feature.apply(profile);
      const std::vector<uint8_t> file = Dcp(profile, big);
      std::vector<uint8_t> dcp;
      std::string name;
      ASSERT_EQ(ReadUserCameraProfile(file, dcp, name), kUserProfileLoaded);
      EXPECT_EQ(dcp, file);

      RawImage image;
      Fixture(image);
      dngtest::TempDir dir;
      std::string output = (dir.path() / "features.dng").string();
      ASSERT_EQ(BuildAndWriteDng("/photos/IMG_0001.CR3", output, image, 9910, dcp.data(), dcp.size(), 14, 1, false,
                                 false, false, 1, 1, 0, false, false, false, 0, 0, false, false),
                0);
      const auto dng = tifftest::File::Load(output);
      EXPECT_TRUE(dng.problems.empty());
      for (const Tag& tag : feature.tags) {
        ASSERT_TRUE(dng.ifd0.Has(tag.code)) << tag.code;
        if (!tag.bytes.empty()) {
          EXPECT_EQ(dng.ifd0.Get(tag.code).bytes, tag.bytes) << tag.code;
        }
      }
      EXPECT_EQ(dng.ifd0.Get(tcDNGVersion).bytes, (std::vector<uint8_t>{1, feature.minor, 0, 0}));
      EXPECT_EQ(dng.ifd0.Get(tcDNGBackwardVersion).bytes, (std::vector<uint8_t>{1, 1, 0, 0}));

      // Read back from the DNG as a user profile: the same profile, with the DNG's camera model.
      std::vector<uint8_t> back;
      ASSERT_EQ(ReadUserCameraProfile(dng.data, back, name), kUserProfileLoaded);
      dng_read_only_memory_stream stream(back.data(), back.size());
      dng_camera_profile reread;
      ASSERT_TRUE(reread.ParseExtended(stream));
      profile.SetUniqueCameraModelRestriction(reread.UniqueCameraModelRestriction());
      EXPECT_TRUE(reread == profile);

      if (!exiftool.empty()) {
        for (const std::string& line : tooltest::ExiftoolValidationProblems(exiftool, output)) {
          EXPECT_TRUE(MentionsUnknownTag(line)) << line;
        }
      }
      if (!validator.empty()) {
        const tooltest::Result r = tooltest::Run({validator, output});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output.find("Warning"), std::string::npos) << r.output;
      }
    }
  }
  if (exiftool.empty()) std::printf("note: exiftool is not installed, its validation was left out\n");
  if (validator.empty()) std::printf("note: dng_validate is not available, its validation was left out\n");
}

namespace {

// A profile file of either kind (DCP, or TIFF with the magic 42) holding the profile's tags and
// `extra` tags whose values are written by the functions, in the file's byte order.
struct Extra {
  uint16_t code;
  uint32_t type;
  std::function<void(dng_stream&)> put;
};

// A value already in the file's byte order.
class RawTag : public tiff_tag {
 public:
  RawTag(uint16_t code, uint32_t type, std::vector<uint8_t> bytes)
      : tiff_tag(code, type, static_cast<uint32_t>(bytes.size() / TagTypeSize(type))), fBytes(std::move(bytes)) {}
  void Put(dng_stream& stream) const override { stream.Put(fBytes.data(), fBytes.size()); }

 private:
  std::vector<uint8_t> fBytes;
};

std::vector<uint8_t> FileWith(const dng_camera_profile& profile, bool big, uint16_t magic,
                              const std::vector<Extra>& extra) {
  dng_tiff_directory directory;
  kq_profile_tag_set tags(directory, profile);
  std::vector<std::unique_ptr<RawTag>> raw;
  for (const Extra& e : extra) {
    dng_memory_stream value(gDefaultDNGMemoryAllocator);
    value.SetBigEndian(big);
    e.put(value);
    raw.push_back(std::make_unique<RawTag>(e.code, e.type, value.AsVector()));
    directory.Add(raw.back().get());
  }
  return dngtest::SingleDirectoryFile(directory, big, magic);
}

dng_camera_profile WithoutTables() {
  dng_camera_profile p = R5Profile();
  p.SetHueSatDeltas1(dng_hue_sat_map());
  p.SetHueSatDeltas2(dng_hue_sat_map());
  p.SetLookTable(dng_hue_sat_map());
  return p;
}

void Floats(dng_stream& s, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) s.Put_real32(i % 3 == 0 ? 0.0f : 1.0f);
}

// The test's RGB tables after `change`, written as they then are (unchecked), followed by
// `trailing` zero bytes.
Extra RgbTablesTag(std::function<void(dng_masked_rgb_tables&)> change, uint32_t trailing = 0) {
  return {tcRGBTables, ttUndefined, [change, trailing](dng_stream& s) {
            dng_masked_rgb_tables tables = RgbTables();
            change(tables);
            tables.Put(s);
            for (uint32_t i = 0; i < trailing; ++i) s.Put_uint8(0);
          }};
}

void SetDivisions(dng_masked_rgb_tables::table& t, uint8_t divisions) {
  t.fDivisions = divisions;
  t.fSamples.assign(size_t(divisions) * divisions * divisions * 3, 0);
}

}  // namespace

// Profiles that would be embedded as less than their tags say are refused, from either kind of
// file in either byte order: an illuminant "other" without valid data, tables whose sizes do not
// match their data and RGB tables with a field out of range.
TEST(UserProfileFeatures, IncompleteProfilesAreRefused) {
  dng_camera_profile other1 = R5Profile();
  other1.SetCalibrationIlluminant1(lsOther);
  dng_camera_profile other2 = R5Profile();
  other2.SetCalibrationIlluminant2(lsOther);
  dng_camera_profile other3 = R5Profile();
  AddThirdIlluminant(other3, lsOther);
  const struct {
    const char* what;
    dng_camera_profile profile;
    std::vector<Extra> extra;
  } cases[] = {
      {"illuminant 255 without data", other1, {}},
      {"third illuminant 255 without data", other3, {}},
      {"illuminant data outside the chromaticity triangle",
       other2,
       {{tcIlluminantData2, ttUndefined,
         [](dng_stream& s) {
           s.Put_uint16(0);
           s.Put_urational(dng_urational(7000, 10000));
           s.Put_urational(dng_urational(5000, 10000));
         }}}},
      {"spectrum shorter than its sample count",
       other1,
       {{tcIlluminantData1, ttUndefined,
         [](dng_stream& s) {
           s.Put_uint16(1);
           s.Put_uint32(41);
           s.Put_urational(dng_urational(380, 1));
           s.Put_urational(dng_urational(10, 1));
           for (int i = 0; i < 40; ++i) s.Put_urational(dng_urational(1, 1));
         }}}},
      {"illuminant data of an unknown kind",
       other1,
       {{tcIlluminantData1, ttUndefined,
         [](dng_stream& s) {
           s.Put_uint16(2);
           s.Put_urational(dng_urational(3127, 10000));
           s.Put_urational(dng_urational(3290, 10000));
         }}}},
      {"gain table map shorter than its grid",
       R5Profile(),
       {{tcProfileGainTableMap2, ttUndefined,
         [](dng_stream& s) {
           dng_gain_table_map m = GainMap();
           m.fEntries.pop_back();
           m.Put(s);
         }}}},
      {"hue/saturation map shorter than its dimensions",
       WithoutTables(),
       {{tcProfileHueSatMapDims, ttLong, [](dng_stream& s) { s.Put_uint32(6), s.Put_uint32(6), s.Put_uint32(1); }},
        {tcProfileHueSatMapData1, ttFloat, [](dng_stream& s) { Floats(s, 3 * 36 - 3); }}}},
      {"hue/saturation data without dimensions",
       WithoutTables(),
       {{tcProfileHueSatMapData1, ttFloat, [](dng_stream& s) { Floats(s, 3 * 36); }}}},
      {"look table longer than its dimensions",
       WithoutTables(),
       {{tcProfileLookTableDims, ttLong, [](dng_stream& s) { s.Put_uint32(4), s.Put_uint32(4), s.Put_uint32(2); }},
        {tcProfileLookTableData, ttFloat, [](dng_stream& s) { Floats(s, 3 * 32 + 3); }}}},
      {"RGB tables shorter than their entries", R5Profile(), {RgbTablesTag([](dng_masked_rgb_tables& t) {
         t.fTables.back().fSamples.pop_back();
       })}},
      {"RGB tables longer than their entries", R5Profile(), {RgbTablesTag([](dng_masked_rgb_tables&) {}, 1)}},
      {"RGB table name longer than the block",
       R5Profile(),
       {{tcRGBTables, ttUndefined,
         [](dng_stream& s) {
           s.Put_uint32(1), s.Put_uint32(0), s.Put_uint16(0xFFFF);
           s.Put("sky", 3);
           for (uint8_t v : {2, 0, 0, 0, 1}) s.Put_uint8(v);
           for (int i = 0; i < 24; ++i) s.Put_uint8(0);
         }}}},
      {"no RGB table", R5Profile(), {RgbTablesTag([](dng_masked_rgb_tables& t) { t.fTables.clear(); })}},
      {"21 RGB tables", R5Profile(), {RgbTablesTag([](dng_masked_rgb_tables& t) {
         while (t.fTables.size() < 21) {
           t.fTables.push_back(t.fTables[0]);
           t.fTables.back().fSemanticName += std::to_string(t.fTables.size());
         }
       })}},
      {"RGB tables combined in an unknown way", R5Profile(), {RgbTablesTag([](dng_masked_rgb_tables& t) {
         t.fCompositeMethod = 2;
       })}},
      {"two background RGB tables", R5Profile(), {RgbTablesTag([](dng_masked_rgb_tables& t) {
         t.fTables[0].fSemanticName.clear();
       })}},
      {"RGB table of one division", R5Profile(), {RgbTablesTag([](dng_masked_rgb_tables& t) {
         SetDivisions(t.fTables[0], 1);
       })}},
      {"RGB table of 33 divisions", R5Profile(), {RgbTablesTag([](dng_masked_rgb_tables& t) {
         SetDivisions(t.fTables[2], 33);
       })}},
      {"RGB table of an unknown sample type", R5Profile(), {RgbTablesTag([](dng_masked_rgb_tables& t) {
         t.fTables[1].fPixelType = 3;
       })}},
      {"RGB table of an unknown gamma encoding", R5Profile(), {RgbTablesTag([](dng_masked_rgb_tables& t) {
         t.fTables[0].fGammaEncoding = 5;
       })}},
      {"RGB table of unknown primaries", R5Profile(), {RgbTablesTag([](dng_masked_rgb_tables& t) {
         t.fTables[2].fColorPrimaries = 5;
       })}},
      {"RGB table with gamut extension 2", R5Profile(), {RgbTablesTag([](dng_masked_rgb_tables& t) {
         t.fTables[1].fGamutExtension = 2;
       })}},
      {"float RGB table with an infinite entry", R5Profile(), {RgbTablesTag([](dng_masked_rgb_tables& t) {
         t.fTables[1].fSamples[4] = 0x7F800000u;
       })}},
  };
  for (const auto& c : cases) {
    for (uint16_t magic : {uint16_t{0x4352}, uint16_t{42}}) {
      for (bool big : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.what << (magic == 42 ? ", TIFF" : ", DCP")
                                        << (big ? ", big-endian" : ", little-endian"));
        std::vector<uint8_t> dcp;
        std::string name;
        EXPECT_EQ(ReadUserCameraProfile(FileWith(c.profile, big, magic, c.extra), dcp, name), kUserProfileRefused);
        EXPECT_TRUE(dcp.empty());
      }
    }
  }
  // The same files with what was missing made whole load.
  dng_camera_profile whole = other1;
  whole.SetIlluminantData1(WhiteXY(3127, 3290));
  std::vector<uint8_t> dcp;
  std::string name;
  EXPECT_EQ(ReadUserCameraProfile(FileWith(whole, true, 42, {}), dcp, name), kUserProfileLoaded);
  EXPECT_EQ(
      ReadUserCameraProfile(FileWith(WithoutTables(), false, 0x4352,
                                     {{tcProfileHueSatMapDims, ttLong,
                                       [](dng_stream& s) { s.Put_uint32(6), s.Put_uint32(6), s.Put_uint32(1); }},
                                      {tcProfileHueSatMapData1, ttFloat, [](dng_stream& s) { Floats(s, 3 * 36); }}}),
                            dcp, name),
      kUserProfileLoaded);
  // Whole RGB tables from a big-endian TIFF load, decoded, and go into the little-endian DCP.
  dng_camera_profile withTables = R5Profile();
  withTables.SetMaskedRGBTables(RgbTables());
  ASSERT_EQ(ReadUserCameraProfile(FileWith(withTables, true, 42, {}), dcp, name), kUserProfileLoaded);
  dng_read_only_memory_stream stream(dcp.data(), dcp.size());
  dng_camera_profile back;
  ASSERT_TRUE(back.ParseExtended(stream));
  EXPECT_TRUE(back.MaskedRGBTables() == RgbTables());
}

// Damaged feature blocks (any byte of them changed, or the file cut inside them) give a loaded or
// a refused profile, never a crash or a read outside the file; a loaded one can be written again.
TEST(UserProfileFeatures, DamagedFeatureBlocksNeverCrash) {
  dng_camera_profile profile = R5Profile();
  for (const Feature& feature : Features())
    if (std::string(feature.name) == "all together") feature.apply(profile);
  const uint16_t blocks[] = {tcIlluminantData1, tcIlluminantData3, tcProfileGainTableMap2, tcProfileDynamicRange,
                             tcRGBTables};
  for (bool big : {false, true}) {
    const std::vector<uint8_t> good = Dcp(profile, big);
    dng_read_only_memory_stream stream(good.data(), good.size());
    stream.SetBigEndian(big);
    stream.SetReadPosition(8);
    const uint32_t entries = stream.Get_uint16();
    int loaded = 0, refused = 0;
    for (uint32_t i = 0; i < entries; ++i) {
      stream.SetReadPosition(10 + 12 * uint64_t{i});
      const uint16_t code = stream.Get_uint16();
      stream.Get_uint16();
      const uint32_t count = stream.Get_uint32();
      const uint32_t offset = stream.Get_uint32();
      if (std::find(std::begin(blocks), std::end(blocks), code) == std::end(blocks)) continue;
      ASSERT_GT(count, 4u) << code;
      for (uint32_t at = offset; at < offset + count; ++at) {
        for (int change = 0; change < 3; ++change) {
          std::vector<uint8_t> bytes = good;
          if (change == 2) {
            bytes.resize(at);
          } else {
            bytes[at] = change == 0 ? 0x00 : 0xFF;
          }
          std::vector<uint8_t> dcp;
          std::string name;
          const int result = ReadUserCameraProfile(bytes, dcp, name);
          ASSERT_TRUE(result == kUserProfileLoaded || result == kUserProfileRefused || result == kUserProfileDamaged)
              << code << " at " << at;
          if (result != kUserProfileLoaded) {
            ++refused;
            continue;
          }
          ++loaded;
          dng_read_only_memory_stream in(dcp.data(), dcp.size());
          dng_camera_profile back;
          ASSERT_TRUE(back.ParseExtended(in));
          dng_memory_stream out(gDefaultDNGMemoryAllocator);
          tiff_dng_extended_color_profile(back).Put(out);
        }
      }
    }
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
  }
}
