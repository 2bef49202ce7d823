#pragma once
// Composition of the output XMP: the rules that turn the metadata gathered from a raw file and its
// sidecar into what the DNG carries.
#include <exempi/xmp.h>

#include <string>
#include <vector>

#include "rawinput/XmpOptions.h"

struct RawImage;

// Applies the composition rules to `xmp` in place. Reads `iso` and `pictureStyle` of `image`.
// Throws XmpFailure when the toolkit refuses a write.
void ComposeOutputXmp(XmpPtr xmp, const RawImage& image, const XmpOptions& options);

// Deletes every top-level property of namespace `ns`.
void ClearXmpNamespace(XmpPtr xmp, const char* ns);

// Splits keyword text at commas: empty items between commas and before a leading comma are kept,
// nothing follows a final comma, items are not trimmed.
std::vector<std::string> SplitKeywords(const std::string& text);
