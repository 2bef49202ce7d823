// The embedded profile blocks and the profile steps of the DNG builder: selection, tuning,
// embedding and the XMP's camera-profile properties.
#include <gtest/gtest.h>

#include <exempi/xmpconsts.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "dng/dng_camera_profile.h"
#include "dng/dng_camera_profile_writer.h"
#include "dng/dng_host.h"
#include "dng/dng_negative.h"
#include "dng/dng_stream.h"
#include "dng/dng_xmp.h"
#include "dngoutput/CameraProfiles.h"
#include "dngoutput/EmbeddedProfiles.h"
#include "dngoutput/tests/DngTestImages.h"
#include "dngoutput/tests/ToolRunner.h"
#include "rawinput/SupportedModels.h"

namespace {

// ParseExtended failure is a non-fatal expectation, so a bad block still returns a profile and the
// later checks report what went wrong.
dng_camera_profile Parse(std::span<const uint8_t> bytes) {
  dng_camera_profile profile;
  dng_read_only_memory_stream stream(bytes.data(), bytes.size());
  EXPECT_TRUE(profile.ParseExtended(stream));
  return profile;
}

// Serializes through tiff_dng_extended_color_profile; Flush comes before AsVector so any buffered
// bytes are included in the result.
std::vector<uint8_t> Write(const dng_camera_profile& profile) {
  dng_memory_stream stream(gDefaultDNGMemoryAllocator);
  tiff_dng_extended_color_profile(profile).Put(stream);
  stream.Flush();
  return stream.AsVector();
}

// The distinct blocks with the first entry that serves each.
std::vector<const EmbeddedProfileEntry*> DistinctBlocks() {
  // Keeps the first entry per block number, in the order of EmbeddedProfileEntries.
  std::vector<const EmbeddedProfileEntry*> blocks;
  std::set<uint32_t> seen;
  for (const auto& e : EmbeddedProfileEntries())
    if (seen.insert(e.block).second) blocks.push_back(&e);
  return blocks;
}

// Runs only the selection step into a memory stream and returns what it wrote; kNone cases write
// nothing, which gives an empty vector. The source out-parameter is optional.
std::vector<uint8_t> Selected(uint32_t model, int type, std::span<const uint8_t> user,
                              ProfileSource* source = nullptr) {
  dng_memory_stream stream(gDefaultDNGMemoryAllocator);
  const ProfileSource s = SelectProfileBytes(model, type, user, stream);
  if (source) *source = s;
  stream.Flush();
  return stream.AsVector();
}

std::vector<uint8_t> Bytes(std::span<const uint8_t> s) { return {s.begin(), s.end()}; }

// A user's profile: valid, without calibration signature.
std::vector<uint8_t> UserProfileBytes(const std::string& name = "My Own Profile") {
  // The test profile carries no calibration signature, so the tests can tell it from built-in
  // blocks, which end up with "com.adobe".
  auto profile = dngtest::TestProfile();
  profile->SetName(name);
  return Write(*profile);
}

struct BuildResult {
  // Holds EmbedCameraProfile's return value: 0 on success, kErrNoCameraProfile when no profile is
  // embedded.
  int status = 0;
  std::unique_ptr<dng_negative> negative;
};

// Steps 14 and 15 of the builder for one model and profile choice.
BuildResult Build(dng_host& host, uint32_t model, int type, std::span<const uint8_t> user, bool monochrome,
                  uint32_t iso = 100) {
  // Order matters: select into the stream, flush, rewind, apply the tuning, then embed. The fixed
  // white balance {2, 1, 1.5} with 0x412 yields calibration, as the calibration test shows.
  BuildResult r;
  r.negative = host.Make_dng_negative();
  dng_memory_stream stream(host.Allocator());
  const ProfileSource source = SelectProfileBytes(model, type, user, stream);
  const ProfileTuning tuning = LookUpProfileTuning(model, iso);
  stream.Flush();
  // Selection leaves the position at the end of what it wrote; without rewinding,
  // EmbedCameraProfile would read nothing.
  stream.SetReadPosition(0);
  const float wb[3] = {2.0f, 1.0f, 1.5f};
  // The two 1s are the sharpness and noise levels (level 1 keeps the table values); the last
  // argument becomes NoiseReductionApplied in hundredths, as the R5 test shows.
  ApplyProfileTuning(*r.negative, tuning, wb, 1, 1, 0);
  r.status = EmbedCameraProfile(*r.negative, stream, monochrome, source);
  return r;
}

dng_xmp Packet(const std::string& body) {
  // The body is wrapped in an rdf:Description that declares crs and dc, so crs elements land in
  // NS_CAMERA_RAW_SETTINGS where Get looks.
  const std::string packet =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/' "
      "xmlns:dc='http://purl.org/dc/elements/1.1/'>" +
      body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
  dng_xmp xmp;
  EXPECT_TRUE(xmp.Parse(packet.data(), static_cast<uint32_t>(packet.size())));
  return xmp;
}

std::string Get(const dng_xmp& xmp, const char* name) {
  std::string value;
  return xmp.GetString(NS_CAMERA_RAW_SETTINGS, name, value) ? value : "<none>";
}

}  // namespace

// A byte-identical rewrite shows that the SDK's writer and the stored blocks agree on layout and
// field order.
TEST(EmbeddedProfileBlocks, ParseBackValidAndRewriteIdentically) {
  const auto blocks = DistinctBlocks();
  ASSERT_EQ(blocks.size(), 136u);
  int v2 = 0, v3 = 0, withToneCurve = 0, withHueSat = 0, adobeV2 = 0;
  for (const EmbeddedProfileEntry* e : blocks) {
    SCOPED_TRACE(testing::Message() << std::hex << e->modelId);
    const auto bytes = EmbeddedProfileBytes(*e);
    const dng_camera_profile p = Parse(bytes);
    // Valid for three colour channels, the check EmbedCameraProfile also relies on for user
    // profiles.
    EXPECT_TRUE(p.IsValid(3));
    EXPECT_EQ(Write(p), Bytes(bytes)) << "read and written again, byte for byte";
    EXPECT_EQ(p.CalibrationIlluminant1(), lsStandardLightA);
    EXPECT_EQ(p.CalibrationIlluminant2(), lsD65);
    EXPECT_TRUE(p.HasColorMatrix2());
    EXPECT_EQ(p.ForwardMatrix1().Rows(), 3u);
    EXPECT_EQ(p.ForwardMatrix2().Rows(), 3u);
    EXPECT_EQ(p.Copyright(), "Copyright Sorvanel Digital");
    withHueSat += p.HueSatDeltas1().IsValid() && p.HueSatDeltas2().IsValid();
    withToneCurve += p.ToneCurve().IsValid();
    if (e->family == ProfileFamily::kAdobeStandard) {
      adobeV2 += p.Name() == "Adobe Standard v2";
      // Only model 0x80000424 carries the "Adobe Standard v2" name.
      EXPECT_TRUE(p.Name() == "Adobe Standard" || (p.Name() == "Adobe Standard v2" && e->modelId == 0x80000424));
      EXPECT_EQ(p.ProfileCalibrationSignature(), "com.adobe");
      EXPECT_EQ(p.EmbedPolicy(), pepAllowCopying);
      // Adobe-family blocks carry a look table of 36*8*16 deltas; kSorvanelStandard blocks carry
      // none and instead have 90*30 hue/sat deltas.
      EXPECT_EQ(p.LookTable().DeltasCount(), 36u * 8 * 16);
      EXPECT_EQ(p.UniqueCameraModelRestriction(), "");
      if (p.ToneCurve().IsValid()) {
        // Adobe-family tone curves have 64 or 65 points; kSorvanelStandard curves have 1025.
        EXPECT_TRUE(p.ToneCurve().fCoord.size() == 64 || p.ToneCurve().fCoord.size() == 65);
      }
    } else {
      v2 += p.Name().starts_with("Sorvanel Standard v2 (");
      v3 += p.Name().starts_with("Sorvanel Standard v3 (");
      EXPECT_TRUE(p.UniqueCameraModelRestriction().starts_with("Canon "));
      EXPECT_EQ(p.ProfileCalibrationSignature(), "");
      EXPECT_TRUE(p.EmbedPolicy() == pepEmbedIfUsed || p.EmbedPolicy() == pepNoRestrictions);
      EXPECT_EQ(p.HueSatDeltas1().DeltasCount(), 90u * 30);
      EXPECT_FALSE(p.LookTable().IsValid());
      EXPECT_EQ(p.ToneCurve().fCoord.size(), 1025u);
    }
  }
  // 49 v2 plus 11 v3 names account for all 60 kSorvanelStandard blocks.
  EXPECT_EQ(v2, 49);
  EXPECT_EQ(v3, 11);
  EXPECT_EQ(adobeV2, 1);
  // Hue/sat maps are in 67 Adobe-family blocks plus all 60 of the other family; tone curves are in
  // 6 plus 60.
  EXPECT_EQ(withHueSat, 67 + 60);
  EXPECT_EQ(withToneCurve, 6 + 60);
  const dng_camera_profile r5 = Parse(FindEmbeddedProfile(ProfileFamily::kSorvanelStandard, 0x80000421));
  EXPECT_EQ(r5.Name(), "Sorvanel Standard v3 (Canon EOS R5)");
  EXPECT_EQ(r5.UniqueCameraModelRestriction(), "Canon EOS R5");
  EXPECT_EQ(r5.EmbedPolicy(), pepNoRestrictions);
}

// Writes each distinct block to "<block>.dcp" and reads them back with exiftool's tab-separated -T
// output, one row per file with five columns. The test is skipped when exiftool is not found.
TEST(EmbeddedProfileBlocks, ExiftoolReadsTheirTags) {
  const std::string exiftool = tooltest::FindTool("exiftool");
  if (exiftool.empty()) GTEST_SKIP() << "exiftool is not installed";
  dngtest::TempDir dir;
  std::vector<std::string> argv = {
      exiftool, "-T", "-FileName", "-ProfileName", "-CalibrationIlluminant2", "-ProfileEmbedPolicy", "-ForwardMatrix2"};
  std::map<std::string, std::string> names;
  for (const EmbeddedProfileEntry* e : DistinctBlocks()) {
    const std::string file = std::to_string(e->block) + ".dcp";
    std::ofstream out(dir.path() / file, std::ios::binary);
    const auto bytes = EmbeddedProfileBytes(*e);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Names are keyed by file name so column 0 of each row finds the name the SDK parsed.
    names[file] = Parse(bytes).Name();
    argv.push_back((dir.path() / file).string());
  }
  const auto r = tooltest::Run(argv);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::istringstream lines(r.output);
  size_t rows = 0;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string s; std::getline(fields, s, '\t');) f.push_back(s);
    ASSERT_EQ(f.size(), 5u) << line;
    EXPECT_EQ(f[1], names.at(f[0]));
    EXPECT_EQ(f[2], "D65");
    // exiftool -T prints "-" for a missing tag, so these checks require the policy and the second
    // forward matrix to be present.
    EXPECT_NE(f[3], "-");
    EXPECT_NE(f[4], "-");
    ++rows;
  }
  // One row per block, which matches the 136 distinct blocks.
  EXPECT_EQ(rows, 136u);
}

TEST(CameraProfileSteps, SelectsTheBlockByTypeAndModel) {
  const auto user = UserProfileBytes();
  const auto adobe = [](uint32_t m) { return Bytes(FindEmbeddedProfile(ProfileFamily::kAdobeStandard, m)); };
  const auto sorvanel = [](uint32_t m) { return Bytes(FindEmbeddedProfile(ProfileFamily::kSorvanelStandard, m)); };
  // As traced from the cases: types 0 and 2 select the kAdobeStandard block, types 1 and 7 the
  // kSorvanelStandard one, and 9910 the user's bytes. A model with only an Adobe-family block
  // falls back to it, and models that do not honour user profiles get their built-in block.
  struct Case {
    uint32_t model;
    int type;
    bool withUser;
    std::vector<uint8_t> expected;
    ProfileSource source;
  } cases[] = {
      {0x80000421, 1, false, sorvanel(0x80000421), ProfileSource::kBuiltIn},
      {0x80000421, 0, false, adobe(0x80000421), ProfileSource::kBuiltIn},
      {0x80000421, 2, false, adobe(0x80000421), ProfileSource::kBuiltIn},
      {0x80000421, 7, false, sorvanel(0x80000421), ProfileSource::kBuiltIn},
      {0x80000421, 9910, true, user, ProfileSource::kUser},
      {0x80000421, 9910, false, {}, ProfileSource::kNone},       // an empty user profile
      {0x805, 1, false, adobe(0x805), ProfileSource::kBuiltIn},  // Adobe Standard only
      {0x805, 9910, true, user, ProfileSource::kUser},
      {0x80000286, 9910, true, adobe(0x80000286), ProfileSource::kBuiltIn},  // does not honour users' profiles
      {0x80000286, 0, true, adobe(0x80000286), ProfileSource::kBuiltIn},
      {0x80000213, 0, true, {}, ProfileSource::kNone},  // row without block
      {0x80000331, 9910, true, {}, ProfileSource::kNone},
      {0x12345678, 9910, true, {}, ProfileSource::kNone},  // outside the table
      {0x12345678, 1, false, {}, ProfileSource::kNone},
  };
  for (const auto& c : cases) {
    ProfileSource source;
    const auto got =
        Selected(c.model, c.type, c.withUser ? std::span<const uint8_t>(user) : std::span<const uint8_t>(), &source);
    // EXPECT_TRUE on whole-vector equality keeps large byte vectors out of the failure message.
    EXPECT_TRUE(got == c.expected) << std::hex << c.model << std::dec << " type " << c.type;
    EXPECT_EQ(source, c.source) << std::hex << c.model << std::dec << " type " << c.type;
  }
  EXPECT_TRUE(HonoursUserProfile(0x412));
  // Matches the selection case where 0x80000286 ignores the user's bytes; 0x80000355 is a row-only
  // model.
  EXPECT_FALSE(HonoursUserProfile(0x80000286));
  EXPECT_FALSE(HonoursUserProfile(0x80000355));
}

TEST(CameraProfileSteps, TuningOfTheR5AtIso100) {
  dng_host host;
  auto negative = host.Make_dng_negative();
  const float wb[3] = {0.0f, 1.0f, 1.0f};  // no usable white balance: no calibration
  // The last argument 1 gives NoiseReductionApplied 1/100; below, 0 gives 0/100.
  ApplyProfileTuning(*negative, LookUpProfileTuning(0x80000421, 100), wb, 1, 1, 1);
  // Exposure 0.52 from the ISO 100 band is stored as hundredths: 52/100.
  EXPECT_EQ(negative->BaselineExposureR(), dng_srational(52, 100));
  EXPECT_EQ(negative->ShadowScaleR(), dng_urational(913025522, 1u << 30));  // round(0.8503212801 * 2^30)
  EXPECT_EQ(negative->BaselineSharpnessR(), dng_urational(125, 100));
  EXPECT_EQ(negative->BaselineNoiseR(), dng_urational(80, 100));
  EXPECT_EQ(negative->AntiAliasStrength(), dng_urational(1, 1));
  EXPECT_EQ(negative->NoiseReductionApplied(), dng_urational(1, 100));
  EXPECT_TRUE(negative->CameraCalibration1().IsEmpty());
  EXPECT_EQ(negative->CameraCalibrationSignature(), "");

  auto low = host.Make_dng_negative();
  // ISO 50 lies in the band that starts at ISO 1, giving -0.43, the same as ISO 99 in the table
  // test.
  ApplyProfileTuning(*low, LookUpProfileTuning(0x80000421, 50), wb, 1, 1, 0);
  EXPECT_EQ(low->BaselineExposureR(), dng_srational(-43, 100));
  EXPECT_EQ(low->NoiseReductionApplied(), dng_urational(0, 100));
}

// Per the cases, calibration needs nonzero reference factors in the row and a white balance with
// no zero or negative entry; a zero green or a negative red gives none.
TEST(CameraProfileSteps, CalibrationFromReferencesAndWhiteBalance) {
  dng_host host;
  struct Case {
    uint32_t model;
    float wb[3];
    bool calibrated;
  } cases[] = {
      {0x412, {2.0f, 1.0f, 1.5f}, true},       {0x412, {2.0f, 0.0f, 1.5f}, false},
      {0x412, {-1.0f, 1.0f, 1.5f}, false},     {0x3540000, {2.0f, 1.0f, 1.5f}, false},  // model without references
      {0x12345678, {2.0f, 1.0f, 1.5f}, false},
  };
  for (const auto& c : cases) {
    auto negative = host.Make_dng_negative();
    ApplyProfileTuning(*negative, LookUpProfileTuning(c.model, 100), c.wb, 1, 1, 0);
    EXPECT_EQ(negative->CameraCalibration1().NotEmpty(), c.calibrated) << std::hex << c.model;
    EXPECT_EQ(negative->CameraCalibrationSignature(), c.calibrated ? "com.adobe" : "");
  }
  auto negative = host.Make_dng_negative();
  const float wb[3] = {2.0f, 1.0f, 1.5f};
  ApplyProfileTuning(*negative, LookUpProfileTuning(0x412, 100), wb, 1, 1, 0);
  // Worked example: 1.5039086 / 2.0 = 0.7519543 for red, and 1.2831719 / 1.5 = 0.8554479 for blue,
  // with green kept at 1; both calibration matrices get the same values.
  const dng_matrix expected = dng_matrix_3by3(0.7519543, 0, 0, 0, 1, 0, 0, 0, 0.8554479);
  for (const dng_matrix* m : {&negative->CameraCalibration1(), &negative->CameraCalibration2()}) {
    ASSERT_EQ(m->Rows(), 3u);
    for (uint32_t r = 0; r < 3; ++r)
      for (uint32_t col = 0; col < 3; ++col) EXPECT_NEAR((*m)[r][col], expected[r][col], 1e-7);
  }
}

// As traced: levels at or below 0 give 0 for both; level 1 keeps the table values (1.25, 0.8 for
// 0x412); 2 to 6 give a fixed ladder; 9 gives the same as 6.
TEST(CameraProfileSteps, SharpnessAndNoiseLevels) {
  struct Case {
    int level;
    double sharpness, noise;
  } cases[] = {{-1, 0, 0},    {0, 0, 0},      {1, 1.25, 0.8}, {2, 1.0, 0.5}, {3, 1.25, 0.75},
               {4, 1.5, 1.0}, {5, 1.75, 2.0}, {6, 2.0, 3.0},  {9, 2.0, 3.0}};
  dng_host host;
  const float wb[3] = {1, 1, 1};
  for (const auto& c : cases) {
    auto negative = host.Make_dng_negative();
    ApplyProfileTuning(*negative, LookUpProfileTuning(0x412, 100), wb, c.level, c.level, 0);
    // Values are compared as rationals in hundredths, so 1.75 must appear as 175/100.
    EXPECT_EQ(negative->BaselineSharpnessR(), dng_urational(static_cast<uint32_t>(std::lround(c.sharpness * 100)), 100))
        << c.level;
    EXPECT_EQ(negative->BaselineNoiseR(), dng_urational(static_cast<uint32_t>(std::lround(c.noise * 100)), 100))
        << c.level;
  }
}

TEST(CameraProfileSteps, EmbedsOrRefusesTheProfile) {
  dng_host host;
  // The name holds a UTF-8 é, to check that non-ASCII bytes pass unchanged into AsShotProfileName.
  const auto user = UserProfileBytes("User \xC3\xA9 Profile");
  {
    auto r = Build(host, 0x80000421, 1, {}, false);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.negative->ProfileCount(), 1u);
    EXPECT_EQ(r.negative->ProfileByIndex(0).Name(), "Sorvanel Standard v3 (Canon EOS R5)");
    // The stored kSorvanelStandard block has an empty signature, so "com.adobe" here comes from
    // embedding a built-in profile.
    EXPECT_EQ(r.negative->ProfileByIndex(0).ProfileCalibrationSignature(), "com.adobe");
    EXPECT_EQ(r.negative->AsShotProfileName(), "Sorvanel Standard v3 (Canon EOS R5)");
  }
  {
    auto r = Build(host, 0x412, 9910, user, false);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.negative->AsShotProfileName(), "User \xC3\xA9 Profile");
    // The user's profile keeps its empty signature, while the negative's signature comes from the
    // tuning's calibration.
    EXPECT_EQ(r.negative->ProfileByIndex(0).ProfileCalibrationSignature(), "") << "a user's profile keeps its own";
    EXPECT_EQ(r.negative->CameraCalibrationSignature(), "com.adobe");
  }
  {
    // 0x80000286 does not honour user profiles, so its built-in Adobe-family block is embedded
    // instead.
    auto r = Build(host, 0x80000286, 9910, user, false);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.negative->AsShotProfileName(), "Adobe Standard");
  }
  // These are the refusals: a model outside the table, a row without a block, and type 9910 with
  // no user bytes.
  EXPECT_EQ(Build(host, 0x12345678, 9910, user, false).status, kErrNoCameraProfile);
  EXPECT_EQ(Build(host, 0x80000213, 1, {}, false).status, kErrNoCameraProfile);
  EXPECT_EQ(Build(host, 0x412, 9910, {}, false).status, kErrNoCameraProfile);
  {
    // Monochrome output succeeds without embedding any profile, even for an unknown model.
    auto r = Build(host, 0x12345678, 9910, user, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.negative->ProfileCount(), 0u);
  }
  // Bytes that are no profile, and a profile that is not valid for three channels.
  const std::vector<uint8_t> garbage(300, 0x49);
  auto mono = dngtest::TestProfile();
  // A 1x3 colour matrix makes the profile invalid for three channels; like the 300 bytes of
  // garbage, it must be refused without adding a profile.
  mono->SetColorMatrix1(dng_matrix(1, 3));
  for (const auto& bytes : {garbage, Write(*mono)}) {
    auto r = Build(host, 0x412, 9910, bytes, false);
    EXPECT_EQ(r.status, kErrNoCameraProfile);
    EXPECT_EQ(r.negative->ProfileCount(), 0u);
  }
}

// Checks every accepted model in SupportedModelTable with all four profile type constants; the 78
// accepted models match the 78 Adobe-family entries in the table test.
TEST(CameraProfileSteps, EveryCameraTheLoaderAcceptsGetsAColourProfile) {
  // A camera that is loaded but has no profile would fail every colour conversion at the end.
  dng_host host;
  const auto user = UserProfileBytes();
  size_t accepted = 0;
  for (const SupportedModel& m : SupportedModelTable()) {
    if (!m.accepted) continue;
    ++accepted;
    SCOPED_TRACE(testing::Message() << std::hex << m.modelId);
    EXPECT_NE(FindProfileModelRow(m.modelId), nullptr);
    for (int type :
         {kProfileTypeAdobeStandard, kProfileTypeSorvanelStandard, kProfileTypeAdobeColor, kProfileTypeUser}) {
      auto r = Build(host, m.modelId, type, user, false);
      ASSERT_EQ(r.status, 0) << "profile type " << type;
      EXPECT_EQ(r.negative->ProfileCount(), 1u);
      EXPECT_TRUE(r.negative->ProfileByIndex(0).IsValid(3));
    }
  }
  EXPECT_EQ(accepted, 78u);
}

TEST(CameraProfileSteps, XmpNamesTheProfileUnlessAlreadyNamed) {
  dng_host host;
  // Built with type 0, so the negative's profile is named "Adobe Standard".
  auto r5 = Build(host, 0x80000421, 0, {}, false);
  ASSERT_EQ(r5.status, 0);
  struct Case {
    std::string body;
    int type;
    std::string profile, digest;
  } cases[] = {
      {"<crs:CameraProfileDigest>ABC</crs:CameraProfileDigest>", 0, "Adobe Standard", "<none>"},
      {"<crs:CameraProfileDigest>ABC</crs:CameraProfileDigest>", 2, "<none>", "ABC"},
      {"<crs:CameraProfile>Camera Faithful</crs:CameraProfile><crs:CameraProfileDigest>D</crs:CameraProfileDigest>", 0,
       "Camera Faithful", "D"},
      {"<dc:format>image/dng</dc:format>", 9910, "Adobe Standard", "<none>"},
  };
  for (const auto& c : cases) {
    dng_xmp xmp = Packet(c.body);
    AdjustXmpCameraProfile(xmp, *r5.negative, c.type);
    EXPECT_EQ(Get(xmp, "CameraProfile"), c.profile) << c.body << " type " << c.type;
    EXPECT_EQ(Get(xmp, "CameraProfileDigest"), c.digest) << c.body << " type " << c.type;
  }
  // Monochrome output has no profile: the digest goes, no name is set.
  auto mono = Build(host, 0x80000421, 1, {}, true);
  dng_xmp xmp = Packet("<crs:CameraProfileDigest>ABC</crs:CameraProfileDigest>");
  AdjustXmpCameraProfile(xmp, *mono.negative, 1);
  EXPECT_EQ(Get(xmp, "CameraProfile"), "<none>");
  EXPECT_EQ(Get(xmp, "CameraProfileDigest"), "<none>");
}
