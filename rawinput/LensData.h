#pragma once
// Canon maker-note tag 0x4015: the camera's lens-correction tables, fitted into the record's
// LensWarpModel and VignetteModel.
#include <cstdint>

struct RawImage;

// Handler of one 0x4015 entry met by the maker-note walk: `byteOrder` is the maker note's
// (0x4949 or 0x4D4D), `base` the offset base of its values, then the entry's type, count and
// value (or offset) as read. Reads through image.rawFile; restores the file position on return.
void ParseLensCorrectionData(RawImage& image, uint16_t byteOrder, int64_t base, uint16_t type, uint32_t count,
                             uint32_t value);
