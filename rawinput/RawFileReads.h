#pragma once
// Reads of the open raw file for the parsers. Every read goes through the record's `rawFile`;
// multi-byte values follow `endianMark` (0x4D4D big-endian, anything else little-endian) unless
// a function says otherwise. What lies past the end of the file reads as zeros.
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct RawImage;

inline constexpr uint16_t kBigEndianMark = 0x4D4D;     // "MM"
inline constexpr uint16_t kLittleEndianMark = 0x4949;  // "II"

// Size of the stream in bytes, or 0 when it cannot be told. The stream position is kept.
int64_t StreamSize(FILE* f);

// Positions `rawFile` at `pos` (a negative position counts as 0).
void SeekRaw(RawImage& image, int64_t pos);
int64_t TellRaw(RawImage& image);

// Reads `n` bytes into `dst`; the part that lies past the end of the file is zero-filled.
// Returns the number of bytes that came from the file.
size_t ReadRaw(RawImage& image, void* dst, size_t n);

uint8_t ReadU8(RawImage& image);
uint16_t ReadU16(RawImage& image);  // in endianMark
uint32_t ReadU32(RawImage& image);  // in endianMark
uint16_t ReadU16In(RawImage& image, uint16_t byteOrder);
uint32_t ReadU32In(RawImage& image, uint16_t byteOrder);
uint16_t ReadU16At(RawImage& image, int64_t pos);  // in endianMark
uint32_t ReadU32At(RawImage& image, int64_t pos);  // in endianMark

// Reads up to `count` characters as one text line (stopping after a newline or at a NUL) into
// `dst`, which holds at least count + 1 bytes; always NUL-terminates.
void ReadRawLine(RawImage& image, char* dst, size_t count);

// Work allowed to one parse of one file: every directory entry, box and record visited costs a
// unit, copies cost one unit per KiB. It bounds the work a hostile file can cause through
// structures that point at each other (each maker note of each Exif IFD of each IFD ...); real
// files use a few thousand units.
inline constexpr int64_t kParseBudget = int64_t{1} << 18;

// The walk state of the CR3 box parser: one per load.
struct BoxWalkState {
  uint32_t currentTrackId = 0;   // track_ID of the last tkhd box met
  uint32_t ctmdRecordCount = 0;  // records announced by the last CTMD sample description
};

// State shared by the parsers during one parse of one file.
struct ParseContext {
  explicit ParseContext(RawImage& image);
  int64_t fileSize = 0;
  int64_t budget = kParseBudget;
  BoxWalkState walk;

  // Takes `units` from the budget; false once it is spent (the caller stops walking).
  bool Spend(int64_t units = 1) {
    if (budget < units) {
      budget = 0;
      return false;
    }
    budget -= units;
    return true;
  }
  // True when [pos, pos + bytes) lies inside the file (64-bit arithmetic, no overflow).
  bool Fits(int64_t pos, uint64_t bytes) const {
    return pos >= 0 && pos <= fileSize && bytes <= static_cast<uint64_t>(fileSize - pos);
  }
};
