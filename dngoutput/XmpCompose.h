#pragma once
// Composition of the output XMP: the rules that turn the metadata gathered from a raw file and its
// sidecar into what the DNG carries, and the merge and namespace operations they are built from.
#include <exempi/xmp.h>

#include <string>
#include <vector>

#include "rawinput/XmpOptions.h"

struct RawImage;

// Applies the composition rules to `xmp` in place. Reads `iso` and `pictureStyle` of `image`.
// Throws XmpFailure when the toolkit refuses a write.
void ComposeOutputXmp(XmpPtr xmp, const RawImage& image, const XmpOptions& options);

// Merges `tpl` into `working`: every non-empty top-level property of `tpl` (internal ones included)
// replaces the property of the same name in `working` or is added to it; empty ones are skipped.
// Throws XmpFailure when a property cannot be written.
void MergeXmpTemplate(XmpPtr working, XmpPtr tpl);

// Deletes every top-level property of namespace `ns`.
void ClearXmpNamespace(XmpPtr xmp, const char* ns);

// Splits keyword text at commas: empty items between commas and before a leading comma are kept,
// nothing follows a final comma, items are not trimmed.
std::vector<std::string> SplitKeywords(const std::string& text);
