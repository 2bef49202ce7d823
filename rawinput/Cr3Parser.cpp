#include "rawinput/Cr3Parser.h"

#include <algorithm>
#include <cstring>

#include "rawinput/CanonMakerNote.h"
#include "rawinput/RawFileReads.h"
#include "rawinput/RawImage.h"
#include "rawinput/TiffParser.h"

namespace {

constexpr uint32_t kCanonUuidHead = 0x85C0B687;
constexpr uint16_t kCompressionLibRaw = 39321;
constexpr uint32_t kMakerNoteTag = 0x927C;
constexpr uint32_t kCtmdRecordHeader = 12;
constexpr uint32_t kCtmdSubBlockHeader = 10;
constexpr int64_t kCrawEntryHeader = 90;  // the CRAW sample entry's own fields

constexpr uint32_t FourCc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

void Skip(RawImage& image, int64_t bytes) { SeekRaw(image, TellRaw(image) + bytes); }

// The maker notes of the timed-metadata records at `first` (track other than 1 and 3). Records
// that do not lie wholly inside the file, or that the file ends before, mark the track as cut.
void WalkCtmdRecords(ParseContext& ctx, RawImage& image, int64_t first, uint32_t count) {
  image.endianMark = kLittleEndianMark;
  int64_t r = first;
  uint32_t i = 0;
  for (; i < count && r < ctx.fileSize; ++i) {
    if (!ctx.Spend()) break;
    SeekRaw(image, r);
    const uint32_t s = ReadU32(image);
    const uint16_t t = ReadU16(image);
    if (!ctx.Fits(r, std::max(s, kCtmdRecordHeader))) image.metadataTrackCut = true;
    // A record smaller than its own header would make the walk stand still or step back.
    if (s < kCtmdRecordHeader) break;
    if (t == 8 || t == 9) {
      int64_t sub = r + kCtmdRecordHeader;
      uint64_t used = 0;
      while (used < s - kCtmdRecordHeader && sub < ctx.fileSize && ctx.Spend()) {
        SeekRaw(image, sub);
        const uint32_t size = ReadU32(image);
        const uint32_t tag = ReadU32(image);
        const int64_t q = sub + 8;
        image.endianMark = ReadU16(image);
        if (tag == kMakerNoteTag) ParseCanonMakerNote(ctx, q + 8, 0, image.endianMark, image);
        if (size < kCtmdSubBlockHeader) break;
        used += size;
        sub += size;
      }
    }
    r += s;
  }
  if (i < count && r >= ctx.fileSize) image.metadataTrackCut = true;
  image.endianMark = kBigEndianMark;
}

void WalkBoxes(ParseContext& ctx, RawImage& image, int64_t end, int depth);

// The CRX version and the image and tile sizes of the sensor data's CMP1 box, one of the boxes after
// the fixed part of the CRAW sample entry at `entry` (which ends at `end` at the latest).
void ReadSensorTiles(ParseContext& ctx, RawImage& image, int64_t entry, int64_t end) {
  SeekRaw(image, entry);
  const int64_t entrySize = ReadU32In(image, kBigEndianMark);
  end = std::min(end, entry + entrySize);
  for (int64_t p = entry + kCrawEntryHeader; p + 8 <= end && ctx.Spend();) {
    SeekRaw(image, p);
    const uint32_t size = ReadU32In(image, kBigEndianMark);
    const uint32_t type = ReadU32In(image, kBigEndianMark);
    if (size < 8) return;
    if (type == FourCc("CMP1") && size >= 8 + 24) {
      SeekRaw(image, p + 12);
      image.sensorCrxVersion = ReadU16In(image, kBigEndianMark);
      SeekRaw(image, p + 16);
      for (uint32_t& v : image.sensorTiles) v = ReadU32In(image, kBigEndianMark);
      return;
    }
    p += size;
  }
}

// How many samples (stsz) or chunks (co64) the table box whose data starts at `data` lists: its
// count at `countAt`, then that many entries of `entryBytes` each; 0 when the box does not hold them.
uint32_t TableCount(RawImage& image, int64_t data, int64_t boxEnd, int64_t countAt, uint32_t entryBytes) {
  if (boxEnd - data < countAt + 4) return 0;
  SeekRaw(image, data + countAt);
  const uint32_t count = ReadU32In(image, kBigEndianMark);
  const uint64_t room = static_cast<uint64_t>(boxEnd - data - countAt - 4);
  return uint64_t{count} * entryBytes <= room ? count : 0;
}

void ParseCmtTiff(ParseContext& ctx, RawImage& image, int64_t data, bool exif) {
  image.endianMark = ReadU16At(image, data);
  if (exif)
    ParseExifIfd(ctx, data, 8, image);
  else
    ParseTiffIfd(ctx, data, 8, image);
  image.endianMark = kBigEndianMark;
}

void WalkBoxes(ParseContext& ctx, RawImage& image, int64_t end, int depth) {
  end = std::min(end, ctx.fileSize);
  int64_t p = TellRaw(image);
  while (p < end) {
    if (!ctx.Spend()) return;
    SeekRaw(image, p);
    uint64_t size = ReadU32In(image, kBigEndianMark);
    const uint32_t type = ReadU32In(image, kBigEndianMark);
    int64_t header = 8;
    if (size == 1) {
      const uint64_t hi = ReadU32In(image, kBigEndianMark);
      size = hi << 32 | ReadU32In(image, kBigEndianMark);
      header = 16;
    } else if (size == 0) {
      size = static_cast<uint64_t>(ctx.fileSize - p);
    }
    // A box smaller than its own header would make the walk stand still or step back.
    if (size < static_cast<uint64_t>(header)) return;
    const int64_t data = p + header;
    // Box ends beyond the file are cut at the file's end (nothing there to walk).
    const int64_t boxEnd =
        size > static_cast<uint64_t>(ctx.fileSize - p) ? ctx.fileSize : p + static_cast<int64_t>(size);

    switch (type) {
      case FourCc("moov"):
      case FourCc("trak"):
      case FourCc("mdia"):
      case FourCc("minf"):
      case FourCc("stbl"):
        if (depth + 1 < kMaxBoxDepth) WalkBoxes(ctx, image, boxEnd, depth + 1);
        break;
      case FourCc("uuid"):
        if (ReadU32In(image, kBigEndianMark) == kCanonUuidHead && depth + 1 < kMaxBoxDepth) {
          SeekRaw(image, data + 16);
          WalkBoxes(ctx, image, boxEnd, depth + 1);
        }
        break;
      case FourCc("tkhd"):
        SeekRaw(image, data + 12);
        ctx.walk.currentTrackId = ReadU32In(image, kBigEndianMark);
        break;
      case FourCc("stsd"): {
        SeekRaw(image, data + 12);
        const uint32_t entryType = ReadU32In(image, kBigEndianMark);
        if (entryType == FourCc("CTMD")) {
          Skip(image, 8);
          ctx.walk.ctmdRecordCount = ReadU32In(image, kBigEndianMark);
        } else if (entryType == FourCc("CRAW") && ctx.walk.currentTrackId == 3) {
          ReadSensorTiles(ctx, image, data + 8, boxEnd);
        }
        break;
      }
      case FourCc("stsz"):
        // Listed sizes (a sample size of 0), one for each sample. A size for all samples only counts
        // them, and LibRaw reads the first of such a track whatever the count: its chunks tell.
        if (ctx.walk.currentTrackId == 3 && boxEnd - data >= 8) {
          SeekRaw(image, data + 4);
          if (ReadU32In(image, kBigEndianMark) == 0)
            image.sensorFrames = std::max(image.sensorFrames, TableCount(image, data, boxEnd, 8, 4));
          // The sample's size as LibRaw takes it: the size for all samples of a box of 12 bytes, the
          // one listed size of a box of 16; none from a box of another size, which LibRaw refuses.
          const int64_t sizeAt = boxEnd - data == 12 ? 4 : boxEnd - data == 16 ? 12 : 0;
          if (sizeAt != 0) {
            SeekRaw(image, data + sizeAt);
            image.rawDataSize = ReadU32In(image, kBigEndianMark);
          }
        }
        break;
      case FourCc("co64"): {
        SeekRaw(image, data + 8);
        const uint64_t high = ReadU32In(image, kBigEndianMark);
        const uint64_t o = high << 32 | ReadU32In(image, kBigEndianMark);
        if (ctx.walk.currentTrackId == 3) {
          image.rawDataOffset = o;
          image.rawCompression = kCompressionLibRaw;
          image.sensorFrames = std::max(image.sensorFrames, TableCount(image, data, boxEnd, 4, 8));
        } else if (ctx.walk.currentTrackId != 1 && ctx.walk.ctmdRecordCount != 0) {
          // Records that start past the end of the file are all cut.
          const int64_t first = o < static_cast<uint64_t>(ctx.fileSize) ? static_cast<int64_t>(o) : ctx.fileSize;
          WalkCtmdRecords(ctx, image, first, ctx.walk.ctmdRecordCount);
          ctx.walk.ctmdRecordCount = 0;
        }
        break;
      }
      case FourCc("CMT1"):
        image.cmtBoxes[0] = static_cast<uint32_t>(data);
        image.cmtBoxes[1] = static_cast<uint32_t>(size);
        ParseCmtTiff(ctx, image, data, false);
        break;
      case FourCc("CMT2"):
        image.cmtBoxes[2] = static_cast<uint32_t>(data);
        image.cmtBoxes[3] = static_cast<uint32_t>(size);
        ParseCmtTiff(ctx, image, data, true);
        break;
      case FourCc("CMT3"):
        image.makerNoteEndianMark = ReadU16At(image, data);
        ParseCanonMakerNote(ctx, data, 8, image.makerNoteEndianMark, image);
        if (image.keepMakerNote) KeepMakerNoteCopy(ctx, image, data + 8, size - 8, 8);
        break;
      case FourCc("CMT4"):
        image.cmtBoxes[4] = static_cast<uint32_t>(data);
        image.cmtBoxes[5] = static_cast<uint32_t>(size);
        break;
      default: break;
    }
    if (size > static_cast<uint64_t>(end - p)) return;
    p += static_cast<int64_t>(size);
  }
}

}  // namespace

void ParseCr3Boxes(RawImage& image, int64_t end) {
  ParseContext ctx(image);
  ParseCr3Boxes(ctx, image, end);
}

void ParseCr3Boxes(ParseContext& ctx, RawImage& image, int64_t end) {
  const uint16_t saved = image.endianMark;
  image.endianMark = kBigEndianMark;
  WalkBoxes(ctx, image, end, 0);
  image.endianMark = saved;
}
