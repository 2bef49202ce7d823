// The XMP readers run while a raw file loads. The toolkit reads metadata only from files it opens
// by name, so each reader works in a private folder of its own: a CR3 metadata box is written
// there as a small TIFF file, a CR2 file is reached through a link named like a TIFF file.
#include "dngoutput/XmpReaders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "dngoutput/XmpCompose.h"
#include "dngoutput/XmpSidecar.h"
#include "dngoutput/XmpToolkit.h"
#include "rawinput/RawImage.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kOpenOptions = static_cast<XmpOpenFileOptions>(XMP_OPEN_READ | XMP_OPEN_USESMARTHANDLER);

// A folder only this process can enter (mode 0700), removed with everything in it.
class PrivateFolder {
 public:
  PrivateFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/brannock-xmp-XXXXXX";
    if (!mkdtemp(pattern.data())) throw XmpFailure("cannot create a private temporary folder");
    path_ = pattern;
  }
  ~PrivateFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

void Put16(uint8_t* p, uint32_t v, bool bigEndian) {
  if (bigEndian) {
    p[0] = uint8_t(v >> 8), p[1] = uint8_t(v);
  } else {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
  }
}

void Put32(uint8_t* p, uint32_t v, bool bigEndian) {
  if (bigEndian) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
  } else {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
  }
}

// CMT2 and CMT4 hold a TIFF header followed by a bare Exif or GPS IFD. Appending an IFD0 whose
// only entry points at that IFD (and pointing the header at it) makes a TIFF file of them.
// `buffer` holds `payload` bytes of the box and has room for 18 more.
void ReframeMetadataBox(uint8_t* buffer, uint32_t payload, uint16_t pointerTag) {
  const bool bigEndian = buffer[0] == 'M' && buffer[1] == 'M';
  uint8_t* ifd = buffer + payload;
  Put32(buffer + 4, payload, bigEndian);
  Put16(ifd + 0, 1, bigEndian);           // one entry
  Put16(ifd + 2, pointerTag, bigEndian);  // Exif or GPS IFD pointer
  Put16(ifd + 4, 4, bigEndian);           // LONG
  Put32(ifd + 6, 1, bigEndian);           // count
  Put32(ifd + 10, 8, bigEndian);          // the box's own IFD
  Put32(ifd + 14, 0, bigEndian);          // no next IFD
}

void WriteFile(const fs::path& path, const uint8_t* data, size_t size) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wbx"));
  if (!file || std::fwrite(data, 1, size, file.get()) != size || std::fflush(file.get()) != 0)
    throw XmpFailure("cannot write a temporary metadata file");
}

// The toolkit's reader for the file at `path`; null when the toolkit does not take the file.
XmpFile OpenXmpFile(const fs::path& path) {
  XmpFile file(xmp_files_new());
  if (!file) throw XmpFailure("cannot create an XMP file object");
  if (!xmp_files_open(file.get(), path.c_str(), kOpenOptions)) return nullptr;
  return file;
}

// Lets the toolkit read the file at `path` and merges what it finds into `working`. A file the
// toolkit does not take is skipped.
void MergeFileXmp(const fs::path& path, XmpPtr working) {
  XmpFile file = OpenXmpFile(path);
  if (!file) return;
  XmpMeta found = NewXmpMeta();
  if (xmp_files_get_xmp(file.get(), found.get())) MergeXmpTemplate(working, found.get());
  xmp_files_close(file.get(), XMP_CLOSE_NOOPTION);
}

// Sidecar, composition and serialisation: the part both readers share.
void FinishXmp(RawImage& image, XmpPtr working, std::string& outputXmp, const XmpOptions& options) {
  if (!options.stripIptcXmp) MergeSidecarXmp(image, working);
  ComposeOutputXmp(working, image, options);
  outputXmp = SerializeXmpPacket(working);
}

struct MetadataBox {
  uint64_t offset = 0;   // of the box data
  uint64_t payload = 0;  // bytes of box data
  uint16_t pointerTag = 0;  // 0: the box is a whole TIFF file
};

}  // namespace

int ReadRawXmpAndCompose(RawImage& image, std::string& outputXmp, const XmpOptions& options) {
  if (!XmpToolkit::IsActive() || !image.rawFile) return kErrXmpFailed;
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

  std::vector<uint8_t> buffer;
  try {
    buffer.resize(bufferSize);
  } catch (const std::bad_alloc&) {
    return kErrXmpBuffer;
  }

  try {
    PrivateFolder folder;
    XmpMeta working = NewXmpMeta();
    const fs::path boxPath = folder.path() / "box.tif";
    for (const MetadataBox& box : boxes) {
      if (fseeko(image.rawFile, static_cast<off_t>(box.offset), SEEK_SET) != 0 ||
          std::fread(buffer.data(), 1, box.payload, image.rawFile) != box.payload)
        throw XmpFailure("cannot read a metadata box");
      uint64_t length = box.payload;
      if (box.pointerTag != 0) {
        ReframeMetadataBox(buffer.data(), static_cast<uint32_t>(box.payload), box.pointerTag);
        length += 18;
      }
      WriteFile(boxPath, buffer.data(), length);
      MergeFileXmp(boxPath, working.get());
      fs::remove(boxPath);
    }
    FinishXmp(image, working.get(), outputXmp, options);
    return kOk;
  } catch (...) {
    return kErrXmpFailed;
  }
}

int ReadTiffRawXmpAndCompose(RawImage& image, std::string& outputXmp, const XmpOptions& options) {
  if (!XmpToolkit::IsActive() || !image.rawFile) return kErrXmpFailed;
  try {
    PrivateFolder folder;
    // The toolkit turns raw-file names away, and a name without an extension is matched by
    // content: the link's TIFF name lets it read the open raw file as the TIFF file it is.
    std::error_code ec;
    fs::path target = "/proc/self/fd/" + std::to_string(fileno(image.rawFile));
    if (!fs::exists(target, ec)) target = fs::absolute(image.sourcePath);
    const fs::path link = folder.path() / "raw.tif";
    fs::create_symlink(target, link);

    XmpFile file = OpenXmpFile(link);
    if (!file) return kOk;  // not a file the toolkit knows: no metadata, not a failure
    XmpMeta working = NewXmpMeta();
    xmp_files_get_xmp(file.get(), working.get());
    xmp_files_close(file.get(), XMP_CLOSE_NOOPTION);
    FinishXmp(image, working.get(), outputXmp, options);
    return kOk;
  } catch (...) {
    return kErrXmpFailed;
  }
}
