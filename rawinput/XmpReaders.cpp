#include "rawinput/XmpReaders.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "rawinput/RawImage.h"
#include "rawinput/XmpCompose.h"
#include "rawinput/XmpFileAccess.h"
#include "rawinput/XmpSidecar.h"
#include "rawinput/XmpToolkit.h"

namespace fs = std::filesystem;

namespace {

// Sidecar, composition and serialisation: the part both readers share.
void FinishXmp(RawImage& image, XmpPtr working, std::string& outputXmp, const XmpOptions& options) {
  if (!options.stripIptcXmp) MergeSidecarXmp(image, working);
  ComposeOutputXmp(working, image, options);
  outputXmp = SerializeXmpPacket(working);
}

}  // namespace

int ReadRawXmpAndCompose(RawImage& image, std::string& outputXmp, const XmpOptions& options) {
  if (!EnsureXmpToolkit() || !image.rawFile) return kErrXmpFailed;
  try {
    XmpMeta working = NewXmpMeta();
    // cmtBoxes holds (data offset, box size with its 8-byte header) for CMT1, CMT2 and CMT4.
    const uint64_t offset[3] = {image.cmtBoxes[0], image.cmtBoxes[2], image.cmtBoxes[4]};
    const uint64_t size[3] = {image.cmtBoxes[1], image.cmtBoxes[3], image.cmtBoxes[5]};
    const int status = ReadCr3MetadataBoxes(image.rawFile, offset, size, working.get());
    if (status != 0) return status;
    FinishXmp(image, working.get(), outputXmp, options);
    return kOk;
  } catch (...) {
    return kErrXmpFailed;
  }
}

int ReadTiffRawXmpAndCompose(RawImage& image, std::string& outputXmp, const XmpOptions& options) {
  if (!EnsureXmpToolkit() || !image.rawFile) return kErrXmpFailed;
  try {
    // Read the file loading has open (the path may have been replaced since), by path only
    // where the process cannot name its open files.
    std::error_code ec;
    std::string path = "/proc/self/fd/" + std::to_string(fileno(image.rawFile));
    if (!fs::exists(path, ec)) path = image.sourcePath;
    XmpHandle found;
    const int status = ReadTiffXmpFromFile(path, found);
    if (status == kErrXmpFileNotTaken) return kOk;  // not a file the toolkit takes: no metadata, not a failure
    if (status != 0) return kErrXmpFailed;
    XmpMeta working = found ? std::move(found) : NewXmpMeta();
    FinishXmp(image, working.get(), outputXmp, options);
    return kOk;
  } catch (...) {
    return kErrXmpFailed;
  }
}
