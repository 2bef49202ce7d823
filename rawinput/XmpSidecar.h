#pragma once
// The sidecar ".xmp" file that belongs to a raw file, and its merge into the raw file's metadata.
#include <exempi/xmp.h>

#include <filesystem>
#include <optional>
#include <string>

struct RawImage;

// The sidecar of the raw file at `rawPath`: "A.CR2.xmp", else "A.xmp", each matched without regard
// to letter case (an exact match is taken first). Only regular files count.
std::optional<std::filesystem::path> FindSidecarFile(const std::string& rawPath);

// Merges the sidecar of `image.sourcePath` into `working` (sidecar values win). A sidecar that
// cannot be read or parsed, or whose photoshop:SidecarForExtension names another extension, is
// left out with a log line; nothing here fails the caller.
void MergeSidecarXmp(const RawImage& image, XmpPtr working);
