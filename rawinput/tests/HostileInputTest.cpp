// Truncated and corrupted variants of the camera files: every variant ends with a status code,
// and whatever the parse accepts satisfies the record's invariants. Run under the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "RawFixtures.h"
#include "TestData.h"
#include "TestFiles.h"
#include "rawinput/RawImage.h"
#include "rawinput/RawLoader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the raw parser over damaged copies of the camera files and checks what it accepts.
// StructurePoints finds box headers and IFDs without using the parser, and those positions steer
// the cuts and field overwrites. Each case goes through ParseAndCheck, which fails the test on any
// status other than ok or unsupported format, and on any accepted record that breaks its bounds.
// Mutations are made to the shared byte buffer and undone after each parse, so every case sees
// exactly one change. The HostileLoad tests repeat this through files on disk.
const char* const kFiles[] = {
    "truncated/exiftool_CanonRaw.cr2",
    "truncated/hachoir_canon.raw.cr2",
    "truncated/bep_sample.cr2",
    "truncated/exiftool_CanonRaw.cr3",
    "truncated/nomexif_canon-r6.cr3",
    "truncated/exiv2_Canon-R6-pruned.CR3",
    "truncated/filetype_fixture.cr3",
    "cr2/canon-eos-700d.cr2",
    "cr2/canon-powershot-s90.cr2",
    "cr3/canon-eos-m50.cr3",
    "cr3/canon-eos-r6.cr3",
    "cr3/canon-eos-r6-crop.cr3",
};

// Returns 0 when fewer than four bytes remain, so reads past the end give 0 instead of going out
// of range. For a 10-byte buffer, p = 7 gives 11 > 10, so the result is 0.
uint32_t Be32(const Bytes& b, size_t p) {
  return p + 4 > b.size() ? 0 : uint32_t{b[p]} << 24 | uint32_t{b[p + 1]} << 16 | uint32_t{b[p + 2]} << 8 | b[p + 3];
}

// Where the box headers of a CR3 file lie (containers opened), independent of the parser.
void ListBoxes(const Bytes& b, size_t from, size_t to, int depth, std::vector<size_t>& out) {
  size_t p = from;
  // The depth limit of 8 and the 10000-header limit bound the walk even on corrupted nesting.
  while (p + 8 <= to && depth < 8 && out.size() < 10000) {
    uint64_t size = Be32(b, p);
    const uint32_t type = Be32(b, p + 4);
    size_t header = 8;
    // Size 1 means a 64-bit size follows the type, and the header then takes 16 bytes. Size 0
    // means the box runs to the end of the enclosing range.
    if (size == 1) size = uint64_t{Be32(b, p + 8)} << 32 | Be32(b, p + 12), header = 16;
    if (size == 0) size = to - p;
    // A size smaller than its own header would not move p forward, so the walk stops. For example,
    // size 5 is less than 8.
    if (size < header) break;
    out.push_back(p);
    // Children are walked only up to the parent's end, clamped to `to`, so a child list never
    // reaches past its container.
    const size_t end = static_cast<size_t>(std::min<uint64_t>(to, p + size));
    auto is = [&](const char* t) { return type == Be32(Bytes(t, t + 4), 0); };
    if (is("moov") || is("trak") || is("mdia") || is("minf") || is("stbl"))
      ListBoxes(b, p + header, end, depth + 1, out);
    // A uuid box whose identifier begins with the listed value is opened after its 16-byte
    // identifier.
    if (is("uuid") && Be32(b, p + header) == 0x85C0B687) ListBoxes(b, p + header + 16, end, depth + 1, out);
    // Once a box reaches past `to`, the loop condition p + 8 <= to ends the walk.
    p += static_cast<size_t>(size);
  }
}

// Reads TIFF fields at offsets relative to base. `b` is a reference, so a Tiff must not outlive
// the bytes. `big` selects big-endian order, and reads past the end yield 0.
struct Tiff {
  const Bytes& b;
  size_t base;
  bool big;
  uint32_t U16(size_t p) const {
    p += base;
    if (p + 2 > b.size()) return 0;
    return big ? (b[p] << 8 | b[p + 1]) : (b[p + 1] << 8 | b[p]);
  }
  // Built from two bounds-checked 16-bit reads, so a value that straddles the end comes back
  // partly zero.
  uint32_t U32(size_t p) const { return big ? (U16(p) << 16 | U16(p + 2)) : (U16(p + 2) << 16 | U16(p)); }
};

// Offsets (absolute) of the IFDs of a TIFF structure at `base`: the chain, Exif IFDs, maker notes.
void ListIfds(const Tiff& t, uint32_t ifd, int depth, std::set<size_t>& out) {
  // Follows at most 12 IFDs per chain and nests 4 deep. A next-IFD offset of 0 ends the chain.
  for (int chain = 0; chain < 12 && ifd != 0 && ifd + t.base < t.b.size() && depth < 4; ++chain) {
    // A failed insert means this IFD was already listed, which stops chains that point back to
    // themselves or to each other.
    if (!out.insert(t.base + ifd).second) return;
    const uint32_t n = t.U16(ifd);
    for (uint32_t i = 0; i < n && i < 600; ++i) {
      const size_t e = ifd + 2 + 12 * i;
      const uint32_t tag = t.U16(e);
      // Tags 34665 (Exif IFD), 37500 (MakerNote) and 330 (SubIFDs) have their 4-byte value field
      // followed as an IFD offset.
      if (tag == 34665 || tag == 37500 || tag == 330) ListIfds(t, t.U32(e + 8), depth + 1, out);
    }
    // The next-IFD offset sits after the n 12-byte entries. With n = 0 it is read at ifd + 2.
    ifd = t.U32(ifd + 2 + 12 * n);
  }
}

// Structure positions of a file: box headers, IFDs and their entries.
std::vector<size_t> StructurePoints(const Bytes& b, std::vector<size_t>* boxes = nullptr,
                                    std::vector<size_t>* ifds = nullptr) {
  std::vector<size_t> boxList;
  std::set<size_t> ifdSet;
  // "ftyp" at offset 4 marks the box layout. Anything else longer than 8 bytes is read as a TIFF
  // file.
  if (b.size() > 8 && Be32(b, 4) == Be32(Bytes{'f', 't', 'y', 'p'}, 0)) {
    ListBoxes(b, 0, b.size(), 0, boxList);
    // Takes the first occurrence of each tag. The TIFF block begins right after the 4-byte tag,
    // its first byte gives the byte order, and its first IFD is taken at offset 8.
    for (const char* cmt : {"CMT1", "CMT2", "CMT3"}) {
      const auto it = std::search(b.begin(), b.end(), cmt, cmt + 4);
      if (it == b.end()) continue;
      const size_t data = static_cast<size_t>(it - b.begin()) + 4;
      ListIfds({b, data, b[data] == 'M'}, 8, 0, ifdSet);
    }
  } else if (b.size() > 8) {
    // The TIFF header is at offset 0, and its first IFD offset is at byte 4.
    Tiff t{b, 0, b[0] == 'M'};
    ListIfds(t, t.U32(4), 0, ifdSet);
  }
  // Box headers come first in walk order, followed by the IFD offsets in ascending order.
  std::vector<size_t> points(boxList.begin(), boxList.end());
  points.insert(points.end(), ifdSet.begin(), ifdSet.end());
  if (boxes) *boxes = boxList;
  if (ifds) *ifds = {ifdSet.begin(), ifdSet.end()};
  return points;
}

// Parses the first `size` bytes of `b` from memory and checks what a successful parse promises.
int ParseAndCheck(Bytes& b, size_t size, const std::string& what) {
  RawImage img;
  img.keepMakerNote = true;
  // fmemopen is opened on at least one byte. For size 0 that stream is replaced by an empty one
  // below, so the parser sees no bytes.
  img.rawFile = fmemopen(b.data(), std::max<size_t>(size, 1), "rb");
  if (size == 0) {
    std::fclose(img.rawFile);
    img.rawFile = fmemopen(nullptr, 1, "w+b");  // an empty stream
  }
  const int status = ParseOpenRawFile(img);
  std::fclose(img.rawFile);
  img.rawFile = nullptr;
  // Only these two statuses are acceptable for damaged input. Any other code fails the case.
  EXPECT_TRUE(status == kOk || status == kErrUnsupportedFormat) << what << ": " << status;
  EXPECT_LE(img.ifdCount, kMaxIfds) << what;
  EXPECT_EQ(img.makerNote.size(), img.makerNoteSize) << what;
  // A maker note copied from the input cannot be longer than the input.
  EXPECT_LE(img.makerNote.size(), size) << what;
  for (const auto& ifd : img.ifd) {
    if (!ifd) continue;
    // Each strip offset or count takes at least 4 bytes of input, so count × 4 cannot exceed the
    // size. The floor of 4 allows one entry even when size is 0.
    EXPECT_LE(ifd->stripOffsets.size() * 4, std::max<size_t>(size, 4)) << what;
    EXPECT_LE(ifd->stripByteCounts.size() * 4, std::max<size_t>(size, 4)) << what;
  }
  if (status == kOk) {
    const uint32_t* a = img.activeArea;
    // The active area is top, left, bottom, right, and it must leave at least 2 pixels on each
    // side. For example, {2, 4, 102, 204} gives width 200 and height 100, and needs rawHeight ≥
    // 104 and rawWidth ≥ 206.
    EXPECT_GE(a[0], 2u) << what;
    EXPECT_GE(a[1], 2u) << what;
    EXPECT_LE(uint64_t{a[2]} + 2, img.rawHeight) << what;
    EXPECT_LE(uint64_t{a[3]} + 2, img.rawWidth) << what;
    EXPECT_GT(img.width, 0) << what;
    EXPECT_GT(img.height, 0) << what;
    EXPECT_EQ(int64_t{img.width}, int64_t{a[3]} - a[1]) << what;
    EXPECT_EQ(int64_t{img.height}, int64_t{a[2]} - a[0]) << what;
    const int32_t* c = img.defaultCrop;
    // The default crop is x, y, width, height. It must be non-empty and lie inside width and
    // height.
    EXPECT_TRUE(c[0] >= 0 && c[1] >= 0 && c[2] > 0 && c[3] > 0) << what;
    EXPECT_LE(int64_t{c[0]} + c[2], img.width) << what;
    EXPECT_LE(int64_t{c[1]} + c[3], img.height) << what;
  }
  return status;
}

// The parameter is a test-data path. A missing file skips the test instead of failing it.
class Hostile : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const auto found = testdata::Find(GetParam());
    if (!found) GTEST_SKIP() << "test data " << GetParam() << " not found";
    bytes = testsupport::ReadBytes(found->string());
    // The structure of the large files lies in their first megabyte (their sensor data follows).
    region = std::min<size_t>(bytes.size(), 1 << 20);
  }
  // Holds the whole file. The tests mutate it in place and restore it afterwards.
  Bytes bytes;
  // The first megabyte or less, where cuts and corruption are placed.
  size_t region = 0;
};

// Each structure point is cut at offsets from -1 to +16, landing inside its size, type and entry
// fields. Evenly spaced cuts are added on top; for a 1 MiB region they fall every 4096 bytes.
TEST_P(Hostile, Truncations) {
  std::set<size_t> cuts;
  for (size_t p : StructurePoints(bytes))
    for (int d : {-1, 0, 1, 2, 4, 8, 12, 16}) cuts.insert(static_cast<size_t>(std::max<int64_t>(0, int64_t(p) + d)));
  // Running i from 0 to 256 inclusive includes cut 0 and a cut at the full region.
  for (size_t i = 0; i <= 256; ++i) cuts.insert(region * i / 256);
  // A point plus 16 can pass the end, so cuts are clamped to the file size.
  for (size_t c : cuts) ParseAndCheck(bytes, std::min(c, bytes.size()), "cut at " + std::to_string(c));
}

TEST_P(Hostile, BoxAndDirectoryFields) {
  std::vector<size_t> boxes, ifds;
  StructurePoints(bytes, &boxes, &ifds);
  // Writes the least significant byte first, at p + 3 when big-endian. Bytes past the end are
  // skipped.
  auto put32 = [&](size_t p, uint32_t v, bool big) {
    for (int i = 0; i < 4 && p + i < bytes.size(); ++i) bytes[p + (big ? 3 - i : i)] = uint8_t(v >> (8 * i));
  };
  auto mutate = [&](size_t p, size_t n, const std::function<void()>& change, const std::string& what) {
    // A field that would run past the end is skipped. The saved bytes are restored after the
    // parse, so later cases see the original file.
    if (p + n > bytes.size()) return;
    const Bytes saved(bytes.begin() + long(p), bytes.begin() + long(p + n));
    change();
    ParseAndCheck(bytes, bytes.size(), what);
    std::copy(saved.begin(), saved.end(), bytes.begin() + long(p));
  };
  for (size_t p : boxes) {
    // Covers sizes below the header (0, 1, 7), exactly the header, one over, and the largest
    // 32-bit values.
    for (uint32_t size : {0u, 1u, 7u, 8u, 9u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
      mutate(
          p, 16, [&] { put32(p, size, true); }, "box size " + std::to_string(size) + " at " + std::to_string(p));
    }
    // A 64-bit size just under 2^64.
    mutate(
        p, 16, [&] { put32(p, 1, true), put32(p + 8, 0xFFFFFFFF, true), put32(p + 12, 0xFFFFFFF0, true); },
        "64-bit box size at " + std::to_string(p));
    // A 64-bit size of 15, smaller than the 16-byte header.
    mutate(
        p, 16, [&] { put32(p, 1, true), put32(p + 8, 0, true), put32(p + 12, 15, true); },
        "64-bit box size 15 at " + std::to_string(p));
  }
  const bool big = !bytes.empty() && bytes[0] == 'M';
  for (size_t ifd : ifds) {
    const std::string at = " in IFD at " + std::to_string(ifd);
    mutate(
        ifd, 2, [&] { bytes[ifd] = bytes[ifd + 1] = 0xFF; }, "entry count 0xFFFF" + at);
    // The count is read after the 0xFFFF case was restored and capped at 64 entries, which bounds
    // the run time.
    const uint32_t n = std::min<uint32_t>(bytes[ifd] | bytes[ifd + 1] << 8, 64);
    for (uint32_t i = 0; i < n; ++i) {
      const size_t e = ifd + 2 + 12 * i;
      const std::string entry = " entry " + std::to_string(i) + at;
      mutate(
          e + 4, 4, [&] { put32(e + 4, 0xFFFFFFFF, big); }, "count" + entry);
      mutate(
          e + 4, 4, [&] { put32(e + 4, 0x10000, big); }, "count 64K" + entry);
      mutate(
          e + 8, 4, [&] { put32(e + 8, 0xFFFFFFF0, big); }, "offset past the end" + entry);
      mutate(
          e + 8, 4, [&] { put32(e + 8, static_cast<uint32_t>(ifd), big); }, "offset back to the IFD" + entry);
      // A single-count entry whose value field is 0.
      mutate(
          e, 12, [&] { put32(e + 8, 0, big), put32(e + 4, 1, big); }, "value 0" + entry);
    }
  }
}

// The fixed seed makes any failing round reproducible.
TEST_P(Hostile, RandomCorruption) {
  std::mt19937 rng(1234);
  // Corruption is placed only within the first 64 KiB. Each round starts from a fresh copy of up
  // to 256 KiB.
  const size_t span = std::min<size_t>(region, 64 * 1024);
  for (int round = 0; round < 400; ++round) {
    Bytes copy(bytes.begin(), bytes.begin() + long(std::min<size_t>(region, 256 * 1024)));
    const int changes = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < changes; ++i) {
      const size_t p = rng() % span;
      // Each change is one of three kinds: flip one bit, write a random byte, or set up to 4
      // bytes, each to 0x00 or 0xFF.
      switch (rng() % 3) {
        case 0: copy[p] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 1: copy[p] = static_cast<uint8_t>(rng()); break;
        default:
          for (size_t k = 0; k < 4 && p + k < copy.size(); ++k) copy[p + k] = (rng() % 2) ? 0xFF : 0x00;
      }
    }
    ParseAndCheck(copy, copy.size(), "round " + std::to_string(round));
  }
}

// Test names keep only letters and digits. For example, "cr2/canon-eos-700d.cr2" becomes
// "cr2_canon_eos_700d_cr2".
INSTANTIATE_TEST_SUITE_P(SharedTestData, Hostile, testing::ValuesIn(kFiles), [](const auto& info) {
  std::string name = info.param;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

// The whole load over truncated copies on disk: a status, the file closed, no plane for data
// that is not there.
TEST(HostileLoad, TruncatedFilesOnDisk) {
  const testsupport::TempFolder temp("brannock-hostile");
  const std::string dir = temp.str();
  for (const char* file : {"truncated/exiftool_CanonRaw.cr3", "truncated/hachoir_canon.raw.cr2"}) {
    const auto found = testdata::Find(file);
    // Missing files are skipped without failing the test.
    if (!found) continue;
    const Bytes bytes = testsupport::ReadBytes(found->string());
    std::set<size_t> cuts;
    for (size_t p : StructurePoints(bytes)) cuts.insert(p);
    // Adds 17 evenly spaced cuts, including 0 and the full length.
    for (size_t i = 0; i <= 16; ++i) cuts.insert(bytes.size() * i / 16);
    for (size_t c : cuts) {
      // Every cut rewrites the same file.
      const std::string path = dir + "/cut.raw";
      testsupport::WriteBytes(path, Bytes(bytes.begin(), bytes.begin() + long(std::min(c, bytes.size()))));
      RawImage img;
      const int status = LoadRawFile(path, img, false, true, {});
      // Every cut, the full length included, must end in an error status and leave rawFile closed.
      EXPECT_LT(status, 0) << file << " cut at " << c;
      EXPECT_EQ(img.rawFile, nullptr);
      // No CFA plane is expected only for short-read and unsupported-format errors.
      if (status == kErrShortRead || status == kErrUnsupportedFormat) {
        EXPECT_EQ(img.cfaPlane, nullptr) << file << " cut at " << c;
      }
    }
  }
}

TEST(HostileLoad, MemoryAndFileStreamsAgree) {
  // The sweeps above read from memory; a file on disk gives the same parse.
  REQUIRE_TESTDATA(path, "truncated/nomexif_canon-r6.cr3");
  Bytes bytes = testsupport::ReadBytes(path);
  // Each cut is parsed once through fmemopen and once through fixtures::OpenBytes. The two parses
  // must agree on the status and the fields compared below.
  for (size_t cut : {size_t{100}, size_t{5000}, size_t{20000}, bytes.size()}) {
    RawImage a, b;
    a.rawFile = fmemopen(bytes.data(), cut, "rb");
    const int sa = ParseOpenRawFile(a);
    std::fclose(a.rawFile);
    a.rawFile = nullptr;
    fixtures::OpenBytes open(Bytes(bytes.begin(), bytes.begin() + long(cut)), b);
    EXPECT_EQ(ParseOpenRawFile(b), sa) << cut;
    EXPECT_EQ(a.cameraModelId, b.cameraModelId) << cut;
    EXPECT_EQ(a.rawWidth, b.rawWidth) << cut;
    EXPECT_STREQ(a.dateTimeOriginal, b.dateTimeOriginal) << cut;
    EXPECT_EQ(a.rawDataOffset, b.rawDataOffset) << cut;
  }
}

}  // namespace
