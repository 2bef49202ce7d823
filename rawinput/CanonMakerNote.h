#pragma once
// Canon maker note: model ID, sensor geometry, aspect crop, picture style, white balance,
// black and white levels and the lens-correction tag, written into the record.
#include <cstdint>

struct RawImage;
struct ParseContext;

// Parses the maker-note IFD at base + offset in `byteOrder` (0x4D4D big-endian, else
// little-endian); value offsets count from `base`. Sets makerNoteEndianMark first. Leaves the
// file after the last entry read. A later call overrides what an earlier one set for the tags
// it holds.
void ParseCanonMakerNote(int64_t base, uint32_t offset, uint16_t byteOrder, RawImage& image);

// The same as one step of a running parse (shares its work budget).
void ParseCanonMakerNote(ParseContext& ctx, int64_t base, uint32_t offset, uint16_t byteOrder, RawImage& image);

// The ColorData entry (tag 0x4001): `count` u16 words at file position `pos`, read in the
// record's endianMark. Chooses the layout by count and version.
void ParseColorData(RawImage& image, int64_t pos, uint32_t count);

// Keeps a byte copy of the maker note for the DNG: `size` bytes from file position `pos`,
// recorded with `recordedOffset`. When the bytes are not all in the file the copy is released
// and the recorded offset and size are 0.
void KeepMakerNoteCopy(ParseContext& ctx, RawImage& image, int64_t pos, uint64_t size, uint32_t recordedOffset);
