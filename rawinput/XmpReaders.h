#pragma once
// XMP readers called by loading: compose the output XMP packet from the raw file's metadata,
// a sidecar that belongs to it and the job's switches. The XMP toolkit must be up (XmpToolkit).
#include <string>

#include "rawinput/StatusCodes.h"
#include "rawinput/XmpOptions.h"

struct RawImage;

// CR3 files with a CMT2 box: reads CMT1, CMT2 and CMT4 at image.cmtBoxes through image.rawFile.
// 0, -530 or -540; outputXmp is replaced only on success.
int ReadRawXmpAndCompose(RawImage& image, std::string& outputXmp, const XmpOptions& options);

// Other files (CR2): the metadata of the open TIFF-structured raw file. 0 (also when the toolkit
// does not take the file; outputXmp then stays as it was) or -540.
int ReadTiffRawXmpAndCompose(RawImage& image, std::string& outputXmp, const XmpOptions& options);
