#include "dngoutput/XmpFileAccess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace {

// A private (0700) temporary folder, removed with everything in it.
class PrivateTempDir {
 public:
  PrivateTempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brannock-xmp-XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~PrivateTempDir() {
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
  }
  bool Ok() const { return !path_.empty(); }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct XmpStringDeleter {
  void operator()(XmpStringPtr s) const { xmp_string_free(s); }
};
struct XmpIteratorDeleter {
  void operator()(XmpIteratorPtr i) const { xmp_iterator_free(i); }
};
struct XmpFileCloser {
  void operator()(XmpFilePtr f) const {
    xmp_files_close(f, XMP_CLOSE_NOOPTION);
    xmp_files_free(f);
  }
};
using XmpString = std::unique_ptr<std::remove_pointer_t<XmpStringPtr>, XmpStringDeleter>;
using XmpIterator = std::unique_ptr<std::remove_pointer_t<XmpIteratorPtr>, XmpIteratorDeleter>;
using XmpFile = std::unique_ptr<std::remove_pointer_t<XmpFilePtr>, XmpFileCloser>;

int ReadXmpByPath(const std::string& path, XmpHandle& xmp, int openFailure) {
  XmpFile file(xmp_files_open_new(path.c_str(), XMP_OPEN_READ));
  if (!file) return openFailure;
  xmp.reset(xmp_files_get_new_xmp(file.get()));
  return 0;
}

}  // namespace

bool EnsureXmpToolkit() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = xmp_init();
    if (ok) {
      XmpString prefix(xmp_string_new());
      xmp_register_namespace("http://cipa.jp/exif/1.0/", "exifEX", prefix.get());
      xmp_register_namespace("http://iptc.org/std/Iptc4xmpExt/2008-02-29/", "Iptc4xmpExt", prefix.get());
    }
  });
  return ok;
}

int ReadTiffXmpFromMemory(const unsigned char* data, size_t size, XmpHandle& xmp) {
  if (!EnsureXmpToolkit()) return -540;
  PrivateTempDir dir;
  if (!dir.Ok()) return -1;
  const std::string path = dir.File("block.tif");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < size) {
    const ssize_t w = ::write(fd, data + done, size - done);
    if (w <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<size_t>(w);
  }
  ::close(fd);
  // A block the TIFF handler refuses simply has no XMP to offer.
  return ReadXmpByPath(path, xmp, 0);
}

int ReadTiffXmpFromFile(const std::string& path, XmpHandle& xmp) {
  if (!EnsureXmpToolkit()) return -540;
  // The toolkit picks its handler by extension: show it the file under a ".tif" name.
  PrivateTempDir dir;
  if (!dir.Ok()) return -550;
  const std::string link = dir.File("raw.tif");
  if (::symlink(std::filesystem::absolute(path).c_str(), link.c_str()) != 0) return -550;
  return ReadXmpByPath(link, xmp, -550);
}

int PutXmpIntoJpeg(const std::string& path, XmpPtr xmp) {
  if (!EnsureXmpToolkit()) return -540;
  XmpFilePtr raw = xmp_files_open_new(path.c_str(), XMP_OPEN_FORUPDATE);
  if (!raw) return -640;
  int result = 0;
  if (xmp_files_can_put_xmp(raw, xmp)) {
    if (!xmp_files_put_xmp(raw, xmp)) result = -540;
  } else {
    result = -630;
  }
  if (!xmp_files_close(raw, XMP_CLOSE_SAFEUPDATE) && result == 0) result = -540;
  xmp_files_free(raw);
  return result;
}

bool MergeXmpTemplate(XmpPtr destination, XmpPtr source) {
  constexpr uint32_t kSchemaNode = 0x80000000UL;
  XmpIterator it(xmp_iterator_new(source, nullptr, nullptr, XMP_ITER_PROPERTIES));
  if (!it) return false;
  XmpString schema(xmp_string_new()), path(xmp_string_new()), value(xmp_string_new());
  uint32_t options = 0;
  // Nodes come parent first: arrays and structs are created before their items and fields,
  // properties before their qualifiers.
  while (xmp_iterator_next(it.get(), schema.get(), path.get(), value.get(), &options)) {
    if (options & kSchemaNode) continue;
    const char* ns = xmp_string_cstr(schema.get());
    const char* name = xmp_string_cstr(path.get());
    if (!name || !*name) continue;
    if (!std::strpbrk(name, "/[") && xmp_has_property(destination, ns, name)) xmp_delete_property(destination, ns, name);
    const uint32_t composite = options & XMP_PROP_COMPOSITE_MASK;
    const bool ok = composite ? xmp_set_property(destination, ns, name, "", composite)
                              : xmp_set_property(destination, ns, name, xmp_string_cstr(value.get()), 0);
    if (!ok) return false;
  }
  return true;
}
