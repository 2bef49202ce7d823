#include "rawinput/XmpCompose.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>

#include "rawinput/RawImage.h"
#include "rawinput/XmpToolkit.h"

namespace {

// The platform the program was built for, as the compiler names it.
#if defined(__linux__)
#define BRANNOCK_OS "Linux"
#elif defined(__APPLE__)
#define BRANNOCK_OS "macOS"
#elif defined(_WIN32)
#define BRANNOCK_OS "Windows"
#elif defined(__FreeBSD__)
#define BRANNOCK_OS "FreeBSD"
#else
#define BRANNOCK_OS "Unix"
#endif
#if defined(__x86_64__) || defined(_M_X64)
#define BRANNOCK_ARCH "x86_64"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define BRANNOCK_ARCH "aarch64"
#elif defined(__i386__) || defined(_M_IX86)
#define BRANNOCK_ARCH "i386"
#elif defined(__arm__)
#define BRANNOCK_ARCH "arm"
#elif defined(__powerpc64__)
#define BRANNOCK_ARCH "ppc64"
#elif defined(__riscv) && __riscv_xlen == 64
#define BRANNOCK_ARCH "riscv64"
#elif defined(__s390x__)
#define BRANNOCK_ARCH "s390x"
#else
#define BRANNOCK_ARCH "unknown"
#endif

constexpr const char* kCreatorTool = "Sorvanel Brannock 4.0 (" BRANNOCK_OS " " BRANNOCK_ARCH ")";

bool Has(XmpPtr xmp, const char* ns, const char* name) { return xmp_has_property(xmp, ns, name); }

// The text of a simple property; nothing when it is absent, composite or cannot be read.
std::optional<std::string> GetText(XmpPtr xmp, const char* ns, const char* name) {
  XmpString value = NewXmpString();
  uint32_t options = 0;
  if (!xmp_get_property(xmp, ns, name, value.get(), &options)) return std::nullopt;
  if (!XMP_IS_PROP_SIMPLE(options)) return std::nullopt;
  return std::string(xmp_string_cstr(value.get()), xmp_string_len(value.get()));
}

// The value of a property that reads as an integer; nothing otherwise.
std::optional<int32_t> GetInt(XmpPtr xmp, const char* ns, const char* name) {
  int32_t value = 0;
  if (!xmp_get_property_int32(xmp, ns, name, &value, nullptr)) return std::nullopt;
  return value;
}

void SetText(XmpPtr xmp, const char* ns, const char* name, const std::string& value) {
  if (!xmp_set_property(xmp, ns, name, value.c_str(), 0))
    throw XmpFailure(std::string("cannot write XMP property ") + name);
}

void SetInt(XmpPtr xmp, const char* ns, const char* name, int64_t value) {
  if (!xmp_set_property_int64(xmp, ns, name, value, 0))
    throw XmpFailure(std::string("cannot write XMP property ") + name);
}

void Delete(XmpPtr xmp, const char* ns, const char* name) { xmp_delete_property(xmp, ns, name); }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// Deletes the top-level properties of `ns` whose path begins with none of `keep` (case ignored).
void ClearNamespaceExcept(XmpPtr xmp, const char* ns, std::initializer_list<std::string_view> keep) {
  for (const XmpNode& node : ListXmpNodes(xmp, ns, XMP_ITER_JUSTCHILDREN)) {
    const bool kept = std::any_of(keep.begin(), keep.end(),
                                  [&](std::string_view prefix) { return StartsWithNoCase(node.path, prefix); });
    if (!kept) Delete(xmp, node.schema.c_str(), node.path.c_str());
  }
}

// Words of `text` separated by blanks, empty words skipped.
std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = std::min(text.find(' ', pos), text.size());
    if (end > pos) words.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return words;
}

void MoveSensitivity(XmpPtr xmp) {
  using namespace xmpns;
  if (Has(xmp, kExif, "SensitivityType")) {
    if (GetInt(xmp, kExifEx, "SensitivityType")) Delete(xmp, kExifEx, "SensitivityType");
  } else if (auto type = GetInt(xmp, kExifEx, "SensitivityType")) {
    SetInt(xmp, kExif, "SensitivityType", *type);
    Delete(xmp, kExifEx, "SensitivityType");
  }
  if (GetInt(xmp, kExifEx, "PhotographicSensitivity")) Delete(xmp, kExifEx, "PhotographicSensitivity");
}

void MoveExifExTexts(XmpPtr xmp) {
  using namespace xmpns;
  struct Move {
    const char* targetNs;
    const char* target;
    const char* source;  // in exifEX
  };
  static constexpr Move kMoves[] = {
      {NS_EXIF_AUX, "OwnerName", "CameraOwnerName"},
      {NS_EXIF_AUX, "SerialNumber", "BodySerialNumber"},
      {NS_EXIF, "LensMake", "LensMake"},
      {NS_EXIF_AUX, "Lens", "LensModel"},
      {NS_EXIF_AUX, "LensSerialNumber", "LensSerialNumber"},
  };
  for (const Move& move : kMoves) {
    if (!Has(xmp, kExifEx, move.source)) continue;
    if (!Has(xmp, move.targetNs, move.target)) {
      if (auto text = GetText(xmp, kExifEx, move.source)) SetText(xmp, move.targetNs, move.target, *text);
    }
    Delete(xmp, kExifEx, move.source);
  }
}

void ComposeLensInfo(XmpPtr xmp) {
  using namespace xmpns;
  if (Has(xmp, kAux, "LensInfo")) {
    if (Has(xmp, kExifEx, "LensSpecification")) Delete(xmp, kExifEx, "LensSpecification");
    const auto text = GetText(xmp, kAux, "LensInfo");
    if (!text) return;
    Delete(xmp, kAux, "LensInfo");
    std::string joined;
    for (std::string word : SplitWords(*text)) {
      if (word.size() >= 3 && word.compare(0, 3, "0/1") == 0) word = "0/0";  // unknown maximum aperture
      if (!joined.empty()) joined += ' ';
      joined += word;
    }
    if (!joined.empty()) SetText(xmp, kAux, "LensInfo", joined);
  } else if (Has(xmp, kExifEx, "LensSpecification")) {
    if (auto text = GetText(xmp, kExifEx, "LensSpecification")) {
      for (const std::string& word : SplitWords(*text)) {
        if (!xmp_append_array_item(xmp, kAux, "LensInfo", XMP_PROP_ARRAY_IS_ORDERED, word.c_str(), 0))
          throw XmpFailure("cannot append to aux:LensInfo");
      }
    }
    Delete(xmp, kExifEx, "LensSpecification");
  }
}

void KeepCreationDatesInStep(XmpPtr xmp) {
  using namespace xmpns;
  if (auto created = GetText(xmp, kPhotoshop, "DateCreated"); created && !Has(xmp, kXmp, "CreateDate"))
    SetText(xmp, kXmp, "CreateDate", *created);
  if (auto created = GetText(xmp, kXmp, "CreateDate"); created && !Has(xmp, kPhotoshop, "DateCreated"))
    SetText(xmp, kPhotoshop, "DateCreated", *created);
}

const char* CameraProfileName(int pictureStyle) {
  switch (pictureStyle) {
    case 1: return "Camera Standard";
    case 2: return "Camera Portrait";
    case 3: return "Camera Landscape";
    case 4: return "Camera Neutral";
    case 5: return "Camera Faithful";
    case 6: return "Camera Monochrome";
    default: return nullptr;
  }
}

}  // namespace

std::vector<std::string> SplitKeywords(const std::string& text) {
  std::vector<std::string> items;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t comma = text.find(',', pos);
    if (comma == std::string::npos) {
      items.push_back(text.substr(pos));
      break;
    }
    items.push_back(text.substr(pos, comma - pos));
    pos = comma + 1;
  }
  return items;
}

void ClearXmpNamespace(XmpPtr xmp, const char* ns) { ClearNamespaceExcept(xmp, ns, {}); }

void ComposeOutputXmp(XmpPtr xmp, const RawImage& image, const XmpOptions& options) {
  using namespace xmpns;
  MoveSensitivity(xmp);

  if (image.iso >= 65535) {
    SetInt(xmp, kExif, "ISO", 65535);
    SetInt(xmp, kExif, "ISOSpeed", image.iso);
    SetInt(xmp, kExif, "SensitivityType", 2);
  }

  MoveExifExTexts(xmp);
  ComposeLensInfo(xmp);

  ClearNamespaceExcept(xmp, kTiff,
                       {"tiff:ImageDescription", "tiff:Make", "tiff:Model", "tiff:Artist", "tiff:Copyright"});

  for (const char* name : {"ColorSpace", "CompressedBitsPerPixel", "FlashpixVersion", "ComponentsConfiguration",
                           "PixelXDimension", "PixelYDimension", "CFAPattern"})
    Delete(xmp, kExif, name);

  KeepCreationDatesInStep(xmp);

  SetText(xmp, kXmp, "CreatorTool", kCreatorTool);
  SetText(xmp, kDc, "format", "image/dng");

  if (options.stripCameraRawSettings) ClearXmpNamespace(xmp, kCrs);

  if (options.stripExif) {
    ClearXmpNamespace(xmp, kExif);
    ClearXmpNamespace(xmp, kExifEx);
    ClearXmpNamespace(xmp, kAux);
    Delete(xmp, kXmp, "CreateDate");
    Delete(xmp, kPhotoshop, "DateCreated");
  } else {
    if (!options.makeOverride.empty()) SetText(xmp, kTiff, "Make", options.makeOverride);
    if (!options.modelOverride.empty()) SetText(xmp, kTiff, "Model", options.modelOverride);
  }

  if (options.stripIptcXmp) {
    ClearXmpNamespace(xmp, kIptcCore);
    ClearXmpNamespace(xmp, kIptcExt);
    ClearXmpNamespace(xmp, kXmp);
    Delete(xmp, kPhotoshop, "DateCreated");
  } else if (options.translateFilmSimulationToCameraProfile && image.pictureStyle >= 1) {
    Delete(xmp, kCrs, "CameraProfileDigest");
    if (const char* name = CameraProfileName(image.pictureStyle)) SetText(xmp, kCrs, "CameraProfile", name);
  }

  if (!Has(xmp, kCrs, "ProcessVersion")) SetText(xmp, kCrs, "ProcessVersion", "99.0");

  if (options.disableLightroomSharpening) SetText(xmp, kCrs, "Sharpness", "0");
  if (options.disableLightroomLuminanceNR) SetText(xmp, kCrs, "LuminanceSmoothing", "0");
  if (options.disableLightroomColorNR) SetText(xmp, kCrs, "ColorNoiseReduction", "0");

  SetText(xmp, kCrs, "AutoLateralCA", "1");

  if (options.appendKeywords) {
    for (const std::string& keyword : SplitKeywords(options.keywords)) {
      if (!xmp_append_array_item(xmp, kDc, "subject", XMP_PROP_VALUE_IS_ARRAY, keyword.c_str(), 0))
        throw XmpFailure("cannot append a keyword");
    }
  }
}
