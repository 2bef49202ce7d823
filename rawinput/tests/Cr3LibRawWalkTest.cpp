// CR3 copies whose box tree LibRaw's own walk would not step through safely end as damaged files,
// with the reason in the job's log, before LibRaw opens them: trees it would read for ever (a
// 64-bit size of 0, a timed-metadata size that wraps back onto what was read), go back to an
// earlier offset or into the middle of boxes in, write a track past its 16 slots or a box name past
// its list of names on, or that hold more boxes than the walk reads. Boxes that overlap and
// timed-metadata sizes that wrap are refused even where LibRaw gets past them: a camera never
// writes them. Copies whose tree the walk lets through but that keep LibRaw busy (many maker notes,
// many boxes, timed metadata read again at many lists, reads that ask for more than the file holds,
// blocks of text it scans at each of their lines) end as damaged files at LibRaw's bounds on its
// reads and seeks, on the bytes they ask for and on its processor time; one that has LibRaw hold more
// blocks of memory than its pool has room for ends as damaged with that reason; one that had it seek
// to a negative offset again and again ends as damaged before LibRaw opens it, its table named. The sample files, and
// trees a camera's file could become, still pass. The damaged loads run in child processes with an alarm, so a copy
// that reaches LibRaw and hangs fails the test instead of hanging it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "CopyLoads.h"
#include "TestData.h"
#include "TestFiles.h"
#include "platform/JobLog.h"
#include "rawinput/Cr3LibRawWalk.h"
#include "rawinput/LibRawStream.h"
#include "rawinput/RawImage.h"
#include "rawinput/RawLoader.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kSample = "cr3/canon-eos-r6-crop.cr3";
constexpr unsigned kChildSeconds = 60;  // a load that has not ended by then hangs
// The sample CR3 files, complete and cut short.
constexpr const char* kSampleFiles[] = {"cr3/canon-eos-m50.cr3",
                                        "cr3/canon-eos-r6.cr3",
                                        "cr3/canon-eos-r6-crop.cr3",
                                        "truncated/exiftool_CanonRaw.cr3",
                                        "truncated/exiv2_Canon-R6-pruned.CR3",
                                        "truncated/filetype_fixture.cr3",
                                        "truncated/nomexif_canon-r6.cr3"};

uint32_t GetBe32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
uint64_t GetBe64(const Bytes& b, size_t at) { return uint64_t{GetBe32(b, at)} << 32 | GetBe32(b, at + 4); }
void PutBe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}
void PutBe64(Bytes& b, size_t at, uint64_t v) {
  PutBe32(b, at, uint32_t(v >> 32));
  PutBe32(b, at + 4, uint32_t(v));
}
void PutLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
uint32_t GetLe32(const Bytes& b, size_t at) {
  return uint32_t{b[at + 3]} << 24 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 1]} << 8 | b[at];
}

// Offset of the first box header "size + name" after `from` (the size given as 4 bytes).
size_t FindHeader(const Bytes& b, uint32_t size, const char* name, size_t from = 0) {
  Bytes head(8);
  PutBe32(head, 0, size);
  std::copy(name, name + 4, head.begin() + 4);
  const auto at = std::search(b.begin() + static_cast<long>(from), b.end(), head.begin(), head.end());
  return at == b.end() ? 0 : static_cast<size_t>(at - b.begin());
}

// Offset of the first box named `name` after `from`.
size_t FindName(const Bytes& b, const char* name, size_t from) {
  const auto at = std::search(b.begin() + static_cast<long>(from), b.end(), name, name + 4);
  return at == b.end() ? 0 : static_cast<size_t>(at - b.begin()) - 4;
}

// The top-level box `name` (the sample's top-level boxes all have plain or 64-bit sizes).
size_t TopLevel(const Bytes& b, const char* name) {
  for (size_t p = 0; p + 16 <= b.size();) {
    if (std::equal(name, name + 4, b.begin() + static_cast<long>(p) + 4)) return p;
    const uint64_t size = GetBe32(b, p) == 1 ? GetBe64(b, p + 8) : GetBe32(b, p);
    if (size < 8) return 0;
    p += size;
  }
  return 0;
}

// The co64 box of the last track, the timed metadata's; 0 when there is none.
size_t LastChunkTable(const Bytes& b) {
  size_t last = 0;
  for (size_t at = FindHeader(b, 24, "co64"); at != 0; at = FindHeader(b, 24, "co64", at + 1)) last = at;
  return last;
}

// The timed-metadata sample: the chunk offset of the last track.
size_t TimedMetadata(const Bytes& b) {
  const size_t last = LastChunkTable(b);
  return last == 0 ? 0 : static_cast<size_t>(GetBe64(b, last + 16));
}

// The uuid of Canon's box of metadata boxes.
constexpr uint8_t kCanonUuidBytes[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                         0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};

// A box named `name` around `content` (a 32-bit size).
Bytes Box(const char* name, const Bytes& content = {}) {
  Bytes box(8);
  PutBe32(box, 0, static_cast<uint32_t>(8 + content.size()));
  std::copy_n(name, 4, box.begin() + 4);
  box.insert(box.end(), content.begin(), content.end());
  return box;
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The number of trak boxes in the top-level moov box.
size_t Tracks(const Bytes& b) {
  const size_t moov = TopLevel(b, "moov");
  if (moov == 0) return 0;
  const size_t end = moov + GetBe32(b, moov);
  size_t n = 0;
  for (size_t p = moov + 8; p + 8 <= end && GetBe32(b, p) >= 8; p += GetBe32(b, p))
    if (std::equal(b.begin() + static_cast<long>(p) + 4, b.begin() + static_cast<long>(p) + 8, "trak")) ++n;
  return n;
}

// A moov box holding one trak box, which holds a free box. (LibRaw 0.20.2 returns an uninitialised
// status from its walk of a list that holds no box: whether a copy with empty trak boxes opens
// depends on what its stack held before.)
const Bytes kTrackMoov = Box("moov", Box("trak", Box("free")));

// Appends kTrackMoov boxes after the copy's last box, until the copy has `tracks` trak boxes;
// false when its moov box has none or more. (LibRaw ends a list at a seventeenth trak box and each
// further one, so each has a list of its own.)
bool AppendTracks(Bytes& b, size_t tracks) {
  const size_t has = Tracks(b);
  if (has == 0 || has > tracks) return false;
  const Bytes& one = kTrackMoov;
  b.reserve(b.size() + (tracks - has) * one.size());
  for (size_t i = has; i < tracks; ++i) b.insert(b.end(), one.begin(), one.end());
  return true;
}

// A stsz box with one size for all samples.
Bytes Stsz(uint32_t size = 16) {
  Bytes fields(12);
  PutBe32(fields, 4, size);
  PutBe32(fields, 8, 1);
  return Box("stsz", fields);
}

// A stsd box with one sample entry of type `format`.
Bytes Stsd(const char* format) {
  Bytes fields(12);
  PutBe32(fields, 4, 1);
  PutBe32(fields, 8, 16);
  fields.insert(fields.end(), format, format + 4);
  return Box("stsd", fields);
}

// A co64 box with one chunk offset.
Bytes Co64(uint64_t offset) {
  Bytes fields(16);
  PutBe32(fields, 4, 1);
  PutBe64(fields, 8, offset);
  return Box("co64", fields);
}

// `count` timed-metadata records of `size` bytes each, of type 1.
Bytes Records(size_t count, uint32_t size) {
  Bytes one(size);
  PutLe32(one, 0, size);
  one[4] = 1;
  Bytes all;
  all.reserve(count * size);
  for (size_t i = 0; i < count; ++i) all.insert(all.end(), one.begin(), one.end());
  return all;
}

// Appends a free box holding `records` and a moov box with one metadata track of `lists` stbl
// boxes, each a list ending with a CTMD sample entry; the first gives the free box's content as the
// track's sample, which LibRaw reads again at the end of each list. Returns the sample's offset.
size_t AppendMetadataLists(Bytes& b, const Bytes& records, size_t lists) {
  const size_t sample = b.size() + 8;
  b = b + Box("free", records);
  Bytes stbls = Box("stbl", Stsd("CTMD") + Stsz(static_cast<uint32_t>(records.size())) + Co64(sample));
  const Bytes more = Box("stbl", Stsd("CTMD"));
  for (size_t i = 1; i < lists; ++i) stbls.insert(stbls.end(), more.begin(), more.end());
  Bytes handler(24);
  std::copy_n("meta", 4, handler.begin() + 8);
  b = b + Box("moov", Box("trak", Box("mdia", Box("hdlr", handler) + Box("minf", stbls))));
  return sample;
}

// An entry of a maker note's IFD; `value` is the offset from the note's TIFF header of data that
// does not fit in 4 bytes.
struct NoteEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;
};

// `n` entries, `pattern`'s in turn.
std::vector<NoteEntry> NoteEntries(size_t n, std::initializer_list<NoteEntry> pattern) {
  std::vector<NoteEntry> entries;
  while (entries.size() < n)
    for (const NoteEntry& e : pattern)
      if (entries.size() < n) entries.push_back(e);
  return entries;
}

// Offset from the TIFF header of a maker note of `entries` to the data after its IFD.
uint32_t NoteData(size_t entries) { return static_cast<uint32_t>(8 + 2 + 12 * entries + 4); }

// A little-endian TIFF header, an IFD of `entries`, and `data`.
Bytes Tiff(const std::vector<NoteEntry>& entries, const Bytes& data = {}) {
  Bytes tiff(NoteData(entries.size()));
  tiff[0] = tiff[1] = 'I';
  tiff[2] = 42;
  tiff[4] = 8;
  tiff[8] = uint8_t(entries.size());
  tiff[9] = uint8_t(entries.size() >> 8);
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t at = 10 + 12 * i;
    const NoteEntry& e = entries[i];
    tiff[at] = uint8_t(e.tag);
    tiff[at + 1] = uint8_t(e.tag >> 8);
    tiff[at + 2] = uint8_t(e.type);
    tiff[at + 3] = uint8_t(e.type >> 8);
    PutLe32(tiff, at + 4, e.count);
    PutLe32(tiff, at + 8, e.value);
  }
  return tiff + data;
}

// A timed-metadata record of type 7 whose one entry is a maker note (0x927C) of `entries` and
// `data`.
Bytes MakerNoteRecord(const std::vector<NoteEntry>& entries, const Bytes& data = {}) {
  const Bytes note = Tiff(entries, data);
  Bytes record(20);
  PutLe32(record, 0, static_cast<uint32_t>(20 + note.size()));
  record[4] = 7;
  PutLe32(record, 12, static_cast<uint32_t>(8 + note.size()));
  PutLe32(record, 16, 0x927C);
  return record + note;
}

// `depth` moov boxes, each inside the one before.
Bytes NestedMoov(size_t depth) {
  Bytes b;
  for (size_t i = 0; i < depth; ++i) b = Box("moov", b);
  return b;
}

// The boxes, records and entries the walk reads in the copy (0 when it refuses it).
size_t WalkedItems(Bytes& b) {
  RawImage image;
  image.rawFile = fmemopen(b.data(), b.size(), "rb");
  if (!image.rawFile) return 0;
  std::string reason;
  Cr3WalkCounts counts;
  const bool walked = LibRawCanWalkCr3(image, reason, &counts);
  std::fclose(image.rawFile);
  image.rawFile = nullptr;
  return walked ? static_cast<size_t>(counts.items) : 0;
}

struct Damage {
  const char* what;
  // Damages the copy; returns the offset the logged reason names (0: the damage was not placed).
  std::function<size_t(Bytes&)> apply;
  const char* reason;  // the logged reason after "the <box> at byte <offset> "
};

const Damage kDamages[] = {
    {"mdat with a 64-bit size of 0",
     [](Bytes& b) {
       const size_t at = TopLevel(b, "mdat");
       if (at == 0 || GetBe32(b, at) != 1) return size_t{0};
       PutBe64(b, at + 8, 0);
       return at;
     },
     "mdat box at byte @ has a 64-bit size of 0"},
    {"free in a track with the size 1 and no 64-bit size (its zeros read as one)",
     [](Bytes& b) {
       const size_t at = FindHeader(b, 15, "free");
       if (at != 0) PutBe32(b, at, 1);
       return at;
     },
     "free box at byte @ has a 64-bit size of 0"},
    {"stts in a track with the size 1, its fields read as a 64-bit size of 1",
     [](Bytes& b) {
       const size_t at = FindHeader(b, 24, "stts");
       if (at == 0 || GetBe64(b, at + 8) != 1) return size_t{0};
       PutBe32(b, at, 1);
       return at;
     },
     "stts box at byte @ has a 64-bit size of 1, less than its header"},
    {"mdat with a 64-bit size that wraps to an earlier offset",
     [](Bytes& b) {
       const size_t at = TopLevel(b, "mdat");
       if (at == 0 || GetBe32(b, at) != 1) return size_t{0};
       PutBe64(b, at + 8, ~uint64_t{0} - 15);
       return at;
     },
     "mdat box at byte @ has a size of 18446744073709551600 that wraps around to an earlier offset"},
    {"free in a track with a size below its header",
     [](Bytes& b) {
       const size_t at = FindHeader(b, 15, "free");
       if (at != 0) PutBe32(b, at, 4);
       return at;
     },
     "free box at byte @ has a size of 4, less than its header"},
    {"free in a track with the size 0 (to the end of the file)",
     [](Bytes& b) {
       const size_t at = FindHeader(b, 15, "free");
       if (at != 0) PutBe32(b, at, 0);
       return at;
     },
     "free box at byte @ has a size of 0 inside another box"},
    // Overlapping boxes: LibRaw reads the uuid box in the trak's list and again in its place, and
    // decodes the copy; a camera never writes boxes that overlap.
    {"the last trak running 8 bytes past moov, over the header of the box after moov",
     [](Bytes& b) {
       const size_t moov = TopLevel(b, "moov");
       if (moov == 0) return size_t{0};
       const size_t moovEnd = moov + GetBe32(b, moov);
       size_t trak = 0;
       for (size_t at = FindName(b, "trak", moov); at != 0 && at < moovEnd; at = FindName(b, "trak", at + 8)) trak = at;
       if (trak == 0 || trak + GetBe32(b, trak) != moovEnd) return size_t{0};
       PutBe32(b, trak, static_cast<uint32_t>(moovEnd + 8 - trak));
       return moovEnd;
     },
     "uuid box at byte @ is read again, after a box before it ran past the box that holds it"},
    {"the top-level free box made a skip box (a container to LibRaw) with a 64-bit size of 2^62",
     [](Bytes& b) {
       const size_t at = TopLevel(b, "free");
       const uint32_t size = at == 0 ? 0 : GetBe32(b, at);
       if (size < 24) return size_t{0};
       PutBe32(b, at, 1);
       std::copy_n("skip", 4, b.begin() + static_cast<long>(at) + 4);
       PutBe64(b, at + 8, uint64_t{1} << 62);
       PutBe32(b, at + 16, size - 16);  // the rest of the old box, as a free box inside it
       std::copy_n("free", 4, b.begin() + static_cast<long>(at) + 20);
       return at;
     },
     "skip box at byte @ runs past the end of the file"},
    {"a timed-metadata record whose size wraps back to the first record",
     [](Bytes& b) {
       const size_t data = TimedMetadata(b);
       if (data == 0 || GetLe32(b, data + 24) != 16) return size_t{0};
       PutLe32(b, data + 24, uint32_t(0) - 24u);
       return data + 24;
     },
     "timed-metadata record at byte @ has a size of 4294967272 that wraps around"},
    // LibRaw's walk of the entries goes back to the sample's first byte, reads records as entries
    // and ends there; it decodes this copy. A camera never writes such a size.
    {"a maker-note entry of a timed-metadata record whose size wraps back to the sample's start",
     [](Bytes& b) {
       const size_t data = TimedMetadata(b);
       if (data == 0 || b[data + 104 + 4] != 7) return size_t{0};
       PutLe32(b, data + 116, uint32_t(0) - 116u);
       return data + 116;
     },
     "timed-metadata entry at byte @ has a size of 4294967180 that wraps around"},
    {"the second entry of a timed-metadata record, not a maker note, whose size wraps back to the first "
     "(LibRaw reads the two for ever)",
     [](Bytes& b) {
       const size_t data = TimedMetadata(b);
       if (data == 0 || b[data + 104 + 4] != 7 || GetLe32(b, data + 116) != 104) return size_t{0};
       PutLe32(b, data + 220, uint32_t(0) - 104u);
       PutLe32(b, data + 224, 0x8769);
       return data + 220;
     },
     "timed-metadata entry at byte @ has a size of 4294967192 that wraps around"},
    // LibRaw would read these too, a few calls a box, but the walk before it stops at its own bound.
    {"100,001 empty free boxes after the last box",
     [](Bytes& b) {
       const size_t before = b.size();
       const size_t has = WalkedItems(b);
       const Bytes one = Box("free");
       for (size_t i = 0; i < 100001; ++i) b.insert(b.end(), one.begin(), one.end());
       return has == 0 ? 0 : before + (100000 - has) * one.size();
     },
     "free box at byte @ comes after 100000 boxes, timed-metadata records and entries in the lists LibRaw reads, "
     "where a camera's file has about a hundred"},
    // LibRaw writes a NUL after the names of the boxes that lead to the one it reads, into an array of
    // 128 bytes: the 32nd nested box puts it one byte past.
    {"32 moov boxes nested in each other",
     [](Bytes& b) {
       const size_t at = b.size() + 31 * 8;
       b = b + NestedMoov(32);
       return at;
     },
     "moov box at byte @ lies inside 31 other boxes, deeper than LibRaw's list of box names can hold"},
    // LibRaw keeps 16 tracks; past them it writes the sizes and offsets of a track out of bounds.
    {"a 17th trak box in the 16th track's first minf box, then a second minf box with a stsz box",
     [](Bytes& b) {
       if (!AppendTracks(b, 15)) return size_t{0};
       const size_t at = b.size() + 4 * 8;  // after the headers of moov, trak, mdia and minf
       b = b + Box("moov", Box("trak", Box("mdia", Box("minf", Box("trak")) + Box("minf", Box("stbl", Stsz())))));
       return at;
     },
     "trak box at byte @ is track 17, more than the 16 LibRaw can hold"},
    {"32768 trak boxes, LibRaw's 16-bit track index wrapping to -32768 at a last track with a stsz box",
     [](Bytes& b) {
       const size_t start = b.size();
       const size_t tracks = Tracks(b);
       if (!AppendTracks(b, 32768)) return size_t{0};
       b = b + Box("moov", Box("trak", Box("mdia", Box("minf", Box("stbl", Stsz())))));
       return start + (16 - tracks) * kTrackMoov.size() + 8;
     },
     "trak box at byte @ is track 17, more than the 16 LibRaw can hold"},
};

std::string Expected(const Damage& d, size_t at) {
  std::string reason = d.reason;
  reason.replace(reason.find('@'), 1, std::to_string(at));
  return "The file's box structure cannot be read: the " + reason + ".";
}

// In the child: loads the damaged copy; 0 when it ends as a damaged file without a plane and the
// log holds just the reason. Whatever differs goes to the error output.
int LoadDamaged(const Damage& d) {
  alarm(kChildSeconds);
  const auto path = testdata::Find(kSample);
  if (!path) return 2;
  Bytes bytes = testsupport::ReadBytes(*path);
  const size_t at = d.apply(bytes);
  if (at == 0) return 3;
  const std::string expected = Expected(d, at);
  const bool ok = fixtures::EndedAsDamaged(fixtures::LoadCopy(bytes), &expected);
  if (!ok) std::fprintf(stderr, "expected log: %s\n", expected.c_str());
  return ok ? 0 : 1;
}

// Loads each copy of the table in a child process of its own, which must end with 0.
template <typename Copy, size_t N>
void LoadEachInAChild(const Copy (&copies)[N], int (*load)(const Copy&)) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  for (const Copy& copy : copies) {
    SCOPED_TRACE(copy.what);
    EXPECT_EXIT(std::exit(load(copy)), testing::ExitedWithCode(0), "");
  }
}

TEST(Cr3LibRawWalkDeathTest, TreesLibRawWouldNotWalkSafelyEndAsDamagedFiles) {
  if (!testdata::Find(kSample)) GTEST_SKIP() << "test data " << kSample << " not found";
  LoadEachInAChild(kDamages, LoadDamaged);
}

// Every sample CR3, complete or cut short, is a tree LibRaw walks once to its end.
TEST(Cr3LibRawWalk, SampleFilesPass) {
  for (const char* file : kSampleFiles) {
    SCOPED_TRACE(file);
    REQUIRE_TESTDATA(path, file);
    RawImage image;
    image.rawFile = std::fopen(path.c_str(), "rb");
    ASSERT_NE(image.rawFile, nullptr);
    std::string reason;
    EXPECT_TRUE(LibRawCanWalkCr3(image, reason)) << reason;
    std::fclose(image.rawFile);
    image.rawFile = nullptr;
  }
}

// Trees that are not Canon's but that LibRaw walks safely to their end load as before: the mdat
// box in the 32-bit form "runs to the end of the file", a minf box one byte shorter than its last
// box, which LibRaw reads to its end without meeting another box's header, top-level boxes after
// the last, 16 tracks and a metadata track whose one-record sample LibRaw reads again at 1,000 lists (1,000 reads),
// or whose maker note of 1,000 entries it parses again at 20 lists; and the camera's timed-metadata
// sample with 20,000 more records (it has 15), for which LibRaw makes 61,534 reads and seeks and asks
// for 124 KB, the most of the copies grown as a camera's file could grow.
TEST(Cr3LibRawWalk, TreesLibRawWalksSafelyLoad) {
  REQUIRE_TESTDATA(path, kSample);
  const Bytes sample = testsupport::ReadBytes(path);
  const struct {
    const char* what;
    std::function<bool(Bytes&)> apply;
  } cases[] = {
      {"mdat to the end of the file",
       [](Bytes& b) {
         const size_t mdat = TopLevel(b, "mdat");
         if (mdat != 0) PutBe32(b, mdat, 0);
         return mdat != 0;
       }},
      {"minf one byte short",
       [](Bytes& b) {
         const size_t minf = FindName(b, "minf", 0);
         if (minf != 0) PutBe32(b, minf, GetBe32(b, minf) - 1);
         return minf != 0;
       }},
      {"free, skip and another maker's uuid box after the last box",
       [](Bytes& b) {
         b = b + Box("free", Bytes(100)) + Box("skip", Box("free", Bytes(20))) + Box("uuid", Bytes(36, 0x11));
         return true;
       }},
      {"16 tracks", [](Bytes& b) { return AppendTracks(b, 16); }},
      {"a 1 MB timed-metadata record read at the end of 1,000 lists",
       [](Bytes& b) { return AppendMetadataLists(b, Records(1, 1000000), 1000) != 0; }},
      {"a maker note of 1,000 entries in a timed-metadata record read at the end of 20 lists",
       [](Bytes& b) {
         return AppendMetadataLists(b, MakerNoteRecord(NoteEntries(1000, {{0x7777, 3, 1, 0}})), 20) != 0;
       }},
      {"20,000 more records in the camera's timed-metadata sample, which ends the file",
       [](Bytes& b) {
         const size_t stsz = FindHeader(b, 20, "stsz");  // the metadata track's: one size for its sample
         const size_t sample = TimedMetadata(b);
         const size_t mdat = TopLevel(b, "mdat");
         if (stsz == 0 || sample == 0 || mdat == 0 || GetBe32(b, mdat) != 1 ||
             sample + GetBe32(b, stsz + 12) != b.size())
           return false;
         const Bytes more = Records(20000, 16);
         PutBe32(b, stsz + 12, static_cast<uint32_t>(GetBe32(b, stsz + 12) + more.size()));
         PutBe64(b, mdat + 8, GetBe64(b, mdat + 8) + more.size());
         b = b + more;
         return true;
       }},
  };
  const testsupport::TempFolder dir("brannock-cr3walk");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = sample;
    ASSERT_TRUE(c.apply(bytes));
    const std::string copy = dir / "variant.cr3";
    ASSERT_TRUE(testsupport::WriteBytes(copy, bytes));
    std::vector<std::string> lines;
    SetJobLogSink([&](const std::string& line) { lines.push_back(line); });
    RawImage image;
    EXPECT_EQ(LoadRawFile(copy, image, false, false, {}), kOk);
    SetJobLogSink(nullptr);
    EXPECT_NE(image.cfaPlane, nullptr);
    EXPECT_TRUE(lines.empty());
  }
}

// Boxes nested inside 30 others pass: LibRaw's list of box names holds their names and the NUL
// after them. A box inside 31 others fails (a load of it is among the damaged files above). (The
// trees are checked by the walk alone: LibRaw 0.20.2 returns an uninitialised status from its walk
// of the innermost list, which holds no box, so whether it opens such a copy depends on what its
// stack held before.)
TEST(Cr3LibRawWalk, BoxesNestAsDeepAsLibRawsListOfNamesHolds) {
  REQUIRE_TESTDATA(path, kSample);
  const Bytes sample = testsupport::ReadBytes(path);
  for (const size_t depth : {31, 32}) {
    SCOPED_TRACE(depth);
    Bytes bytes = sample + NestedMoov(depth);
    RawImage image;
    image.rawFile = fmemopen(bytes.data(), bytes.size(), "rb");
    ASSERT_NE(image.rawFile, nullptr);
    std::string reason;
    EXPECT_EQ(LibRawCanWalkCr3(image, reason), depth == 31) << reason;
  }
}

// The walk reads a timed-metadata sample once, however many lists have LibRaw read it again: with a
// sample ten times as large read at ten times as many lists, the walk reads about ten times as
// much, less than the bytes added to the file, and each further list adds only its own two boxes.
TEST(Cr3LibRawWalk, TimedMetadataReadAtEveryListIsWalkedOnce) {
  REQUIRE_TESTDATA(path, kSample);
  const Bytes sample = testsupport::ReadBytes(path);
  Cr3WalkCounts counts[2];
  const size_t scales[] = {1, 10};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(scales[i]);
    Bytes bytes = sample;
    AppendMetadataLists(bytes, Records(1, static_cast<uint32_t>(100000 * scales[i])), 100 * scales[i]);
    RawImage image;
    image.rawFile = fmemopen(bytes.data(), bytes.size(), "rb");
    ASSERT_NE(image.rawFile, nullptr);
    std::string reason;
    EXPECT_TRUE(LibRawCanWalkCr3(image, reason, &counts[i])) << reason;
    EXPECT_LT(counts[i].bytesRead, bytes.size() - sample.size());
  }
  EXPECT_LT(counts[1].bytesRead, 15 * counts[0].bytesRead);
  EXPECT_EQ(counts[1].items - counts[0].items, 900u * 2);
}

// The top-level boxes as LibRaw walks them: the first box it knows that runs past the end of the file
// (where the file is cut), and where its boxes end when other bytes follow them to the end, which
// LibRaw would take for a box it does not know and refuse the file for; boxes it knows after the
// last, and a box it does not know between two it knows, end nothing. Whether an mdat box of a size
// of its own ends within the file: one of size 0 runs to the end of the file, however long.
TEST(Cr3LibRawWalk, TopLevelBoxesSayWhereTheFileIsCutAndWhereItsBoxesEnd) {
  REQUIRE_TESTDATA(path, kSample);
  const Bytes sample = testsupport::ReadBytes(path);
  const size_t moov = TopLevel(sample, "moov"), mdat = TopLevel(sample, "mdat");
  ASSERT_EQ(moov, 24u);
  ASSERT_NE(mdat, 0u);
  const int64_t whole = static_cast<int64_t>(sample.size());
  const struct {
    const char* what;
    std::function<void(Bytes&)> change;
    bool crx;
    const char* cut;  // the box the file is cut in, "" for none
    size_t cutAt;
    uint64_t cutSize;
    bool moov;
    bool mdat;
    int64_t boxesEnd;  // -1: the copy's size
  } cases[] = {
      {"whole", [](Bytes&) {}, true, "", 0, 0, true, true, -1},
      {"11 bytes: no brand", [](Bytes& b) { b.resize(11); }, false, "ftyp", 0, 24, false, false, -1},
      {"inside ftyp", [](Bytes& b) { b.resize(20); }, true, "ftyp", 0, 24, false, false, -1},
      {"right after ftyp", [](Bytes& b) { b.resize(24); }, true, "", 0, 0, false, false, -1},
      {"inside moov", [](Bytes& b) { b.resize(5000); }, true, "moov", 24, GetBe32(sample, moov), true, false, -1},
      {"right before mdat", [&](Bytes& b) { b.resize(mdat); }, true, "", 0, 0, true, false, -1},
      {"inside mdat", [](Bytes& b) { b.pop_back(); }, true, "mdat", mdat, GetBe64(sample, mdat + 8), true, false, -1},
      {"mdat of size 0", [&](Bytes& b) { PutBe32(b, mdat, 0); }, true, "", 0, 0, true, false, -1},
      {"another brand", [](Bytes& b) { std::copy_n("heic", 4, b.begin() + 8); }, false, "", 0, 0, true, true, -1},
      {"4 KiB of zeros after the last box", [](Bytes& b) { b.resize(b.size() + 4096); }, true, "", 0, 0, true, true,
       whole},
      {"a header of another name running past the end after the last box",
       [](Bytes& b) { b = b + Bytes{0x7F, 0, 0, 0, 'j', 'u', 'n', 'k', 1, 2, 3}; }, true, "", 0, 0, true, true, whole},
      {"a header whose size does not cover it after the last box",
       [](Bytes& b) { b = b + Bytes{0, 0, 0, 3, 'f', 'r', 'e', 'e'}; }, true, "", 0, 0, true, true, whole},
      {"a box of another name, then a free box, after the last box",
       [](Bytes& b) { b = b + Box("junk", Bytes(100)) + Box("free"); }, true, "", 0, 0, true, true, -1},
      {"a free box after the last box, cut", [](Bytes& b) { b = b + Bytes{0, 0, 1, 0, 'f', 'r', 'e', 'e'}; }, true,
       "free", sample.size(), 256, true, true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = sample;
    c.change(bytes);
    RawImage image;
    image.rawFile = fmemopen(bytes.data(), bytes.size(), "rb");
    ASSERT_NE(image.rawFile, nullptr);
    const Cr3TopLevelBoxes top = ReadCr3TopLevelBoxes(image);
    std::fclose(image.rawFile);
    image.rawFile = nullptr;
    EXPECT_EQ(top.fileSize, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(top.crx, c.crx);
    EXPECT_EQ(top.cutName, c.cut);
    if (*c.cut) {
      EXPECT_EQ(top.cutAt, static_cast<int64_t>(c.cutAt));
      EXPECT_EQ(top.cutSize, c.cutSize);
    }
    EXPECT_EQ(top.moov, c.moov);
    EXPECT_EQ(top.mdat, c.mdat);
    EXPECT_EQ(top.boxesEnd, c.boxesEnd < 0 ? top.fileSize : c.boxesEnd);
  }
}

// The view a walk of `bytes` (which LibRaw must be able to walk) gives.
Cr3LibRawView WalkWithAView(Bytes& bytes) {
  Cr3LibRawView view;
  RawImage image;
  image.rawFile = fmemopen(bytes.data(), bytes.size(), "rb");
  if (!image.rawFile) {
    ADD_FAILURE() << "cannot open the bytes as a file";
    return view;
  }
  std::string reason;
  EXPECT_TRUE(LibRawCanWalkCr3(image, reason, nullptr, &view)) << reason;
  std::fclose(image.rawFile);
  image.rawFile = nullptr;
  return view;
}

// LibRaw gives up on a file whose timed-metadata sample, as it reads the records, runs past the end
// of the file. With a view, the walk hides the chunk offset of such a sample's track from LibRaw and
// says where the sample is; a sample LibRaw reads within the file, and a chunk offset of 2^63 (to
// LibRaw a negative one, which passes its check), are left as they are, the latter said all the same.
TEST(Cr3LibRawWalk, AViewHidesTheChunkOffsetOfATimedMetadataSampleTheFileCuts) {
  REQUIRE_TESTDATA(path, kSample);
  const Bytes sample = testsupport::ReadBytes(path);
  const size_t co64 = LastChunkTable(sample);  // the metadata track's
  const size_t records = TimedMetadata(sample);
  const size_t stsz = FindHeader(sample, 20, "stsz");  // the metadata track's: one size for its sample
  ASSERT_NE(co64, 0u);
  ASSERT_NE(stsz, 0u);
  const uint32_t size = GetBe32(sample, stsz + 12);
  ASSERT_EQ(records + size, sample.size());
  // The colour record (of type 8), the fifth after those of types 1, 3, 4, 5 and 7: its one entry is
  // a maker note, whose TIFF header follows the entry's 8 bytes.
  size_t colour = records;
  for (int i = 0; i < 5; ++i) colour += GetLe32(sample, colour);
  ASSERT_EQ(sample[colour + 4], 8);
  ASSERT_EQ(GetLe32(sample, colour + 16), 0x927Cu);
  const struct {
    const char* what;
    size_t keep;  // bytes of the sample file
    bool hidden;
  } cases[] = {
      {"whole", sample.size(), false},
      {"cut 100 bytes into its last record", sample.size() - 2766, false},
      {"cut inside the TIFF header of its colour record's maker note", colour + 12 + 8 + 3, true},
      {"cut inside its first record", records + 10, true},
      {"cut at its start", records, true},
      {"cut 1000 bytes before it", records - 1000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes(sample.begin(), sample.begin() + static_cast<long>(c.keep));
    const Cr3LibRawView view = WalkWithAView(bytes);
    if (c.hidden) {
      EXPECT_EQ(view.file.zeroed.size(), 1u);
      if (!view.file.zeroed.empty()) {
        EXPECT_EQ(view.file.zeroed[0].begin, static_cast<int64_t>(co64 + 16));
        EXPECT_EQ(view.file.zeroed[0].end, static_cast<int64_t>(co64 + 24));
      }
      EXPECT_EQ(view.cutMetadataOffset, records);
      EXPECT_EQ(view.cutMetadataSize, size);
    } else {
      EXPECT_TRUE(view.file.zeroed.empty());
      EXPECT_EQ(view.cutMetadataSize, 0u);
    }
  }
  // A metadata track whose chunk offset is 2^63.
  Bytes bytes = sample;
  Bytes handler(24);
  std::copy_n("meta", 4, handler.begin() + 8);
  const Bytes stbl = Box("stbl", Stsd("CTMD") + Stsz(100) + Co64(uint64_t{1} << 63));
  bytes = bytes + Box("moov", Box("trak", Box("mdia", Box("hdlr", handler) + Box("minf", stbl))));
  const Cr3LibRawView view = WalkWithAView(bytes);
  EXPECT_TRUE(view.file.zeroed.empty());
  EXPECT_EQ(view.cutMetadataOffset, uint64_t{1} << 63);
  EXPECT_EQ(view.cutMetadataSize, 100u);
}

// The budget LibRaw opens files with while it lives; the default again after.
class ScopedOpenBudget {
 public:
  explicit ScopedOpenBudget(LibRawReadBudget budget) { SetLibRawOpenBudget(budget); }
  ~ScopedOpenBudget() { SetLibRawOpenBudget(kLibRawOpenBudget); }
  ScopedOpenBudget(const ScopedOpenBudget&) = delete;
  ScopedOpenBudget& operator=(const ScopedOpenBudget&) = delete;
};

// A budget far below the default that the samples still open within (the largest makes 1,705
// calls and asks for 5.5 KB), so that the hostile copies below can be small.
constexpr LibRawReadBudget kSmallBudget{50000, uint64_t{256} << 10, kLibRawOpenBudget.cpuMillis};

// A CMT3 box holding a maker note of `entries` colour-data entries (LibRaw reads each at a dozen
// offsets).
Bytes ColourDataNote(size_t entries) { return Box("CMT3", Tiff(NoteEntries(entries, {{0x4001, 3, 582, 8}}))); }

// A moov box holding a Canon uuid box of `boxes`, as the last box of the copy `b`.
void AppendCanonBoxes(Bytes& b, const Bytes& boxes) {
  b = b + Box("moov", Box("uuid", Bytes(kCanonUuidBytes, kCanonUuidBytes + 16) + boxes));
}

// The camera's CMT1 box: in the Canon uuid box that begins the moov box (0: none).
size_t CameraCmt1(const Bytes& b) {
  const size_t moov = TopLevel(b, "moov");
  if (moov == 0 || b.size() < moov + 32 ||
      !std::equal(b.begin() + static_cast<long>(moov) + 12, b.begin() + static_cast<long>(moov) + 16, "uuid") ||
      !std::equal(kCanonUuidBytes, kCanonUuidBytes + 16, b.begin() + static_cast<long>(moov) + 16))
    return 0;
  return FindName(b, "CMT1", moov + 32);
}

// Inserts `box` before the camera's CMT1 box, where LibRaw reads it first and the camera's own
// metadata after it, and moves the chunk offsets past it; false when the copy has no CMT1 box.
bool InsertBeforeCameraCmt1(Bytes& b, const Bytes& box) {
  const size_t at = CameraCmt1(b);
  if (at == 0) return false;
  const size_t moov = TopLevel(b, "moov");
  for (size_t co64 = FindHeader(b, 24, "co64"); co64 != 0; co64 = FindHeader(b, 24, "co64", co64 + 1))
    if (GetBe64(b, co64 + 16) >= at) PutBe64(b, co64 + 16, GetBe64(b, co64 + 16) + box.size());
  PutBe32(b, moov, static_cast<uint32_t>(GetBe32(b, moov) + box.size()));
  PutBe32(b, moov + 8, static_cast<uint32_t>(GetBe32(b, moov + 8) + box.size()));
  b.insert(b.begin() + static_cast<long>(at), box.begin(), box.end());
  return true;
}

// A TIFF directory whose `entries` entries each point at `data`, which follows it.
Bytes TiffPointingAtData(size_t entries, uint16_t tag, const Bytes& data) {
  return Tiff(NoteEntries(entries, {{tag, 7, static_cast<uint32_t>(data.size()), NoteData(entries)}}), data);
}

// `size` bytes of "Neutral " lines, the last one cut short.
Bytes NeutralLines(size_t size) {
  const std::string_view line = "Neutral \n";
  Bytes text(size);
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<uint8_t>(line[i % line.size()]);
  return text;
}

// What stops LibRaw (kTable: the metadata track's chunk offset, before LibRaw opens the file).
enum class Stop { kCalls, kBytes, kCpu, kPool, kTable };

struct Work {
  const char* what;
  std::function<void(Bytes&)> apply;
  LibRawReadBudget budget;
  Stop stop;
  uint64_t bytesBelow = UINT64_MAX;  // LibRaw asked for fewer bytes when it was stopped
};

// The budget of the processor-time case: far below the work it stops, far above the open of the
// sample (about a millisecond), the calls and bytes far above what that work reads.
constexpr LibRawReadBudget kCpuBudget{kLibRawOpenBudget.calls, uint64_t{64} << 20, 10};
constexpr size_t kNeutralBlock = 256 << 10;

const Work kWorks[] = {
    // LibRaw holds the chunk offset 2^63 as a negative number, which passes its check against the
    // file's size; each seek to the records then fails, and it reads on from where it was: through
    // the records that follow and then at the end of the file, for hours. No file reaches that offset:
    // the table is damaged, and LibRaw is never given the file.
    {"a metadata track with chunk offset 2^63, followed by records of size 1",
     [](Bytes& b) {
       Bytes handler(24);
       std::copy_n("meta", 4, handler.begin() + 8);
       const Bytes stbl = Box("stbl", Stsd("CTMD") + Stsz(0xFFFFFFFF) + Co64(uint64_t{1} << 63));
       Bytes ones;
       for (int i = 0; i < 20000; ++i) ones.insert(ones.end(), {1, 0, 0, 0, 1, 0});
       b = b + Box("moov", Box("trak", Box("mdia", Box("hdlr", handler) + Box("minf", stbl)))) + Box("free", ones);
     },
     kSmallBudget, Stop::kTable},
    // LibRaw parses every CMT3 box of a Canon uuid box; 1,000 of 1,000 entries kept it busy for 105 s.
    {"100 CMT3 maker notes of 100 colour-data entries each",
     [](Bytes& b) {
       Bytes notes;
       const Bytes note = ColourDataNote(100);
       for (int i = 0; i < 100; ++i) notes.insert(notes.end(), note.begin(), note.end());
       AppendCanonBoxes(b, notes);
     },
     kSmallBudget, Stop::kCalls},
    // Fewer than the walk reads, but LibRaw takes a few calls for each: 8 million of them kept it
    // busy for 43 s.
    {"20,000 empty free boxes after the last box",
     [](Bytes& b) {
       const Bytes one = Box("free");
       for (int i = 0; i < 20000; ++i) b.insert(b.end(), one.begin(), one.end());
     },
     kSmallBudget, Stop::kCalls},
    {"5,000 8-byte timed-metadata records read again at the end of 100 lists",
     [](Bytes& b) { AppendMetadataLists(b, Records(5000, 8), 100); }, kSmallBudget, Stop::kCalls},
    {"a maker note of 100 colour-data entries in a timed-metadata record read at the end of 100 lists",
     [](Bytes& b) {
       AppendMetadataLists(b, MakerNoteRecord(NoteEntries(100, {{0x4001, 3, 582, 8}})), 100);
     },
     kSmallBudget, Stop::kCalls},
    // Each camera info has LibRaw read 256 KB in one call (and scan it for its orientation).
    {"a maker note of 20 camera infos of 255,999 bytes in a timed-metadata record",
     [](Bytes& b) {
       Bytes info(255999);
       info[0] = info[1] = 0xAA;
       const auto entries = NoteEntries(40, {{0x000D, 7, 255999, NoteData(40)}, {0x0010, 4, 1, 0x80000412}});
       AppendMetadataLists(b, MakerNoteRecord(entries, info), 1);
     },
     kSmallBudget, Stop::kBytes},
    // Where the file ends one byte short of what a read asks for, the read gets no item: LibRaw
    // allocates what it asks for all the same (and keeps it, for metadata text), and scans a camera
    // info whole for its orientation, a few bytes read or none.
    {"a CMT1 directory of 100 metadata texts of 100,000 bytes, each read where the file ends a byte short",
     [](Bytes& b) {
       constexpr uint32_t kText = 100000;
       const size_t base = CameraCmt1(b) + 8;  // where the inserted box's directory will be
       const size_t end = b.size() + 8 + NoteData(100);
       InsertBeforeCameraCmt1(
           b,
           Box("CMT1", Tiff(NoteEntries(100, {{0x02BC, 7, kText, static_cast<uint32_t>(end - (kText - 1) - base)}}))));
     },
     kSmallBudget, Stop::kBytes},
    {"a CMT3 maker note of 500 camera infos of 255,999 bytes, each read where the file ends a byte short, and "
     "model ids",
     [](Bytes& b) {
       Bytes info(255998);
       info[0] = info[1] = 0xAA;
       const auto entries = NoteEntries(1000, {{0x000D, 7, 255999, NoteData(1000)}, {0x0010, 4, 1, 0x80000453}});
       AppendCanonBoxes(b, Box("CMT3", Tiff(entries, info)));
     },
     kSmallBudget, Stop::kBytes},
    // LibRaw reads a block of "Neutral " lines (up to 2.56 MB) and scans the rest of the block at
    // each line: 1 MiB of them takes it half a second, 2.56 MB five.
    {"a CMT1 directory of 26 entries that each read a 64 KiB block of \"Neutral\" lines",
     [](Bytes& b) { InsertBeforeCameraCmt1(b, Box("CMT1", TiffPointingAtData(26, 0xC516, NeutralLines(64 << 10)))); },
     {kSmallBudget.calls, 128 << 10, kSmallBudget.cpuMillis},
     Stop::kBytes},
    // Stopped by its time before LibRaw read all 26 blocks.
    {"a CMT1 directory of 26 entries that each read a 256 KiB block of \"Neutral\" lines, under a low bound of time",
     [](Bytes& b) {
       InsertBeforeCameraCmt1(b, Box("CMT1", TiffPointingAtData(26, 0xC516, NeutralLines(kNeutralBlock))));
     },
     kCpuBudget, Stop::kCpu, 26 * kNeutralBlock},
    // LibRaw keeps each metadata text it reads in a block of its own, which its pool of pointers
    // holds.
    {"two CMT1 directories of 300 metadata texts of 16 bytes",
     [](Bytes& b) {
       const Bytes one = Box("CMT1", TiffPointingAtData(300, 0x02BC, Bytes(16, 'x')));
       InsertBeforeCameraCmt1(b, one + one);
     },
     kSmallBudget, Stop::kPool},
};

// The log line of a copy stopped at `stop` with `budget`, from the counts the line gives.
std::string StopLine(Stop stop, const LibRawReadBudget& budget, unsigned long long calls, unsigned long long bytes,
                     unsigned long long millis) {
  const std::string made = std::to_string(calls) + " reads and seeks";
  const std::string asked = std::to_string(bytes) + " bytes";
  switch (stop) {
    case Stop::kCalls:
      return "The file cannot be opened: LibRaw made " + made + " while it opened the file, past its bound of " +
             std::to_string(budget.calls) + " (its reads asked for " + asked + ").";
    case Stop::kBytes:
      return "The file cannot be opened: LibRaw's reads asked for " + asked +
             " while it opened the file, past its bound of " + std::to_string(budget.bytes) + " (in " + made + ").";
    case Stop::kCpu:
      return "The file cannot be opened: LibRaw worked " + std::to_string(millis) +
             " ms of processor time while it opened the file, past its bound of " + std::to_string(budget.cpuMillis) +
             " ms (in " + made + " asking for " + asked + ").";
    case Stop::kPool:
    case Stop::kTable: break;
  }
  return "The file cannot be opened: LibRaw held more blocks of memory while it opened the file than the 512 its "
         "pool has room for.";
}

// In the child: loads the copy under its budget; 0 when it ends as a damaged file without a plane
// and the log holds just the reason, with LibRaw stopped at the bound it names (or, for kTable, never
// given the file).
int LoadPastTheBudget(const Work& w) {
  alarm(kChildSeconds);
  const auto path = testdata::Find(kSample);
  if (!path) return 2;
  Bytes bytes = testsupport::ReadBytes(*path);
  w.apply(bytes);
  if (WalkedItems(bytes) == 0) return 5;  // the walk must let the copy through to LibRaw
  const ScopedOpenBudget budget(w.budget);
  const fixtures::CopyLoad load = fixtures::LoadCopy(bytes);
  const std::vector<std::string>& lines = load.lines;
  if (!fixtures::EndedAsDamaged(load) || lines.size() != 1) return 1;
  if (w.stop == Stop::kTable) {
    const std::string expected =
        "The chunk offset table of the file's metadata track is damaged: it puts the track's data at byte "
        "9223372036854775808, and the file is " +
        std::to_string(bytes.size()) + " bytes long.";
    if (lines[0] == expected) return 0;
    std::fprintf(stderr, "expected log: %s\n", expected.c_str());
    return 1;
  }
  // The counts the line gives, each where its bound's line has it.
  unsigned long long calls = 0, read = 0, millis = 0;
  const char* text = lines[0].c_str();
  if (w.stop == Stop::kCalls)
    std::sscanf(text, "The file cannot be opened: LibRaw made %llu reads%*[^(](its reads asked for %llu", &calls,
                &read);
  if (w.stop == Stop::kBytes)
    std::sscanf(text, "The file cannot be opened: LibRaw's reads asked for %llu bytes%*[^(](in %llu", &read, &calls);
  if (w.stop == Stop::kCpu)
    std::sscanf(text, "The file cannot be opened: LibRaw worked %llu ms%*[^(](in %llu reads and seeks asking for %llu",
                &millis, &calls, &read);
  if (lines[0] != StopLine(w.stop, w.budget, calls, read, millis)) {
    std::fprintf(stderr, "expected log: %s\n", StopLine(w.stop, w.budget, calls, read, millis).c_str());
    return 1;
  }
  // Stopped at the call past the bound it names, within the others.
  switch (w.stop) {
    case Stop::kCalls: return calls == w.budget.calls + 1 && read <= w.budget.bytes ? 0 : 1;
    case Stop::kBytes: return calls <= w.budget.calls && read > w.budget.bytes ? 0 : 1;
    case Stop::kCpu:
      return millis >= w.budget.cpuMillis && calls <= w.budget.calls && read <= w.budget.bytes && read < w.bytesBelow
                 ? 0
                 : 1;
    case Stop::kPool:
    case Stop::kTable: return 0;
  }
  return 1;
}

TEST(Cr3LibRawWalkDeathTest, CopiesThatKeepLibRawBusyEndAsDamagedAtItsBounds) {
  if (!testdata::Find(kSample)) GTEST_SKIP() << "test data " << kSample << " not found";
  LoadEachInAChild(kWorks, LoadPastTheBudget);
}

// Every sample CR3, complete or cut short, loads under a hundredth of the budget's calls and bytes
// exactly as under the whole of it: the same status, the same plane, the same log. (Under a tenth of
// its processor time: the samples take about a millisecond, which a sanitizer's build or a slower
// machine multiplies where the counts stay as they are.)
TEST(Cr3LibRawWalk, SampleFilesOpenWithinAHundredthOfTheBudget) {
  for (const char* file : kSampleFiles) {
    SCOPED_TRACE(file);
    REQUIRE_TESTDATA(path, file);
    struct Load {
      int status;
      std::vector<uint16_t> plane;
      std::vector<std::string> log;
    } loads[2];
    const LibRawReadBudget budgets[] = {
        kLibRawOpenBudget,
        {kLibRawOpenBudget.calls / 100, kLibRawOpenBudget.bytes / 100, kLibRawOpenBudget.cpuMillis / 10}};
    for (int i = 0; i < 2; ++i) {
      const ScopedOpenBudget budget(budgets[i]);
      SetJobLogSink([&](const std::string& line) { loads[i].log.push_back(line); });
      RawImage image;
      loads[i].status = LoadRawFile(path, image, false, false, {});
      SetJobLogSink(nullptr);
      if (image.cfaPlane)
        loads[i].plane.assign(image.cfaPlane.get(),
                              image.cfaPlane.get() + size_t{image.rawWidth} * size_t{image.rawHeight});
    }
    EXPECT_EQ(loads[1].status, loads[0].status);
    EXPECT_TRUE(loads[1].plane == loads[0].plane);
    EXPECT_EQ(loads[1].log, loads[0].log);
  }
}

}  // namespace
