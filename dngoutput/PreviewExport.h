#pragma once
// Saves the full-size JPEG that the camera embedded in a raw file next to the raw file, with the
// raw file's metadata as XMP and its times.
#include <cstdint>
#include <cstdio>
#include <string>

// Where track 1's JPEG lies in a CR3 file.
struct PreviewLocation {
  uint64_t jpegOffset = 0;
  uint64_t jpegSize = 0;
};

// Payload offset (behind the 8-byte header) and box size (header included) of CMT1, CMT2, CMT4
// and CMT3, in that order.
struct CmtBoxTable {
  uint64_t offset[4] = {};
  uint64_t size[4] = {};
};

// Old-style JPEG strips of a TIFF IFD0 (only the first eight are stored).
struct StripTable {
  uint32_t count = 0;
  uint32_t offsets[8] = {};
  uint32_t lengths[8] = {};
};

// Walks the boxes from the current position of `file` up to `endOffset`, descending into
// container boxes, and records track 1's JPEG and the CMT boxes.
void FindCr3PreviewJpeg(FILE* file, int64_t endOffset, PreviewLocation& location, CmtBoxTable& cmt);

// Scans IFD0 at `ifd0Offset` for JPEG strips (compression 6) and the Canon make.
void FindCr2PreviewJpeg(FILE* file, bool bigEndian, uint32_t ifd0Offset, StripTable& strips, bool& isCanon);

// Exports the embedded preview of the raw file at `rawPath` as <name>_PREVIEW.JPG (then
// <name>_PREVIEW-2.JPG, ...). Returns 0, -99, -1010, -1, -101, 100, -540, -550, -630 or -640.
int ExportEmbeddedPreviewJpeg(const std::string& rawPath);

// The output name that an export of `rawPath` starts from (before "-N" suffixes).
std::string PreviewBaseName(const std::string& rawPath);
