#pragma once
// The XMP toolkit (exempi) for the whole process: one XmpToolkit object lives from start-up to
// exit and keeps the toolkit initialised; small owning handles for the toolkit's C objects; the
// namespaces we address by prefix.
#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Initialises the toolkit (and registers the exifEX and Iptc4xmpExt namespaces) on construction,
// terminates it on destruction. Instances nest: the toolkit stays up while any instance lives.
class XmpToolkit {
 public:
  XmpToolkit();
  ~XmpToolkit();
  XmpToolkit(const XmpToolkit&) = delete;
  XmpToolkit& operator=(const XmpToolkit&) = delete;

  // False when the toolkit could not be initialised; nothing may use it then.
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// Brings the toolkit up for callers that may run without the program's own XmpToolkit (tests,
// tools); it then stays up until exit. False when it cannot start.
bool EnsureXmpToolkit();

// Namespace URIs by their usual prefixes.
namespace xmpns {
inline const char* const kTiff = NS_TIFF;
inline const char* const kExif = NS_EXIF;
inline const char* const kAux = NS_EXIF_AUX;
inline const char* const kExifEx = "http://cipa.jp/exif/1.0/";
inline const char* const kXmp = NS_XAP;
inline const char* const kDc = NS_DC;
inline const char* const kPhotoshop = NS_PHOTOSHOP;
inline const char* const kCrs = NS_CAMERA_RAW_SETTINGS;
inline const char* const kIptcCore = NS_IPTC4XMP;
inline const char* const kIptcExt = "http://iptc.org/std/Iptc4xmpExt/2008-02-29/";
}  // namespace xmpns

// A toolkit call that failed where failure is an error (the readers turn it into their status).
struct XmpFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct XmpMetaDeleter {
  void operator()(_Xmp* p) const { xmp_free(p); }
};
struct XmpStringDeleter {
  void operator()(_XmpString* p) const { xmp_string_free(p); }
};
struct XmpIteratorDeleter {
  void operator()(_XmpIterator* p) const { xmp_iterator_free(p); }
};
struct XmpFileDeleter {
  void operator()(_XmpFile* p) const { xmp_files_free(p); }
};
using XmpMeta = std::unique_ptr<_Xmp, XmpMetaDeleter>;
using XmpString = std::unique_ptr<_XmpString, XmpStringDeleter>;
using XmpIterator = std::unique_ptr<_XmpIterator, XmpIteratorDeleter>;
using XmpFile = std::unique_ptr<_XmpFile, XmpFileDeleter>;

// New empty metadata object and text holder; throw XmpFailure when the toolkit refuses.
XmpMeta NewXmpMeta();
XmpString NewXmpString();

// One node of an XMP object as the toolkit's iterator reports it.
struct XmpNode {
  std::string schema;  // namespace URI
  std::string path;    // e.g. "dc:subject[1]", "exif:Flash/exif:Fired", "dc:title[1]/?xml:lang"
  std::string value;
  uint32_t options = 0;
};

// The nodes of `xmp` (of namespace `ns` only when given) in document order, schema nodes left out.
// `iterOptions` are the toolkit's iteration options (XMP_ITER_JUSTCHILDREN: top level only).
std::vector<XmpNode> ListXmpNodes(XmpPtr xmp, const char* ns, uint32_t iterOptions);

// Serialises `xmp` as a read-only packet (line feed, two-blank indent).
std::string SerializeXmpPacket(XmpPtr xmp);
