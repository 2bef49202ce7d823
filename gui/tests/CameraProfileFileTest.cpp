// Reading a user camera profile file: only regular, non-empty files of bounded size are read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "dngoutput/EmbeddedProfiles.h"
#include "gui/CameraProfileFile.h"

TEST(CameraProfileFile, OnlyRegularFilesOfBoundedSizeAreRead) {
  const testsupport::TempFolder folder("brannock-profile-file");
  const std::filesystem::path& dir = folder.path();
  // A built-in profile's bytes serve as a valid profile file; the loaded cases must match them
  // byte for byte.
  const auto block = FindEmbeddedProfile(ProfileFamily::kSorvanelStandard, 0x80000421);
  const auto write = [&](const char* name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return (dir / name).string();
  };
  const std::string good = write("r5.dcp", std::string(block.begin(), block.end()));
  const std::string huge = write("huge.dcp", std::string(block.begin(), block.end()));
  // One byte over the limit must be refused even though the content itself is valid.
  std::filesystem::resize_file(huge, kMaxCameraProfileFileBytes + 1);
  // A named pipe has no writer here, so a plain open-and-read would block.
  ASSERT_EQ(mkfifo((dir / "pipe.dcp").c_str(), 0600), 0);
  // The link points at the good file and is expected to load, so symbolic links to regular files
  // are followed.
  std::filesystem::create_symlink(good, dir / "link.dcp");

  const struct {
    std::string path;
    int result;
  } cases[] = {
      {good, kUserProfileLoaded},
      {(dir / "link.dcp").string(), kUserProfileLoaded},
      {write("junk.dcp", "IIRC junk"), kUserProfileRefused},
      {write("empty.dcp", ""), kCameraProfileFileUnreadable},
      {huge, kCameraProfileFileUnreadable},
      {(dir / "pipe.dcp").string(), kCameraProfileFileUnreadable},  // never waits for a writer
      {dir.string(), kCameraProfileFileUnreadable},
      {(dir / "missing.dcp").string(), kCameraProfileFileUnreadable},
  };
  for (const auto& c : cases) {
    // Both outputs start non-empty, which shows that a refusal clears them and a load replaces
    // them.
    std::vector<uint8_t> dcp{1};
    wxString name = "old";
    EXPECT_EQ(ReadCameraProfileFile(c.path, dcp, name), c.result) << c.path;
    // A loaded profile yields the block's bytes and a name built from the profile and the camera.
    if (c.result == kUserProfileLoaded) {
      EXPECT_TRUE(std::equal(dcp.begin(), dcp.end(), block.begin(), block.end())) << c.path;
      EXPECT_EQ(name, "Sorvanel Standard v3 (Canon EOS R5)");
    } else {
      EXPECT_TRUE(dcp.empty()) << c.path;
      EXPECT_TRUE(name.empty()) << c.path;
    }
  }
}
