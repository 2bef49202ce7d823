#include "rawinput/TiffParser.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "rawinput/CanonMakerNote.h"
#include "rawinput/RawFileReads.h"
#include "rawinput/RawImage.h"

namespace {

constexpr uint16_t kTypeByte = 1;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeRational = 5;
constexpr uint16_t kTypeUndefined = 7;

constexpr uint16_t kPhotometricCfa = 32803;
constexpr uint16_t kPhotometricLinearRaw = 32892;
constexpr uint16_t kCompressionCanonLosslessJpeg = 34714;
constexpr uint32_t kMaxIfdEntries = 512;
constexpr uint32_t kMaxStripByteCounts = 5000;

// One directory entry as read: tag, type, count, the value field and where that field lies.
struct Entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t value = 0;
  int64_t valuePos = 0;
};

Entry ReadEntry(RawImage& image, int64_t pos) {
  Entry e;
  SeekRaw(image, pos);
  e.tag = ReadU16(image);
  e.type = ReadU16(image);
  e.count = ReadU32(image);
  e.valuePos = pos + 8;
  e.value = ReadU32(image);
  return e;
}

uint16_t InlineU16(RawImage& image, const Entry& e) { return ReadU16At(image, e.valuePos); }

// Make and model texts: inline when the count is below 5, else at the offset; at most 63
// characters; trailing blanks cut (never the first character).
void ReadText(RawImage& image, int64_t base, const Entry& e, char (&dst)[64]) {
  SeekRaw(image, e.count < 5 ? e.valuePos : base + e.value);
  ReadRawLine(image, dst, std::min<uint32_t>(e.count, 63));
  for (size_t i = std::strlen(dst); i > 1 && dst[i - 1] == ' '; --i) dst[i - 1] = '\0';
}

// StripOffsets / StripByteCounts values. A count whose values could not all lie in the file is
// refused (the tag is skipped), so the arrays never outgrow the file.
bool ReadStripValues(ParseContext& ctx, RawImage& image, int64_t base, const Entry& e, uint32_t count,
                     std::vector<uint32_t>& out) {
  const bool shorts = e.type == kTypeShort;
  const bool inlineValues = shorts ? count <= 2 : count <= 1;
  const uint64_t bytes = uint64_t{count} * (shorts ? 2 : 4);
  if (!inlineValues && bytes > static_cast<uint64_t>(ctx.fileSize)) return false;
  if (!ctx.Spend(1 + static_cast<int64_t>(bytes / 1024))) return false;
  out.assign(count, 0);
  SeekRaw(image, inlineValues ? e.valuePos : base + e.value);
  for (uint32_t& v : out) v = shorts ? ReadU16(image) : ReadU32(image);
  return true;
}

uint32_t FirstOrZero(const std::vector<uint32_t>& v) { return v.empty() ? 0 : v[0]; }

uint32_t CfaFromTiffPattern(const uint8_t p[4]) {
  if (p[0] == 0 && p[1] == 1 && p[2] == 1 && p[3] == 2) return kCfaRggb;
  if (p[0] == 2 && p[1] == 1 && p[2] == 1 && p[3] == 0) return kCfaBggr;
  if (p[0] == 1 && p[1] == 0 && p[2] == 2 && p[3] == 1) return kCfaGrbg;
  if (p[0] == 1 && p[1] == 2 && p[2] == 0 && p[3] == 1) return kCfaGbrg;
  return 0;
}

uint32_t CfaFromCr2Code(uint32_t code) {
  switch (code) {
    case 1: return kCfaRggb;
    case 2: return kCfaBggr;
    case 3: return kCfaGbrg;
    case 4: return kCfaGrbg;
    default: return 0;
  }
}

// Parses the IFD at `offset` and the chain that follows it; every IFD takes a slot of the
// record's table, so a chain that loops ends when the table is full.
void ParseIfdChain(ParseContext& ctx, int64_t base, uint32_t offset, RawImage& image) {
  uint32_t next = offset;
  do {
    next = ParseTiffIfd(ctx, base, next, image);
  } while (next != 0);
}

IfdInfo* NewIfdSlot(RawImage& image) {
  if (image.ifdCount >= kMaxIfds) return nullptr;
  for (auto& slot : image.ifd) {
    if (slot) continue;
    slot.reset(new (std::nothrow) IfdInfo());
    if (!slot) return nullptr;
    ++image.ifdCount;
    return slot.get();
  }
  return nullptr;
}

}  // namespace

bool IsCanonMake(const char* make) {
  static const char kCanon[] = "canon";
  for (int i = 0; i < 5; ++i)
    if (std::tolower(static_cast<unsigned char>(make[i])) != kCanon[i]) return false;
  return true;
}

uint32_t ParseTiffIfd(int64_t base, uint32_t offset, RawImage& image) {
  ParseContext ctx(image);
  return ParseTiffIfd(ctx, base, offset, image);
}

void ParseExifIfd(int64_t base, uint32_t offset, RawImage& image) {
  ParseContext ctx(image);
  ParseExifIfd(ctx, base, offset, image);
}

uint32_t ParseTiffIfd(ParseContext& ctx, int64_t base, uint32_t offset, RawImage& image) {
  IfdInfo* ifd = NewIfdSlot(image);
  if (!ifd) return 0;
  const int64_t start = std::max<int64_t>(base + offset, 0);
  const uint16_t n = ReadU16At(image, start);
  if (n > kMaxIfdEntries) return 0;

  bool sensorDataTag = false;
  for (uint32_t i = 0; i < n; ++i) {
    const int64_t pos = start + 2 + 12 * int64_t{i};
    if (pos >= ctx.fileSize) break;  // the rest would read as zeros, which change nothing
    if (!ctx.Spend()) return 0;
    const Entry e = ReadEntry(image, pos);
    switch (e.tag) {
      case 254: ifd->subfileType = e.value; break;
      case 256:
      case 257: {
        const uint32_t v = e.type == kTypeLong ? e.value : InlineU16(image, e);
        (e.tag == 256 ? ifd->imageWidth : ifd->imageLength) = v;
        break;
      }
      case 258: ifd->bitsPerSample = e.count < 3 ? InlineU16(image, e) : ReadU16At(image, base + e.value); break;
      case 259:
        if (e.count == 1 && e.type == kTypeShort) ifd->compression = InlineU16(image, e);
        if (e.count == 1 && e.type == kTypeLong) ifd->compression = static_cast<uint16_t>(e.value);
        break;
      case 262: ifd->photometric = InlineU16(image, e); break;
      case 271: ReadText(image, base, e, image.cameraMake); break;
      case 272: ReadText(image, base, e, image.cameraModel); break;
      case 273:
        if (ReadStripValues(ctx, image, base, e, e.count, ifd->stripOffsets)) ifd->stripCount = e.count;
        break;
      case 274: image.orientation = InlineU16(image, e); break;
      case 277: ifd->samplesPerPixel = InlineU16(image, e); break;
      case 306:  // DateTime, the file's modification date (the first directory that has one)
        if (e.count >= 1 && e.count <= 20 && image.dateTimeOther[0] == '\0') {
          SeekRaw(image, e.count <= 4 ? e.valuePos : base + e.value);
          ReadRawLine(image, image.dateTimeOther, e.count - 1);
        }
        break;
      case 279:
        ReadStripValues(ctx, image, base, e, e.count > kMaxStripByteCounts ? 1 : e.count, ifd->stripByteCounts);
        break;
      case 330:
        if (e.count == 1) {
          ParseIfdChain(ctx, base, e.value, image);
        } else {
          for (uint32_t k = 0; k < e.count && image.ifdCount < kMaxIfds; ++k)
            ParseIfdChain(ctx, base, ReadU32At(image, base + e.value + 4 * int64_t{k}), image);
        }
        break;
      case 33422:
        if (e.type == kTypeByte && e.count == 4) {
          uint8_t p[4];
          SeekRaw(image, e.valuePos);
          ReadRaw(image, p, 4);
          image.cfaPattern = CfaFromTiffPattern(p);
        }
        break;
      case 34665: ParseExifIfd(ctx, base, e.value, image); break;
      case 50656:
        sensorDataTag = true;
        if (e.type == kTypeLong && e.count == 1) image.cfaPattern = CfaFromCr2Code(e.value);
        break;
      case 50740: ParseTiffIfd(ctx, base, e.value, image); break;
      case 50752:
        if (e.type == kTypeShort && e.count == 3) {
          SeekRaw(image, base + e.value);
          image.sliceCount = ReadU16(image);
          image.sliceWidth = ReadU16(image);
          image.lastSliceWidth = ReadU16(image);
        }
        break;
      default: break;
    }
  }

  if (ifd->photometric == kPhotometricCfa || ifd->photometric == kPhotometricLinearRaw) {
    if (ifd->stripCount == 1) {
      image.rawDataOffset = FirstOrZero(ifd->stripOffsets);
      image.rawDataSize = FirstOrZero(ifd->stripByteCounts);
    }
    image.rawWidth = ifd->imageWidth;
    image.rawHeight = ifd->imageLength;
    image.rawCompression = ifd->compression;
    image.bitsPerSample = ifd->bitsPerSample;
    image.samplesPerPixel = ifd->samplesPerPixel;
  } else if ((image.isCr3 || sensorDataTag) && ifd->subfileType == 3 &&
             (ifd->bitsPerSample == 0 || ifd->bitsPerSample >= 9)) {
    image.rawCompression = kCompressionCanonLosslessJpeg;
    image.bitsPerSample = ifd->bitsPerSample >= 9 ? ifd->bitsPerSample : 14;
    image.samplesPerPixel = 1;
    if (ifd->stripCount == 1) {
      image.rawDataOffset = FirstOrZero(ifd->stripOffsets);
      image.rawDataSize = FirstOrZero(ifd->stripByteCounts);
    }
  }
  return ReadU32At(image, start + 2 + 12 * int64_t{n});
}

void ParseExifIfd(ParseContext& ctx, int64_t base, uint32_t offset, RawImage& image) {
  const int64_t start = std::max<int64_t>(base + offset, 0);
  const uint16_t n = ReadU16At(image, start);
  uint32_t focal = 0;
  uint16_t focal35 = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const int64_t pos = start + 2 + 12 * int64_t{i};
    if (pos >= ctx.fileSize || !ctx.Spend()) break;
    const Entry e = ReadEntry(image, pos);
    const int64_t at = base + e.value;
    switch (e.tag) {
      case 34855:
        if (e.type == kTypeLong) image.iso = e.count == 1 ? e.value : ReadU32At(image, at);
        if (e.type == kTypeShort) image.iso = e.count <= 2 ? InlineU16(image, e) : ReadU16At(image, at);
        break;
      case 34866:
        if (e.type == kTypeLong && e.count == 1 && image.iso == 65535) image.iso = e.value;
        break;
      case 36867:
      case 36868:
        if (e.count >= 1 && e.count <= 20) {
          SeekRaw(image, at);
          ReadRawLine(image, e.tag == 36867 ? image.dateTimeOriginal : image.dateTimeDigitized, e.count - 1);
        }
        break;
      case 37386:
        if (e.type == kTypeRational && e.count == 1) {
          SeekRaw(image, at);
          const uint32_t num = ReadU32(image);
          const uint32_t den = ReadU32(image);
          focal = (num != 0 && den != 0) ? num / den : 0;
        }
        break;
      case 41989:
        if (e.type == kTypeShort && e.count == 1) focal35 = InlineU16(image, e);
        break;
      case 37500:
        if (IsCanonMake(image.cameraMake)) {
          ParseCanonMakerNote(ctx, base, e.value, image.endianMark, image);
          if (image.keepMakerNote) KeepMakerNoteCopy(ctx, image, at, e.count, static_cast<uint32_t>(at));
        }
        break;
      case 40962:
        if (e.type == kTypeLong && e.count == 1) image.pixelXDimension = e.value;
        break;
      case 40963:
        if (e.type == kTypeLong && e.count == 1) image.pixelYDimension = e.value;
        break;
      case 41730:
        if (e.type == kTypeUndefined && e.count == 8 && ReadU32At(image, at) == 0x20002) {
          uint8_t b[4];
          ReadRaw(image, b, 4);
          image.cfaPattern = b[0] * 0x01010101u + b[1] * 0x04040404u + b[2] * 0x10101010u + b[3] * 0x40404040u;
        }
        break;
      default: break;
    }
  }
  const uint16_t f = static_cast<uint16_t>(focal);
  if (f != 0 && focal35 != 0) image.cropFactor = static_cast<float>(focal35) / static_cast<float>(f);
}
