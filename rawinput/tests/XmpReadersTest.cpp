/*
 * Tests for the readers that compose an XMP packet from a raw file's own metadata. CR3 files are
 * read through the CMT boxes that `FindCmtBoxes` locates, and TIFF-structured CR2 files are read
 * directly. The tests also cover sidecar lookup, merging and refusal, the bounds `CheckXmpText`
 * applies to depth and property counts, and behaviour under concurrent use and during loading.
 * `OpenRaw` fills a `RawImage` the way loading would, and `Read` picks the reader from whether a
 * CMT2 size is recorded. `Captured` redirects job-log lines into a vector for its lifetime, so log
 * assertions must run while it is alive.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "TestData.h"
#include "TestFiles.h"
#include "platform/JobLog.h"
#include "rawinput/RawImage.h"
#include "rawinput/RawLoader.h"
#include "rawinput/XmpFileAccess.h"
#include "rawinput/XmpNesting.h"
#include "rawinput/XmpReaders.h"
#include "rawinput/XmpSidecar.h"
#include "rawinput/tests/XmpTestSupport.h"

using namespace xmptest;
namespace fs = std::filesystem;
namespace ns = xmpns;

namespace {

// Identifier of the one uuid box `walk` descends into. Any other uuid box is stepped over without
// being searched for CMT boxes.
const uint8_t kCanonUuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};

// Finds CMT1, CMT2 and CMT4 in a CR3 file: (data offset, box size with header) each.
std::array<uint32_t, 6> FindCmtBoxes(const std::string& path) {
  // The box tree sits before the image data, in the first megabytes.
  std::ifstream in(path, std::ios::binary);
  // Reads at most 4 MiB (4 << 20 = 4,194,304 bytes). Shrinking to `gcount` keeps a short file's
  // unread zero tail from being parsed as boxes.
  std::vector<uint8_t> data(4 << 20);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<size_t>(in.gcount()));
  // Zero-initialised, so a box that is not found stays (0, 0). `OpenRaw::Read` relies on that when
  // CMT2's size is zero.
  std::array<uint32_t, 6> boxes{};
  auto be32 = [&](size_t at) {
    return uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 | data[at + 3];
  };
  // A generic lambda cannot name itself, so it receives itself as `self` to recurse into container
  // boxes.
  auto walk = [&](auto&& self, size_t pos, size_t end) -> void {
    while (pos + 8 <= end) {
      uint64_t size = be32(pos);
      size_t header = 8;
      // A 32-bit size of 1 means the real 64-bit size follows the type, and the header grows to 16
      // bytes.
      if (size == 1) size = uint64_t(be32(pos + 8)) << 32 | be32(pos + 12), header = 16;
      // A size of 0 means the box runs to the end of the enclosing range.
      if (size == 0) size = end - pos;
      // A size below its own header, or one reaching past the range, ends the walk at this level,
      // so damaged trees stop quietly instead of looping or overrunning.
      if (size < header || size > end - pos) return;
      const std::string type(reinterpret_cast<const char*>(&data[pos + 4]), 4);
      const int slot = type == "CMT1" ? 0 : type == "CMT2" ? 1 : type == "CMT4" ? 2 : -1;
      // Stores the offset just past the 8-byte header and the full box size. For example, CMT1 at
      // 0x100 with size 0x200 gives boxes[0] = 0x108 and boxes[1] = 0x200.
      if (slot >= 0) boxes[2 * slot] = uint32_t(pos + 8), boxes[2 * slot + 1] = uint32_t(size);
      // Only `moov` and the matching uuid box are containers worth entering; their children start
      // after the header (and after the 16-byte identifier for uuid).
      if (type == "moov") self(self, pos + header, pos + size);
      if (type == "uuid" && size >= header + 16 && std::memcmp(&data[pos + header], kCanonUuid, 16) == 0)
        self(self, pos + header + 16, pos + size);
      // Advances to the next sibling. Sizes are at least the header, so each pass moves forward.
      pos += size;
    }
  };
  walk(walk, 0, data.size());
  return boxes;
}

// Only the exact extensions .cr3 and .CR3 count; a mixed-case extension such as .Cr3 is treated as
// not CR3.
bool IsCr3(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  return ext == ".cr3" || ext == ".CR3";
}

// A record as loading leaves it for the readers: path, open file, CMT boxes, ISO, picture style.
struct OpenRaw {
  RawImage image;
  // `EXPECT_NE` rather than `ASSERT` lets a test continue with a null file, which the readers then
  // report as a failure. Files that are not CR3 keep all-zero `cmtBoxes`, and `iso` defaults to
  // 100.
  explicit OpenRaw(const std::string& path, uint32_t iso = 100) {
    image.sourcePath = path;
    image.rawFile = std::fopen(path.c_str(), "rb");
    EXPECT_NE(image.rawFile, nullptr) << path;
    if (IsCr3(path)) {
      const auto boxes = FindCmtBoxes(path);
      std::copy(boxes.begin(), boxes.end(), image.cmtBoxes);
    }
    image.iso = iso;
  }
  // Closes the file and clears the pointer so the record never holds a dangling handle.
  ~OpenRaw() {
    if (image.rawFile) std::fclose(image.rawFile);
    image.rawFile = nullptr;
  }
  // `cmtBoxes[3]` is CMT2's size. When it is non-zero the CR3 box reader runs, otherwise the TIFF
  // reader does, so a CR3 whose CMT2 was not found goes the TIFF way.
  int Read(std::string& out, const XmpOptions& options = {}) {
    return image.cmtBoxes[3] != 0 ? ReadRawXmpAndCompose(image, out, options)
                                  : ReadTiffRawXmpAndCompose(image, out, options);
  }
};

// Parses "num/den" or a plain number, where `den` stays 1. For example, "1/60" gives about
// 0.016667. An absent value, unparsable text or a zero denominator gives NaN, which fails any
// `EXPECT_NEAR`.
double Rational(const std::optional<std::string>& text) {
  if (!text) return NAN;
  double num = 0, den = 1;
  if (std::sscanf(text->c_str(), "%lf/%lf", &num, &den) < 1 || den == 0) return NAN;
  return num / den;
}

// Expected metadata for one test file, compared against the composed packet.
struct FileCase {
  const char* file;
  const char* model;
  double exposure;
  double fNumber;
  const char* iso;
  double focal;
  const char* lens;  // nullptr: the file names no lens
  const char* date;  // DateTimeOriginal in XMP form, without fractions or zone
};

// Values as exiftool reads them from the files' EXIF (exiftool -n -exif:all).
const FileCase kFiles[] = {
    {"cr2/canon-eos-700d.cr2", "Canon EOS REBEL T5i", 1.0 / 60, 4.0, "200", 18, "EF-S18-135mm f/3.5-5.6 IS STM",
     "2015-11-15T13:35:29"},
    {"cr2/canon-powershot-s90.cr2", "Canon PowerShot S90", 0.008, 5.6, "80", 8.557, nullptr, "2011-08-24T14:41:04"},
    {"cr3/canon-eos-m50.cr3", "Canon EOS M50", 0.0125, 3.5, "12800", 15, "EF-M15-45mm f/3.5-6.3 IS STM",
     "2018-02-21T12:08:56"},
    {"cr3/canon-eos-r6-crop.cr3", "Canon EOS R6", 0.25, 25, "100", 200, "RF70-200mm F2.8 L IS USM",
     "2021-05-12T12:21:21"},
    {"cr3/canon-eos-r6.cr3", "Canon EOS R6", 0.01, 2.8, "25600", 100, "EF100mm f/2.8L Macro IS USM",
     "2025-09-06T20:24:47"},
    {"truncated/bep_sample.cr2", "Canon PowerShot S90", 0.008, 5.6, "80", 8.557, nullptr, "2011-08-24T14:41:04"},
    {"truncated/exiftool_CanonRaw.cr2", "Canon EOS 350D DIGITAL", 1.0 / 15, 8, "400", 55, nullptr,
     "2005-08-03T18:59:18"},
    {"truncated/exiftool_CanonRaw.cr3", "Canon EOS M50", 0.0125, 3.5, "12800", 15, "EF-M15-45mm f/3.5-6.3 IS STM",
     "2018-02-21T12:08:56"},
    {"truncated/exiv2_Canon-R6-pruned.CR3", "Canon EOS R6", 0.25, 25, "100", 200, "RF70-200mm F2.8 L IS USM",
     "2021-05-12T12:21:21"},
    {"truncated/filetype_fixture.cr3", "Canon EOS R", 0.008, 4, "100", 105, "EF24-105mm f/4L IS USM",
     "2019-12-05T13:32:49"},
    {"truncated/hachoir_canon.raw.cr2", "Canon EOS REBEL T5i", 1.0 / 60, 4, "200", 18, "EF-S18-135mm f/3.5-5.6 IS STM",
     "2015-11-15T13:35:29"},
    {"truncated/nomexif_canon-r6.cr3", "Canon EOS R6", 0.01, 2.8, "25600", 100, "EF100mm f/2.8L Macro IS USM",
     "2025-09-06T20:24:47"},
};

// False for an absent value. The prefix match lets dates carry fractional seconds or a zone after
// the expected part.
bool StartsWith(const std::optional<std::string>& text, const std::string& prefix) {
  return text && text->compare(0, prefix.size(), prefix) == 0;
}

// For every listed file, the packet must be read successfully, be a read-only packet and carry the
// expected camera fields.
TEST(XmpReaders, PacketCarriesTheCameraMetadata) {
  for (const FileCase& c : kFiles) {
    SCOPED_TRACE(c.file);
    REQUIRE_TESTDATA(path, c.file);
    OpenRaw raw(path);
    std::string packet;
    ASSERT_EQ(raw.Read(packet), 0);
    // The trailer with end="r" marks the packet as read-only.
    ASSERT_NE(packet.find("<?xpacket end=\"r\"?>"), std::string::npos) << "not a read-only packet";
    auto xmp = Parse(packet);
    XmpPtr x = xmp.get();
    EXPECT_EQ(Get(x, ns::kTiff, "Make"), "Canon");
    EXPECT_EQ(Get(x, ns::kTiff, "Model"), c.model);
    EXPECT_NEAR(Rational(Get(x, ns::kExif, "ExposureTime")), c.exposure, 1e-6);
    EXPECT_NEAR(Rational(Get(x, ns::kExif, "FNumber")), c.fNumber, 1e-6);
    // ISO is expected as an array holding the single value.
    EXPECT_EQ(Items(x, ns::kExif, "ISOSpeedRatings"), std::vector<std::string>{c.iso});
    EXPECT_NEAR(Rational(Get(x, ns::kExif, "FocalLength")), c.focal, 1e-3);
    // A null `lens` in the table means the Lens property must be absent, not empty.
    EXPECT_EQ(Get(x, ns::kAux, "Lens"), c.lens ? std::optional<std::string>(c.lens) : std::nullopt);
    EXPECT_TRUE(StartsWith(Get(x, ns::kExif, "DateTimeOriginal"), c.date));
    EXPECT_TRUE(StartsWith(Get(x, ns::kXmp, "CreateDate"), c.date));
    EXPECT_TRUE(StartsWith(Get(x, ns::kPhotoshop, "DateCreated"), c.date));
    EXPECT_EQ(Get(x, ns::kXmp, "CreatorTool"), ExpectedCreatorTool());
    // What the composition drops or moves is gone.
    EXPECT_FALSE(Has(x, ns::kExifEx, "LensModel"));
    EXPECT_FALSE(Has(x, ns::kExif, "PixelXDimension"));
    EXPECT_FALSE(Has(x, ns::kTiff, "ImageWidth"));
  }
}

// An ISO of 102400 does not fit the 16-bit ISO field. The expected packet saturates ISO at 65535
// and carries the real value in ISOSpeed with SensitivityType 2.
TEST(XmpReaders, LaterBoxesAndHighIso) {
  REQUIRE_TESTDATA(path, "cr3/canon-eos-m50.cr3");
  OpenRaw raw(path, 102400);
  std::string packet;
  ASSERT_EQ(raw.Read(packet), 0);
  auto xmp = Parse(packet);
  XmpPtr x = xmp.get();
  EXPECT_EQ(Get(x, ns::kExif, "GPSVersionID"), "2.3.0.0");  // from CMT4
  EXPECT_EQ(Get(x, ns::kExif, "ISO"), "65535");
  EXPECT_EQ(Get(x, ns::kExif, "ISOSpeed"), "102400");
  EXPECT_EQ(Get(x, ns::kExif, "SensitivityType"), "2");
  EXPECT_EQ(Get(x, ns::kAux, "LensInfo"), "15/1 45/1 0/0 0/0");
  EXPECT_EQ(Get(x, ns::kAux, "SerialNumber"), "613040000565");
}

TEST(XmpReaders, BoxesThatAreAbsentOrTooSmallAreSkipped) {
  REQUIRE_TESTDATA(path, "cr3/canon-eos-m50.cr3");
  {
    OpenRaw raw(path);
    // A size of 8 is exactly the box header, leaving zero bytes of data.
    raw.image.cmtBoxes[1] = 8;                          // CMT1 without data: no IFD0, so no make
    // Zero offset and size mark CMT4 as absent, so its GPS data must vanish.
    raw.image.cmtBoxes[4] = raw.image.cmtBoxes[5] = 0;  // no CMT4
    std::string packet;
    ASSERT_EQ(raw.Read(packet), 0);
    auto xmp = Parse(packet);
    EXPECT_FALSE(Has(xmp.get(), ns::kTiff, "Make"));
    EXPECT_FALSE(Has(xmp.get(), ns::kExif, "GPSVersionID"));
    // Values from the remaining CMT2 box are still composed when the other boxes are empty or
    // missing.
    EXPECT_NEAR(Rational(Get(xmp.get(), ns::kExif, "FNumber")), 3.5, 1e-6);
  }
}

// Each case corrupts one box record. Every case must end in `kErrXmpFailed` with the output string
// left as it was.
TEST(XmpReaders, HostileBoxesGiveTheFailureCode) {
  REQUIRE_TESTDATA(path, "truncated/exiftool_CanonRaw.cr3");
  const uint64_t fileSize = fs::file_size(path);
  struct Case {
    const char* what;
    int slot;  // 0 CMT1, 1 CMT2, 2 CMT4
    uint32_t offset;
    uint32_t size;
  };
  // In the last case, 0xFFFFFFF0 + 0x20 wraps past 32 bits to 0x10, so an unchecked sum would look
  // like a small in-file range.
  const Case cases[] = {
      {"size below a box header", 1, 688, 4},
      {"data past the end of the file", 1, uint32_t(fileSize - 100), 1064},
      {"offset past the end of the file", 2, uint32_t(fileSize + 10), 20},
      {"size that overflows 32 bits with the frame", 1, 688, 0xFFFFFFFFu},
      {"size that overflows 32 bits", 0, 0xFFFFFFF0u, 0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenRaw raw(path);
    raw.image.cmtBoxes[2 * c.slot] = c.offset;
    raw.image.cmtBoxes[2 * c.slot + 1] = c.size;
    // Pre-filled so the test can prove a failing read never writes a partial packet.
    std::string packet = "kept";
    EXPECT_EQ(ReadRawXmpAndCompose(raw.image, packet, {}), kErrXmpFailed);
    EXPECT_EQ(packet, "kept");
  }
  // A default `RawImage` has no open file, and both readers must refuse it.
  RawImage closed;
  std::string packet;
  EXPECT_EQ(ReadRawXmpAndCompose(closed, packet, {}), kErrXmpFailed);
  EXPECT_EQ(ReadTiffRawXmpAndCompose(closed, packet, {}), kErrXmpFailed);
}

// The fixed seed keeps every damaged copy reproducible between runs.
TEST(XmpReaders, CorruptedMetadataNeverCrashes) {
  // Random damage to the metadata boxes and the TIFF structure: every outcome is a status.
  testsupport::TempFolder scratch{"brannock-xmp"};
  for (const char* file : {"truncated/exiftool_CanonRaw.cr3", "truncated/exiftool_CanonRaw.cr2"}) {
    REQUIRE_TESTDATA(path, file);
    const std::string original = testsupport::ReadText(path);
    // TIFF files have no boxes, so the damage range there is the whole file.
    const auto boxes = IsCr3(path) ? FindCmtBoxes(path) : std::array<uint32_t, 6>{0, 0, 0, 0, 0, 0};
    const size_t from = IsCr3(path) ? boxes[0] : 0;
    // The CMT4 data offset plus its size minus its 8-byte header ends at CMT4's last byte. Damage
    // therefore spans from CMT1's data to the end of CMT4, assuming that box order.
    const size_t to = IsCr3(path) ? boxes[4] + boxes[5] - 8 : original.size();
    std::mt19937 rng(1234);
    for (int round = 0; round < 40; ++round) {
      std::string damaged = original;
      // Rounds damage from 1 up to 16 bytes (1 + round % 16).
      const int hits = 1 + round % 16;
      for (int i = 0; i < hits; ++i) {
        const size_t at = from + rng() % (to - from);
        // Every third round writes 0xFF, which turns sizes and counts into large values; the other
        // rounds write random bytes.
        damaged[at] = static_cast<char>(round % 3 == 0 ? 0xFF : rng());
      }
      const fs::path copy = scratch.Write(fs::path(path).filename().string(), damaged);
      OpenRaw raw(copy.string());
      // `OpenRaw` re-walked the damaged copy. Restoring the offsets found in the intact file keeps
      // damaged box headers from simply hiding the boxes.
      std::copy(boxes.begin(), boxes.end(), raw.image.cmtBoxes);
      std::string packet;
      const int status = raw.Read(packet);
      // Any other return value, or a crash, fails the test.
      EXPECT_TRUE(status == 0 || status == kErrXmpFailed) << status;
      fs::remove(copy);
    }
  }
}

// A file named like a CR2 but holding only 'x' bytes must yield status 0 and leave the packet
// untouched: "no packet" is not an error.
TEST(XmpReaders, FileTheToolkitDoesNotTakeGivesNoPacket) {
  testsupport::TempFolder scratch{"brannock-xmp"};
  const fs::path notTiff = scratch.Write("IMG_0001.CR2", std::string(4096, 'x'));
  OpenRaw raw(notTiff.string());
  std::string packet = "untouched";
  EXPECT_EQ(raw.Read(packet), 0);
  EXPECT_EQ(packet, "untouched");
}

// Sidecars -----------------------------------------------------------------------------------

struct Captured {
  std::vector<std::string> lines;
  // Installs a sink that appends each log line to `lines`. The destructor removes it, so only
  // lines logged while the object lives are captured.
  Captured() {
    SetJobLogSink([this](const std::string& line) { lines.push_back(line); });
  }
  ~Captured() { SetJobLogSink(nullptr); }
};

// Wraps `body` in a full packet with `Packet` so it can be written as a sidecar file.
std::string SidecarWith(const std::string& body) { return Packet(body); }

// Each step adds a candidate. No sidecar gives nullopt, and a base-name sidecar is found
// regardless of case. A full-name sidecar is preferred over it, and among full names the
// lower-case .xmp wins.
TEST(XmpSidecar, LookupPrefersFullNameAndIgnoresCase) {
  testsupport::TempFolder s{"brannock-xmp"};
  s.Write("A.CR2", "");
  EXPECT_EQ(FindSidecarFile((s.path() / "A.CR2").string()), std::nullopt);
  s.Write("a.XMP", "");
  EXPECT_EQ(FindSidecarFile((s.path() / "A.CR2").string()), s.path() / "a.XMP");
  s.Write("A.CR2.Xmp", "");
  EXPECT_EQ(FindSidecarFile((s.path() / "A.CR2").string()), s.path() / "A.CR2.Xmp");
  s.Write("A.CR2.xmp", "");
  EXPECT_EQ(FindSidecarFile((s.path() / "A.CR2").string()), s.path() / "A.CR2.xmp");
  fs::create_directory(s.path() / "B.cr3.xmp");  // a folder is no sidecar
  EXPECT_EQ(FindSidecarFile((s.path() / "B.cr3").string()), std::nullopt);
}

// Sidecar values override the file's own (Model), while the file fills what the sidecar lacks
// (Make). CreatorTool stays the composer's own, and sidecar bookkeeping properties are dropped.
// Option keywords are appended after the sidecar's.
TEST(XmpSidecar, MergedWithWinningValues) {
  REQUIRE_TESTDATA(path, "truncated/exiftool_CanonRaw.cr2");
  testsupport::TempFolder s{"brannock-xmp"};
  const fs::path raw = s.Copy(path, "IMG_1.CR2");
  s.Write("img_1.xmp",
          SidecarWith(
              "<tiff:Model>Sidecar Model</tiff:Model><xmp:Rating>4</xmp:Rating><xmp:CreatorTool>Other</xmp:CreatorTool>"
              "<photoshop:SidecarForExtension>cr2</photoshop:SidecarForExtension>"
              "<photoshop:EmbeddedXMPDigest>ABCDEF</photoshop:EmbeddedXMPDigest>"
              "<crs:ProcessVersion>11.0</crs:ProcessVersion><crs:Exposure2012>+1.00</crs:Exposure2012>"
              "<dc:subject><rdf:Bag><rdf:li>tree</rdf:li></rdf:Bag></dc:subject>"));
  OpenRaw open(raw.string());
  XmpOptions options;
  options.appendKeywords = true;
  options.keywords = "sky";
  std::string packet;
  ASSERT_EQ(open.Read(packet, options), 0);
  auto xmp = Parse(packet);
  XmpPtr x = xmp.get();
  EXPECT_EQ(Get(x, ns::kTiff, "Model"), "Sidecar Model");
  EXPECT_EQ(Get(x, ns::kTiff, "Make"), "Canon");
  EXPECT_EQ(Get(x, ns::kXmp, "Rating"), "4");
  EXPECT_EQ(Get(x, ns::kXmp, "CreatorTool"), ExpectedCreatorTool());
  EXPECT_FALSE(Has(x, ns::kPhotoshop, "SidecarForExtension"));
  EXPECT_FALSE(Has(x, ns::kPhotoshop, "EmbeddedXMPDigest"));
  EXPECT_EQ(Get(x, ns::kCrs, "ProcessVersion"), "11.0");
  EXPECT_EQ(Items(x, ns::kDc, "subject"), (std::vector<std::string>{"tree", "sky"}));

  // Without IPTC/XMP pass-through the sidecar is not read at all.
  options.stripIptcXmp = true;
  options.stripCameraRawSettings = true;
  ASSERT_EQ(open.Read(packet, options), 0);
  auto without = Parse(packet);
  EXPECT_EQ(Get(without.get(), ns::kTiff, "Model"), "Canon EOS 350D DIGITAL");
  EXPECT_EQ(Get(without.get(), ns::kCrs, "ProcessVersion"), "99.0");
}

// Measures `text` with the default bounds.
XmpTextVerdict Check(const std::string& text) {
  return CheckXmpText(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Short names for the verdicts so the case tables stay on one line each.
constexpr XmpTextVerdict kOk = XmpTextVerdict::kAcceptable;
constexpr XmpTextVerdict kDeep = XmpTextVerdict::kTooDeep;
constexpr XmpTextVerdict kOneElement = XmpTextVerdict::kTooManyInOneElement;
constexpr XmpTextVerdict kInAll = XmpTextVerdict::kTooManyInAll;

// An RDF element (declaring the rdf and t namespaces) around `body`.
std::string Rdf(const std::string& body) {
  return R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:t="http://t/">)" + body +
         "</rdf:RDF>";
}

// `n` copies of `pattern` with "#" replaced by the copy's number.
std::string Repeat(const std::string& pattern, size_t n) {
  std::string out;
  const size_t mark = pattern.find('#');
  // Example: `Repeat("t:a#='v' ", 2)` gives "t:a0='v' t:a1='v' ". The numbering keeps attribute
  // and element names distinct.
  for (size_t i = 0; i < n; ++i) out += pattern.substr(0, mark) + std::to_string(i) + pattern.substr(mark + 1);
  return out;
}

// A packet of `nodes` elements and attributes in all: keyword arrays of at most 4,000 items.
std::string ManyKeywords(uint64_t nodes) {
  std::string body;
  // Accounting for `nodes`: 3 for the RDF element and its two namespace declarations, then 1 for
  // the description. Each array costs its items plus 2.
  uint64_t left = nodes - 3;  // the RDF element, its two namespaces
  left -= 1;                  // the description
  for (int array = 0; left > 0; ++array) {
    // Example with `nodes` = 4010: left is 4006, the first array takes 4000 items (left becomes
    // 6), and the second takes 4 (left becomes 0).
    const uint64_t items = std::min<uint64_t>(4000, left - 2);  // the property and its Bag
    body += "<t:k" + std::to_string(array) + "><rdf:Bag>" + Repeat("<rdf:li>k#</rdf:li>", items) + "</rdf:Bag></t:k" +
            std::to_string(array) + ">";
    left -= items + 2;
  }
  return Rdf("<rdf:Description>" + body + "</rdf:Description>");
}

// Sidecars past a bound reach neither the toolkit nor the merge. Each ignored sidecar is named in
// a log line that says why, and the raw file's own metadata is composed.
TEST(XmpSidecar, SidecarOfAnotherFileBrokenOrPastABoundIsIgnoredWithALogLine) {
  REQUIRE_TESTDATA(path, "truncated/exiftool_CanonRaw.cr3");
  // The sidecar size cap: 8 << 20 = 8,388,608 bytes.
  constexpr size_t kCap = 8 << 20;
  const std::string small = SidecarWith("<xmp:Rating>3</xmp:Rating>");
  // A valid sidecar padded with white space to `size` bytes.
  auto padded = [&](size_t size) { return small + std::string(size - small.size(), '\n'); };
  struct Case {
    const char* what;
    std::string content;
    const char* refusal;  // nullptr: merged
  };
  const Case cases[] = {
      {"for this extension",
       SidecarWith("<photoshop:SidecarForExtension>CR3</photoshop:SidecarForExtension>"
                   "<xmp:Rating>3</xmp:Rating>"),
       nullptr},
      {"for another extension",
       SidecarWith("<photoshop:SidecarForExtension>JPG</photoshop:SidecarForExtension>"
                   "<xmp:Rating>3</xmp:Rating>"),
       "belongs to a .JPG file"},
      {"broken XML", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF", "is not valid XMP"},
      {"empty", "", "is empty"},
      {"attributes of one description",
       Rdf(R"(<rdf:Description xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="3" )" +
           Repeat("t:a#='v' ", kMaxXmpPerElement) + "/>"),
       "holds too many properties in one element"},
      {"keywords", ManyKeywords(kMaxXmpNodes + 1), "holds too many properties"},
      {"at the size cap", padded(kCap), nullptr},
      {"past the size cap", padded(kCap + 1), "is too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempFolder s{"brannock-xmp"};
    // Naming the raw file B.cr3 makes B.cr3.xmp its full-name sidecar, and the log line is matched
    // on that name.
    const fs::path raw = s.Copy(path, "B.cr3");
    s.Write("B.cr3.xmp", c.content);
    OpenRaw open(raw.string());
    Captured log;
    std::string packet;
    ASSERT_EQ(open.Read(packet), 0);
    auto xmp = Parse(packet);
    // Rating comes only from the sidecar, so it is present exactly when the sidecar was merged.
    EXPECT_EQ(Has(xmp.get(), ns::kXmp, "Rating"), c.refusal == nullptr);
    EXPECT_EQ(Get(xmp.get(), ns::kTiff, "Model"), "Canon EOS M50");
    if (c.refusal) {
      // A refusal gives exactly one line, naming the sidecar and the reason in the form `"...
      // ignored: it <reason>."`.
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_NE(log.lines[0].find("B.cr3.xmp\" ignored: it " + std::string(c.refusal) + "."), std::string::npos)
          << log.lines[0];
    } else {
      EXPECT_TRUE(log.lines.empty());
    }
  }
}

// Deeply nested packets ----------------------------------------------------------------------

// A packet whose exif:Deep structure nests `levels` levels below xmp:Rating.
std::string DeepPacket(int levels) {
  std::string body = "<xmp:Rating>2</xmp:Rating>";
  for (int i = 0; i < levels; ++i) body += R"(<exif:Deep rdf:parseType="Resource">)";
  body += "<exif:Leaf>1</exif:Leaf>";
  for (int i = 0; i < levels; ++i) body += "</exif:Deep>";
  return Packet(body);
}

// A little-endian TIFF whose first IFD holds Make ("Canon") and `packet` as its XMP (tag 700).
std::string TiffWithPacket(const std::string& packet) {
  std::string t("II*\0\x08\0\0\0", 8);
  auto u16 = [&](uint16_t v) { t += char(v & 0xFF), t += char(v >> 8); };
  auto u32 = [&](uint32_t v) { u16(uint16_t(v & 0xFFFF)), u16(uint16_t(v >> 16)); };
  const uint32_t data = 8 + 2 + 2 * 12 + 4;
  u16(2);
  u16(271), u16(2), u32(6), u32(data);
  u16(700), u16(7), u32(uint32_t(packet.size())), u32(data + 6);
  u32(0);
  t += std::string("Canon\0", 6);
  return t + packet;
}

// A sidecar nested 100,000 levels deep next to a CR3: ignored with its log line, the file's own
// metadata composed.
bool DeepSidecarIgnored(const std::string& path) {
  testsupport::TempFolder s{"brannock-xmp"};
  const fs::path raw = s.Copy(path, "B.cr3");
  s.Write("B.cr3.xmp", DeepPacket(100000));
  OpenRaw open(raw.string());
  Captured log;
  std::string packet;
  if (open.Read(packet) != 0) return false;
  auto xmp = Parse(packet);
  return !Has(xmp.get(), ns::kXmp, "Rating") && Get(xmp.get(), ns::kTiff, "Model") == "Canon EOS M50" &&
         log.lines.size() == 1 && log.lines[0].find("nested too deeply") != std::string::npos;
}

// The packet of a TIFF structure held in memory (a CR3 metadata box) and of a TIFF-structured raw
// file (a CR2): a deep one is left out, the structure's other metadata is still read.
bool EmbeddedPacketRead(int levels) {
  testsupport::TempFolder s{"brannock-xmp"};
  const std::string tiff = TiffWithPacket(DeepPacket(levels));
  const fs::path file = s.Write("raw.cr2", tiff);
  Captured log;
  XmpHandle fromMemory, fromFile;
  if (ReadTiffXmpFromMemory(reinterpret_cast<const unsigned char*>(tiff.data()), tiff.size(), fromMemory) != 0 ||
      ReadTiffXmpFromFile(file.string(), fromFile) != 0 || !fromMemory || !fromFile)
    return false;
  // Depth below `kMaxXmpNesting` counts as shallow.
  const bool shallow = levels < kMaxXmpNesting;
  for (XmpPtr x : {fromMemory.get(), fromFile.get()}) {
    if (Get(x, ns::kTiff, "Make") != "Canon" || Has(x, ns::kXmp, "Rating") != shallow) return false;
  }
  return log.lines.size() == (shallow ? 0u : 2u);
}

// The crash cases run in a child process, so a parser that runs out of stack fails the test
// instead of ending the whole test program.
TEST(XmpNestingDeathTest, DeepSidecarIsIgnoredWithALogLine) {
  REQUIRE_TESTDATA(path, "truncated/exiftool_CanonRaw.cr3");
  // The threadsafe style re-runs the test binary for the child instead of forking the current
  // process state.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(std::exit(DeepSidecarIgnored(path) ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(XmpNestingDeathTest, DeepPacketInsideARawFileCountsAsAbsent) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(std::exit(EmbeddedPacketRead(20) ? 0 : 1), testing::ExitedWithCode(0), "");
  // 20 levels stays shallow, while 100,000 levels is past the nesting bound.
  EXPECT_EXIT(std::exit(EmbeddedPacketRead(100000) ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(XmpReaders, UnwritableTemporaryFolderIsNamedInTheLog) {
  REQUIRE_TESTDATA(path, "truncated/exiftool_CanonRaw.cr3");
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  // Points the temporary folder at a folder that does not exist, so the read cannot create its
  // temporary file.
  setenv("TMPDIR", "/nonexistent-brannock-tmp", 1);
  Captured log;
  std::string packet;
  int status;
  {
    // The inner scope closes the file before `TMPDIR` is restored.
    OpenRaw open(path);
    status = open.Read(packet);
  }
  // Restored before any assertion, so a failing `ASSERT` cannot return early and leave `TMPDIR`
  // changed for later tests.
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_EQ(status, kErrXmpFailed);
  ASSERT_FALSE(log.lines.empty());
  // The log line must name the folder and the system's error text.
  EXPECT_NE(log.lines[0].find("no temporary file can be written in \"/nonexistent-brannock-tmp\" (No such file"),
            std::string::npos)
      << log.lines[0];
}

// The cases pin the depth limit at 256 levels: 256 is accepted and 257 is too deep. End tags
// inside comments, CDATA or attribute values do not close elements, and empty elements add no
// depth. A document type gets its own verdict, and UTF-16 text in either byte order is measured
// like 8-bit text.
TEST(XmpNesting, DepthIsMeasuredOnTheMarkup) {
  auto nest = [](int levels, const std::string& open, const std::string& close) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    for (int i = 0; i < levels; ++i) text += close;
    return text;
  };
  // Widens ASCII to UTF-16 by pairing each byte with a zero byte, placed first for big-endian and
  // second for little-endian.
  auto utf16 = [](const std::string& ascii, bool big) {
    std::string out;
    for (char c : ascii) out += big ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
  };
  const std::string deep = nest(300, "<a>", "</a>");
  const struct {
    const char* what;
    std::string text;
    XmpTextVerdict verdict;
  } cases[] = {
      {"a real packet", DeepPacket(3), kOk},
      {"256 levels", nest(256, "<a x='1'>", "</a>"), kOk},
      {"257 levels", nest(257, "<a x='1'>", "</a>"), kDeep},
      {"resource structures", DeepPacket(300), kDeep},
      {"empty elements do not nest",
       std::string(100000, ' ') + nest(1, "<r>", "</r>") +
           [] {
             std::string e;
             for (int i = 0; i < 1000; ++i) e += "<e a=\"1\"/>";
             return e;
           }(),
       kOk},
      {"end tags hidden in a comment", "<a>" + nest(300, "<b><!-- </b> -->", "</b>") + "</a>", kDeep},
      {"end tags hidden in CDATA", nest(300, "<b><![CDATA[</b>]]>", "</b>"), kDeep},
      {"end tags hidden in an attribute", nest(300, "<b t='</b>'>", "</b>"), kDeep},
      {"'>' inside an attribute", nest(200, "<b t=\"a>b\">", "</b>"), kOk},
      {"document type", "<!DOCTYPE x [<!ENTITY e \"<a><a>\">]><x>&e;</x>", XmpTextVerdict::kDocumentType},
      {"UTF-16 big-endian", utf16(deep, true), kDeep},
      {"UTF-16 little-endian", utf16(deep, false), kDeep},
      {"UTF-16 shallow", utf16(DeepPacket(3), false), kOk},
  };
  for (const auto& c : cases) EXPECT_EQ(Check(c.text), c.verdict) << c.what;
}

// Each bound just met and just passed. The toolkit files the properties of every description
// under its schema nodes, so properties spread over many descriptions count as one element's.
TEST(XmpNesting, PropertiesAreCountedPerElementAndInAll) {
  // Boundaries the cases show: one description takes `kPer` − 4 attributes besides rdf:about and
  // fails at `kPer` − 3. (`kPer` − 2) / 2 one-attribute descriptions pass and one more fails,
  // because each description and its attribute count under the same element. A structure takes
  // `kPer` − 1 fields and an array `kPer` items.
  constexpr size_t kPer = kMaxXmpPerElement;
  // The RDF element's count starts with its two namespace declarations, then its description.
  const std::string aboutT = R"(<rdf:Description rdf:about="" )";
  const struct {
    const char* what;
    std::string text;
    XmpTextVerdict verdict;
  } cases[] = {
      {"attributes of one description", Rdf(aboutT + Repeat("t:a#='v' ", kPer - 4) + "/>"), kOk},
      {"one attribute more", Rdf(aboutT + Repeat("t:a#='v' ", kPer - 3) + "/>"), kOneElement},
      {"descriptions of one attribute each", Rdf(Repeat("<rdf:Description t:a#='v'/>", (kPer - 2) / 2)), kOk},
      {"one description more", Rdf(Repeat("<rdf:Description t:a#='v'/>", (kPer - 2) / 2 + 1)), kOneElement},
      {"fields of one structure",
       Rdf("<rdf:Description><t:s rdf:parseType='Resource'>" + Repeat("<t:f#>v</t:f#>", kPer - 1) +
           "</t:s></rdf:Description>"),
       kOk},
      {"one field more",
       Rdf("<rdf:Description><t:s rdf:parseType='Resource'>" + Repeat("<t:f#>v</t:f#>", kPer) +
           "</t:s></rdf:Description>"),
       kOneElement},
      {"items of one array",
       Rdf("<rdf:Description><t:k><rdf:Bag>" + Repeat("<rdf:li>#</rdf:li>", kPer) +
           "</rdf:Bag></t:k></rdf:Description>"),
       kOk},
      {"one item more",
       Rdf("<rdf:Description><t:k><rdf:Bag>" + Repeat("<rdf:li>#</rdf:li>", kPer + 1) +
           "</rdf:Bag></t:k></rdf:Description>"),
       kOneElement},
      {"empty elements with many attributes", Rdf("<t:e " + Repeat("a#='1' ", kPer + 1) + "/>"), kOneElement},
      {"nodes in all", ManyKeywords(kMaxXmpNodes), kOk},
      {"one node more", ManyKeywords(kMaxXmpNodes + 1), kInAll},
      {"'=' inside values is no attribute", Rdf(aboutT + "t:a='" + std::string(3 * kPer, '=') + "'/>"), kOk},
  };
  // The last case checks that '=' characters inside a quoted value are not counted as attributes.
  for (const auto& c : cases) EXPECT_EQ(Check(c.text), c.verdict) << c.what;
}

// A packet inside a raw file past a bound counts as absent, with a log line that says why.
TEST(XmpNesting, PacketInsideARawFileWithTooManyPropertiesCountsAsAbsent) {
  // One item past the per-element bound in dc:subject is enough to drop the whole packet.
  const std::string items = Repeat("<rdf:li>k#</rdf:li>", kMaxXmpPerElement + 1);
  const std::string tiff =
      TiffWithPacket(Packet("<xmp:Rating>2</xmp:Rating><dc:subject><rdf:Bag>" + items + "</rdf:Bag></dc:subject>"));
  Captured log;
  XmpHandle xmp;
  ASSERT_EQ(ReadTiffXmpFromMemory(reinterpret_cast<const unsigned char*>(tiff.data()), tiff.size(), xmp), 0);
  ASSERT_TRUE(xmp);
  EXPECT_EQ(Get(xmp.get(), ns::kTiff, "Make"), "Canon");
  EXPECT_FALSE(Has(xmp.get(), ns::kXmp, "Rating"));
  // The whole log line is compared, so its wording is fixed for packets found inside the raw file.
  EXPECT_EQ(log.lines, std::vector<std::string>{
                           "XMP packet in the raw file ignored: it holds too many properties in one element."});
}

// Threads ------------------------------------------------------------------------------------

TEST(XmpReaders, ConcurrentReadersGiveTheSamePackets) {
  // Files missing from the test data are skipped; the test is skipped only when none are found.
  std::vector<std::string> paths;
  for (const char* file : {"cr3/canon-eos-m50.cr3", "cr2/canon-eos-700d.cr2", "truncated/exiftool_CanonRaw.cr2",
                           "truncated/nomexif_canon-r6.cr3"}) {
    if (auto p = testdata::Find(file)) paths.push_back(p->string());
  }
  if (paths.empty()) GTEST_SKIP() << "no test data";
  XmpOptions options;
  options.appendKeywords = true;
  options.keywords = "one,two";
  options.translateFilmSimulationToCameraProfile = true;
  std::vector<std::string> expected;
  // Expected packets are composed serially first, with the same options and picture style the
  // threads use.
  for (const std::string& p : paths) {
    OpenRaw raw(p);
    raw.image.pictureStyle = 3;
    expected.emplace_back();
    ASSERT_EQ(raw.Read(expected.back(), options), 0);
  }
  constexpr int kThreads = 8;
  // One counter per thread, so threads never write the same element.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        // Shifting the index by thread and round makes several threads read the same file at the
        // same time.
        const size_t i = (t + round) % paths.size();
        OpenRaw raw(paths[i]);
        raw.image.pictureStyle = 3;
        std::string packet;
        if (raw.Read(packet, options) != 0 || packet != expected[i]) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace

// Loading -------------------------------------------------------------------------------------

TEST(XmpReaders, LoadingComposesThePacket) {
  // A true third argument to `LoadRawFile` composes `outputXmp`, and `modelOverride` replaces
  // Model. With false, no packet is composed.
  for (const char* file : {"truncated/exiftool_CanonRaw.cr3", "truncated/hachoir_canon.raw.cr2"}) {
    SCOPED_TRACE(file);
    REQUIRE_TESTDATA(path, file);
    RawImage image;
    XmpOptions options;
    options.modelOverride = "Renamed";
    LoadRawFile(path, image, true, false, options);  // the truncated sensor data may fail to load
    ASSERT_FALSE(image.outputXmp.empty());
    auto xmp = Parse(image.outputXmp);
    EXPECT_EQ(Get(xmp.get(), ns::kTiff, "Make"), "Canon");
    EXPECT_EQ(Get(xmp.get(), ns::kTiff, "Model"), "Renamed");
    EXPECT_TRUE(Has(xmp.get(), ns::kExif, "DateTimeOriginal"));

    RawImage without;
    LoadRawFile(path, without, false, false, options);
    EXPECT_TRUE(without.outputXmp.empty());
  }
}
