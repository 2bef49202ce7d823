/*
 * Walks a Canon maker-note IFD of 12-byte entries (tag, type, count, value) in the note's own byte
 * order and hands each known tag to a helper that writes into the RawImage. The helpers cover
 * sensor geometry, picture style, white balance, black and white levels and lens correction. The
 * aspect entry is only collected during the walk and applied after the loop, because its check
 * needs the geometry that the sensor-info entry sets. A ParseContext shared with the caller bounds
 * the work through Spend and rejects ranges that lie outside the file through Fits.
 */
#include "rawinput/CanonMakerNote.h"

#include <algorithm>

#include "rawinput/LensData.h"
#include "rawinput/RawFileReads.h"
#include "rawinput/RawImage.h"

namespace {

constexpr uint16_t kTagModelId = 0x0010;
constexpr uint16_t kTagAspectInfo = 0x009A;
constexpr uint16_t kTagProcessingInfo = 0x00A0;
constexpr uint16_t kTagSensorInfo = 0x00E0;
constexpr uint16_t kTagColorData = 0x4001;
constexpr uint16_t kTagLensCorrection = 0x4015;

// TIFF field types: 3 is a 16-bit SHORT and 4 is a 32-bit LONG.
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;

// One white-balance level set (R, G1, G2, B) stored as R/G1, 1.0, B/G2. A set with a zero green
// level has no meaningful ratio; the field then keeps its value rather than turning infinite.
void ReadWbSet(RawImage& image, int64_t pos, float out[3]) {
  SeekRaw(image, pos);
  const uint16_t r = ReadU16(image);
  const uint16_t g1 = ReadU16(image);
  const uint16_t g2 = ReadU16(image);
  const uint16_t b = ReadU16(image);
  if (g1 == 0 || g2 == 0) return;
  // Example: r = 2048 and g1 = 1024 give a red ratio of 2.0.
  out[0] = static_cast<float>(r) / static_cast<float>(g1);
  out[1] = 1.0f;
  out[2] = static_cast<float>(b) / static_cast<float>(g2);
}

void SetBlack(RawImage& image, uint16_t level) {
  std::fill(std::begin(image.blackLevel), std::end(image.blackLevel), level);
}
void SetWhite(RawImage& image, uint16_t level) {
  std::fill(std::begin(image.whiteLevel), std::end(image.whiteLevel), level);
}

// Adding 2 before dividing by 4 rounds to the nearest value: 1, 2, 2, 2 gives (7 + 2) / 4 = 2,
// where plain division would give 1. Four 16-bit values cannot overflow the 32-bit sum.
uint16_t AverageOfFour(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
  return static_cast<uint16_t>((b0 + b1 + b2 + b3 + 2) / 4);
}

void ReadAveragedBlack(RawImage& image, int64_t pos) {
  SeekRaw(image, pos);
  const uint16_t b0 = ReadU16(image), b1 = ReadU16(image), b2 = ReadU16(image), b3 = ReadU16(image);
  SetBlack(image, AverageOfFour(b0, b1, b2, b3));
}

bool In(uint32_t v, std::initializer_list<uint32_t> set) { return std::find(set.begin(), set.end(), v) != set.end(); }

// Word 1 becomes the raw width, word 2 the raw height, and words 5 to 8 the inclusive left, top,
// right and bottom of the image area. Example: 6000, 4000, 100, 50, 5899, 3949 give w = 5800, h =
// 3900, er = 98, eb = 48, an active area of (2, 2, 3998, 5998) and a default crop of (98, 48,
// 5800, 3900) inside it.
void ParseSensorInfo(RawImage& image, int64_t pos) {
  uint16_t s[17];
  SeekRaw(image, pos);
  for (uint16_t& w : s) w = ReadU16(image);
  const int32_t s1 = s[1], s2 = s[2], s5 = s[5], s6 = s[6], s7 = s[7], s8 = s[8];
  const int32_t w = s7 + 1 - s5;
  const int32_t h = s8 + 1 - s6;
  // max(..., 2) - 2 keeps the margin at zero or above when the area reaches the last two columns.
  const int32_t er = std::max(s1 - (s7 + 1), 2) - 2;
  const int32_t eb = std::max(s2 - (s8 + 1), 2) - 2;
  image.rawWidth = static_cast<uint32_t>(s1);
  image.rawHeight = static_cast<uint32_t>(s2);
  image.activeArea[0] = static_cast<uint32_t>(s2 - 2 - h - 2 * eb);
  image.activeArea[1] = static_cast<uint32_t>(s1 - 2 - w - 2 * er);
  image.activeArea[2] = static_cast<uint32_t>(s2 - 2);
  image.activeArea[3] = static_cast<uint32_t>(s1 - 2);
  image.defaultCrop[0] = er;
  image.defaultCrop[1] = eb;
  image.defaultCrop[2] = w;
  image.defaultCrop[3] = h;
}

void ParseProcessingInfo(RawImage& image, int64_t pos) {
  const uint16_t w = ReadU16At(image, pos + 20);
  // Clearing bit 7 maps 1, 2, 0x81 and 0x82 to style 1 or 2. Words 0x83 to 0x86 give 3 to 6, and
  // any other word leaves the field unchanged.
  const uint16_t u = w & ~uint16_t{0x80};
  if (u == 1 || u == 2)
    image.pictureStyle = u;
  else if (w >= 0x83 && w <= 0x86)
    image.pictureStyle = static_cast<uint16_t>(w - 0x80);
}

// The in-camera aspect crop, applied once the walk has set the geometry. The crop must lie
// inside the default crop (its offsets are checked too, not only its size).
void ApplyAspectCrop(RawImage& image, const uint32_t a[5]) {
  // The crop is limited by the default crop size when that is nonzero and smaller, and otherwise
  // by the active area size.
  const uint32_t aw = image.activeArea[3] - image.activeArea[1];
  const uint32_t ah = image.activeArea[2] - image.activeArea[0];
  const uint32_t dw = static_cast<uint32_t>(image.defaultCrop[2]);
  const uint32_t dh = static_cast<uint32_t>(image.defaultCrop[3]);
  const uint32_t cw = (dw != 0 && dw < aw) ? dw : aw;
  const uint32_t ch = (dh != 0 && dh < ah) ? dh : ah;
  // a[1] and a[2] are the width and height, and a[3] and a[4] the left and top offsets. All zeros,
  // which is what an absent tag leaves, returns here, as does a size that equals the limit.
  // Example: limits 5800 x 3900 with a = {_, 4000, 3000, 900, 450} give the user crop (450, 900,
  // 3450, 4900).
  if (a[1] == 0 || a[2] == 0 || a[1] >= cw || a[2] >= ch) return;
  // The sums are formed in 64 bits so that large offsets cannot wrap past the check.
  if (uint64_t{a[3]} + a[1] > cw || uint64_t{a[4]} + a[2] > ch) return;
  image.defaultUserCrop[0] = a[4];
  image.defaultUserCrop[1] = a[3];
  image.defaultUserCrop[2] = a[4] + a[2];
  image.defaultUserCrop[3] = a[3] + a[1];
}

}  // namespace

void ParseColorData(RawImage& image, int64_t d, uint32_t n) {
  if (n < 5) return;
  // These defaults are set before the layout is chosen, so an unknown count still ends with black
  // 0 and white 0x3FFF.
  SetBlack(image, 0);
  SetWhite(image, 0x3FFF);
  // The first word is a version that picks offsets inside some layouts. All offsets below count in
  // bytes from d.
  const uint32_t v = ReadU16At(image, d);

  // The daylight levels are set C in the EOS layouts; in the PowerShot one (5120 words) set C is the
  // unnamed slot just before them.
  int asShot = -1, setA = -1, setC = -1, daylight = -1, black = -1, white = -1;
  bool bitsFromWhite = false;
  if (n == 582) {
    asShot = 50, setA = 60, setC = 70;
  } else if (n == 653) {
    asShot = 68, setC = 78;
  } else if (n == 796) {
    asShot = 126, setA = 136, setC = 156, black = 392;
  } else if (n == 1273 || n == 1275) {
    asShot = 126, setA = 136, setC = 206, black = 958, white = 968;
  } else if (In(n, {1312, 1313, 1316, 1353, 1506, 1560, 1592, 1602})) {
    // Versions 12 to 15 move set C from 256 to 266.
    asShot = 126, setA = 136, setC = (v >= 12 && v <= 15) ? 266 : 256;
    if (v == 10)
      black = 1008;
    else if (v == 11)
      black = 1456;
    else if (v == 12 || v == 13 || v == 15)
      black = 1556;
    else if (v == 14)
      black = 1112;
    // The white level lies 10 bytes after the start of the four black words.
    if (black >= 0) white = black + 10;
  } else if (In(n, {674, 692, 702, 1227, 1250, 1251, 1337, 1338, 1346})) {
    asShot = 126, setA = 136, setC = 166;
    if (v == 4 || v == 5)
      black = 1384;
    else if (v == 6 || v == 7)
      black = 1430;
    else if (v == 9)
      black = 1438;
    // An unknown version here still reads black at 462 but no white level, so white stays 0x3FFF.
    if (black >= 0)
      white = black + 10;
    else
      black = 462;
  } else if (n >= 1816 && n <= 5000) {
    // This depends on the model-ID tag having been read earlier in the walk, which happens only
    // when it precedes 0x4001 in the entry list.
    const bool y = n == 4528 || image.cameraModelId == 0x80000516 || image.cameraModelId == 0x80000497;
    const bool vv = !y && In(v, {337, 399, 409, 421});
    // Example: n = 2024 with no special case gives a = 162, set A 172, set C 292, black 1604 and
    // white 1614.
    const int a = 134 + (n >= 2024 ? 28 : 0) + ((y || vv) ? 40 : 0);
    asShot = a;
    setA = y ? a + 90 : a + 10;
    setC = y ? 212 : (vv ? a + 200 : a + 130);
    black = y ? 1304 : (vv ? 1264 : 1576 + (n >= 2024 ? 28 : 0));
    white = black + 10;
    bitsFromWhite = true;
  } else if (n == 5120) {
    asShot = 142;
    // t is the word just after the four as-shot levels. A value outside 2000 to 32000 selects the
    // alternative offsets.
    const uint16_t t = ReadU16At(image, d + 142 + 8);
    const bool odd = t < 2000 || t > 32000;
    setA = odd ? 158 : 152;
    setC = odd ? 190 : 172;
    daylight = odd ? 206 : 182;
    uint16_t b[4];
    b[0] = ReadU16At(image, d + 528);
    if (b[0] > 4095) b[0] = ReadU16At(image, d + 666);
    // The other three black words follow whichever first word was used.
    for (int i = 1; i < 4; ++i) b[i] = ReadU16(image);
    // A first word of 4095 or more gives a fixed black level of 2048.
    SetBlack(image, b[0] >= 4095 ? 2048 : AverageOfFour(b[0], b[1], b[2], b[3]));
    SetWhite(image, 0x3DFF);
  } else {
    return;
  }
  // Layouts without a daylight slot of their own use set C.
  if (daylight < 0) daylight = setC;

  if (asShot >= 0) ReadWbSet(image, d + asShot, image.wbAsShot);
  if (setA >= 0) ReadWbSet(image, d + setA, image.wbSetA);
  if (setC >= 0) ReadWbSet(image, d + setC, image.wbSetC);
  if (daylight >= 0) ReadWbSet(image, d + daylight, image.wbDaylight);
  if (black >= 0) ReadAveragedBlack(image, d + black);
  if (white >= 0) SetWhite(image, ReadU16At(image, d + white));
  if (bitsFromWhite) {
    const uint16_t w = image.whiteLevel[0];
    // Example: a white level of 15000 gives 14 bits, 16384 gives 16, 4095 gives 12 and 255 gives
    // 8.
    image.bitsPerSample = w > 16383 ? 16 : w > 4095 ? 14 : w >= 256 ? 12 : 8;
  }
}

void ParseCanonMakerNote(int64_t base, uint32_t offset, uint16_t byteOrder, RawImage& image) {
  // A fresh context here means this call has a budget of its own.
  ParseContext ctx(image);
  ParseCanonMakerNote(ctx, base, offset, byteOrder, image);
}

void ParseCanonMakerNote(ParseContext& ctx, int64_t base, uint32_t offset, uint16_t byteOrder, RawImage& image) {
  image.makerNoteEndianMark = byteOrder;
  const uint16_t savedOrder = image.endianMark;
  image.endianMark = byteOrder;

  uint32_t aspect[5] = {};
  // A negative base + offset is clamped to the start of the file.
  const int64_t start = std::max<int64_t>(base + offset, 0);
  const uint16_t n = ReadU16At(image, start);
  int64_t entry = start + 2;
  for (uint32_t i = 0; i < n; ++i, entry += 12) {
    // Entries wholly past the end of the file would read as zeros, which change nothing.
    if (entry >= ctx.fileSize || !ctx.Spend()) break;
    SeekRaw(image, entry);
    const uint16_t tag = ReadU16(image);
    const uint16_t type = ReadU16(image);
    const uint32_t count = ReadU32(image);
    const uint32_t value = ReadU32(image);
    // Value offsets count from base. For the model ID, the value field holds the data itself.
    const int64_t at = base + value;
    switch (tag) {
      case kTagModelId: image.cameraModelId = value; break;
      case kTagProcessingInfo:
        if (type == kTypeShort) ParseProcessingInfo(image, at);
        break;
      case kTagSensorInfo:
        if (type == kTypeShort && count == 17) ParseSensorInfo(image, at);
        break;
      case kTagAspectInfo:
        if (type == kTypeLong && count == 5) {
          SeekRaw(image, at);
          // These words are only kept here and applied once the loop has ended.
          for (uint32_t& a : aspect) a = ReadU32(image);
        }
        break;
      case kTagColorData:
        // A block the file ends inside is not read: its words past the end would read as zeros, a
        // white balance and levels the camera never recorded.
        if (ctx.Fits(at, uint64_t{count} * 2)) ParseColorData(image, at, count);
        break;
      case kTagLensCorrection:
        // The budget is one unit plus one per 256 words: a count of 1000 spends 4. The order is
        // set again afterwards so that later entries are read in the note's order.
        if (ctx.Spend(1 + count / 256)) ParseLensCorrectionData(image, byteOrder, base, type, count, value);
        image.endianMark = byteOrder;
        break;
      default: break;
    }
  }
  // The helpers move the file position, so it is set back to just after the last entry.
  SeekRaw(image, entry);
  image.endianMark = savedOrder;
  ApplyAspectCrop(image, aspect);
}

void KeepMakerNoteCopy(ParseContext& ctx, RawImage& image, int64_t pos, uint64_t size, uint32_t recordedOffset) {
  // Everything is reset first, so each early return leaves an empty copy and zero offset and size.
  image.makerNote.clear();
  image.makerNote.shrink_to_fit();
  image.makerNoteOffset = 0;
  image.makerNoteSize = 0;
  // The copy is never larger than what the file holds at that place.
  if (!ctx.Fits(pos, size) || !ctx.Spend(1 + static_cast<int64_t>(size / 1024))) return;
  image.makerNote.resize(size);
  SeekRaw(image, pos);
  if (ReadRaw(image, image.makerNote.data(), size) < size) {
    image.makerNote.clear();
    image.makerNote.shrink_to_fit();
    return;
  }
  image.makerNoteOffset = recordedOffset;
  image.makerNoteSize = size;
}
