/*
 * Fills a dng_exif from XMP without replacing anything it already holds: every tag is written only
 * when absent and only when its XMP text parses into the tag's type and range. The reader wraps
 * the exempi calls and returns absent for missing or non-simple properties. The builder first
 * applies the kRules table of single-valued tags, then dedicated steps for texts, dates, ISO,
 * flash, lens specification, user comment and GPS. The EXIF and GPS version tags are added last,
 * only when their directory ended up with entries.
 */
#include "dng/dng_exif_from_xmp.h"

#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dng/dng_metadata.h"
#include "dng/dng_xmp.h"

namespace {

constexpr const char* kNsExifEx = "http://cipa.jp/exif/1.0/";

class reader {
 public:
  explicit reader(const dng_xmp& xmp) : fXmp(xmp.Handle()) {
    XmpStringPtr prefix = xmp_string_new();
    // Registers the exifEX prefix so property paths in kNsExifEx resolve; the prefix actually
    // assigned is not needed.
    xmp_register_namespace(kNsExifEx, "exifEX", prefix);
    xmp_string_free(prefix);
  }

  std::optional<std::string> Text(const char* ns, const char* path) const {
    XmpStringPtr s = xmp_string_new();
    uint32_t options = 0;
    std::optional<std::string> value;
    // Arrays and structs count as absent, so a caller never parses a composite value as text.
    if (xmp_get_property(fXmp, ns, path, s, &options) && !XMP_IS_PROP_ARRAY(options) && !XMP_IS_PROP_STRUCT(options)) {
      value = xmp_string_cstr(s);
    }
    xmp_string_free(s);
    return value;
  }

  // The x-default item of a language alternative.
  std::optional<std::string> LangAlt(const char* ns, const char* name) const {
    XmpStringPtr lang = xmp_string_new(), s = xmp_string_new();
    std::optional<std::string> value;
    // The empty generic language with "x-default" asks for the default item of the alternative.
    if (xmp_get_localized_text(fXmp, ns, name, "", "x-default", lang, s, nullptr)) value = xmp_string_cstr(s);
    xmp_string_free(lang);
    xmp_string_free(s);
    return value;
  }

  std::vector<std::string> Array(const char* ns, const char* name) const {
    std::vector<std::string> items;
    XmpStringPtr s = xmp_string_new();
    // Items are 1-based; reading stops at the first missing item or after 64.
    for (int32_t i = 1; i <= 64; ++i) {
      if (!xmp_get_array_item(fXmp, ns, name, i, s, nullptr)) break;
      items.emplace_back(xmp_string_cstr(s));
    }
    xmp_string_free(s);
    return items;
  }

 private:
  XmpPtr fXmp;
};

std::optional<long long> ParseInt(const std::string& text) {
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s, &end, 10);
  // Leading whitespace is accepted by strtoll; errno catches values beyond long long.
  if (end == s || errno != 0) return std::nullopt;
  while (*end == ' ') ++end;
  // Trailing spaces pass, anything else fails: "12 " gives 12, "12a" gives nothing.
  if (*end != '\0') return std::nullopt;
  return v;
}

// "n/d", an integer or a decimal number.
std::optional<double> ParseNumber(const std::string& text, long long* num = nullptr, long long* den = nullptr) {
  // A slash means a fraction; both parts must be whole integers.
  const size_t slash = text.find('/');
  if (slash != std::string::npos) {
    const auto n = ParseInt(text.substr(0, slash));
    const auto d = ParseInt(text.substr(slash + 1));
    if (!n || !d) return std::nullopt;
    // The parts are handed back before the zero check, so ParseURational still sees numerator and
    // denominator of "0/0".
    if (num) *num = *n;
    if (den) *den = *d;
    if (*d == 0) return std::nullopt;
    return static_cast<double>(*n) / static_cast<double>(*d);
  }
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The whole text must be consumed and the value finite.
  if (end == text.c_str() || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<dng_urational> ParseURational(const std::string& text) {
  long long n = 0, d = 0;
  const auto v = ParseNumber(text, &n, &d);
  // For a fraction the integer parts are used, not the rounded quotient.
  if (text.find('/') != std::string::npos) {
    // 0/0 stands for "unknown" in a few EXIF values.
    if (n == 0 && d == 0) return dng_urational(0, 0);
    // Both parts must fit 32-bit unsigned and the denominator must be positive.
    if (n < 0 || d <= 0 || n > 0xFFFFFFFFLL || d > 0xFFFFFFFFLL) return std::nullopt;
    return dng_urational(static_cast<uint32_t>(n), static_cast<uint32_t>(d));
  }
  // A decimal is limited to what an unsigned rational can hold before Set_real64 chooses the
  // fraction.
  if (!v || *v < 0.0 || *v > 4.0e9) return std::nullopt;
  dng_urational r;
  r.Set_real64(*v);
  return r;
}

std::optional<dng_srational> ParseSRational(const std::string& text) {
  long long n = 0, d = 0;
  const auto v = ParseNumber(text, &n, &d);
  if (text.find('/') != std::string::npos) {
    if (d == 0 || n < INT32_MIN || n > INT32_MAX || d < INT32_MIN || d > INT32_MAX) return std::nullopt;
    // The sign moves to the numerator: "3/-4" becomes -3/4.
    if (d < 0) n = -n, d = -d;
    return dng_srational(static_cast<int32_t>(n), static_cast<int32_t>(d));
  }
  if (!v || std::fabs(*v) > 2.0e9) return std::nullopt;
  dng_srational r;
  r.Set_real64(*v);
  return r;
}

// An XMP date ("YYYY-MM-DDThh:mm:ss.fff+hh:mm", parts optional) in EXIF's three pieces.
struct exif_date {
  std::string dateTime;  // "YYYY:MM:DD hh:mm:ss"
  std::string subSec;    // digits, may be empty
  std::string offset;    // "+hh:mm", may be empty
};

// Time, seconds, fraction and zone are each optional; a date alone yields 00:00:00.
std::optional<exif_date> ParseDate(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const char* s = text.c_str();
  int used = 0;
  if (std::sscanf(s, "%4d-%2d-%2d%n", &year, &month, &day, &used) != 3) return std::nullopt;
  s += used;
  exif_date d;
  if (*s == 'T') {
    ++s;
    // The time must start with hh:mm right after the 'T'.
    if (std::sscanf(s, "%2d:%2d%n", &hour, &minute, &used) != 2) return std::nullopt;
    s += used;
    if (*s == ':') {
      ++s;
      if (std::sscanf(s, "%2d%n", &second, &used) != 1) return std::nullopt;
      s += used;
      if (*s == '.') {
        ++s;
        while (*s >= '0' && *s <= '9') d.subSec.push_back(*s++);
      }
    }
    if (*s == 'Z') {
      d.offset = "+00:00";
      ++s;
    } else if (*s == '+' || *s == '-') {
      int oh = 0, om = 0;
      // The zone is normalised to two-digit fields: "+5:30" becomes "+05:30".
      if (std::sscanf(s + 1, "%2d:%2d", &oh, &om) != 2 || oh > 23 || om > 59) return std::nullopt;
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", *s, oh, om);
      d.offset = buffer;
    }
  }
  // Seconds may reach 60 to allow a leap second.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || year < 0) {
    return std::nullopt;
  }
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "%04d:%02d:%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  d.dateTime = buffer;
  // At most nine sub-second digits are kept.
  if (d.subSec.size() > 9) d.subSec.resize(9);
  return d;
}

// "DDD,MM,SSk" or "DDD,MM.mmk" (k one of N, S, E, W) as reference and degrees/minutes/seconds.
bool ParseGPSCoordinate(const std::string& text, std::string& ref, std::vector<dng_urational>& dms) {
  // "41,24,12.2N" gives ref "N" and 41/1, 24/1, 12.2 seconds; "41,24.2028N" gives decimal minutes
  // and zero seconds.
  if (text.size() < 3) return false;
  const char k = text.back();
  if (k != 'N' && k != 'S' && k != 'E' && k != 'W') return false;
  const std::string body = text.substr(0, text.size() - 1);
  const size_t c1 = body.find(',');
  if (c1 == std::string::npos) return false;
  const auto deg = ParseInt(body.substr(0, c1));
  if (!deg || *deg < 0 || *deg > 180) return false;
  const std::string rest = body.substr(c1 + 1);
  const size_t c2 = rest.find(',');
  // Filled before validation, so on failure dms may hold partial values; ref is set only on
  // success and Coordinate discards both on failure.
  dms.assign(3, dng_urational(0, 1));
  dms[0] = dng_urational(static_cast<uint32_t>(*deg), 1);
  if (c2 != std::string::npos) {
    const auto m = ParseInt(rest.substr(0, c2));
    const auto sec = ParseNumber(rest.substr(c2 + 1));
    if (!m || *m < 0 || *m >= 60 || !sec || *sec < 0.0 || *sec >= 60.0) return false;
    dms[1] = dng_urational(static_cast<uint32_t>(*m), 1);
    dms[2].Set_real64(*sec, 10000);
  } else {
    const auto m = ParseNumber(rest);
    if (!m || *m < 0.0 || *m >= 60.0) return false;
    dms[1].Set_real64(*m, 1000000);
  }
  ref = std::string(1, k);
  return true;
}

// Each kind names the EXIF type and value count a rule's tag is written with; shorts reads an XMP
// array, all others one text.
enum class kind { ascii, byte1, short1, shorts, long1, rational, srational, undefined1, version4 };

struct rule {
  uint16_t tag;
  dng_exif::Directory dir;
  kind type;
  const char* ns;
  const char* name;
  // Tried only when the primary property is absent.
  const char* altNs = nullptr;  // a second source when the first is absent
  const char* altName = nullptr;
};

// One entry per tag: TIFF or EXIF tag code, target directory, kind and XMP source.
const rule kRules[] = {
    {271, dng_exif::kMain, kind::ascii, NS_TIFF, "Make"},
    {272, dng_exif::kMain, kind::ascii, NS_TIFF, "Model"},
    {33434, dng_exif::kExif, kind::rational, NS_EXIF, "ExposureTime"},
    {33437, dng_exif::kExif, kind::rational, NS_EXIF, "FNumber"},
    {34850, dng_exif::kExif, kind::short1, NS_EXIF, "ExposureProgram"},
    {34852, dng_exif::kExif, kind::ascii, NS_EXIF, "SpectralSensitivity"},
    {34864, dng_exif::kExif, kind::short1, kNsExifEx, "SensitivityType", NS_EXIF, "SensitivityType"},
    {34865, dng_exif::kExif, kind::long1, kNsExifEx, "StandardOutputSensitivity", NS_EXIF, "StandardOutputSensitivity"},
    {34866, dng_exif::kExif, kind::long1, kNsExifEx, "RecommendedExposureIndex", NS_EXIF, "RecommendedExposureIndex"},
    {34867, dng_exif::kExif, kind::long1, kNsExifEx, "ISOSpeed", NS_EXIF, "ISOSpeed"},
    {34868, dng_exif::kExif, kind::long1, kNsExifEx, "ISOSpeedLatitudeyyy", NS_EXIF, "ISOSpeedLatitudeyyy"},
    {34869, dng_exif::kExif, kind::long1, kNsExifEx, "ISOSpeedLatitudezzz", NS_EXIF, "ISOSpeedLatitudezzz"},
    {37377, dng_exif::kExif, kind::srational, NS_EXIF, "ShutterSpeedValue"},
    {37378, dng_exif::kExif, kind::rational, NS_EXIF, "ApertureValue"},
    {37379, dng_exif::kExif, kind::srational, NS_EXIF, "BrightnessValue"},
    {37380, dng_exif::kExif, kind::srational, NS_EXIF, "ExposureBiasValue"},
    {37381, dng_exif::kExif, kind::rational, NS_EXIF, "MaxApertureValue"},
    {37382, dng_exif::kExif, kind::rational, NS_EXIF, "SubjectDistance"},
    {37383, dng_exif::kExif, kind::short1, NS_EXIF, "MeteringMode"},
    {37384, dng_exif::kExif, kind::short1, NS_EXIF, "LightSource"},
    {37386, dng_exif::kExif, kind::rational, NS_EXIF, "FocalLength"},
    {37396, dng_exif::kExif, kind::shorts, NS_EXIF, "SubjectArea"},
    {40960, dng_exif::kExif, kind::version4, NS_EXIF, "FlashpixVersion"},
    {40961, dng_exif::kExif, kind::short1, NS_EXIF, "ColorSpace"},
    {40962, dng_exif::kExif, kind::long1, NS_EXIF, "PixelXDimension"},
    {40963, dng_exif::kExif, kind::long1, NS_EXIF, "PixelYDimension"},
    {41483, dng_exif::kExif, kind::rational, NS_EXIF, "FlashEnergy"},
    {41486, dng_exif::kExif, kind::rational, NS_EXIF, "FocalPlaneXResolution"},
    {41487, dng_exif::kExif, kind::rational, NS_EXIF, "FocalPlaneYResolution"},
    {41488, dng_exif::kExif, kind::short1, NS_EXIF, "FocalPlaneResolutionUnit"},
    {41492, dng_exif::kExif, kind::shorts, NS_EXIF, "SubjectLocation"},
    {41493, dng_exif::kExif, kind::rational, NS_EXIF, "ExposureIndex"},
    {41495, dng_exif::kExif, kind::short1, NS_EXIF, "SensingMethod"},
    {41728, dng_exif::kExif, kind::undefined1, NS_EXIF, "FileSource"},
    {41729, dng_exif::kExif, kind::undefined1, NS_EXIF, "SceneType"},
    {41985, dng_exif::kExif, kind::short1, NS_EXIF, "CustomRendered"},
    {41986, dng_exif::kExif, kind::short1, NS_EXIF, "ExposureMode"},
    {41987, dng_exif::kExif, kind::short1, NS_EXIF, "WhiteBalance"},
    {41988, dng_exif::kExif, kind::rational, NS_EXIF, "DigitalZoomRatio"},
    {41989, dng_exif::kExif, kind::short1, NS_EXIF, "FocalLengthIn35mmFilm"},
    {41990, dng_exif::kExif, kind::short1, NS_EXIF, "SceneCaptureType"},
    {41991, dng_exif::kExif, kind::short1, NS_EXIF, "GainControl"},
    {41992, dng_exif::kExif, kind::short1, NS_EXIF, "Contrast"},
    {41993, dng_exif::kExif, kind::short1, NS_EXIF, "Saturation"},
    {41994, dng_exif::kExif, kind::short1, NS_EXIF, "Sharpness"},
    {41996, dng_exif::kExif, kind::short1, NS_EXIF, "SubjectDistanceRange"},
    {42016, dng_exif::kExif, kind::ascii, NS_EXIF, "ImageUniqueID"},
    {42032, dng_exif::kExif, kind::ascii, kNsExifEx, "CameraOwnerName", NS_EXIF_AUX, "OwnerName"},
    {42033, dng_exif::kExif, kind::ascii, kNsExifEx, "BodySerialNumber", NS_EXIF_AUX, "SerialNumber"},
    {42035, dng_exif::kExif, kind::ascii, kNsExifEx, "LensMake"},
    {42036, dng_exif::kExif, kind::ascii, kNsExifEx, "LensModel", NS_EXIF_AUX, "Lens"},
    {42037, dng_exif::kExif, kind::ascii, kNsExifEx, "LensSerialNumber", NS_EXIF_AUX, "LensSerialNumber"},
    {42240, dng_exif::kExif, kind::rational, kNsExifEx, "Gamma"},
    {5, dng_exif::kGps, kind::byte1, NS_EXIF, "GPSAltitudeRef"},
    {6, dng_exif::kGps, kind::rational, NS_EXIF, "GPSAltitude"},
    {8, dng_exif::kGps, kind::ascii, NS_EXIF, "GPSSatellites"},
    {9, dng_exif::kGps, kind::ascii, NS_EXIF, "GPSStatus"},
    {10, dng_exif::kGps, kind::ascii, NS_EXIF, "GPSMeasureMode"},
    {11, dng_exif::kGps, kind::rational, NS_EXIF, "GPSDOP"},
    {12, dng_exif::kGps, kind::ascii, NS_EXIF, "GPSSpeedRef"},
    {13, dng_exif::kGps, kind::rational, NS_EXIF, "GPSSpeed"},
    {14, dng_exif::kGps, kind::ascii, NS_EXIF, "GPSTrackRef"},
    {15, dng_exif::kGps, kind::rational, NS_EXIF, "GPSTrack"},
    {16, dng_exif::kGps, kind::ascii, NS_EXIF, "GPSImgDirectionRef"},
    {17, dng_exif::kGps, kind::rational, NS_EXIF, "GPSImgDirection"},
    {18, dng_exif::kGps, kind::ascii, NS_EXIF, "GPSMapDatum"},
    {23, dng_exif::kGps, kind::ascii, NS_EXIF, "GPSDestBearingRef"},
    {24, dng_exif::kGps, kind::rational, NS_EXIF, "GPSDestBearing"},
    {25, dng_exif::kGps, kind::ascii, NS_EXIF, "GPSDestDistanceRef"},
    {26, dng_exif::kGps, kind::rational, NS_EXIF, "GPSDestDistance"},
    {30, dng_exif::kGps, kind::short1, NS_EXIF, "GPSDifferential"},
    {31, dng_exif::kGps, kind::rational, NS_EXIF, "GPSHPositioningError"},
};

class builder {
 public:
  builder(const dng_xmp& xmp, dng_exif& exif) : fRead(xmp), fExif(exif) {}

  // The rules run first, then the dedicated steps; each skips tags already present.
  void Run() {
    for (const rule& r : kRules) Simple(r);
    Texts();
    Dates();
    Iso();
    Flash();
    LensSpecification();
    UserComment();
    Gps();
    // A reader expects the version of every EXIF directory it is given.
    if (!fExif.Entries(dng_exif::kExif).empty() && !Has(36864, dng_exif::kExif)) {
      const std::string version = fRead.Text(NS_EXIF, "ExifVersion").value_or("");
      fExif.SetUndefined(36864, Version4(version.size() == 4 ? version : "0231"));
    }
  }

 private:
  bool Has(uint16_t tag, dng_exif::Directory dir) const { return fExif.Find(tag, dir) != nullptr; }

  static std::vector<uint8_t> Version4(const std::string& text) {
    // The characters become the bytes as they are: "0231" gives '0', '2', '3', '1'.
    return std::vector<uint8_t>(text.begin(), text.end());
  }

  void Ascii(uint16_t tag, dng_exif::Directory dir, const std::string& text) {
    // Text is cut at the first NUL; an empty result or an existing tag is skipped.
    const std::string t = text.substr(0, text.find('\0'));
    if (!t.empty() && !Has(tag, dir)) fExif.SetAscii(tag, t, dir);
  }

  void Simple(const rule& r) {
    // An existing tag always wins over XMP.
    if (Has(r.tag, r.dir)) return;
    std::optional<std::string> text;
    if (r.type == kind::shorts) {
      std::vector<std::string> items = fRead.Array(r.ns, r.name);
      std::vector<uint16_t> values;
      for (const std::string& s : items) {
        const auto v = ParseInt(s);
        // One unparsable or out-of-range item drops the whole tag.
        if (!v || *v < 0 || *v > 65535) return;
        values.push_back(static_cast<uint16_t>(*v));
      }
      if (!values.empty()) fExif.SetShort(r.tag, values, r.dir);
      return;
    }
    text = fRead.Text(r.ns, r.name);
    if (!text && r.altNs) text = fRead.Text(r.altNs, r.altName);
    if (!text) return;
    switch (r.type) {
      case kind::ascii: Ascii(r.tag, r.dir, *text); break;
      case kind::byte1:
      case kind::undefined1:
      case kind::short1:
      case kind::long1: {
        const auto v = ParseInt(*text);
        // Negative values are rejected for every integer kind.
        if (!v || *v < 0) return;
        // Each kind writes only within its type's range; for example 70000 for a short1 tag writes
        // nothing.
        if (r.type == kind::byte1 && *v <= 255) fExif.SetByte(r.tag, {static_cast<uint8_t>(*v)}, r.dir);
        if (r.type == kind::undefined1 && *v <= 255) fExif.SetUndefined(r.tag, {static_cast<uint8_t>(*v)}, r.dir);
        if (r.type == kind::short1 && *v <= 65535) fExif.SetShort(r.tag, {static_cast<uint16_t>(*v)}, r.dir);
        if (r.type == kind::long1 && *v <= 0xFFFFFFFFLL) fExif.SetLong(r.tag, {static_cast<uint32_t>(*v)}, r.dir);
        break;
      }
      case kind::rational:
        if (const auto v = ParseURational(*text)) fExif.SetRational(r.tag, {*v}, r.dir);
        break;
      case kind::srational:
        if (const auto v = ParseSRational(*text)) fExif.SetSRational(r.tag, {*v}, r.dir);
        break;
      case kind::version4:
        // A version must be exactly four characters.
        if (text->size() == 4) fExif.SetUndefined(r.tag, Version4(*text), r.dir);
        break;
      case kind::shorts: break;
    }
  }

  void Texts() {
    // dc:description's default item is preferred over tiff:ImageDescription; rights follow the
    // same order below.
    auto description = fRead.LangAlt(NS_DC, "description");
    if (!description) description = fRead.Text(NS_TIFF, "ImageDescription");
    if (description) Ascii(270, dng_exif::kMain, *description);
    const std::vector<std::string> creators = fRead.Array(NS_DC, "creator");
    std::string artist;
    // Creators are joined with "; ": ["A", "B"] gives "A; B".
    for (const std::string& c : creators) artist += (artist.empty() ? "" : "; ") + c;
    if (artist.empty()) artist = fRead.Text(NS_TIFF, "Artist").value_or("");
    // An empty artist is skipped inside Ascii.
    Ascii(315, dng_exif::kMain, artist);
    auto rights = fRead.LangAlt(NS_DC, "rights");
    if (!rights) rights = fRead.Text(NS_TIFF, "Copyright");
    if (rights) Ascii(33432, dng_exif::kMain, *rights);
  }

  void Date(const std::optional<std::string>& text, uint16_t tag, dng_exif::Directory dir, uint16_t subSecTag,
            uint16_t offsetTag) {
    if (!text) return;
    const auto d = ParseDate(*text);
    if (!d) return;
    Ascii(tag, dir, d->dateTime);
    // Sub-second and zone tags always go to the EXIF directory, even for the main directory's
    // date.
    if (!d->subSec.empty()) Ascii(subSecTag, dng_exif::kExif, d->subSec);
    if (!d->offset.empty()) Ascii(offsetTag, dng_exif::kExif, d->offset);
  }

  void Dates() {
    // Each date has a preferred and a fallback XMP source and its own EXIF sub-second and zone
    // tags.
    auto modify = fRead.Text(NS_XAP, "ModifyDate");
    if (!modify) modify = fRead.Text(NS_TIFF, "DateTime");
    Date(modify, 306, dng_exif::kMain, 37520, 36880);
    Date(fRead.Text(NS_EXIF, "DateTimeOriginal"), 36867, dng_exif::kExif, 37521, 36881);
    auto digitized = fRead.Text(NS_EXIF, "DateTimeDigitized");
    if (!digitized) digitized = fRead.Text(NS_XAP, "CreateDate");
    Date(digitized, 36868, dng_exif::kExif, 37522, 36882);
  }

  void Iso() {
    if (Has(34855, dng_exif::kExif)) return;
    std::vector<uint16_t> values;
    // The single exifEX value is preferred over the older ISOSpeedRatings array.
    if (const auto s = fRead.Text(kNsExifEx, "PhotographicSensitivity")) {
      const auto v = ParseInt(*s);
      // Values above the short range are clamped, so 102400 becomes 65535.
      if (v && *v >= 0) values.push_back(static_cast<uint16_t>(std::min<long long>(*v, 65535)));
    } else {
      for (const std::string& s : fRead.Array(NS_EXIF, "ISOSpeedRatings")) {
        const auto v = ParseInt(s);
        // One bad array item drops the whole tag.
        if (!v || *v < 0) return;
        values.push_back(static_cast<uint16_t>(std::min<long long>(*v, 65535)));
      }
    }
    if (!values.empty()) fExif.SetShort(34855, values);
  }

  void Flash() {
    if (Has(37385, dng_exif::kExif)) return;
    auto field = [&](const char* name) { return fRead.Text(NS_EXIF, (std::string("Flash/exif:") + name).c_str()); };
    const auto fired = field("Fired");
    // Without Fired the flash struct is taken as absent and nothing is written.
    if (!fired) return;
    // Only "True", "true" or "1" count as set; anything else, or a missing field, is clear.
    auto flag = [](const std::optional<std::string>& s) { return s && (*s == "True" || *s == "true" || *s == "1"); };
    auto number = [](const std::optional<std::string>& s) -> int {
      const auto v = s ? ParseInt(*s) : std::nullopt;
      // Masked to two bits, the width of the Return and Mode fields.
      return v ? static_cast<int>(*v) & 3 : 0;
    };
    // Fired true, Return 3 and Mode 1 with the other flags clear give 1 | 6 | 8 = 15.
    const uint16_t value =
        static_cast<uint16_t>((flag(fired) ? 1 : 0) | (number(field("Return")) << 1) | (number(field("Mode")) << 3) |
                              (flag(field("Function")) ? 0x20 : 0) | (flag(field("RedEyeMode")) ? 0x40 : 0));
    fExif.SetShort(37385, {value});
  }

  void LensSpecification() {
    if (Has(42034, dng_exif::kExif)) return;
    std::vector<std::string> items = fRead.Array(kNsExifEx, "LensSpecification");
    if (items.empty()) {
      // aux:LensInfo: "min max minF maxF" as four rationals.
      const std::string info = fRead.Text(NS_EXIF_AUX, "LensInfo").value_or("");
      size_t start = 0;
      // Splits on single spaces and skips empty pieces, so "24 70 2.8 2.8" gives four items.
      while (start < info.size()) {
        const size_t end = info.find(' ', start);
        const std::string item = info.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!item.empty()) items.push_back(item);
        if (end == std::string::npos) break;
        start = end + 1;
      }
    }
    // Exactly four values are needed; any unparsable value aborts the tag.
    if (items.size() != 4) return;
    std::vector<dng_urational> values;
    for (const std::string& s : items) {
      const auto v = ParseURational(s);
      if (!v) return;
      values.push_back(*v);
    }
    fExif.SetRational(42034, values);
  }

  // Text with EXIF's character-code prefix: ASCII when it is, else UCS-2 (little-endian, as
  // the file is written).
  static std::vector<uint8_t> CodedText(const std::string& text) {
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) {
      // The 8-byte prefix is "ASCII" followed by three NUL bytes.
      const std::string coded = std::string("ASCII\0\0\0", 8) + text;
      return std::vector<uint8_t>(coded.begin(), coded.end());
    }
    const char code[8] = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};
    std::vector<uint8_t> bytes(code, code + 8);
    for (size_t i = 0; i < text.size();) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      uint32_t cp = 0xFFFD;
      size_t n = 1;
      if (c < 0x80) {
        cp = c;
      } else if ((c >> 5) == 6 && i + 1 < text.size()) {
        cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu), n = 2;
      } else if ((c >> 4) == 14 && i + 2 < text.size()) {
        cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
             (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
        n = 3;
      } else if ((c >> 3) == 30) {
        n = 4;  // outside UCS-2
      }
      // Low byte first.
      bytes.push_back(static_cast<uint8_t>(cp & 0xFF));
      bytes.push_back(static_cast<uint8_t>(cp >> 8));
      i += n;
    }
    return bytes;
  }

  void UserComment() {
    if (Has(37510, dng_exif::kExif)) return;
    const auto text = fRead.LangAlt(NS_EXIF, "UserComment");
    // An empty comment is not written.
    if (text && !text->empty()) fExif.SetUndefined(37510, CodedText(*text));
  }

  void Coordinate(const char* name, uint16_t refTag, uint16_t tag) {
    // The reference tag is checked separately inside Ascii, so an existing reference is kept while
    // the value is added.
    if (Has(tag, dng_exif::kGps)) return;
    const auto text = fRead.Text(NS_EXIF, name);
    std::string ref;
    std::vector<dng_urational> dms;
    if (!text || !ParseGPSCoordinate(*text, ref, dms)) return;
    Ascii(refTag, dng_exif::kGps, ref);
    fExif.SetRational(tag, dms, dng_exif::kGps);
  }

  void Gps() {
    Coordinate("GPSLatitude", 1, 2);
    Coordinate("GPSLongitude", 3, 4);
    Coordinate("GPSDestLatitude", 19, 20);
    Coordinate("GPSDestLongitude", 21, 22);
    if (const auto stamp = fRead.Text(NS_EXIF, "GPSTimeStamp")) {
      if (const auto d = ParseDate(*stamp); d && !Has(7, dng_exif::kGps)) {
        int h = 0, m = 0, s = 0;
        // Offset 11 is the hh of "YYYY:MM:DD hh:mm:ss"; sub-seconds and the zone are dropped.
        std::sscanf(d->dateTime.c_str() + 11, "%d:%d:%d", &h, &m, &s);
        fExif.SetRational(7, {dng_urational(h, 1), dng_urational(m, 1), dng_urational(s, 1)}, dng_exif::kGps);
        // The first ten characters, the date part, go to the GPS date-stamp tag.
        Ascii(29, dng_exif::kGps, d->dateTime.substr(0, 10));
      }
    }
    for (const auto& [name, tag] : {std::pair<const char*, uint16_t>{"GPSProcessingMethod", 27},
                                    std::pair<const char*, uint16_t>{"GPSAreaInformation", 28}}) {
      const auto text = fRead.Text(NS_EXIF, name);
      // Empty texts are skipped; the value is written with the same character-code prefix as the
      // user comment.
      if (text && !text->empty() && !Has(tag, dng_exif::kGps))
        fExif.SetUndefined(tag, CodedText(*text), dng_exif::kGps);
    }
    if (!fExif.Entries(dng_exif::kGps).empty() && !Has(0, dng_exif::kGps)) {
      std::vector<uint8_t> version = {2, 3, 0, 0};
      if (const auto text = fRead.Text(NS_EXIF, "GPSVersionID")) {
        int a = 0, b = 0, c = 0, d = 0;
        if (std::sscanf(text->c_str(), "%d.%d.%d.%d", &a, &b, &c, &d) == 4) {
          // Each part is cast to a byte without a range check.
          version = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
                     static_cast<uint8_t>(d)};
        }
      }
      fExif.SetByte(0, version, dng_exif::kGps);
    }
  }

  reader fRead;
  dng_exif& fExif;
};

}  // namespace

// Builds a builder for this call only; all changes go straight into exif.
void UpdateExifFromXMP(const dng_xmp& xmp, dng_exif& exif) { builder(xmp, exif).Run(); }
