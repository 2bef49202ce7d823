#include "dngoutput/XmpReaders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "dngoutput/XmpCompose.h"
#include "dngoutput/XmpFileAccess.h"
#include "dngoutput/XmpSidecar.h"
#include "dngoutput/XmpToolkit.h"
#include "rawinput/RawImage.h"

namespace fs = std::filesystem;

namespace {

// Sidecar, composition and serialisation: the part both readers share.
void FinishXmp(RawImage& image, XmpPtr working, std::string& outputXmp, const XmpOptions& options) {
  if (!options.stripIptcXmp) MergeSidecarXmp(image, working);
  ComposeOutputXmp(working, image, options);
  outputXmp = SerializeXmpPacket(working);
}

struct MetadataBox {
  uint64_t offset = 0;      // of the box data
  uint64_t payload = 0;     // bytes of box data
  uint16_t pointerTag = 0;  // 0: the box is a whole TIFF file
};

}  // namespace

int ReadRawXmpAndCompose(RawImage& image, std::string& outputXmp, const XmpOptions& options) {
  if (!EnsureXmpToolkit() || !image.rawFile) return kErrXmpFailed;
  struct stat st {};
  if (fstat(fileno(image.rawFile), &st) != 0 || st.st_size < 0) return kErrXmpFailed;
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);

  // cmtBoxes holds (data offset, box size with its 8-byte header) for CMT1, CMT2 and CMT4.
  static constexpr uint16_t kPointerTags[3] = {0, 0x8769, 0x8825};
  std::vector<MetadataBox> boxes;
  uint64_t bufferSize = 0;
  for (int i = 0; i < 3; ++i) {
    const uint64_t offset = image.cmtBoxes[2 * i];
    const uint64_t size = image.cmtBoxes[2 * i + 1];
    if (size == 0) continue;  // absent
    if (size < 8 || offset > fileSize || size - 8 > fileSize - offset) return kErrXmpFailed;
    const uint64_t payload = size - 8;
    if (payload < 8) continue;  // no room for a TIFF header: nothing the toolkit could read
    boxes.push_back({offset, payload, kPointerTags[i]});
    bufferSize = std::max(bufferSize, payload + 18);
  }

  std::vector<unsigned char> buffer;
  try {
    buffer.resize(bufferSize);
  } catch (const std::bad_alloc&) {
    return kErrXmpBuffer;
  }

  try {
    XmpMeta working = NewXmpMeta();
    for (const MetadataBox& box : boxes) {
      if (fseeko(image.rawFile, static_cast<off_t>(box.offset), SEEK_SET) != 0 ||
          std::fread(buffer.data(), 1, box.payload, image.rawFile) != box.payload)
        return kErrXmpFailed;
      uint64_t length = box.payload;
      if (box.pointerTag != 0) {
        ReframeMetadataBox(buffer.data(), static_cast<uint32_t>(box.payload), box.pointerTag);
        length += 18;
      }
      XmpHandle found;
      if (ReadTiffXmpFromMemory(buffer.data(), length, found) != 0) return kErrXmpFailed;
      // A later box's property replaces an earlier one's.
      if (found && !MergeXmpTemplate(working.get(), found.get())) return kErrXmpFailed;
    }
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
    if (status == -550) return kOk;  // not a file the toolkit takes: no metadata, not a failure
    if (status != 0) return kErrXmpFailed;
    XmpMeta working = found ? std::move(found) : NewXmpMeta();
    FinishXmp(image, working.get(), outputXmp, options);
    return kOk;
  } catch (...) {
    return kErrXmpFailed;
  }
}
