/*
 * Builds small TIFF files in memory with the Blob fixture, opens them through OpenBytes, and
 * checks what ParseTiffIfd and ParseOpenRawFile record in the RawImage: the directory table, raw
 * geometry, strips, make and model texts, colour filter patterns, slices and Exif values such as
 * ISO, crop factor, dates and the maker-note model ID. Each Blob::Entry is tag, type, count and
 * value; a value of four bytes or fewer sits in the entry itself, a longer one is an offset into
 * the file. ParseTiffIfd reads one directory at a given offset, appends it to img.ifd and returns
 * the offset of the next directory, or 0.
 */
#include <gtest/gtest.h>

#include "RawFixtures.h"
#include "rawinput/RawImage.h"
#include "rawinput/RawLoader.h"
#include "rawinput/TiffParser.h"

namespace {

using fixtures::Blob;
using fixtures::OpenBytes;

TEST(TiffParser, Cr2DirectoriesAndTheSensorDataIfd) {
  // The extra tags go into the second directory; sensorData and bits give the raw fields expected
  // after parsing.
  struct Case {
    std::initializer_list<Blob::Entry> extra;  // added to the IFD holding the CR2 sensor-data tag
    bool sensorData;
    uint16_t bits;
  };
  const Case cases[] = {
      {{}, true, 14},                 // neither NewSubfileType nor BitsPerSample
      {{{258, 3, 1, 12}}, true, 12},  // a depth of 9 or more is taken over
      {{{258, 3, 1, 8}}, false, 0},   // an 8-bit strip is not sensor data
      {{{254, 4, 1, 0}}, false, 0},   // a NewSubfileType marks another image
  };
  for (const Case& c : cases) {
    Blob f;
    // IFD0 at 8: width 160, height 120, compression 6, with 0x100 as its next directory and no
    // strip tags.
    f.Ifd(8, {{256, 3, 1, 160}, {257, 3, 1, 120}, {259, 3, 1, 6}}, 0x100);
    // The second directory has one strip (offset 0x1000, 0x2000 bytes) and tag 50656 with value 1,
    // which sets cfaPattern to kCfaRggb in every case.
    std::vector<Blob::Entry> entries = {{273, 4, 1, 0x1000}, {279, 4, 1, 0x2000}, {50656, 4, 1, 1}};
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    f.Ifd(0x100, entries);
    // The strip offset 0x1000 lies past this 0x200-byte end yet is still recorded as
    // rawDataOffset, so only the directory bytes need to exist.
    f.Grow(0x200);
    RawImage img;
    OpenBytes open(f.bytes, img);
    // Directories are read one call at a time: the first call returns IFD0's next offset, the
    // second returns 0 because that directory ends the chain.
    uint32_t next = ParseTiffIfd(0, 8, img);
    EXPECT_EQ(next, 0x100u);
    next = ParseTiffIfd(0, next, img);
    EXPECT_EQ(next, 0u);
    ASSERT_EQ(img.ifdCount, 2);
    EXPECT_EQ(img.ifd[0]->imageWidth, 160u);
    EXPECT_EQ(img.ifd[0]->compression, 6);
    // IFD0 has no NewSubfileType or PhotometricInterpretation tag, yet the fields read 3 and
    // 0xFFFF: these are what an absent tag leaves.
    EXPECT_EQ(img.ifd[0]->subfileType, 3u);
    EXPECT_EQ(img.ifd[0]->photometric, 0xFFFF);
    EXPECT_EQ(img.ifd[1]->stripCount, 1u);
    EXPECT_EQ(img.cfaPattern, kCfaRggb);
    // The compression 34714 and the depth are set only when the second directory counts as sensor
    // data; otherwise the raw fields stay 0.
    EXPECT_EQ(img.rawCompression, c.sensorData ? 34714 : 0);
    EXPECT_EQ(img.bitsPerSample, c.bits);
    EXPECT_EQ(img.rawDataOffset, c.sensorData ? 0x1000u : 0u);
    EXPECT_EQ(img.rawDataSize, c.sensorData ? 0x2000u : 0u);
  }
}

TEST(TiffParser, CfaPhotometricIfdDescribesTheSensorData) {
  // Runs once little-endian and once big-endian; Blob::Shorts builds the four-byte value field in
  // the chosen byte order, so each SHORT tag reads back as its first value.
  for (bool big : {false, true}) {
    Blob f(big);
    // One directory with photometric 32803, the TIFF/EP colour-filter-array value, one 16-bit
    // sample per pixel and compression 1; on its own it fills every raw field, plus orientation 8.
    f.Ifd(8, {{256, 4, 1, 4000},
              {257, 3, 1, Blob::Shorts(3000, 0, big)},
              {258, 3, 1, Blob::Shorts(16, 0, big)},
              {259, 3, 1, Blob::Shorts(1, 0, big)},
              {262, 3, 1, Blob::Shorts(32803, 0, big)},
              {273, 3, 1, Blob::Shorts(0x300, 0, big)},
              {277, 3, 1, Blob::Shorts(1, 0, big)},
              {279, 4, 1, 24000000},
              {274, 3, 1, Blob::Shorts(8, 0, big)}});
    RawImage img;
    // ParseTiffIfd is called with no header parse, so the byte order comes from endianMark, set to
    // the TIFF marks MM (0x4D4D) or II (0x4949).
    img.endianMark = big ? 0x4D4D : 0x4949;
    OpenBytes open(f.bytes, img);
    ParseTiffIfd(0, 8, img);
    EXPECT_EQ(img.rawWidth, 4000u);
    EXPECT_EQ(img.rawHeight, 3000u);
    EXPECT_EQ(img.bitsPerSample, 16);
    EXPECT_EQ(img.rawCompression, 1);
    EXPECT_EQ(img.samplesPerPixel, 1);
    EXPECT_EQ(img.rawDataOffset, 0x300u);
    EXPECT_EQ(img.rawDataSize, 24000000u);
    EXPECT_EQ(img.orientation, 8);
  }
}

TEST(TiffParser, TheTableHoldsTenIfdsAcrossSubIfdsAndChains) {
  // IFD0 with two SubIFD chains of twelve IFDs each: the first nine of the first chain fill
  // the table, nothing more is parsed.
  Blob f;
  // SubIFDs with two LONG offsets; eight bytes do not fit in the entry, so they are stored at
  // 0x100.
  f.Ifd(8, {{330, 4, 2, 0x100}});
  f.U32(0x100, 0x200);
  f.U32(0x104, 0x800);
  for (uint32_t i = 0; i < 12; ++i) {
    // Chain directories sit 0x20 apart; each holds one NewSubfileType marking chain and position
    // (100 + i or 200 + i) and links to the next, the twelfth to 0.
    f.Ifd(0x200 + 0x20 * i, {{254, 4, 1, 100 + i}}, i < 11 ? 0x200 + 0x20 * (i + 1) : 0);
    f.Ifd(0x800 + 0x20 * i, {{254, 4, 1, 200 + i}}, i < 11 ? 0x800 + 0x20 * (i + 1) : 0);
  }
  RawImage img;
  OpenBytes open(f.bytes, img);
  ParseTiffIfd(0, 8, img);
  // Ten slots: IFD0 plus the first nine of the first chain (100 to 108); the first chain is
  // followed before the second SubIFD, which never gets a slot.
  ASSERT_EQ(img.ifdCount, 10);
  for (int i = 1; i < 10; ++i) EXPECT_EQ(img.ifd[i]->subfileType, 100u + i - 1);
  EXPECT_EQ(ParseTiffIfd(0, 0x800, img), 0u);  // a full table reads nothing
  EXPECT_EQ(img.ifdCount, 10);
}

TEST(TiffParser, DirectoriesThatPointBackEndWhenTheTableIsFull) {
  struct Case {
    const char* what;
    std::initializer_list<Blob::Entry> entries;
    uint32_t next;
  };
  // Each case is the entries of the directory at 8 and its next offset; every one leads back to
  // offset 8.
  const Case cases[] = {
      {"next IFD is itself", {{271, 2, 6, 0x100}}, 8},
      {"SubIFD is its own IFD", {{271, 2, 6, 0x100}, {330, 4, 1, 8}}, 0},
      {"DNGPrivateData is its own IFD", {{271, 2, 6, 0x100}, {50740, 4, 1, 8}}, 0},
      {"many SubIFDs all pointing back", {{271, 2, 6, 0x100}, {330, 4, 0xFFFFFFFF, 0x200}}, 0},
  };
  for (const Case& c : cases) {
    Blob f;
    // A full TIFF header (II, 42, IFD0 at 8) because ParseOpenRawFile takes no offset and starts
    // from the header.
    f.Text(0, "II", false);
    f.U16(2, 42);
    f.U32(4, 8);
    f.Ifd(8, c.entries, c.next);
    // The make Canon (count 6 with its terminator) is present, but with no maker note the model ID
    // stays 0, so parsing ends in kErrUnsupportedFormat.
    f.Text(0x100, "Canon");
    // 64 LONGs of 8 at 0x200: the SubIFD array of the last case, whose count 0xFFFFFFFF claims far
    // more than exist.
    for (int i = 0; i < 64; ++i) f.U32(0x200 + 4 * i, 8);
    RawImage img;
    OpenBytes open(f.bytes, img);
    EXPECT_EQ(ParseOpenRawFile(img), kErrUnsupportedFormat) << c.what;  // model ID 0
    // Only the ten-slot table stops the loop: each revisit of offset 8 takes another slot until
    // the table is full.
    EXPECT_EQ(img.ifdCount, 10) << c.what;
  }
}

TEST(TiffParser, MoreThan512EntriesAreCountedButNotRead) {
  Blob f;
  // Hand-written directory: entry count 513, with a first entry Make (ASCII, count 3) holding Ca
  // inline.
  f.U16(8, 513);
  f.U16(10, 271);
  f.U16(12, 2);
  f.U32(14, 3);
  f.Text(18, "Ca");
  // Grows the file to hold all 513 entries and the trailing next offset, so only the count itself
  // makes the directory refused.
  f.Grow(8 + 2 + 513 * 12 + 4);
  f.U32(8 + 2 + 513 * 12, 0x40);
  RawImage img;
  OpenBytes open(f.bytes, img);
  // The directory still takes a slot, but none of its entries is read and its next offset 0x40 is
  // not returned: the chain ends with 0 and the make stays empty.
  EXPECT_EQ(ParseTiffIfd(0, 8, img), 0u);
  EXPECT_EQ(img.ifdCount, 1);
  EXPECT_STREQ(img.cameraMake, "");
}

TEST(TiffParser, MakeAndModelTexts) {
  struct Case {
    std::string stored;
    uint32_t count;
    std::string expected;
  };
  const std::string longText(100, 'x');
  const Case cases[] = {
      {"Canon  ", 8, "Canon"},                // trailing blanks cut
      {"Abc", 4, "Abc"},                      // inline
      {" ", 2, " "},                          // never the first character
      {longText, 101, std::string(63, 'x')},  // at most 63 characters
      {"Two\nLines", 10, "Two\n"},            // read as one line
  };
  for (const Case& c : cases) {
    Blob f;
    // Texts of fewer than five bytes, terminator counted, fit in the four-byte value field; longer
    // ones are written at 0x100.
    const bool inlineText = c.count < 5;
    uint32_t value = 0x100;
    if (inlineText) {
      value = 0;
      // First character in the lowest byte, matching the little-endian file; Abc with count 4
      // becomes 0x00636241.
      for (size_t i = 0; i < c.stored.size(); ++i) value |= uint32_t(uint8_t(c.stored[i])) << (8 * i);
    }
    // Make and Model share one value, so both fields must come out the same.
    f.Ifd(8, {{271, 2, c.count, value}, {272, 2, c.count, value}});
    if (!inlineText) f.Text(0x100, c.stored);
    RawImage img;
    OpenBytes open(f.bytes, img);
    ParseTiffIfd(0, 8, img);
    EXPECT_EQ(std::string(img.cameraMake), c.expected);
    EXPECT_EQ(std::string(img.cameraModel), c.expected);
  }
}

TEST(TiffParser, StripArrays) {
  // Short values inline and at an offset, long values; StripByteCounts with more than 5000 values
  // is taken as one; a StripOffsets count that cannot fit in the file is refused.
  Blob f;
  // Two SHORT offsets inline (11, 22); a StripByteCounts of 6000 LONGs is over 5000, so its value
  // field 0x4321 is kept as the one count rather than followed as an offset.
  f.Ifd(8, {{273, 3, 2, Blob::Shorts(11, 22)}, {279, 4, 6000, 0x4321}});
  // Three SHORTs and three LONGs, too long to be inline, read from 0x100 and 0x120.
  f.Ifd(0x40, {{273, 3, 3, 0x100}, {279, 4, 3, 0x120}});
  // 0x40000000 LONG offsets would need 4 GiB, more than the file holds, so the array stays empty;
  // 0xFFFFFFFF byte counts is over 5000 and gives the single value 0x100.
  f.Ifd(0x80, {{273, 4, 0x40000000, 0x100}, {279, 4, 0xFFFFFFFF, 0x100}});
  f.U16(0x100, 1), f.U16(0x102, 2), f.U16(0x104, 3);
  f.U32(0x120, 7), f.U32(0x124, 8), f.U32(0x128, 9);
  RawImage img;
  OpenBytes open(f.bytes, img);
  // Three separate calls, each appending one directory to img.ifd in order.
  ParseTiffIfd(0, 8, img);
  ParseTiffIfd(0, 0x40, img);
  ParseTiffIfd(0, 0x80, img);
  // stripCount follows the StripOffsets count (2 here, 0 for the refused array), not the number of
  // byte counts.
  EXPECT_EQ(img.ifd[0]->stripCount, 2u);
  EXPECT_EQ(img.ifd[0]->stripOffsets, (std::vector<uint32_t>{11, 22}));
  EXPECT_EQ(img.ifd[0]->stripByteCounts, (std::vector<uint32_t>{0x4321}));
  EXPECT_EQ(img.ifd[1]->stripOffsets, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(img.ifd[1]->stripByteCounts, (std::vector<uint32_t>{7, 8, 9}));
  EXPECT_EQ(img.ifd[2]->stripCount, 0u);
  EXPECT_TRUE(img.ifd[2]->stripOffsets.empty());
  EXPECT_EQ(img.ifd[2]->stripByteCounts, (std::vector<uint32_t>{0x100}));  // more than 5000: one value
}

TEST(TiffParser, ColourFilterPatterns) {
  struct Case {
    uint16_t tag, type;
    uint32_t count, value;
    uint32_t expected;
  };
  // For 33422 the four BYTEs are inline and read from the lowest byte up: 0x02010100 gives bytes
  // 00 01 01 02, mapped to kCfaRggb; bytes matching no pattern give 0, and a SHORT type is
  // ignored. Tag 50656 takes a LONG index 1 to 4; 5 gives 0 and a SHORT is ignored.
  const Case cases[] = {
      {33422, 1, 4, 0x02010100, kCfaRggb},
      {33422, 1, 4, 0x00010102, kCfaBggr},
      {33422, 1, 4, 0x01020001, kCfaGrbg},
      {33422, 1, 4, 0x01000201, kCfaGbrg},
      {33422, 1, 4, 0x01010101, 0},
      {33422, 3, 4, 0x02010100, 7},
      {50656, 4, 1, 1, kCfaRggb},
      {50656, 4, 1, 2, kCfaBggr},
      {50656, 4, 1, 3, kCfaGbrg},
      {50656, 4, 1, 4, kCfaGrbg},
      {50656, 4, 1, 5, 0},
      {50656, 3, 1, 1, 7},
  };
  for (const Case& c : cases) {
    Blob f;
    f.Ifd(8, {{c.tag, c.type, c.count, c.value}});
    RawImage img;
    // Preset to 7, a value no case maps to, so an ignored tag shows as 7 left in place.
    img.cfaPattern = 7;
    OpenBytes open(f.bytes, img);
    ParseTiffIfd(0, 8, img);
    EXPECT_EQ(img.cfaPattern, c.expected) << c.tag << " " << std::hex << c.value;
  }
}

TEST(TiffParser, Slices) {
  Blob f;
  // Tag 50752 with three SHORTs at 0x100, read in order into sliceCount, sliceWidth and
  // lastSliceWidth.
  f.Ifd(8, {{50752, 3, 3, 0x100}});
  f.U16(0x100, 2), f.U16(0x102, 1728), f.U16(0x104, 1744);
  RawImage img;
  OpenBytes open(f.bytes, img);
  ParseTiffIfd(0, 8, img);
  EXPECT_EQ(img.sliceCount, 2);
  EXPECT_EQ(img.sliceWidth, 1728);
  EXPECT_EQ(img.lastSliceWidth, 1744);
}

// An Exif IFD at 0x100 reached from IFD0 (which names the make).
void ParseExif(RawImage& img, Blob& f, std::initializer_list<Blob::Entry> exif, const char* make = "Canon") {
  // Make text at 0x80 with its terminator counted, then the Exif IFD pointer 34665 to 0x100; data
  // the caller puts at 0x200 and up is left untouched.
  f.Ifd(8, {{271, 2, static_cast<uint32_t>(std::strlen(make) + 1), 0x80}, {34665, 4, 1, 0x100}});
  f.Text(0x80, make);
  f.Ifd(0x100, exif);
  OpenBytes open(f.bytes, img);
  ParseTiffIfd(0, 8, img);
}

TEST(ExifIfd, IsoAndRecommendedExposureIndex) {
  struct Case {
    std::initializer_list<Blob::Entry> entries;
    uint32_t iso;
  };
  // ISO (34855) is read as SHORT or LONG, inline or at an offset, first value only; 34866 replaces
  // it only after ISO read 65535, and a type-7 ISO leaves the preset 100.
  const Case cases[] = {
      {{{34855, 3, 1, 800}}, 800},
      {{{34855, 3, 2, Blob::Shorts(1600, 99)}}, 1600},
      {{{34855, 3, 3, 0x200}}, 3200},  // at the offset
      {{{34855, 4, 1, 102400}}, 102400},
      {{{34855, 4, 2, 0x204}}, 204800},  // first of two LONGs at the offset
      {{{34855, 3, 1, 65535}, {34866, 4, 1, 51200}}, 51200},
      {{{34866, 4, 1, 51200}, {34855, 3, 1, 65535}}, 65535},  // only when ISO came first
      {{{34855, 3, 1, 1000}, {34866, 4, 1, 51200}}, 1000},
      {{{34855, 7, 1, 1000}}, 100},
  };
  for (const Case& c : cases) {
    Blob f;
    // Targets of the offset cases: 3200 as a SHORT at 0x200 and 204800 as the first LONG at 0x204.
    f.U16(0x200, 3200);
    f.U32(0x204, 204800);
    RawImage img;
    img.iso = 100;
    ParseExif(img, f, c.entries);
    EXPECT_EQ(img.iso, c.iso);
  }
}

TEST(ExifIfd, FocalLengthsGiveTheCropFactor) {
  struct Case {
    uint32_t num, den;
    uint16_t f35;
    float crop;
  };
  // Crop factor is the 35 mm value over the focal length: 49/2 gives 35/24, not 35/24.5, so the
  // focal length is cut to a whole number; 65536 + 50 gives the same 1.6 as 50, so only its low 16
  // bits count; a zero numerator, denominator or 35 mm value leaves 1.0.
  const Case cases[] = {{49, 2, 35, 35.0f / 24.0f}, {50, 1, 80, 1.6f}, {0, 1, 80, 1.0f},
                        {50, 0, 80, 1.0f},          {50, 1, 0, 1.0f},  {65536 + 50, 1, 80, 1.6f}};
  for (const Case& c : cases) {
    Blob f;
    f.U32(0x200, c.num);
    f.U32(0x204, c.den);
    RawImage img;
    // FocalLength is an eight-byte RATIONAL, so it lives at 0x200; the 35 mm value is an inline
    // SHORT.
    ParseExif(img, f, {{37386, 5, 1, 0x200}, {41989, 3, 1, c.f35}});
    EXPECT_FLOAT_EQ(img.cropFactor, c.crop) << c.num << "/" << c.den;
  }
}

TEST(ExifIfd, DatesDimensionsAndPattern) {
  Blob f;
  // Both texts have 19 characters; DateTimeOriginal, declared with count 20 (text plus
  // terminator), is taken, DateTimeDigitized with 21 is refused.
  f.Text(0x200, "2020:01:02 03:04:05");
  f.Text(0x220, "2021:01:02 03:04:05");
  // Exif CFAPattern at 0x240: two SHORTs 2 and 2 packed as 0x20002, then colour bytes 01 02 00 01,
  // which give kCfaGbrg as the same bytes do for tag 33422.
  f.U32(0x240, 0x20002);
  f.U8(0x244, 1), f.U8(0x245, 2), f.U8(0x246, 0), f.U8(0x247, 1);
  RawImage img;
  ParseExif(
      img, f,
      {{36867, 2, 20, 0x200}, {36868, 2, 21, 0x220}, {40962, 4, 1, 6000}, {40963, 3, 1, 4000}, {41730, 7, 8, 0x240}});
  EXPECT_STREQ(img.dateTimeOriginal, "2020:01:02 03:04:05");
  EXPECT_STREQ(img.dateTimeDigitized, "");  // count above 20
  EXPECT_EQ(img.pixelXDimension, 6000u);
  EXPECT_EQ(img.pixelYDimension, 0u);  // SHORT form is not taken
  EXPECT_EQ(img.cfaPattern, kCfaGbrg);
}

TEST(ExifIfd, MakerNoteOnlyForCanon) {
  for (const char* make : {"Canon", "CANON INC.", "Nikon"}) {
    Blob f;
    // The maker note at 0x300 is itself a directory whose tag 0x0010 holds the camera model ID.
    f.Ifd(0x300, {{0x0010, 4, 1, 0x80000326}});
    RawImage img;
    img.keepMakerNote = true;
    ParseExif(img, f, {{37500, 7, 18, 0x300}}, make);
    // Both makes beginning with C are read as Canon; Nikon gets no model ID, size or offset.
    const bool canon = make[0] == 'C';
    EXPECT_EQ(img.cameraModelId, canon ? 0x80000326u : 0u) << make;
    EXPECT_EQ(img.makerNoteSize, canon ? 18u : 0u);
    EXPECT_EQ(img.makerNoteOffset, canon ? 0x300u : 0u);
  }
}

TEST(ExifIfd, AMakerNoteCopyThatRunsPastTheEndIsReleased) {
  Blob f;
  f.Ifd(0x300, {{0x0010, 4, 1, 0x80000326}});
  RawImage img;
  img.keepMakerNote = true;
  // A copy held from before, which must be released when the new note cannot be read in full.
  img.makerNote.assign(10, 1);
  // Count 0xFFFFFFF0 runs far past the end of the file.
  ParseExif(img, f, {{37500, 7, 0xFFFFFFF0, 0x300}});
  // The directory inside the note is still parsed for the model ID, while size and offset go back
  // to 0.
  EXPECT_EQ(img.cameraModelId, 0x80000326u);
  EXPECT_TRUE(img.makerNote.empty());
  EXPECT_EQ(img.makerNoteSize, 0u);
  EXPECT_EQ(img.makerNoteOffset, 0u);
}

}  // namespace
