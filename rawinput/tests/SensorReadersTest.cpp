// Sensor-data readers on the CR2/CR3 test files (against LibRaw and the published checksums)
// and the uncompressed strip reader on small files.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "TestData.h"
#include "TestFiles.h"
#include "platform/AlignedAlloc.h"
#include "rawinput/RawImage.h"
#include "rawinput/RawLoader.h"
#include "rawinput/SensorReaders.h"
#include "rawinput/tests/Cr2TestFiles.h"
#include "rawinput/tests/Sha256.h"

namespace {

struct Cr2Case {
  const char* file;
  uint32_t width, height;
  const char* sha256;
  struct {
    uint32_t row, col;
    uint16_t value;
  } samples[4];
  uint16_t minimum;
};

void PrintTo(const Cr2Case& c, std::ostream* os) { *os << c.file; }

const Cr2Case kCr2Files[] = {
    {"cr2/canon-eos-700d.cr2",
     5280,
     3528,
     "0b5454dbf087943030085fd6f604e0a4d54402f19d76e90c8cf3ad6c4d7bff2b",
     {{0, 0, 2053}, {64, 84, 3937}, {1764, 2640, 2697}, {3527, 5279, 2050}},
     2009},
    {"cr2/canon-powershot-s90.cr2",
     3744,
     2784,
     "067c0d2924964effb5692769a89c6f4504c6f2da1c269e3adb261d4fb58a53a8",
     {{0, 0, 132}, {28, 24, 351}, {1392, 1872, 312}, {2783, 3743, 128}},
     119},
};

}  // namespace

// One test per file, so that the large decodes run in parallel.
class Cr2Files : public testing::TestWithParam<Cr2Case> {};

TEST_P(Cr2Files, LosslessJpegEqualsLibRawAndTheManifest) {
  const Cr2Case& c = GetParam();
  REQUIRE_TESTDATA(path, c.file);
  std::vector<uint16_t> ours;
  ASSERT_EQ(cr2test::DecodeWithOurDecoder(path, c.width, c.height, ours), 0);
  EXPECT_EQ(testsha::Sha256Hex(ours.data(), ours.size() * 2), c.sha256);
  for (const auto& s : c.samples) EXPECT_EQ(ours[size_t(s.row) * c.width + s.col], s.value) << s.row << "," << s.col;
  EXPECT_EQ(*std::min_element(ours.begin(), ours.end()), c.minimum);

  uint32_t width = 0, height = 0;
  std::vector<uint16_t> libraw;
  ASSERT_TRUE(cr2test::DecodeWithLibRaw(path, width, height, libraw));
  ASSERT_EQ(width, c.width);
  ASSERT_EQ(height, c.height);
  size_t differing = 0;
  for (size_t i = 0; i < ours.size(); ++i) differing += ours[i] != libraw[i];
  EXPECT_EQ(differing, 0u);
}

INSTANTIATE_TEST_SUITE_P(SensorReaders, Cr2Files, testing::ValuesIn(kCr2Files),
                         [](const testing::TestParamInfo<Cr2Case>& info) {
                           return info.index == 0 ? std::string("Eos700d") : std::string("PowershotS90");
                         });

TEST(SensorReaders, LibRawReaderFillsThePlane) {
  struct Case {
    const char* file;
    uint32_t width, height;
    const char* sha256;
  } cases[] = {
      {"cr3/canon-eos-m50.cr3", 6288, 4056, "70609b6acf0cc0e107c2926c343ef9fc2df8872619205fc49b4747044eeb800a"},
      {"cr3/canon-eos-r6.cr3", 5568, 3708, "8ecbf3b03620af9db9c97f708507e2e13a99e62f72e03dbf35f9d87efb9e5626"},
      {"cr3/canon-eos-r6-crop.cr3", 3584, 2386, "8ec4c84c38c67789a25177f0b32e25f7c1b14810e35a484fa939e9ac18347021"},
      {"cr2/canon-powershot-s90.cr2", 3744, 2784, "067c0d2924964effb5692769a89c6f4504c6f2da1c269e3adb261d4fb58a53a8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    REQUIRE_TESTDATA(path, c.file);
    RawImage image;
    image.sourcePath = path;
    image.rawWidth = c.width;
    image.rawHeight = c.height;
    auto plane = AlignedAllocArray<uint16_t>(int64_t{c.width} * c.height);
    ReadRawPixelsLibRaw(image, plane.get());
    ASSERT_EQ(image.decodeStatus, 0);
    EXPECT_EQ(testsha::Sha256Hex(plane.get(), size_t{c.width} * c.height * 2), c.sha256);
  }
}

TEST(SensorReaders, LibRawReaderRefusesAnotherRawSize) {
  REQUIRE_TESTDATA(path, "cr3/canon-eos-r6-crop.cr3");
  auto plane = AlignedAllocArray<uint16_t>(int64_t{3584} * 2387);
  // The parsed size one column narrower, or one row taller, than LibRaw's.
  const uint32_t sizes[][2] = {{3583, 2386}, {3584, 2387}};
  for (const auto& size : sizes) {
    RawImage image;
    image.sourcePath = path;
    image.rawWidth = size[0];
    image.rawHeight = size[1];
    ReadRawPixelsLibRaw(image, plane.get());
    EXPECT_EQ(image.decodeStatus, kErrLibRawFailed) << size[0] << " x " << size[1];
  }
}

TEST(SensorReaders, LibRawReaderFailures) {
  const testsupport::TempFolder temp("brannock-libraw");
  const std::filesystem::path& dir = temp.path();
  const auto junk = dir / "junk.cr3";
  std::ofstream(junk) << "not a raw file at all";
  uint16_t sample = 0;
  struct Case {
    std::string path;
    uint16_t* plane;
    int expected;
  } cases[] = {
      {(dir / "missing.cr3").string(), &sample, kErrLibRawFailed},
      {junk.string(), &sample, kErrLibRawFailed},
      {junk.string(), nullptr, kErrDecoderNoBuffer},
  };
  for (const Case& c : cases) {
    RawImage image;
    image.sourcePath = c.path;
    image.rawWidth = 1;
    image.rawHeight = 1;
    ReadRawPixelsLibRaw(image, c.plane);
    EXPECT_EQ(image.decodeStatus, c.expected) << c.path;
  }
}

namespace {

// Runs the strip reader on a file holding 5 bytes of padding and then `strip`.
int ReadStrip(const std::vector<uint8_t>& strip, uint64_t declaredSize, uint32_t width, uint32_t height, uint16_t bits,
              std::vector<uint16_t>& plane, bool* packed = nullptr) {
  std::vector<uint8_t> file(5 + strip.size(), 0xAB);
  std::copy(strip.begin(), strip.end(), file.begin() + 5);
  RawImage image;
  image.rawFile = fmemopen(file.data(), file.size(), "rb");
  image.rawDataOffset = 5;
  image.rawDataSize = declaredSize;
  image.rawWidth = width;
  image.rawHeight = height;
  image.bitsPerSample = bits;
  image.samplesPerPixel = 1;
  image.rawCompression = 1;
  image.rawRowBytes = static_cast<int32_t>(2 * width);
  plane.assign(size_t{width} * height, 0xEEEE);
  const int status = ReadUncompressedStrip(image, plane.data());
  if (packed) *packed = image.packedBits;
  std::fclose(image.rawFile);
  image.rawFile = nullptr;
  return status;
}

}  // namespace

TEST(SensorReaders, UncompressedStrips) {
  std::vector<uint16_t> plane;
  bool packed = true;
  // 16-bit little-endian samples, exactly the plane's size.
  EXPECT_EQ(ReadStrip({0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0x00, 0x10}, 8, 2, 2, 16, plane, &packed), 0);
  EXPECT_EQ(plane, (std::vector<uint16_t>{0x0201, 0x0403, 0xFFFF, 0x1000}));
  EXPECT_FALSE(packed);
  // The same strip cut short by the end of the file is refused rather than left half-read.
  EXPECT_EQ(ReadStrip({0x01, 0x02, 0x03, 0x04, 0x05}, 8, 2, 2, 16, plane), kErrShortRead);
  // One byte longer than the plane: refused, nothing read.
  EXPECT_EQ(ReadStrip(std::vector<uint8_t>(9, 1), 9, 2, 2, 16, plane), kErrShortRead);
  EXPECT_EQ(plane[0], 0xEEEE);
  // Another size below the plane's fills its start; the rest is cleared.
  EXPECT_EQ(ReadStrip({0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, 6, 2, 3, 16, plane), 0);
  EXPECT_EQ(plane, (std::vector<uint16_t>{0x0201, 0x0403, 0x0605, 0, 0, 0}));
  EXPECT_EQ(ReadStrip({0x01, 0x02}, 6, 2, 3, 16, plane), kErrShortRead);
}

TEST(SensorReaders, PackedStripsAreUnpacked) {
  std::vector<uint16_t> plane;
  bool packed = false;
  // 12 bits: b0 b1 b2 give b0 + 256 * (b1 & 15) and (b1 >> 4) + 16 * b2.
  EXPECT_EQ(ReadStrip({0x21, 0x43, 0x65, 0xFF, 0xFF, 0xFF}, 6, 2, 2, 12, plane, &packed), 0);
  EXPECT_TRUE(packed);
  EXPECT_EQ(plane, (std::vector<uint16_t>{0x321, 0x654, 0xFFF, 0xFFF}));
  // 14 bits: four samples in seven bytes, least significant bits first.
  const uint16_t v[4] = {0x1234, 0x0ABC, 0x3FFF, 0x0001};
  uint64_t bitsAll = 0;
  for (int i = 0; i < 4; ++i) bitsAll |= uint64_t(v[i]) << (14 * i);
  std::vector<uint8_t> bytes(7);
  for (int i = 0; i < 7; ++i) bytes[i] = uint8_t(bitsAll >> (8 * i));
  EXPECT_EQ(ReadStrip(bytes, 7, 4, 1, 14, plane), 0);
  EXPECT_EQ(plane, (std::vector<uint16_t>(v, v + 4)));
  // 8 bits: one byte per sample.
  EXPECT_EQ(ReadStrip({7, 200, 0, 255}, 4, 2, 2, 8, plane), 0);
  EXPECT_EQ(plane, (std::vector<uint16_t>{7, 200, 0, 255}));
  // Other packed depths, and packed strips cut short.
  EXPECT_EQ(ReadStrip(std::vector<uint8_t>(5, 0), 5, 2, 2, 10, plane, &packed), kErrPackedBitDepth);
  EXPECT_TRUE(packed);
  EXPECT_EQ(ReadStrip({0x21, 0x43}, 6, 2, 2, 12, plane), kErrShortRead);
}

namespace {

// Black and white level (entry 0) that parsing finds in a file.
bool ParsedLevels(const std::string& path, uint16_t& black, uint16_t& white) {
  RawImage image;
  image.rawFile = std::fopen(path.c_str(), "rb");
  if (!image.rawFile || ParseOpenRawFile(image) != 0) return false;
  black = image.blackLevel[0];
  white = image.whiteLevel[0];
  return true;
}

}  // namespace

// The whole road through loading: the readers fill the plane, then the levels are normalised
// (black 0, white 65535). Every sample is checked against LibRaw's decode put through
// round((v - black) * 65535 / (white - black)); a few are worked out by hand from the published
// values with the levels the maker notes give (700D: black (2047 + 2047 + 2048 + 2048 + 2) / 4 =
// 2048, white 15092; S90: black 128, white 0x3DFF).
TEST(SensorReaders, LoadedPlanesAreNormalised) {
  struct Sample {
    uint32_t row, col;
    uint16_t value;
  };
  struct Case {
    const char* file;
    std::vector<Sample> samples;
  } cases[] = {
      {"cr2/canon-eos-700d.cr2", {{0, 0, 25}, {64, 84, 9491}, {1764, 2640, 3261}, {3527, 5279, 10}}},
      {"cr2/canon-powershot-s90.cr2", {{0, 0, 66}, {28, 24, 3684}, {1392, 1872, 3040}, {2783, 3743, 0}}},
      {"cr3/canon-eos-r6-crop.cr3", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    REQUIRE_TESTDATA(path, c.file);
    uint16_t black = 0, white = 0;
    ASSERT_TRUE(ParsedLevels(path, black, white));
    RawImage image;
    ASSERT_EQ(LoadRawFile(path, image, false, false, XmpOptions{}), 0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(image.blackLevel[i], 0);
      EXPECT_EQ(image.whiteLevel[i], 65535);
    }
    const uint16_t* plane = image.cfaPlane.get();
    for (const Sample& s : c.samples) {
      EXPECT_EQ(plane[size_t(s.row) * image.rawWidth + s.col], s.value) << s.row << "," << s.col;
    }
    // The decoder limits the white level to the frame's bit depth.
    white = static_cast<uint16_t>(std::min<uint32_t>(white, (1u << image.bitsPerSample) - 1));
    uint32_t width = 0, height = 0;
    std::vector<uint16_t> libraw;
    ASSERT_TRUE(cr2test::DecodeWithLibRaw(path, width, height, libraw));
    ASSERT_EQ(width, image.rawWidth);
    ASSERT_EQ(height, image.rawHeight);
    const float scale = static_cast<float>(65535.0 / (white - black));
    size_t differing = 0;
    for (size_t i = 0; i < libraw.size(); ++i) {
      const float u = static_cast<float>(libraw[i] < black ? 0 : libraw[i] - black) * scale;
      differing += plane[i] != static_cast<uint16_t>(std::min(65535L, std::lround(u)));
    }
    EXPECT_EQ(differing, 0u);
  }
}
