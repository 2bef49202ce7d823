#include "rawinput/XmpFileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "platform/JobLog.h"
#include "rawinput/StatusCodes.h"
#include "rawinput/XmpNesting.h"

namespace {

// A private (0700) temporary folder, removed with everything in it.
class PrivateTempDir {
 public:
  PrivateTempDir() {
    const char* tmp = std::getenv("TMPDIR");
    base_ = tmp && *tmp ? tmp : "/tmp";
    std::string pattern = base_ + "/brannock-xmp-XXXXXX";
    if (mkdtemp(pattern.data()))
      path_ = pattern;
    else
      LogFailure(errno);
  }
  ~PrivateTempDir() {
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
  }
  bool Ok() const { return !path_.empty(); }
  std::string File(const char* name) const { return path_ + "/" + name; }
  // Says in the job's log why the metadata cannot be read (a full or unwritable folder).
  void LogFailure(int error) const {
    JobLogLine("Metadata cannot be read: no temporary file can be written in \"" + base_ + "\" (" +
               std::strerror(error) + ").");
  }

 private:
  std::string base_;
  std::string path_;
};

// Writes `size` bytes to the new file `path`; the errno of a failure, else 0.
int WriteNewFile(const std::string& path, const unsigned char* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  size_t done = 0;
  while (done < size) {
    const ssize_t w = ::write(fd, data + done, size - done);
    if (w <= 0) {
      const int error = w < 0 ? errno : ENOSPC;
      ::close(fd);
      return error;
    }
    done += static_cast<size_t>(w);
  }
  return ::close(fd) == 0 ? 0 : errno;
}

// Hides the XMP entries `refused` of the TIFF file at `path` (a private copy) from the toolkit.
bool HideEntriesInFile(const std::string& path, const std::vector<TiffXmpEntry>& refused) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  for (const TiffXmpEntry& x : refused) {
    unsigned char tag[2] = {};
    HideTiffXmpEntry(tag, 0);  // the renamed tag's two bytes
    ok = ok && ::pwrite(fd, tag, 2, static_cast<off_t>(x.entryOffset)) == 2;
  }
  return ::close(fd) == 0 && ok;
}

void LogRefusedPacket(const TiffXmpEntry& refused) {
  JobLogLine(std::string("XMP packet in the raw file ignored: it ") + refused.refusal + ".");
}

// The toolkit's file object for `path` opened with `options`; null when it does not take the file.
XmpFile OpenXmpFile(const std::string& path, XmpOpenFileOptions options) {
  XmpFile file(xmp_files_new());
  if (!file || !xmp_files_open(file.get(), path.c_str(), options)) return nullptr;
  return file;
}

// Only a format handler may read: a file it does not recognise is not scanned byte by byte.
constexpr auto kReadOptions = static_cast<XmpOpenFileOptions>(XMP_OPEN_READ | XMP_OPEN_USESMARTHANDLER);

int ReadXmpByPath(const std::string& path, XmpHandle& xmp, int openFailure) {
  xmp.reset();
  XmpFile file = OpenXmpFile(path, kReadOptions);
  if (!file) return openFailure;
  xmp.reset(xmp_files_get_new_xmp(file.get()));
  xmp_files_close(file.get(), XMP_CLOSE_NOOPTION);
  return 0;
}

bool IsTopLevel(const std::string& path) { return path.find_first_of("/[") == std::string::npos; }

void Put16(unsigned char* p, uint32_t v, bool bigEndian) {
  p[bigEndian ? 0 : 1] = static_cast<unsigned char>(v >> 8);
  p[bigEndian ? 1 : 0] = static_cast<unsigned char>(v);
}

void Put32(unsigned char* p, uint32_t v, bool bigEndian) {
  Put16(p + (bigEndian ? 0 : 2), v >> 16, bigEndian);
  Put16(p + (bigEndian ? 2 : 0), v & 0xFFFF, bigEndian);
}

}  // namespace

int ReadTiffXmpFromMemory(const unsigned char* data, size_t size, XmpHandle& xmp) {
  if (!EnsureXmpToolkit()) return kErrXmpFailed;
  const TiffByteReader read = [&](uint64_t offset, void* out, size_t n) {
    if (offset > size || n > size - offset) return false;
    std::memcpy(out, data + offset, n);
    return true;
  };
  const std::vector<TiffXmpEntry> refused = RefusedTiffXmpEntries(read, size);
  PrivateTempDir dir;
  if (!dir.Ok()) return -1;
  const std::string path = dir.File("block.tif");
  if (const int error = WriteNewFile(path, data, size); error != 0) {
    dir.LogFailure(error);
    return -1;
  }
  if (!refused.empty()) {
    LogRefusedPacket(refused.front());
    if (!HideEntriesInFile(path, refused)) return -1;
  }
  // A block the TIFF handler refuses simply has no XMP to offer.
  return ReadXmpByPath(path, xmp, 0);
}

int ReadTiffXmpFromFile(const std::string& path, XmpHandle& xmp) {
  if (!EnsureXmpToolkit()) return kErrXmpFailed;
  std::vector<TiffXmpEntry> refused;
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      return kErrXmpFileNotTaken;
    }
    const TiffByteReader read = [fd](uint64_t offset, void* out, size_t n) {
      size_t done = 0;
      while (done < n) {
        const ssize_t r = ::pread(fd, static_cast<char*>(out) + done, n - done, static_cast<off_t>(offset + done));
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
      }
      return true;
    };
    refused = RefusedTiffXmpEntries(read, static_cast<uint64_t>(st.st_size));
    ::close(fd);
  }
  // The toolkit picks its handler by extension and turns raw-file extensions away: show it the
  // file under a ".tif" name. A file whose packet is refused is shown as a private copy with that
  // packet hidden, so its other metadata is still read.
  PrivateTempDir dir;
  if (!dir.Ok()) return kErrXmpFailed;
  const std::string link = dir.File("raw.tif");
  if (refused.empty()) {
    if (::symlink(std::filesystem::absolute(path).c_str(), link.c_str()) != 0) {
      dir.LogFailure(errno);
      return kErrXmpFailed;
    }
  } else {
    LogRefusedPacket(refused.front());
    namespace fs = std::filesystem;
    std::error_code ec;
    // The copy takes the raw file's permission bits, which may not let its owner write it.
    bool copied = fs::copy_file(path, link, ec);
    if (copied) fs::permissions(link, fs::perms::owner_read | fs::perms::owner_write, ec);
    copied = copied && !ec;
    if (!copied || !HideEntriesInFile(link, refused)) {
      dir.LogFailure(ec ? ec.value() : ENOSPC);
      return kErrXmpFailed;
    }
  }
  return ReadXmpByPath(link, xmp, kErrXmpFileNotTaken);
}

int PutXmpIntoJpeg(const std::string& path, XmpPtr xmp) {
  if (!EnsureXmpToolkit()) return kErrXmpFailed;
  XmpFile file = OpenXmpFile(path, XMP_OPEN_FORUPDATE);
  if (!file) return kErrXmpOpenForUpdate;
  int result = 0;
  if (xmp_files_can_put_xmp(file.get(), xmp)) {
    if (!xmp_files_put_xmp(file.get(), xmp)) result = kErrXmpFailed;
  } else {
    result = kErrXmpCannotPut;
  }
  if (!xmp_files_close(file.get(), XMP_CLOSE_SAFEUPDATE) && result == 0) result = kErrXmpFailed;
  return result;
}

bool MergeXmpTemplate(XmpPtr destination, XmpPtr source) {
  std::vector<XmpNode> nodes;
  try {
    nodes = ListXmpNodes(source, nullptr, XMP_ITER_PROPERTIES);
  } catch (const XmpFailure&) {
    return false;
  }
  constexpr uint32_t kSetMask = XMP_PROP_VALUE_IS_URI | XMP_PROP_COMPOSITE_MASK;
  size_t first = 0;
  while (first < nodes.size()) {
    // One top-level property: its node, then its qualifiers and everything below it, parents
    // before children (arrays and structs exist before their items and fields).
    size_t end = first + 1;
    while (end < nodes.size() && !IsTopLevel(nodes[end].path)) ++end;
    const XmpNode& top = nodes[first];
    bool empty = top.value.empty();
    if (!XMP_IS_PROP_SIMPLE(top.options)) {
      const std::string qualifierPrefix = top.path + "/?";
      empty = std::all_of(nodes.begin() + first + 1, nodes.begin() + end, [&](const XmpNode& n) {
        return n.path.compare(0, qualifierPrefix.size(), qualifierPrefix) == 0;
      });
    }
    if (IsTopLevel(top.path) && !empty) {
      xmp_delete_property(destination, top.schema.c_str(), top.path.c_str());
      for (size_t i = first; i < end; ++i) {
        const XmpNode& node = nodes[i];
        const bool composite = !XMP_IS_PROP_SIMPLE(node.options);
        if (!xmp_set_property(destination, node.schema.c_str(), node.path.c_str(), composite ? "" : node.value.c_str(),
                              node.options & kSetMask))
          return false;
      }
    }
    first = end;
  }
  return true;
}

void ReframeMetadataBox(unsigned char* block, uint32_t payload, uint16_t pointerTag) {
  const bool bigEndian = block[0] == 'M' && block[1] == 'M';
  unsigned char* ifd = block + payload;
  Put32(block + 4, payload, bigEndian);   // first IFD: the one appended here
  Put16(ifd + 0, 1, bigEndian);           // one entry
  Put16(ifd + 2, pointerTag, bigEndian);  // Exif or GPS IFD pointer
  Put16(ifd + 4, 4, bigEndian);           // LONG
  Put32(ifd + 6, 1, bigEndian);           // count
  Put32(ifd + 10, 8, bigEndian);          // the box's own IFD
  Put32(ifd + 14, 0, bigEndian);          // no next IFD
}

int ReadCr3MetadataBoxes(FILE* raw, const uint64_t offset[3], const uint64_t size[3], XmpPtr working) {
  if (!raw) return kErrXmpFailed;
  struct stat st {};
  if (fstat(fileno(raw), &st) != 0 || st.st_size < 0) return kErrXmpFailed;
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);

  constexpr uint16_t kPointerTags[3] = {0, 0x8769, 0x8825};  // CMT1 is a whole TIFF file
  constexpr uint64_t kFrame = 18;                            // the IFD0 appended to CMT2 and CMT4
  uint64_t bufferSize = 0;
  for (int i = 0; i < 3; ++i) {
    if (size[i] == 0) continue;
    if (size[i] < 8 || offset[i] > fileSize || size[i] - 8 > fileSize - offset[i]) return kErrXmpFailed;
    // The frame's offsets are 32-bit.
    if (size[i] - 8 > UINT32_MAX - kFrame) return kErrXmpFailed;
    bufferSize = std::max(bufferSize, size[i] - 8 + kFrame);
  }
  std::vector<unsigned char> block;
  try {
    block.resize(bufferSize);
  } catch (const std::bad_alloc&) {
    return kErrXmpBuffer;
  }
  for (int i = 0; i < 3; ++i) {
    const uint64_t payload = size[i] == 0 ? 0 : size[i] - 8;
    if (payload < 8) continue;  // no room for a TIFF header
    if (fseeko(raw, static_cast<off_t>(offset[i]), SEEK_SET) != 0 ||
        std::fread(block.data(), 1, payload, raw) != payload)
      return kErrXmpFailed;
    uint64_t length = payload;
    if (kPointerTags[i] != 0) {
      ReframeMetadataBox(block.data(), static_cast<uint32_t>(payload), kPointerTags[i]);
      length += kFrame;
    }
    XmpHandle found;
    if (ReadTiffXmpFromMemory(block.data(), length, found) != 0) return kErrXmpFailed;
    if (found && !MergeXmpTemplate(working, found.get())) return kErrXmpFailed;
  }
  return 0;
}
