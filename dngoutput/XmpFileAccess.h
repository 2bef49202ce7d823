#pragma once
// File-level XMP access through exempi: reading the XMP of TIFF structures (held in memory or in
// a raw file), putting XMP into a JPEG, and merging one XMP object into another.
#include <exempi/xmp.h>

#include <cstddef>
#include <memory>
#include <string>

struct XmpDeleter {
  void operator()(XmpPtr p) const { xmp_free(p); }
};
using XmpHandle = std::unique_ptr<std::remove_pointer_t<XmpPtr>, XmpDeleter>;

// Initialises the toolkit once per process (later calls do nothing). False when it cannot start.
bool EnsureXmpToolkit();

// Opens `size` bytes of a TIFF structure through the toolkit's TIFF handler (from a private
// temporary file) and returns its XMP in `xmp` (null when it has none). 0, -1 or -540.
int ReadTiffXmpFromMemory(const unsigned char* data, size_t size, XmpHandle& xmp);

// Opens the TIFF-structured file at `path` for reading through the toolkit's TIFF handler and
// returns its XMP (null when none). 0, -550 when the toolkit cannot open it, -540 on a failure.
int ReadTiffXmpFromFile(const std::string& path, XmpHandle& xmp);

// Puts `xmp` into the JPEG at `path`. 0, -640 (cannot open for update), -630 (cannot put) or -540.
int PutXmpIntoJpeg(const std::string& path, XmpPtr xmp);

// Applies `source` to `destination` as a template: includes internal properties, replaces
// existing top-level properties and adds new ones. False when the toolkit refuses.
bool MergeXmpTemplate(XmpPtr destination, XmpPtr source);
