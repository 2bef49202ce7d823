// Output through a temporary file: a final name only ever holds a complete file.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "dng/dng_errors.h"
#include "dng/dng_stream.h"
#include "dngoutput/DngFileOutput.h"
#include "dngoutput/tests/DngTestImages.h"
#include "rawinput/StatusCodes.h"

namespace {

// Sorted so each test can compare the whole folder with a fixed list, whatever order
// directory_iterator yields.
std::vector<std::string> FolderEntries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Read in binary mode so the bytes compare exactly with what the callback put into the stream.
std::string Contents(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives tests the status alone; the path the write ended at is copied out only when the caller
// passes somewhere to keep it.
int Write(const std::filesystem::path& target, bool replace, const std::function<void(dng_stream&)>& write,
          std::string* written = nullptr) {
  std::string path;
  const int status = WriteFileThroughTemporary(target, replace, write, path);
  if (written) *written = path;
  return status;
}

TEST(DngFileOutput, NewFileTakesAFreeNameAndReplacementReplaces) {
  dngtest::TempDir dir;
  const auto target = dir.path() / "photo.dng";
  // A file already stands under the target name, so the first write without replacement must step
  // aside to a free name.
  std::ofstream(target) << "earlier";
  std::string written;
  EXPECT_EQ(Write(
                target, false, [](dng_stream& s) { s.Put("new data", 8); }, &written),
            0);
  // Without replacement the file goes to the first free variant, "photo-2.dng", and the earlier
  // file keeps its bytes.
  EXPECT_EQ(written, (dir.path() / "photo-2.dng").string());
  EXPECT_EQ(Contents(target), "earlier");
  EXPECT_EQ(Contents(written), "new data");

  // With replacement the same name is overwritten in place: the folder still holds just the two
  // names, so no temporary is left over.
  EXPECT_EQ(Write(
                target, true, [](dng_stream& s) { s.Put("replacement", 11); }, &written),
            0);
  EXPECT_EQ(written, target.string());
  EXPECT_EQ(Contents(target), "replacement");
  EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"photo-2.dng", "photo.dng"}));
}

TEST(DngFileOutput, FailedWriteLeavesTheTargetAndNoTemporary) {
  // Both modes write through a temporary, so a failure must clean up in each.
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replacing" : "new name");
    dngtest::TempDir dir;
    const auto target = dir.path() / "photo.dng";
    std::ofstream(target) << "old";
    // A stream failure half-way (for example a full disk).
    const int status = Write(target, replace, [](dng_stream& s) {
      // 100000 zero bytes reach the temporary before the failure, so the check covers removal of a
      // partly filled file and not just an empty one.
      s.PutZeros(100000);
      ThrowWriteFile();
    });
    EXPECT_EQ(status, kErrDngWriteException);
    EXPECT_EQ(Contents(target), "old");
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"photo.dng"});

    // An exception of another type from the callback gives the same status, and the new name is
    // never created.
    EXPECT_EQ(Write(dir.path() / "new.dng", replace, [](dng_stream&) { throw std::runtime_error("x"); }),
              kErrDngWriteException);
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"photo.dng"});
  }
}

TEST(DngFileOutput, MissingFolderIsAnOpenFailure) {
  dngtest::TempDir dir;
  bool called = false;
  // The parent folder does not exist, so opening fails and the callback must never run.
  EXPECT_EQ(Write(dir.path() / "absent" / "photo.dng", false, [&](dng_stream&) { called = true; }), kErrDngOpenFailed);
  EXPECT_FALSE(called);
}

// The process dies (SIGKILL) at a point of the write. Nothing stands under the final name then,
// and the next write into the folder takes the name and leaves no temporary behind.
TEST(DngFileOutputDeathTest, KilledWriteLeavesNothingUnderTheNameAndTheNextRunCleansUp) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child writes into this test's folder
  const struct {
    const char* point;
    size_t bytesBeforeKill;
    bool replace;
  } cases[] = {
      {"before any data", 0, false},
      {"half-way", 600000, false},
      {"all data written, not yet synced", 1200000, false},
      {"half-way through a replacement", 600000, true},
  };
  // Each case gets a fresh folder, so the counts below see only what that case left.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    dngtest::TempDir dir;
    const auto target = dir.path() / "x.dng";
    if (c.replace) std::ofstream(target) << "edited";
    // The kill after the call ends the child by SIGKILL even when the callback is never reached,
    // so the exit matcher sees the same signal in every case.
    EXPECT_EXIT(
        {
          std::string written;
          WriteFileThroughTemporary(
              target, c.replace,
              [&](dng_stream& s) {
                // The file would be 1,200,000 bytes; the process dies after the first ones.
                s.PutZeros(c.bytesBeforeKill);
                // Pushes buffered bytes into the file before the kill, so the abandoned temporary
                // really holds bytesBeforeKill bytes.
                s.Flush();
                ::kill(::getpid(), SIGKILL);
              },
              written);
          ::kill(::getpid(), SIGKILL);
        },
        testing::KilledBySignal(SIGKILL), "");
    const std::vector<std::string> left = FolderEntries(dir.path());
    if (c.replace) {
      EXPECT_EQ(Contents(target), "edited");
      EXPECT_EQ(left.size(), 2u);  // the edited file and the abandoned temporary
    } else {
      EXPECT_FALSE(std::filesystem::exists(target));
      EXPECT_EQ(left.size(), 1u);  // the abandoned temporary only
    }

    // With nothing under the name, even a write without replacement takes "x.dng" itself, and it
    // must also remove the abandoned temporary so that the folder holds that one name.
    std::string written;
    EXPECT_EQ(Write(
                  target, c.replace, [](dng_stream& s) { s.Put("complete", 8); }, &written),
              0);
    EXPECT_EQ(written, target.string());
    EXPECT_EQ(Contents(target), "complete");
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"x.dng"});
  }
}

}  // namespace
