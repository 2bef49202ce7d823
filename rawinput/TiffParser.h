#pragma once
// TIFF image file directories (CR2 files, the CMT1 and CMT2 boxes of CR3 files) and the Exif
// IFD with its Canon maker note.
#include <cstdint>

struct RawImage;
struct ParseContext;

// Parses the IFD at base + offset (position 0 when that sum is 0 or less) into a new IfdInfo
// record and into the record, following SubIFDs and DNGPrivateData. Returns the next-IFD offset
// (relative to base; 0 ends a chain). Returns 0 without reading once 10 IFDs are recorded, and
// after reading only the entry count when it exceeds 512.
uint32_t ParseTiffIfd(int64_t base, uint32_t offset, RawImage& image);

// Parses the Exif IFD at base + offset: ISO, dates, focal lengths, pixel dimensions, the CFA
// pattern and the Canon maker note.
void ParseExifIfd(int64_t base, uint32_t offset, RawImage& image);

// The same as steps of a running parse (sharing its work budget).
uint32_t ParseTiffIfd(ParseContext& ctx, int64_t base, uint32_t offset, RawImage& image);
void ParseExifIfd(ParseContext& ctx, int64_t base, uint32_t offset, RawImage& image);

// True when `make` begins with "canon" in any letter case.
bool IsCanonMake(const char* make);
