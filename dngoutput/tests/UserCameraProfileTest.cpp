// A user's camera profile loaded from a DCP file or from a DNG/TIFF file's first directory.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "TestFiles.h"
#include "dng/dng_camera_profile.h"
#include "dng/dng_camera_profile_writer.h"
#include "dng/dng_host.h"
#include "dng/dng_metadata.h"
#include "dng/dng_stream.h"
#include "dng/dng_tiff_directory.h"
#include "dng/kq_tag_sets.h"
#include "dng/tests/RawTherapeeProfiles.h"
#include "dng/tests/TiffTestReader.h"
#include "dngoutput/CameraProfiles.h"
#include "dngoutput/DngBuilder.h"
#include "dngoutput/EmbeddedProfiles.h"
#include "dngoutput/UserCameraProfile.h"
#include "dngoutput/tests/DngTestImages.h"
#include "platform/AlignedAlloc.h"
#include "rawinput/RawImage.h"

namespace {

using dngtest::Dcp;
using dngtest::R5Profile;

// A TIFF whose IFD0 holds the profile's tags and a UniqueCameraModel, in either byte order.
std::vector<uint8_t> Tiff(const dng_camera_profile& profile, bool bigEndian, uint16_t magic = 42) {
  dng_tiff_directory directory;
  kq_profile_tag_set tags(directory, profile);
  tag_string model(tcUniqueCameraModel, "Canon EOS Tiff");
  directory.Add(&model);
  return dngtest::SingleDirectoryFile(directory, bigEndian, magic);
}

// A DNG written by the program's writer with the R5 profile embedded.
std::vector<uint8_t> Dng() {
  dng_host host;
  std::vector<uint16_t> pixels = dngtest::Gradient(32, 24, 3, 65535);
  auto negative = dngtest::MakeNegative(host, pixels.data(), 32, 24, 3, ttShort, 65535);
  dng_memory_stream stream(host.Allocator());
  SelectProfileBytes(0x80000421, kProfileTypeSorvanelStandard, {}, stream);
  stream.Flush();
  EXPECT_EQ(EmbedCameraProfile(*negative, stream, false), 0);
  dng_metadata metadata(host);
  dngtest::TempDir dir;
  const auto path = dir.path() / "profile.dng";
  dngtest::WriteDng(path, host, *negative, metadata, nullptr, true, 16, 0);
  std::vector<uint8_t> bytes(std::filesystem::file_size(path));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

dng_camera_profile Parse(const std::vector<uint8_t>& dcp) {
  dng_read_only_memory_stream stream(dcp.data(), dcp.size());
  dng_camera_profile profile;
  EXPECT_TRUE(profile.ParseExtended(stream));
  return profile;
}

const std::vector<uint8_t> kDcpHeaderLE = {0x49, 0x49, 0x52, 0x43, 0x08, 0x00, 0x00, 0x00};

}  // namespace

TEST(UserCameraProfile, DcpBytesAreKeptAsTheyAre) {
  for (bool big : {false, true}) {
    const auto file = Dcp(R5Profile(), big);
    std::vector<uint8_t> dcp;
    std::string name;
    ASSERT_EQ(ReadUserCameraProfile(file, dcp, name), 0) << big;
    EXPECT_EQ(dcp, file);
    EXPECT_EQ(name, "Sorvanel Standard v3 (Canon EOS R5)");
  }
}

TEST(UserCameraProfile, EmbedPolicyNeverIsRefused) {
  for (uint32_t policy : {pepAllowCopying, pepEmbedIfUsed, pepEmbedNever, pepNoRestrictions}) {
    dng_camera_profile profile = R5Profile();
    profile.SetEmbedPolicy(policy);
    for (const auto& file : {Dcp(profile), Tiff(profile, false)}) {
      std::vector<uint8_t> dcp;
      std::string name;
      const int result = ReadUserCameraProfile(file, dcp, name);
      EXPECT_EQ(result, policy == pepEmbedNever ? -99 : 0) << policy;
      EXPECT_EQ(dcp.empty(), result != 0);
    }
  }
}

TEST(UserCameraProfile, DngAndTiffProfilesBecomeLittleEndianDcps) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    const char* restriction;
  } cases[] = {
      {"DNG from the writer", Dng(), "Canon EOS Test"},
      {"little-endian TIFF", Tiff(R5Profile(), false), "Canon EOS Tiff"},
      {"big-endian TIFF", Tiff(R5Profile(), true), "Canon EOS Tiff"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> dcp;
    std::string name;
    ASSERT_EQ(ReadUserCameraProfile(c.file, dcp, name), 0) << c.what;
    ASSERT_GE(dcp.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(dcp.begin(), dcp.begin() + 8), kDcpHeaderLE) << c.what;
    EXPECT_EQ(name, "Sorvanel Standard v3 (Canon EOS R5)");
    dng_camera_profile expected = R5Profile();
    expected.SetUniqueCameraModelRestriction(c.restriction);
    if (std::string(c.what) == "DNG from the writer") expected.SetProfileCalibrationSignature("com.adobe");
    EXPECT_TRUE(Parse(dcp) == expected) << c.what;
  }
}

TEST(UserCameraProfile, OtherFilesAreRefused) {
  dng_camera_profile noMatrix = R5Profile();
  noMatrix.SetColorMatrix1(dng_matrix());
  noMatrix.SetColorMatrix2(dng_matrix());
  auto notOrdered = Dcp(R5Profile());
  notOrdered[0] = notOrdered[1] = 'X';
  auto farDirectory = Tiff(R5Profile(), false);
  farDirectory[4] = farDirectory[5] = 0xFF;
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    int result;
  } cases[] = {
      {"empty", {}, kUserProfileDamaged},
      {"cut inside the magic number", {0x49, 0x49, 0x52}, kUserProfileDamaged},
      {"no byte-order mark", notOrdered, kUserProfileDamaged},
      {"TIFF directory beyond the end", farDirectory, kUserProfileDamaged},
      {"profile header only", {0x49, 0x49, 0x52, 0x43}, kUserProfileRefused},
      {"magic 43", Tiff(R5Profile(), false, 43), kUserProfileRefused},
      {"TIFF without a colour matrix", Tiff(noMatrix, false), kUserProfileRefused},
      {"DCP without a colour matrix", Dcp(noMatrix), kUserProfileRefused},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> dcp{1, 2, 3};
    std::string name = "old";
    EXPECT_EQ(ReadUserCameraProfile(c.file, dcp, name), c.result) << c.what;
    EXPECT_TRUE(dcp.empty()) << c.what;
    EXPECT_TRUE(name.empty()) << c.what;
  }
}

TEST(UserCameraProfile, OnlyAcceptedDcpImagesCountAsProfileImages) {
  dng_camera_profile never = R5Profile();
  never.SetEmbedPolicy(pepEmbedNever);
  EXPECT_TRUE(IsUserCameraProfileImage(Dcp(R5Profile())));
  EXPECT_TRUE(IsUserCameraProfileImage(Dcp(R5Profile(), true)));
  EXPECT_FALSE(IsUserCameraProfileImage(Tiff(R5Profile(), false)));  // loadable, but not a DCP
  EXPECT_FALSE(IsUserCameraProfileImage(Dcp(never)));
  EXPECT_FALSE(IsUserCameraProfileImage(std::vector<uint8_t>{0x49, 0x49, 0x52, 0x43, 8, 0, 0, 0}));
  EXPECT_FALSE(IsUserCameraProfileImage(std::vector<uint8_t>{0x49, 0x49}));
}

TEST(UserCameraProfile, DamagedDngsNeverCrash) {
  const auto good = Dng();
  int accepted = 0;
  for (size_t n = 0; n < good.size(); n += 1 + n / 8) {
    std::vector<uint8_t> dcp;
    std::string name;
    accepted += ReadUserCameraProfile(std::span<const uint8_t>(good.data(), n), dcp, name) == 0;
  }
  const uint32_t ifd0 = good[4] | good[5] << 8 | good[6] << 16 | good[7] << 24;
  const uint32_t entries = good[ifd0] | good[ifd0 + 1] << 8;
  for (size_t at = ifd0; at < ifd0 + 2 + 12 * entries; at += 3) {
    for (uint8_t v : {0x00, 0xFF, 0x80}) {
      auto bytes = good;
      bytes[at] = v;
      std::vector<uint8_t> dcp;
      std::string name;
      accepted += ReadUserCameraProfile(bytes, dcp, name) == 0;
    }
  }
  EXPECT_GT(accepted, 0);
}

// Real profiles from Debian's rawtherapee-data (read at test time): each is taken as it is, or
// refused only for its embed policy; rewritten into a TIFF it loads as the same profile.
TEST(UserCameraProfile, RawTherapeeProfilesLoad) {
  const auto paths = dngtest::RawTherapeeProfilePaths();
  if (paths.empty()) GTEST_SKIP() << "rawtherapee-data is not installed";
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::filesystem::path& path = paths[i];
    SCOPED_TRACE(path.filename().string());
    const std::vector<uint8_t> bytes = testsupport::ReadBytes(path);
    std::vector<uint8_t> dcp;
    std::string name;
    dng_read_only_memory_stream stream(bytes.data(), bytes.size());
    dng_camera_profile profile;
    ASSERT_TRUE(profile.ParseExtended(stream));
    const int expected = profile.EmbedPolicy() == pepEmbedNever ? kUserProfileEmbedNever : kUserProfileLoaded;
    ASSERT_EQ(ReadUserCameraProfile(bytes, dcp, name), expected);
    if (expected != kUserProfileLoaded) continue;
    EXPECT_EQ(dcp, bytes);
    EXPECT_EQ(name, profile.Name());
    if (i % 8 == 0) {
      ASSERT_EQ(ReadUserCameraProfile(Tiff(profile, true), dcp, name), kUserProfileLoaded);
      profile.SetUniqueCameraModelRestriction("Canon EOS Tiff");
      EXPECT_TRUE(Parse(dcp) == profile);
    }
  }
  EXPECT_GT(paths.size(), 100u);
}

// A profile the user loads from another program's DNG reaches the converted DNG as it is: its
// own name as the as-shot profile, no calibration signature added, its matrices unchanged.
TEST(UserCameraProfile, ReachesTheConvertedDng) {
  dng_camera_profile mine = R5Profile();
  mine.SetName("My Studio Profile");
  mine.SetProfileCalibrationSignature("");
  std::vector<uint8_t> dcp;
  std::string name;
  ASSERT_EQ(ReadUserCameraProfile(Tiff(mine, true), dcp, name), kUserProfileLoaded);

  RawImage image;
  dngtest::SmallR5Record(image);

  dngtest::TempDir dir;
  std::string output = (dir.path() / "converted.dng").string();
  ASSERT_EQ(BuildAndWriteDng("/photos/IMG_0001.CR3", output, image, 9910, dcp.data(), dcp.size(), 14, 1, false, false,
                             false, 1, 1, 0, false, false, false, 0, 0, false, false),
            0);
  const auto file = tifftest::File::Load(output);
  ASSERT_TRUE(file.ifd0.Has(50934));
  EXPECT_EQ(file.Text(file.ifd0.Get(50934)), "My Studio Profile");  // AsShotProfileName
  std::vector<uint8_t> embedded;
  ASSERT_EQ(ReadUserCameraProfile(file.data, embedded, name), kUserProfileLoaded);
  EXPECT_EQ(name, "My Studio Profile");
  const dng_camera_profile back = Parse(embedded);
  EXPECT_EQ(back.ProfileCalibrationSignature(), "");
  EXPECT_TRUE(back.ColorMatrix1() == mine.ColorMatrix1());
  EXPECT_TRUE(back.ForwardMatrix2() == mine.ForwardMatrix2());
}
