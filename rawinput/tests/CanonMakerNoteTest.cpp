#include <gtest/gtest.h>

#include <cmath>

#include "RawFixtures.h"
#include "rawinput/CanonMakerNote.h"
#include "rawinput/RawImage.h"
#include "rawinput/RawLoader.h"

namespace {

using fixtures::Blob;
using fixtures::OpenBytes;

constexpr size_t kColorDataPos = 16;

// ColorData of `n` words at kColorDataPos whose word k holds k + 1 (word 0 holds the version),
// (and beyond, as some layouts read past their word count), so that every read tells its offset: a level set at byte o
// gives R/G1 = (k+1)/(k+2) and B/G2 = (k+4)/(k+3) with k = o/2, four black levels average to k + 3, a white level is k
// + 1.
Blob ColorDataBlob(uint32_t n, uint16_t version) {
  Blob b;
  for (uint32_t k = 0; k < std::max<uint32_t>(n, 3000); ++k) b.U16(kColorDataPos + 2 * k, static_cast<uint16_t>(k + 1));
  b.U16(kColorDataPos, version);
  return b;
}

void ExpectSetAt(const float set[3], int offset, const char* what) {
  SCOPED_TRACE(what);
  if (offset < 0) {
    EXPECT_EQ(set[0], -1.0f);  // untouched
    return;
  }
  const float k = static_cast<float>(offset / 2);
  EXPECT_FLOAT_EQ(set[0], (k + 1) / (k + 2));
  EXPECT_FLOAT_EQ(set[1], 1.0f);
  EXPECT_FLOAT_EQ(set[2], (k + 4) / (k + 3));
}

struct LayoutCase {
  uint32_t n;
  uint16_t version;
  uint32_t modelId;
  int asShot, setA, setC, black, white;  // byte offsets, -1: none
  bool bits;                             // bitsPerSample follows the white level
};

// Offsets of every ColorData layout, including the version and model variants.
const LayoutCase kLayouts[] = {
    {582, 1, 0, 50, 60, 70, -1, -1, false},
    {653, 1, 0, 68, -1, 78, -1, -1, false},
    {796, 1, 0, 126, 136, 156, 392, -1, false},
    {1273, 1, 0, 126, 136, 206, 958, 968, false},
    {1275, 1, 0, 126, 136, 206, 958, 968, false},
    {1312, 10, 0, 126, 136, 256, 1008, 1018, false},
    {1313, 11, 0, 126, 136, 256, 1456, 1466, false},
    {1316, 12, 0, 126, 136, 266, 1556, 1566, false},
    {1560, 15, 0, 126, 136, 266, 1556, 1566, false},
    {1602, 14, 0, 126, 136, 266, 1112, 1122, false},
    {1506, 9, 0, 126, 136, 256, -1, -1, false},
    {674, 4, 0, 126, 136, 166, 1384, 1394, false},
    {692, 6, 0, 126, 136, 166, 1430, 1440, false},
    {1227, 9, 0, 126, 136, 166, 1438, 1448, false},
    {1346, 0xFFFD, 0, 126, 136, 166, 462, -1, false},
    {1816, 1, 0x80000412, 134, 144, 264, 1576, 1586, true},
    {2024, 1, 0x80000412, 162, 172, 292, 1604, 1614, true},
    {1816, 337, 0, 174, 184, 374, 1264, 1274, true},
    {3656, 421, 0, 202, 212, 402, 1264, 1274, true},
    {4528, 1, 0, 202, 292, 212, 1304, 1314, true},
    {3656, 337, 0x80000497, 202, 292, 212, 1304, 1314, true},
    {3656, 33, 0x80000516, 202, 292, 212, 1304, 1314, true},
    {600, 1, 0, -1, -1, -1, -1, -1, false},
    {5001, 1, 0, -1, -1, -1, -1, -1, false},
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.n << " words, version " << c.version; }

class ColorDataLayouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(ColorDataLayouts, ReadTheirOffsets) {
  const LayoutCase& c = GetParam();
  RawImage img;
  const Blob b = ColorDataBlob(c.n, c.version);
  OpenBytes open(b.bytes, img);
  for (float* set : {img.wbAsShot, img.wbSetA, img.wbSetC}) std::fill(set, set + 3, -1.0f);
  img.cameraModelId = c.modelId;
  img.bitsPerSample = 99;
  ParseColorData(img, kColorDataPos, c.n);

  ExpectSetAt(img.wbAsShot, c.asShot, "as shot");
  ExpectSetAt(img.wbSetA, c.setA, "set A");
  ExpectSetAt(img.wbSetC, c.setC, "set C");
  const uint16_t black = c.black < 0 ? 0 : static_cast<uint16_t>(c.black / 2 + 3);
  const uint16_t white = c.white < 0 ? 0x3FFF : static_cast<uint16_t>(c.white / 2 + 1);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(img.blackLevel[i], black);
    EXPECT_EQ(img.whiteLevel[i], white);
  }
  EXPECT_EQ(img.bitsPerSample, c.bits ? 12 : 99);

  // Without an as-shot balance the daylight levels stand in; in these layouts they are set C.
  if (c.setC >= 0) {
    std::fill(img.wbAsShot, img.wbAsShot + 3, 0.0f);
    ASSERT_TRUE(SettleWhiteBalance(img));
    ExpectSetAt(img.wbAsShot, c.setC, "daylight in place of the as-shot set");
  }
}

INSTANTIATE_TEST_SUITE_P(All, ColorDataLayouts, testing::ValuesIn(kLayouts), [](const auto& info) {
  return "n" + std::to_string(info.param.n) + "_v" + std::to_string(info.param.version) + "_" +
         std::to_string(info.index);
});

TEST(ColorData, FewerThanFiveWordsChangeNothing) {
  RawImage img;
  const Blob b = ColorDataBlob(4, 10);
  OpenBytes open(b.bytes, img);
  img.blackLevel[0] = 7;
  img.whiteLevel[0] = 9;
  img.wbAsShot[0] = 3.0f;
  ParseColorData(img, kColorDataPos, 4);
  EXPECT_EQ(img.blackLevel[0], 7);
  EXPECT_EQ(img.whiteLevel[0], 9);
  EXPECT_EQ(img.wbAsShot[0], 3.0f);
}

TEST(ColorData, BitsFollowTheWhiteLevel) {
  const std::pair<uint16_t, uint16_t> cases[] = {{16384, 16}, {16383, 14}, {4096, 14}, {4095, 12}, {256, 12}, {255, 8}};
  for (const auto& [white, bits] : cases) {
    RawImage img;
    Blob b = ColorDataBlob(1816, 1);
    b.U16(kColorDataPos + 1586, white);
    OpenBytes open(b.bytes, img);
    ParseColorData(img, kColorDataPos, 1816);
    EXPECT_EQ(img.whiteLevel[3], white);
    EXPECT_EQ(img.bitsPerSample, bits) << white;
  }
}

TEST(ColorData, Layout5120) {
  struct Case {
    uint16_t temperature;
    uint16_t b0At528;
    uint16_t b0At666;
    int setA, setC, daylight;
    uint16_t black;
  };
  // Set C is the slot exiftool calls WB_RGGBLevelsUnknown; the daylight levels follow it.
  const Case cases[] = {
      {5200, 100, 0, 152, 172, 182, (100 + 266 + 267 + 268 + 2) / 4},     // ordinary temperature, blacks at 528
      {1500, 100, 0, 158, 190, 206, (100 + 266 + 267 + 268 + 2) / 4},     // temperature below 2000
      {40000, 100, 0, 158, 190, 206, (100 + 266 + 267 + 268 + 2) / 4},    // above 32000
      {5200, 5000, 300, 152, 172, 182, (300 + 335 + 336 + 337 + 2) / 4},  // blacks moved to 666
      {5200, 5000, 4095, 152, 172, 182, 2048},                            // clipped black
      {5200, 4095, 0, 152, 172, 182, 2048},
  };
  for (const Case& c : cases) {
    RawImage img;
    Blob b = ColorDataBlob(5120, 0xFFFD);
    b.U16(kColorDataPos + 150, c.temperature);
    b.U16(kColorDataPos + 528, c.b0At528);
    if (c.b0At666) b.U16(kColorDataPos + 666, c.b0At666);
    OpenBytes open(b.bytes, img);
    ParseColorData(img, kColorDataPos, 5120);
    SCOPED_TRACE(c.temperature);
    ExpectSetAt(img.wbAsShot, 142, "as shot");
    ExpectSetAt(img.wbSetA, c.setA, "set A");
    ExpectSetAt(img.wbSetC, c.setC, "set C");
    EXPECT_EQ(img.blackLevel[2], c.black);
    EXPECT_EQ(img.whiteLevel[1], 0x3DFF);
    // Without an as-shot balance the daylight levels stand in, not set C.
    std::fill(img.wbAsShot, img.wbAsShot + 3, 0.0f);
    ASSERT_TRUE(SettleWhiteBalance(img));
    ExpectSetAt(img.wbAsShot, c.daylight, "daylight in place of the as-shot set");
    ExpectSetAt(img.wbSetC, c.setC, "set C kept for the calibration");
  }
}

TEST(ColorData, ZeroGreenLevelsLeaveTheSetAlone) {
  RawImage img;
  Blob b = ColorDataBlob(582, 1);
  b.U16(kColorDataPos + 50 + 2, 0);  // G1 of the as-shot set
  b.U16(kColorDataPos + 60 + 4, 0);  // G2 of set A
  OpenBytes open(b.bytes, img);
  img.wbAsShot[0] = 2.0f;
  img.wbSetA[2] = 3.0f;
  ParseColorData(img, kColorDataPos, 582);
  EXPECT_EQ(img.wbAsShot[0], 2.0f);
  EXPECT_EQ(img.wbSetA[2], 3.0f);
  ExpectSetAt(img.wbSetC, 70, "set C");
}

// A maker note at `pos` with the given entries, written in the blob's byte order.
size_t MakerNote(Blob& b, size_t pos, std::initializer_list<Blob::Entry> entries) { return b.Ifd(pos, entries); }

void PutWords(Blob& b, size_t pos, const std::vector<uint16_t>& words) {
  for (size_t i = 0; i < words.size(); ++i) b.U16(pos + 2 * i, words[i]);
}

TEST(CanonMakerNote, SensorInfoGeometry) {
  struct Case {
    std::vector<uint16_t> s;
    uint32_t area[4];
    int32_t crop[4];
  };
  const Case cases[] = {
      // Right margin 8: widened by 6 on both sides, ending 2 before the right edge.
      {fixtures::SensorInfo(6888, 4546, 156, 58, 6879, 4537), {52, 150, 4544, 6886}, {6, 6, 6724, 4480}},
      // Margins of 2 or less are not widened.
      {fixtures::SensorInfo(100, 80, 10, 10, 98, 78),
       {uint32_t(80 - 2 - 69), uint32_t(100 - 2 - 89), 78, 98},
       {0, 0, 89, 69}},
      // The arithmetic is signed: a left border narrower than the widening goes negative.
      {fixtures::SensorInfo(3744, 2784, 24, 28, 3671, 2763), {10, uint32_t(-46), 2782, 3742}, {70, 18, 3648, 2736}},
  };
  for (bool big : {false, true}) {
    for (const Case& c : cases) {
      Blob b(big);
      MakerNote(b, 8, {{0x00E0, 3, 17, 0x100}});
      PutWords(b, 0x100, c.s);
      RawImage img;
      OpenBytes open(b.bytes, img);
      ParseCanonMakerNote(0, 8, big ? 0x4D4D : 0x4949, img);
      EXPECT_EQ(img.rawWidth, c.s[1]);
      EXPECT_EQ(img.rawHeight, c.s[2]);
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(img.activeArea[i], c.area[i]) << i;
        EXPECT_EQ(img.defaultCrop[i], c.crop[i]) << i;
      }
      EXPECT_EQ(img.makerNoteEndianMark, big ? 0x4D4D : 0x4949);
    }
  }
}

TEST(CanonMakerNote, TagsOfTheWrongFormChangeNothing) {
  Blob b;
  MakerNote(b, 8, {{0x00E0, 3, 16, 0x100}, {0x00E0, 4, 17, 0x100}, {0x009A, 4, 4, 0x200}, {0x00A0, 4, 1, 0x300}});
  PutWords(b, 0x100, fixtures::SensorInfo(100, 80, 10, 10, 89, 69));
  for (uint32_t i = 0; i < 5; ++i) b.U32(0x200 + 4 * i, 10);
  b.U16(0x300 + 20, 1);
  RawImage img;
  OpenBytes open(b.bytes, img);
  ParseCanonMakerNote(0, 8, 0x4949, img);
  EXPECT_EQ(img.rawWidth, 0u);
  EXPECT_EQ(img.defaultUserCrop[2], 0u);
  EXPECT_EQ(img.pictureStyle, 0);
}

TEST(CanonMakerNote, PictureStyle) {
  const std::pair<uint16_t, uint16_t> cases[] = {{1, 1},    {2, 2},    {0x81, 1}, {0x82, 2}, {0x83, 3},
                                                 {0x86, 6}, {0x87, 9}, {0, 9},    {3, 9},    {0x183, 9}};
  for (const auto& [word, style] : cases) {
    Blob b;
    MakerNote(b, 8, {{0x00A0, 3, 14, 0x100}});
    b.U16(0x100 + 20, word);
    RawImage img;
    OpenBytes open(b.bytes, img);
    img.pictureStyle = 9;
    ParseCanonMakerNote(0, 8, 0x4949, img);
    EXPECT_EQ(img.pictureStyle, style) << word;
  }
}

TEST(CanonMakerNote, AspectCrop) {
  struct Case {
    uint32_t a[5];
    uint32_t expected[4];  // all 0: ignored
  };
  const Case cases[] = {
      {{1, 5000, 3000, 92, 228}, {228, 92, 3228, 5092}},
      {{1, 5184, 3000, 0, 0}, {0, 0, 0, 0}},            // as wide as the default crop
      {{1, 5000, 3456, 0, 0}, {0, 0, 0, 0}},            // as high
      {{1, 0, 3000, 0, 0}, {0, 0, 0, 0}},               // no width
      {{1, 5000, 3000, 0xFFFFFF00u, 0}, {0, 0, 0, 0}},  // offset beyond the crop (would wrap)
      {{1, 5000, 3000, 185, 0}, {0, 0, 0, 0}},          // reaches past the right edge
  };
  for (const Case& c : cases) {
    Blob b;
    MakerNote(b, 8, {{0x009A, 4, 5, 0x200}, {0x00E0, 3, 17, 0x100}});
    PutWords(b, 0x100, fixtures::SensorInfo(5280, 3528, 84, 64, 5267, 3519));
    for (int i = 0; i < 5; ++i) b.U32(0x200 + 4 * i, c.a[i]);
    RawImage img;
    OpenBytes open(b.bytes, img);
    ParseCanonMakerNote(0, 8, 0x4949, img);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(img.defaultUserCrop[i], c.expected[i]) << c.a[1] << " " << i;
  }
}

TEST(CanonMakerNote, ALaterMakerNoteOverridesOnlyTheTagsItHolds) {
  Blob b;
  MakerNote(b, 8, {{0x0010, 4, 1, 0x80000326}, {0x00E0, 3, 17, 0x100}, {0x4001, 3, 582, 0x400}});
  PutWords(b, 0x100, fixtures::SensorInfo(5280, 3528, 84, 64, 5267, 3519));
  MakerNote(b, 0x200, {{0x0010, 4, 1, 0x80000453}, {0x4015, 7, 0, 0}, {0x4001, 3, 653, 0x600}});
  for (int k = 0; k < 100; ++k) b.U16(0x400 + 2 * k, static_cast<uint16_t>(100 + k));
  for (int k = 0; k < 700; ++k) b.U16(0x600 + 2 * k, static_cast<uint16_t>(1000 + k));
  RawImage img;
  OpenBytes open(b.bytes, img);
  ParseCanonMakerNote(0, 8, 0x4949, img);
  const float setAFirst = img.wbSetA[0];
  ParseCanonMakerNote(0, 0x200, 0x4949, img);
  EXPECT_EQ(img.cameraModelId, 0x80000453u);
  EXPECT_EQ(img.rawWidth, 5280u);  // kept from the first
  EXPECT_EQ(img.defaultCrop[2], 5184);
  EXPECT_FLOAT_EQ(img.wbAsShot[0], 1034.0f / 1035.0f);  // the second's as-shot set at 68
  EXPECT_EQ(img.wbSetA[0], setAFirst);                  // that layout has no set A
}

TEST(CanonMakerNote, ReadsPastTheEndGiveZeros) {
  // The SensorInfo array lies past the end of the file: the geometry reads as zeros.
  Blob b;
  MakerNote(b, 8, {{0x00E0, 3, 17, 0x10000}, {0x0010, 4, 1, 0x412}});
  RawImage img;
  OpenBytes open(b.bytes, img);
  img.rawWidth = 77;
  ParseCanonMakerNote(0, 8, 0x4949, img);
  EXPECT_EQ(img.rawWidth, 0u);
  EXPECT_EQ(img.cameraModelId, 0x412u);
}

}  // namespace
