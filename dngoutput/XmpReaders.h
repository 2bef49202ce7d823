#pragma once
// XMP readers called by loading: compose the output XMP packet from the raw file's metadata,
// a sidecar that belongs to it and the job's switches.
#include <string>

#include "rawinput/XmpOptions.h"

struct RawImage;

// CR3 files with a CMT2 box: reads CMT1, CMT2 and CMT4 at image.cmtBoxes. 0, -530 or -540.
int ReadRawXmpAndCompose(RawImage& image, std::string& outputXmp, const XmpOptions& options);

// Other files (CR2): the XMP embedded in the TIFF structure. 0 or -540.
int ReadTiffRawXmpAndCompose(RawImage& image, std::string& outputXmp, const XmpOptions& options);
