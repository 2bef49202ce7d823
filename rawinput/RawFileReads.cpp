/*
 * Wraps the record's stdio stream in positioned, byte-order-aware reads for the parsers. Every
 * typed read goes through ReadRaw, which zero-fills whatever the stream does not deliver, so a
 * null stream or a read past the end gives zeros instead of an error. The At variants seek first,
 * so they move the stream position for later reads.
 */
#include "rawinput/RawFileReads.h"

#include <cstring>

#include "rawinput/RawImage.h"

int64_t StreamSize(FILE* f) {
  if (!f) return 0;
  // Measures by seeking to the end; the old position is restored only when ftello could tell it,
  // otherwise the stream is left at its end.
  const off_t here = ftello(f);
  if (fseeko(f, 0, SEEK_END) != 0) return 0;
  const off_t end = ftello(f);
  if (here >= 0) fseeko(f, here, SEEK_SET);
  return end > 0 ? static_cast<int64_t>(end) : 0;
}

void SeekRaw(RawImage& image, int64_t pos) {
  if (!image.rawFile) return;
  // Streams that cannot be positioned past their end (memory streams) are put at the end, so
  // that what follows reads as zeros either way.
  if (fseeko(image.rawFile, static_cast<off_t>(pos < 0 ? 0 : pos), SEEK_SET) != 0) fseeko(image.rawFile, 0, SEEK_END);
}

int64_t TellRaw(RawImage& image) {
  if (!image.rawFile) return 0;
  const off_t pos = ftello(image.rawFile);
  return pos < 0 ? 0 : static_cast<int64_t>(pos);
}

size_t ReadRaw(RawImage& image, void* dst, size_t n) {
  size_t got = 0;
  if (image.rawFile && n > 0) got = std::fread(dst, 1, n, image.rawFile);
  if (got < n) std::memset(static_cast<uint8_t*>(dst) + got, 0, n - got);
  return got;
}

uint8_t ReadU8(RawImage& image) {
  uint8_t b = 0;
  ReadRaw(image, &b, 1);
  return b;
}

uint16_t ReadU16In(RawImage& image, uint16_t byteOrder) {
  uint8_t b[2];
  ReadRaw(image, b, 2);
  // Only exactly 0x4D4D selects big-endian; any other mark, 0 included, reads little-endian: bytes
  // 12 34 give 0x1234 big, 0x3412 little.
  if (byteOrder == kBigEndianMark) return static_cast<uint16_t>(b[0] << 8 | b[1]);
  return static_cast<uint16_t>(b[1] << 8 | b[0]);
}

uint32_t ReadU32In(RawImage& image, uint16_t byteOrder) {
  uint8_t b[4];
  ReadRaw(image, b, 4);
  if (byteOrder == kBigEndianMark) return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  return uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0];
}

uint16_t ReadU16(RawImage& image) { return ReadU16In(image, image.endianMark); }
uint32_t ReadU32(RawImage& image) { return ReadU32In(image, image.endianMark); }

uint16_t ReadU16At(RawImage& image, int64_t pos) {
  SeekRaw(image, pos);
  return ReadU16(image);
}

uint32_t ReadU32At(RawImage& image, int64_t pos) {
  SeekRaw(image, pos);
  return ReadU32(image);
}

void ReadRawLine(RawImage& image, char* dst, size_t count) {
  size_t i = 0;
  while (i < count) {
    const int c = image.rawFile ? std::fgetc(image.rawFile) : EOF;
    // A NUL byte is consumed but not stored; a newline is stored before stopping, so at most count
    // characters plus the terminator at dst[count] are written.
    if (c == EOF || c == 0) break;
    dst[i++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  dst[i] = '\0';
}

// The file size is taken once here; Fits checks ranges against this value.
ParseContext::ParseContext(RawImage& image) : fileSize(StreamSize(image.rawFile)) {}
