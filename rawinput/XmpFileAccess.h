#pragma once
// File-level XMP access through exempi: reading the XMP of TIFF structures (held in memory or in
// a raw file), putting XMP into a JPEG, and merging one XMP object into another. The toolkit reads
// only files it opens by name, so memory blocks and raw files are shown to it as ".tif" files in
// a private temporary folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "rawinput/XmpToolkit.h"

using XmpHandle = XmpMeta;

// Opens `size` bytes of a TIFF structure through the toolkit's TIFF handler (from a private
// temporary file) and returns its XMP in `xmp` (null when it has none or the toolkit does not take
// the block). 0, -1 or -540.
int ReadTiffXmpFromMemory(const unsigned char* data, size_t size, XmpHandle& xmp);

// Opens the TIFF-structured file at `path` for reading through the toolkit's TIFF handler and
// returns its XMP (null when none). 0, -550 when the toolkit cannot open it, -540 on a failure.
int ReadTiffXmpFromFile(const std::string& path, XmpHandle& xmp);

// Puts `xmp` into the JPEG at `path`. 0, -640 (cannot open for update), -630 (cannot put) or -540.
int PutXmpIntoJpeg(const std::string& path, XmpPtr xmp);

// Applies `source` to `destination` as a template: every non-empty top-level property of `source`
// (internal ones included) replaces the property of the same name or is added; empty ones are
// skipped. False when the toolkit refuses a property (`destination` may then be partly merged).
bool MergeXmpTemplate(XmpPtr destination, XmpPtr source);

// The CR3 metadata boxes CMT2 and CMT4 hold a TIFF header followed by a bare Exif or GPS IFD.
// Appends an IFD0 whose one entry (`pointerTag`, 0x8769 or 0x8825) points at that IFD and points
// the header at it, in the byte order the header names. `block` holds `payload` bytes (at least
// 8) and has room for 18 more; the result is `payload` + 18 bytes long.
void ReframeMetadataBox(unsigned char* block, uint32_t payload, uint16_t pointerTag);

// Reads the metadata boxes CMT1 (a TIFF file), CMT2 (Exif) and CMT4 (GPS) of the open CR3 file
// `raw` and merges their XMP into `working` in that order, so a later box's property replaces an
// earlier one's. `offset`: of each box's data; `size`: box size with its 8-byte header, 0 for a
// box that is absent. A box too small to hold a TIFF header is skipped, as is one the toolkit does
// not take. 0; -530 when the box buffer cannot be allocated; -540 when a box lies outside the
// file or cannot be read, or the toolkit fails.
int ReadCr3MetadataBoxes(FILE* raw, const uint64_t offset[3], const uint64_t size[3], XmpPtr working);
