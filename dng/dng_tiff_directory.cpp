/*
 * Writes TIFF directories. Each tag reports its byte size from its field type and count, and the
 * directory lays out a two-byte entry count, twelve-byte entries and a zero next-directory offset,
 * followed by every value longer than four bytes, each padded to an even length. Tag subclasses
 * write their own value bytes in the stream's byte order. After each write the directory checks
 * that exactly Size() bytes came out. Size() and Put follow the same padding rule, so their byte
 * counts agree.
 */
#include "dng/dng_tiff_directory.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "dng/dng_errors.h"
#include "dng/dng_safe_arithmetic.h"
#include "dng/dng_stream.h"

uint32_t tiff_tag::Size() const { return SafeUint32Mult(TagTypeSize(fType), fCount); }

void tag_data_ptr::Put(dng_stream& stream) const {
  const uint32_t size = TagTypeSize(fType);
  // A zero count writes nothing and is accepted even when the data pointer is null.
  if (fCount == 0) return;
  if (!fData) ThrowProgramError("Tag without data");
  // One-byte values have no byte order, so they are copied as they are.
  if (size == 1) {
    stream.Put(fData, fCount);
    return;
  }
  const uint8_t* p = static_cast<const uint8_t*>(fData);
  // A little-endian stream on a little-endian host needs no swapping, so the whole array goes out
  // in one Put. Every other combination writes value by value through PutValue, which handles the
  // field type's layout.
  if (!stream.BigEndian() && std::endian::native == std::endian::little) {
    stream.Put(p, uint64_t{size} * fCount);  // host values are already in the file's order
    return;
  }
  for (uint32_t i = 0; i < fCount; ++i, p += size) stream.PutValue(fType, p);
}

tag_string::tag_string(uint16_t code, const std::string& text, bool forceASCII)
    : tiff_tag(code, ttAscii, 0), fText(text.substr(0, text.find('\0'))) {
  const bool ascii =
      std::all_of(fText.begin(), fText.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // With forceASCII each byte of 0x80 or more becomes '?'. Otherwise the bytes are kept and only
  // the field type changes.
  if (!ascii) {
    if (forceASCII) {
      for (char& c : fText)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    } else {
      fType = ttByte;
    }
  }
  // The count includes the terminating NUL, so "abc" gives 4.
  fCount = SafeUint32Add(static_cast<uint32_t>(std::min<size_t>(fText.size(), 0xFFFFFFF0u)), 1);
}

void tag_string::Put(dng_stream& stream) const {
  stream.Put(fText.data(), fText.size());
  stream.Put_uint8(0);
}

// fEntry is handed to the base before it is filled, which works because the base only stores the
// pointer. The matrix must have at most kMaxColorPlanes x kMaxColorPlanes entries, the size of
// fEntry. Entries are stored row by row.
tag_matrix::tag_matrix(uint16_t code, const dng_matrix& m) : tag_srational_ptr(code, fEntry, m.Rows() * m.Cols()) {
  uint32_t k = 0;
  for (uint32_t r = 0; r < m.Rows(); ++r)
    for (uint32_t c = 0; c < m.Cols(); ++c) fEntry[k++].Set_real64(m[r][c], 10000);
}

tag_byte_vector::tag_byte_vector(uint16_t code, std::vector<uint8_t> bytes, uint32_t type)
    : tiff_tag(code, type, 0), fBytes(std::move(bytes)) {
  // A one-byte type makes the count equal the byte count, so Size() matches what Put writes.
  if (TagTypeSize(type) != 1) ThrowProgramError("Byte tags need a one-byte type");
  fCount = ConvertUint64ToUint32(fBytes.size());
}

void tag_byte_vector::Put(dng_stream& stream) const { stream.Put(fBytes.data(), fBytes.size()); }

void dng_tiff_directory::Add(const tiff_tag* tag) {
  if (!tag) return;
  // A binary search finds the insertion point that keeps entries sorted by code. A duplicate
  // throws before the insert, so the directory stays unchanged.
  auto it = std::lower_bound(fEntries.begin(), fEntries.end(), tag,
                             [](const tiff_tag* a, const tiff_tag* b) { return a->Code() < b->Code(); });
  if (it != fEntries.end() && (*it)->Code() == tag->Code()) ThrowProgramError("Duplicate tag in directory");
  fEntries.insert(it, tag);
}

const tiff_tag* dng_tiff_directory::Find(uint16_t code) const {
  for (const tiff_tag* t : fEntries)
    if (t->Code() == code) return t;
  return nullptr;
}

uint32_t dng_tiff_directory::Size() const {
  // Example: three tags of 6, 4 and 9 bytes give 2 + 36 + 4 = 42. The 4-byte value is inline, and
  // 6 and 10 (9 padded) are added for 58 bytes.
  uint64_t size = 2 + 12 * static_cast<uint64_t>(fEntries.size()) + 4;
  for (const tiff_tag* t : fEntries) {
    const uint64_t s = t->Size();
    if (s > 4) size += (s + 1) & ~uint64_t{1};
  }
  return ConvertUint64ToUint32(size, "Directory too large");
}

void dng_tiff_directory::Put(dng_stream& stream, uint64_t basis) const {
  const uint64_t start = stream.Position();
  if (start & 1) ThrowProgramError("Directory not on a word boundary");
  if (fEntries.size() > 0xFFFF) ThrowProgramError("Too many tags in directory");
  auto relative = [&](uint64_t position) -> uint32_t {
    // Offsets below basis, or more than 32 bits past it, cannot be stored in the entry.
    if (position < basis || position - basis > 0xFFFFFFFFu) ThrowImageTooBigDNG();
    return static_cast<uint32_t>(position - basis);
  };
  stream.Put_uint16(static_cast<uint16_t>(fEntries.size()));
  // Out-of-line values start right after the entries and the next-directory offset.
  uint64_t valueOffset = start + 2 + 12 * static_cast<uint64_t>(fEntries.size()) + 4;
  for (const tiff_tag* t : fEntries) {
    stream.Put_uint16(t->Code());
    stream.Put_uint16(static_cast<uint16_t>(t->Type()));
    stream.Put_uint32(t->Count());
    const uint32_t size = t->Size();
    // Values of four bytes or fewer sit inside the entry, left-justified and padded with zeros.
    if (size <= 4) {
      const uint64_t at = stream.Position();
      t->Put(stream);
      if (stream.Position() != at + size) ThrowProgramError("Tag size logic error");
      stream.PutZeros(4 - size);
    } else {
      stream.Put_uint32(relative(valueOffset));
      // The advance uses the same even padding as PadAlign2 in the second pass, so the offsets
      // written here match where the values land.
      valueOffset += (uint64_t{size} + 1) & ~uint64_t{1};
    }
  }
  stream.Put_uint32(0);  // no next directory
  // The second pass visits the tags in the same order, so each value lands at the offset its entry
  // recorded.
  for (const tiff_tag* t : fEntries) {
    const uint32_t size = t->Size();
    if (size <= 4) continue;
    const uint64_t at = stream.Position();
    t->Put(stream);
    if (stream.Position() != at + size) ThrowProgramError("Tag size logic error");
    stream.PadAlign2();
  }
}
