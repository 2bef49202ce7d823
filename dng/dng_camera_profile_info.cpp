/*
 * Collects the tags of a camera profile into dng_camera_profile_info, either one tag at a time as
 * a caller walks a directory or from a standalone profile file through ParseExtended and
 * ParseDirectory. Every tag's type, count and byte range are checked against the stream before
 * anything is read, and a failed check returns false with the field left as it was. Numbers, texts
 * and matrices are read at once, but float arrays and binary blocks are only recorded as position
 * and count, so reading them later needs the same stream. ParseExtended sets the stream's byte
 * order, and later reads depend on it.
 */
#include "dng/dng_camera_profile_info.h"

#include "dng/dng_stream.h"

namespace {

// Bytes of `count` values of `type` when they lie inside the stream from `offset`, else 0.
uint64_t ValueBytesInside(dng_stream& stream, uint32_t type, uint32_t count, uint64_t offset) {
  // A zero element size or a zero count means there is nothing to read, and callers treat a result
  // of 0 as failure.
  const uint64_t size = TagTypeSize(type);
  if (size == 0 || count == 0) return 0;
  const uint64_t bytes = size * count;  // at most 8 * (2^32 - 1): no overflow
  const uint64_t length = stream.Length();
  // The check is bytes > length - offset rather than offset + bytes > length, so the sum cannot
  // wrap. Example: length 100, offset 90 and 12 bytes gives 12 > 10, so the value is rejected.
  if (offset > length || bytes > length - offset) return 0;
  return bytes;
}

// Reads one value of a numeric tag type as real64 and moves the stream past it. Any other type
// reads nothing and yields 0.0.
real64 GetNumber(dng_stream& stream, uint32_t type) {
  switch (type) {
    case ttByte: return stream.Get_uint8();
    case ttSByte: return stream.Get_int8();
    case ttShort: return stream.Get_uint16();
    case ttSShort: return stream.Get_int16();
    case ttLong: return stream.Get_uint32();
    case ttSLong: return stream.Get_int32();
    case ttRational: return stream.Get_urational().As_real64();
    case ttSRational: return stream.Get_srational().As_real64();
    case ttFloat: return stream.Get_real32();
    case ttDouble: return stream.Get_real64();
    default: return 0.0;
  }
}

bool IsUnsignedInteger(uint32_t type) { return type == ttShort || type == ttLong; }

// One unsigned integer of a SHORT or LONG tag of count 1.
bool ParseUnsigned(dng_stream& stream, uint32_t type, uint32_t count, uint64_t offset, uint32_t& value) {
  // Rejects anything other than a single SHORT or LONG whose bytes lie inside the stream, and in
  // that case leaves `value` unchanged.
  if (!IsUnsignedInteger(type) || count != 1 || ValueBytesInside(stream, type, count, offset) == 0) return false;
  stream.SetReadPosition(offset);
  // A SHORT reads 2 bytes and a LONG reads 4, each in the stream's current byte order.
  value = type == ttShort ? stream.Get_uint16() : stream.Get_uint32();
  return true;
}

// A text of ASCII or BYTE type, up to its first NUL.
bool ParseText(dng_stream& stream, uint32_t type, uint32_t count, uint64_t offset, std::string& text) {
  if (type != ttAscii && type != ttByte) return false;
  const uint64_t bytes = ValueBytesInside(stream, type, count, offset);
  if (bytes == 0) return false;
  // ASCII and BYTE elements are one byte each, so `bytes` equals the count. A text without a NUL
  // keeps every byte, and a leading NUL still succeeds with an empty text.
  std::string s(static_cast<size_t>(bytes), '\0');
  stream.SetReadPosition(offset);
  stream.Get(s.data(), bytes);
  if (const size_t nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
  text = std::move(s);
  return true;
}

// A matrix of (count / columns) rows, 1 to kMaxColorPlanes, or of `rows` rows when given.
bool ParseMatrix(dng_stream& stream, uint32_t type, uint32_t count, uint64_t offset, uint32_t rows, uint32_t cols,
                 dng_matrix& m) {
  // The caller gives exactly one of rows and cols and passes 0 for the other, which is derived
  // from the count. Example: count 12 with cols 3 gives 4 rows; count 12 with rows 3 gives 4
  // columns; count 10 with cols 3 is rejected.
  if (type != ttSRational && type != ttRational) return false;
  if (cols == 0) {  // forward and reduction matrices: 3 rows, channels columns
    if (count % rows != 0) return false;
    cols = count / rows;
  } else {  // colour matrices: channels rows, 3 columns
    if (count % cols != 0) return false;
    rows = count / cols;
  }
  // A count of 0 derives a dimension of 0 and is rejected here, and so is any dimension above
  // kMaxColorPlanes.
  if (rows < 1 || rows > kMaxColorPlanes || cols < 1 || cols > kMaxColorPlanes) return false;
  if (ValueBytesInside(stream, type, count, offset) == 0) return false;
  stream.SetReadPosition(offset);
  // The values go into a local matrix first, so `m` changes only after every value has been read.
  dng_matrix result(rows, cols);
  // Values are stored row by row, with the column index changing fastest.
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < cols; ++c) result[r][c] = GetNumber(stream, type);
  m = result;
  return true;
}

bool ParseDims(dng_stream& stream, uint32_t type, uint32_t count, uint64_t offset, uint32_t& hues, uint32_t& sats,
               uint32_t& vals) {
  // Two values give hues and saturations with one value division, and three values add the value
  // divisions. These dimensions are not compared with any data here.
  if (!IsUnsignedInteger(type) || (count != 2 && count != 3) || ValueBytesInside(stream, type, count, offset) == 0) {
    return false;
  }
  stream.SetReadPosition(offset);
  auto get = [&] { return type == ttShort ? uint32_t{stream.Get_uint16()} : stream.Get_uint32(); };
  hues = get();
  sats = get();
  vals = count == 3 ? get() : 1;
  return true;
}

// Position and count of a FLOAT array inside the stream.
bool ParseFloats(dng_stream& stream, uint32_t type, uint32_t count, uint64_t offset, uint64_t& where, uint32_t& n) {
  // Only the position and the count of values, not bytes, are kept; the floats themselves are read
  // later.
  if (type != ttFloat || ValueBytesInside(stream, type, count, offset) == 0) return false;
  where = offset;
  n = count;
  return true;
}

// Position and byte count of an UNDEFINED (or BYTE) block inside the stream.
bool ParseBlock(dng_stream& stream, uint32_t type, uint32_t count, uint64_t offset,
                dng_camera_profile_info::BlockRef& block) {
  // UNDEFINED and BYTE elements are one byte each, so block.count is the block's length in bytes.
  if ((type != ttUndefined && type != ttByte) || ValueBytesInside(stream, type, count, offset) == 0) return false;
  block.offset = offset;
  block.count = count;
  return true;
}

}  // namespace

bool dng_camera_profile_info::ParseTag(dng_stream& stream, uint32_t parentCode, uint32_t tagCode, uint32_t tagType,
                                       uint32_t tagCount, uint64_t tagOffset) {
  // Only top-level tags (parent 0) belong to a profile. ParseDirectory always passes 0.
  if (parentCode != 0) return false;
  // Each case returns its helper's result, and unknown codes return false. A tag that appears
  // twice overwrites the earlier value when the second one also parses.
  switch (tagCode) {
    case tcUniqueCameraModel: return ParseText(stream, tagType, tagCount, tagOffset, fUniqueCameraModel);
    case tcCalibrationIlluminant1: return ParseUnsigned(stream, tagType, tagCount, tagOffset, fCalibrationIlluminant1);
    case tcCalibrationIlluminant2: return ParseUnsigned(stream, tagType, tagCount, tagOffset, fCalibrationIlluminant2);
    case tcCalibrationIlluminant3: return ParseUnsigned(stream, tagType, tagCount, tagOffset, fCalibrationIlluminant3);
    case tcColorMatrix1: return ParseMatrix(stream, tagType, tagCount, tagOffset, 0, 3, fColorMatrix1);
    case tcColorMatrix2: return ParseMatrix(stream, tagType, tagCount, tagOffset, 0, 3, fColorMatrix2);
    case tcColorMatrix3: return ParseMatrix(stream, tagType, tagCount, tagOffset, 0, 3, fColorMatrix3);
    case tcForwardMatrix1: return ParseMatrix(stream, tagType, tagCount, tagOffset, 3, 0, fForwardMatrix1);
    case tcForwardMatrix2: return ParseMatrix(stream, tagType, tagCount, tagOffset, 3, 0, fForwardMatrix2);
    case tcForwardMatrix3: return ParseMatrix(stream, tagType, tagCount, tagOffset, 3, 0, fForwardMatrix3);
    case tcReductionMatrix1: return ParseMatrix(stream, tagType, tagCount, tagOffset, 3, 0, fReductionMatrix1);
    case tcReductionMatrix2: return ParseMatrix(stream, tagType, tagCount, tagOffset, 3, 0, fReductionMatrix2);
    case tcReductionMatrix3: return ParseMatrix(stream, tagType, tagCount, tagOffset, 3, 0, fReductionMatrix3);
    case tcProfileName: return ParseText(stream, tagType, tagCount, tagOffset, fProfileName);
    case tcProfileCalibrationSignature:
      return ParseText(stream, tagType, tagCount, tagOffset, fProfileCalibrationSignature);
    case tcProfileCopyright: return ParseText(stream, tagType, tagCount, tagOffset, fProfileCopyright);
    case tcProfileGroupName: return ParseText(stream, tagType, tagCount, tagOffset, fProfileGroupName);
    case tcProfileEmbedPolicy: return ParseUnsigned(stream, tagType, tagCount, tagOffset, fEmbedPolicy);
    case tcProfileHueSatMapDims:
      return ParseDims(stream, tagType, tagCount, tagOffset, fProfileHues, fProfileSats, fProfileVals);
    case tcProfileHueSatMapData1:
      return ParseFloats(stream, tagType, tagCount, tagOffset, fHueSatDeltasOffset[0], fHueSatDeltasCount[0]);
    case tcProfileHueSatMapData2:
      return ParseFloats(stream, tagType, tagCount, tagOffset, fHueSatDeltasOffset[1], fHueSatDeltasCount[1]);
    case tcProfileHueSatMapData3:
      return ParseFloats(stream, tagType, tagCount, tagOffset, fHueSatDeltasOffset[2], fHueSatDeltasCount[2]);
    case tcProfileHueSatMapEncoding: return ParseUnsigned(stream, tagType, tagCount, tagOffset, fHueSatMapEncoding);
    case tcProfileLookTableDims:
      return ParseDims(stream, tagType, tagCount, tagOffset, fLookTable.hues, fLookTable.sats, fLookTable.vals);
    case tcProfileLookTableData:
      return ParseFloats(stream, tagType, tagCount, tagOffset, fLookTable.offset, fLookTable.count);
    case tcProfileLookTableEncoding: return ParseUnsigned(stream, tagType, tagCount, tagOffset, fLookTableEncoding);
    case tcProfileToneCurve:
      // A curve needs at least two (input, output) pairs, so the float count must be even and at
      // least 4.
      if (tagCount < 4 || tagCount % 2 != 0) return false;
      return ParseFloats(stream, tagType, tagCount, tagOffset, fToneCurveOffset, fToneCurveCount);
    case tcBaselineExposureOffset:
      // A single SRATIONAL of 8 bytes inside the stream is required, otherwise the earlier offset
      // stays.
      if (tagType != ttSRational || tagCount != 1 || ValueBytesInside(stream, tagType, 1, tagOffset) == 0) return false;
      stream.SetReadPosition(tagOffset);
      fBaselineExposureOffset = stream.Get_srational();
      return true;
    case tcDefaultBlackRender: return ParseUnsigned(stream, tagType, tagCount, tagOffset, fDefaultBlackRender);
    case tcIlluminantData1: return ParseBlock(stream, tagType, tagCount, tagOffset, fIlluminantData[0]);
    case tcIlluminantData2: return ParseBlock(stream, tagType, tagCount, tagOffset, fIlluminantData[1]);
    case tcIlluminantData3: return ParseBlock(stream, tagType, tagCount, tagOffset, fIlluminantData[2]);
    case tcProfileGainTableMap2: return ParseBlock(stream, tagType, tagCount, tagOffset, fGainTableMap);
    case tcProfileDynamicRange: return ParseBlock(stream, tagType, tagCount, tagOffset, fDynamicRange);
    case tcRGBTables: return ParseBlock(stream, tagType, tagCount, tagOffset, fMaskedRGBTables);
    case tcProfileToneMethod: return ParseUnsigned(stream, tagType, tagCount, tagOffset, fToneMethod);
    default: return false;
  }
}

// The header is a byte-order mark, the 16-bit marker 0x4352 and a 32-bit directory offset relative
// to the header's start: 8 bytes in all.
bool dng_camera_profile_info::ParseExtended(dng_stream& stream) {
  const uint64_t start = stream.Position();
  const uint64_t length = stream.Length();
  if (start > length || length - start < 8) return false;
  stream.SetReadPosition(start);
  const uint16_t order = stream.Get_uint16();
  if (order == 0x4D4D) {
    fBigEndian = true;
  } else if (order == 0x4949) {
    fBigEndian = false;
  } else {
    return false;
  }
  // The byte order must be set before the marker and the offset are read, since both are stored in
  // the file's order. It also stays set for reading the recorded arrays and blocks.
  stream.SetBigEndian(fBigEndian);
  if (stream.Get_uint16() != 0x4352) return false;
  // Directory and value offsets in a profile file count from `start`, which is passed on as the
  // base.
  return ParseDirectory(stream, start, start + stream.Get_uint32());
}

// Walks one directory: a 16-bit entry count, then entries of 12 bytes holding the code, the type,
// the count and the value or its offset.
bool dng_camera_profile_info::ParseDirectory(dng_stream& stream, uint64_t base, uint64_t directory) {
  const uint64_t length = stream.Length();
  if (directory > length || length - directory < 2) return false;
  stream.SetReadPosition(directory);
  const uint32_t entries = stream.Get_uint16();
  // Dividing the remaining bytes avoids an overflowing product. Example: 3 entries need 36 bytes
  // after the count.
  if ((length - directory - 2) / 12 < entries) return false;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint64_t entry = directory + 2 + 12 * uint64_t{i};
    stream.SetReadPosition(entry);
    const uint16_t code = stream.Get_uint16();
    const uint16_t type = stream.Get_uint16();
    const uint32_t count = stream.Get_uint32();
    const uint64_t bytes = uint64_t{TagTypeSize(type)} * count;
    // A value of at most 4 bytes sits in the entry itself, 8 bytes in; a larger value is found at
    // the base plus the offset stored there.
    const uint64_t value = bytes <= 4 ? entry + 8 : base + stream.Get_uint32();
    // The result is ignored, so a bad tag is skipped and the walk goes on. Each entry's position
    // is set afresh because ParseTag moves the stream.
    ParseTag(stream, 0, code, type, count, value);
  }
  // Succeeds once the directory fits, even when no tag was taken.
  return true;
}
