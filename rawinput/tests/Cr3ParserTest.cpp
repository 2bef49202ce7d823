#include <gtest/gtest.h>

#include <thread>

#include "RawFixtures.h"
#include "rawinput/Cr3Parser.h"
#include "rawinput/RawImage.h"
#include "rawinput/RawLoader.h"

namespace {

using fixtures::Blob;
using fixtures::Box;
using fixtures::Concat;
using fixtures::OpenBytes;
using Bytes = std::vector<uint8_t>;

Bytes BeWords(std::initializer_list<uint32_t> words) {
  Blob b(true);
  size_t p = 0;
  for (uint32_t w : words) b.U32(p, w), p += 4;
  return b.bytes;
}

Bytes Tkhd(uint32_t track) { return Box("tkhd", BeWords({0, 0, 0, track, 0, 0})); }

Bytes Stsd(const char* type, uint32_t records) {
  Blob b(true);
  b.U32(4, 1);
  b.U32(8, 24);
  b.Text(12, type, false);
  b.U32(16, 0);
  b.U32(20, 1);
  b.U32(24, records);
  return Box("stsd", b.bytes);
}

Bytes Co64(uint32_t offset) { return Box("co64", BeWords({0, 1, 0, offset})); }

Bytes Track(uint32_t id, const Bytes& stbl) {
  return Box("trak", Concat({Tkhd(id), Box("mdia", Box("minf", Box("stbl", stbl)))}));
}

Bytes CanonUuid(const Bytes& content) {
  Bytes head = BeWords({0x85C0B687, 0x7E80424B, 0xA3C68A9B, 0x6A6C6E9C});
  return Box("uuid", Concat({head, content}));
}

// A little-endian TIFF structure (header and one IFD at 8) as a CMT box holds it.
Bytes Tiff(std::initializer_list<Blob::Entry> entries, const std::vector<std::pair<size_t, std::string>>& texts = {}) {
  Blob t;
  t.Text(0, "II", false);
  t.U16(2, 42);
  t.U32(4, 8);
  t.Ifd(8, entries);
  for (const auto& [pos, text] : texts) t.Text(pos, text);
  return t.bytes;
}

// A maker note as a TIFF structure. Its value offsets count from `valueBase` bytes into it: 0 in
// CMT3 (from the TIFF header), 8 in the timed metadata (from the IFD).
Bytes MakerNoteTiff(uint32_t modelId, uint16_t sensorWidth = 6288, uint32_t valueBase = 0) {
  Blob t;
  t.Text(0, "II", false);
  t.U16(2, 42);
  t.U32(4, 8);
  t.Ifd(8, {{0x0010, 4, 1, modelId}, {0x00E0, 3, 17, 0x40 - valueBase}});
  const auto s = fixtures::SensorInfo(sensorWidth, 4056, 276, 48, sensorWidth - 13, 4047);
  for (size_t i = 0; i < s.size(); ++i) t.U16(0x40 + 2 * i, s[i]);
  return t.bytes;
}

Bytes Cmt1() {
  return Box("CMT1", Tiff({{271, 2, 6, 0x40}, {272, 2, 14, 0x50}}, {{0x40, "Canon"}, {0x50, "Canon EOS M50"}}));
}
Bytes Cmt2() { return Box("CMT2", Tiff({{34855, 3, 1, 3200}})); }

// Timed-metadata records: a type 1 record, then a type 8 record with two sub-blocks whose second
// is a maker note holding `modelId`.
Bytes CtmdSample(uint32_t modelId) {
  Blob r;
  r.U32(0, 16), r.U16(4, 1);  // record 1: 16 bytes, type 1
  const Bytes mn = MakerNoteTiff(modelId, 6400, 8);
  const uint32_t sub1 = 16, sub2 = static_cast<uint32_t>(8 + mn.size());
  const size_t rec = 16;
  r.U32(rec, 12 + sub1 + sub2), r.U16(rec + 4, 8);
  r.U32(rec + 12, sub1), r.U32(rec + 16, 0x1234), r.Text(rec + 20, "II", false);
  const size_t s2 = rec + 12 + sub1;
  r.U32(s2, sub2), r.U32(s2 + 4, 0x927C);
  r.Grow(s2 + 8);
  r.Append(mn);
  return r.bytes;
}

struct Cr3Layout {
  Bytes bytes;
  uint32_t mdat = 0;  // where track 3's data starts
  uint32_t cmt1 = 0;  // data offsets of the CMT boxes
  uint32_t cmt3 = 0;
};

// ftyp; moov with the Canon uuid (CMT1-CMT4) and four tracks; mdat with the timed metadata.
Cr3Layout MakeCr3(uint32_t ctmdModelId, uint32_t recordCount = 2, size_t padding = 0) {
  const Bytes ftyp = padding ? Concat({fixtures::Cr3Ftyp(), Box("free", Bytes(padding, 0))}) : fixtures::Cr3Ftyp();
  auto build = [&](uint32_t mdatData) {
    const Bytes uuid =
        CanonUuid(Concat({Cmt1(), Cmt2(), Box("CMT3", MakerNoteTiff(0x412)), Box("CMT4", Bytes(12, 0))}));
    const Bytes moov = Box("moov", Concat({uuid, Track(1, Concat({Stsd("CRAW", 0), Co64(0x11)})),
                                           Track(3, Concat({Stsd("CRAW", 0), Co64(mdatData + 0x200)})),
                                           Track(4, Concat({Stsd("CTMD", recordCount), Co64(mdatData)}))}));
    Bytes sample = CtmdSample(ctmdModelId);
    sample.resize(0x400, 0);
    return Concat({ftyp, moov, Box("mdat", sample)});
  };
  Cr3Layout l;
  const Bytes probe = build(0);
  l.mdat = static_cast<uint32_t>(probe.size() - 0x400);
  l.bytes = build(l.mdat);
  const auto find = [&](const char* type) {
    const auto it = std::search(l.bytes.begin(), l.bytes.end(), type, type + 4);
    return static_cast<uint32_t>(it - l.bytes.begin()) + 4;
  };
  l.cmt1 = find("CMT1");
  l.cmt3 = find("CMT3");
  return l;
}

TEST(Cr3Parser, WalksTheBoxTree) {
  const Cr3Layout l = MakeCr3(0x80000453);
  RawImage img;
  img.keepMakerNote = true;
  OpenBytes open(l.bytes, img);
  ASSERT_EQ(ParseOpenRawFile(img), 0);
  EXPECT_TRUE(img.isCr3);
  EXPECT_STREQ(img.cameraMake, "Canon");
  EXPECT_STREQ(img.modelName, "EOS M50");
  EXPECT_EQ(img.iso, 3200u);
  EXPECT_EQ(img.rawDataOffset, l.mdat + 0x200);
  EXPECT_EQ(img.rawCompression, 39321);
  // The timed-metadata maker note came after CMT3 and overrides its model ID.
  EXPECT_EQ(img.cameraModelId, 0x80000453u);
  EXPECT_EQ(img.rawWidth, 6400u);  // its offsets count from its IFD
  EXPECT_EQ(img.cmtBoxes[0], l.cmt1);
  EXPECT_GT(img.cmtBoxes[1], 8u);
  EXPECT_NE(img.cmtBoxes[2], 0u);
  EXPECT_EQ(img.cmtBoxes[5], 20u);
  EXPECT_EQ(img.endianMark, 0x4D4D);
  // The kept maker note starts at its IFD, recorded at offset 8.
  EXPECT_EQ(img.makerNoteOffset, 8u);
  ASSERT_GE(img.makerNote.size(), 2u);
  EXPECT_EQ(img.makerNote[0], 2);  // entry count of the maker-note IFD
  EXPECT_EQ(img.makerNote[1], 0);
}

TEST(Cr3Parser, RecordCountZeroSkipsTheTimedMetadata) {
  const Cr3Layout l = MakeCr3(0x80000453, 0);
  RawImage img;
  OpenBytes open(l.bytes, img);
  ParseOpenRawFile(img);
  EXPECT_EQ(img.cameraModelId, 0x412u);
}

TEST(Cr3Parser, TwoLoadsAtOnceKeepTheirOwnTracks) {
  const Cr3Layout a = MakeCr3(0x412);
  const Cr3Layout b = MakeCr3(0x412, 2, 0x40);
  ASSERT_NE(a.mdat, b.mdat);
  auto run = [](const Bytes& bytes, uint32_t* offset) {
    for (int i = 0; i < 50; ++i) {
      RawImage img;
      OpenBytes open(bytes, img);
      ParseOpenRawFile(img);
      if (img.rawDataOffset != *offset && *offset != 0) return;
      *offset = img.rawDataOffset;
    }
  };
  uint32_t offA = 0, offB = 0;
  std::thread t1(run, std::cref(a.bytes), &offA);
  std::thread t2(run, std::cref(b.bytes), &offB);
  t1.join();
  t2.join();
  EXPECT_EQ(offA, a.mdat + 0x200);
  EXPECT_EQ(offB, b.mdat + 0x200);
}

// A chunk offset is 64 bits wide: the top word of the sensor track's entry is kept, and the timed
// metadata of a track whose entry's top word puts it past the end of the file is not read (and the
// track counts as cut), whatever its low word says.
TEST(Cr3Parser, ChunkOffsetsKeepTheirTopWord) {
  struct Case {
    const char* what;
    int track;  // the co64 box changed: 0 of track 1, 1 of track 3, 2 of track 4
    uint32_t top;
    uint64_t offset;  // the sensor data's, with l.mdat + 0x200 as 0
    bool cut;
    uint32_t modelId;
  };
  const Case cases[] = {
      {"as written", 1, 0, 0, false, 0x80000453},
      {"sensor track, top word 0x7FFF", 1, 0x7FFF, uint64_t{0x7FFF} << 32, false, 0x80000453},
      {"sensor track, top bit", 1, 0x80000000, uint64_t{1} << 63, false, 0x80000453},
      {"metadata track, top word 1", 2, 1, 0, true, 0x412},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cr3Layout l = MakeCr3(0x80000453);
    size_t co64 = 0;
    for (int i = 0; i <= c.track; ++i) {
      const auto it = std::search(l.bytes.begin() + long(co64 + 1), l.bytes.end(), "co64", "co64" + 4);
      ASSERT_NE(it, l.bytes.end());
      co64 = static_cast<size_t>(it - l.bytes.begin());
    }
    // The type, version and flags, the entry count, then the entry's top word.
    for (int i = 0; i < 4; ++i) l.bytes[co64 + 12 + i] = uint8_t(c.top >> (24 - 8 * i));
    RawImage img;
    OpenBytes open(l.bytes, img);
    ASSERT_EQ(ParseOpenRawFile(img), 0);
    EXPECT_EQ(img.rawDataOffset, c.offset + l.mdat + 0x200);
    EXPECT_EQ(img.metadataTrackCut, c.cut);
    EXPECT_EQ(img.cameraModelId, c.modelId);
  }
}

// Walks `boxes` placed after nothing (ParseCr3Boxes from position 0) and reports what it found.
RawImage& Walk(RawImage& img, const Bytes& boxes) {
  OpenBytes open(boxes, img);
  ParseCr3Boxes(img, static_cast<int64_t>(boxes.size()));
  return img;
}

Bytes Cmt3() { return Box("CMT3", MakerNoteTiff(0x412)); }

TEST(Cr3Parser, BoxSizes) {
  struct Case {
    const char* what;
    Bytes boxes;
    bool cmt3Parsed;
  };
  Bytes zeroSized = CanonUuid(Cmt3());
  zeroSized[0] = zeroSized[1] = zeroSized[2] = zeroSized[3] = 0;  // runs to the end of the file
  Bytes large = CanonUuid(Cmt3());
  {
    Blob h(true);
    h.U32(0, 1);
    h.Text(4, "uuid", false);
    h.U32(8, 0);
    h.U32(12, static_cast<uint32_t>(large.size() + 8));
    large = Concat({h.bytes, Bytes(large.begin() + 8, large.end())});
  }
  Bytes tooLarge = CanonUuid(Cmt3());
  tooLarge[0] = tooLarge[1] = tooLarge[2] = tooLarge[3] = 0xFF;
  const Case cases[] = {
      {"size 0 runs to the end", zeroSized, true},
      {"64-bit size", large, true},
      {"size beyond the file", tooLarge, true},
      {"size 7 ends the walk", Concat({BeWords({7, 0x66726565}), Cmt3()}), false},
      {"size 1 with 64-bit size 8 ends the walk", Concat({BeWords({1, 0x66726565, 0, 8}), Cmt3()}), false},
      {"size 4 ends the walk", Concat({BeWords({4, 0x66726565}), Cmt3()}), false},
      {"a free box is skipped", Concat({Box("free", Bytes(5, 0)), Cmt3()}), true},
  };
  for (const Case& c : cases) {
    RawImage img;
    Walk(img, c.boxes);
    EXPECT_EQ(img.cameraModelId, c.cmt3Parsed ? 0x412u : 0u) << c.what;
    EXPECT_EQ(img.endianMark, 0x4949) << c.what;  // restored after the walk
  }
}

TEST(Cr3Parser, NestingIsCapped) {
  // CMT3 at depth 4 is found; at depth 40 it is beyond the cap and the walk ends without
  // recursing that deep.
  for (int depth : {4, 40, 20000}) {
    const Bytes inner = CanonUuid(Cmt3());
    Blob nested(true);
    for (int i = 0; i < depth; ++i) {
      nested.U32(8 * i, static_cast<uint32_t>(8 * (depth - i) + inner.size()));
      nested.Text(8 * i + 4, "moov", false);
    }
    nested.Append(inner);
    RawImage img;
    Walk(img, nested.bytes);
    EXPECT_EQ(img.cameraModelId, depth < kMaxBoxDepth ? 0x412u : 0u) << depth;
  }
}

// Timed-metadata records in a file of their own, read through one trak with a CTMD stsd.
RawImage& WalkCtmd(RawImage& img, const Bytes& records, uint32_t count) {
  const size_t head = Track(4, Concat({Stsd("CTMD", count), Co64(0)})).size();
  const uint32_t at = static_cast<uint32_t>(head + 8);
  return Walk(img, Concat({Track(4, Concat({Stsd("CTMD", count), Co64(at)})), Box("mdat", records)}));
}

TEST(Cr3Parser, TimedMetadataRecords) {
  const Bytes mn = MakerNoteTiff(0x80000453, 6288, 8);
  auto subBlock = [&](uint32_t tag, uint32_t sizeField) {
    Blob s;
    s.U32(0, sizeField), s.U32(4, tag);
    s.Append(mn);  // begins with its byte-order mark
    return s.bytes;
  };
  auto record = [](uint16_t type, const Bytes& content, uint32_t sizeField = 0) {
    Blob r;
    r.U32(0, sizeField ? sizeField : static_cast<uint32_t>(12 + content.size())), r.U16(4, type);
    r.Grow(12);
    r.Append(content);
    return r.bytes;
  };
  const Bytes note = subBlock(0x927C, static_cast<uint32_t>(8 + mn.size()));
  struct Case {
    const char* what;
    Bytes records;
    uint32_t count;
    bool applied;
  };
  const Case cases[] = {
      {"type 9 record", record(9, note), 1, true},
      {"type 8 after a type 3 record", Concat({record(3, Bytes(20, 0xFF)), record(8, note)}), 2, true},
      {"type 7 records are skipped", record(7, note), 1, false},
      {"other tags are not maker notes", record(8, subBlock(0x927D, static_cast<uint32_t>(8 + mn.size()))), 1, false},
      {"record count stops the walk", Concat({record(3, Bytes(4, 0)), record(8, note)}), 1, false},
      {"record smaller than its header ends the walk", Concat({record(3, {}, 4), record(8, note)}), 2, false},
      {"record size beyond the file ends the walk", Concat({record(3, {}, 0xFFFFFFFF), record(8, note)}), 2, false},
      {"sub-block size 0 after the maker note", record(8, Concat({note, Bytes(8, 0)})), 1, true},
      {"sub-block smaller than its header ends the record", record(8, Concat({subBlock(1, 4), note})), 1, false},
      {"huge record count on a short sample", record(8, note), 0xFFFFFFFF, true},
  };
  for (const Case& c : cases) {
    RawImage img;
    WalkCtmd(img, c.records, c.count);
    EXPECT_EQ(img.cameraModelId, c.applied ? 0x80000453u : 0u) << c.what;
  }
}

// A file that ends inside the timed-metadata records, or before all the records its sample
// description announces, is marked as cut; a whole one is not.
TEST(Cr3Parser, TimedMetadataCutShortIsMarked) {
  auto record = [](uint16_t type, size_t contentBytes) {
    Blob r;
    r.U32(0, static_cast<uint32_t>(12 + contentBytes)), r.U16(4, type);
    r.Grow(12 + contentBytes);
    return r.bytes;
  };
  const Bytes records = Concat({record(1, 12), record(8, 60), record(9, 40)});  // 24, 72 and 52 bytes
  struct Case {
    const char* what;
    size_t kept;  // bytes of the records left in the file
    uint32_t count;
    bool cut;
  };
  const Case cases[] = {
      {"whole", 148, 3, false},
      {"ends after the announced records", 96, 2, false},
      {"ends inside the last record", 120, 3, true},
      {"ends inside a record's header", 100, 3, true},
      {"ends between two records", 96, 3, true},
      {"ends inside the first record", 10, 3, true},
  };
  for (const Case& c : cases) {
    const size_t head = Track(4, Concat({Stsd("CTMD", c.count), Co64(0)})).size();
    const uint32_t at = static_cast<uint32_t>(head + 8);
    Bytes file = Concat({Track(4, Concat({Stsd("CTMD", c.count), Co64(at)})), Box("mdat", records)});
    file.resize(file.size() - (records.size() - c.kept));
    RawImage img;
    Walk(img, file);
    EXPECT_EQ(img.metadataTrackCut, c.cut) << c.what;
  }
}

// The frames of the sensor data's track (3) are the most sample sizes its stsz box or chunk offsets
// its co64 box lists: more than one in a RAW burst roll. A count that its box does not hold lists
// nothing, nor does the count of a stsz box with one size for all samples (LibRaw reads the first
// sample of such a track, whatever the count), and other tracks' tables do not count.
TEST(Cr3Parser, SensorTrackFramesAreCounted) {
  // A stsz box: one size for all `count` samples, or (size 0) `listed` sizes.
  auto stsz = [](uint32_t size, uint32_t count, uint32_t listed) {
    Blob b(true);
    b.U32(0, 0), b.U32(4, size), b.U32(8, count);
    for (uint32_t i = 0; i < listed; ++i) b.U32(12 + 4 * i, 1000 + i);
    return Box("stsz", b.bytes);
  };
  // A co64 box that counts `count` chunks and lists `listed` offsets.
  auto co64 = [](uint32_t count, uint32_t listed) {
    Blob b(true);
    b.U32(0, 0), b.U32(4, count);
    for (uint32_t i = 0; i < listed; ++i) b.U32(8 + 8 * i, 0), b.U32(12 + 8 * i, 0x400 + i);
    return Box("co64", b.bytes);
  };
  struct Case {
    const char* what;
    Bytes tracks;
    uint32_t frames;
  } cases[] = {
      {"one sample, its size listed", Track(3, Concat({stsz(0, 1, 1), co64(1, 1)})), 1},
      {"one size for one sample", Track(3, Concat({stsz(5000, 1, 0), co64(1, 1)})), 1},
      {"five samples, their sizes listed", Track(3, Concat({stsz(0, 5, 5), co64(5, 5)})), 5},
      {"one size for four samples in four chunks", Track(3, Concat({stsz(5000, 4, 0), co64(4, 4)})), 4},
      {"one size for 1000 samples, one chunk", Track(3, Concat({stsz(5000, 1000, 0), co64(1, 1)})), 1},
      {"three sizes, one chunk", Track(3, Concat({stsz(0, 3, 3), co64(1, 1)})), 3},
      {"one size, two chunks", Track(3, Concat({stsz(0, 1, 1), co64(2, 2)})), 2},
      {"1000 sizes counted, two listed", Track(3, Concat({stsz(0, 1000, 2), co64(1, 1)})), 1},
      {"1000 chunks counted, one listed", Track(3, Concat({stsz(0, 1, 1), co64(1000, 1)})), 1},
      {"six samples in track 1",
       Concat({Track(1, Concat({stsz(0, 6, 6), co64(6, 6)})), Track(3, Concat({stsz(0, 1, 1), co64(1, 1)}))}), 1},
  };
  for (const Case& c : cases) {
    RawImage img;
    Walk(img, c.tracks);
    EXPECT_EQ(img.sensorFrames, c.frames) << c.what;
  }
}

}  // namespace
