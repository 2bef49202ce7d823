/*
 * Drives the raw loader with byte images built by the fixtures. Parse feeds bytes to
 * ParseOpenRawFile through a temporary file, covering container detection, TIFF magic, make and
 * model handling and the active area and default crop. The camera table is checked directly
 * through FindSupportedModel and ApplySupportedModel. LoadRawFile is run on files written into a
 * TempFolder for path handling, the reset of parsed fields and an uncompressed strip.
 * NormalizeRawLevels is tested on hand-filled planes for the black-to-white rescaling.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "RawFixtures.h"
#include "TestData.h"
#include "TestFiles.h"
#include "rawinput/RawImage.h"
#include "rawinput/RawLoader.h"
#include "rawinput/SupportedModels.h"

namespace {

using fixtures::Blob;
using fixtures::Box;
using fixtures::Concat;
using fixtures::Cr2Spec;
using fixtures::OpenBytes;
using Bytes = std::vector<uint8_t>;

// OpenBytes closes the file when Parse returns, so the record's rawFile is null again afterwards
// while the parsed fields stay.
int Parse(const Bytes& bytes, RawImage& img) {
  OpenBytes open(bytes, img);
  return ParseOpenRawFile(img);
}

using testsupport::TempFolder;

// Content is the major brand, minor version 1, then one four-byte compatible brand per entry; Box
// adds the 8-byte big-endian header.
Bytes FtypBox(const char* major, std::initializer_list<const char*> brands) {
  Blob b(true);
  b.Text(0, major, false);
  b.U32(4, 1);
  size_t p = 8;
  for (const char* brand : brands) b.Text(p, brand, false), p += 4;
  b.Grow(p);
  return Box("ftyp", b.bytes);
}

TEST(RawLoader, ContainerHeaders) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool cr3;
  };
  Bytes zeroSizeFtyp = FtypBox("crx ", {"crx ", "isom"});
  // The box size is 8 + 16 = 24 and fits in byte 3 alone, so zeroing that byte makes the size 0.
  zeroSizeFtyp[3] = 0;  // runs to the end of the file: brands up to the 32 bytes read
  const Case cases[] = {
      {"empty file", {}, false},
      {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0}, false},
      {"major brand isom", FtypBox("isom", {"crx ", "isom"}), false},
      {"no isom brand", FtypBox("crx ", {"crx ", "mp41"}), false},
      {"no crx brand", FtypBox("crx ", {"isom", "mp41"}), false},
      {"no brands", FtypBox("crx ", {}), false},
      {"brands beyond the first 32 bytes", FtypBox("crx ", {"mp41", "mp42", "mp43", "mp44", "isom", "crx "}), false},
      {"crx and isom", FtypBox("crx ", {"crx ", "isom"}), true},
      {"size 0", zeroSizeFtyp, true},
  };
  for (const Case& c : cases) {
    RawImage img;
    // The status fails even where isCr3 is set, so the flag records the container check alone.
    EXPECT_EQ(Parse(c.bytes, img), kErrUnsupportedFormat) << c.what;  // nothing names a Canon camera
    EXPECT_EQ(img.isCr3, c.cr3) << c.what;
  }
}

TEST(RawLoader, TiffMagic) {
  struct Case {
    uint16_t magic;
    bool big;
    int status;
  };
  // 42 in either byte order, 43 and 0x4F52 parse; 41 fails before any IFD is counted. The count of
  // 2 is IFD0 plus the IFD1 its next offset points to; the Exif and maker-note IFDs add nothing.
  const Case cases[] = {
      {42, false, kOk}, {42, true, kOk}, {43, false, kOk}, {0x4F52, false, kOk}, {41, false, kErrUnsupportedFormat}};
  for (const Case& c : cases) {
    Cr2Spec spec;
    spec.magic = c.magic;
    spec.bigEndian = c.big;
    RawImage img;
    EXPECT_EQ(Parse(fixtures::MakeCr2(spec).bytes, img), c.status) << c.magic;
    EXPECT_EQ(img.ifdCount, c.status == kOk ? 2 : 0) << c.magic;
  }
}

TEST(RawLoader, MakeAndModel) {
  struct Case {
    std::string make, model;
    uint32_t modelId;
    uint32_t cr2Cfa;
    int status;
    const char* modelName;
    uint32_t cfa;
  };
  // The cases show the model name coming from the table for a renamed ID (T3i to EOS 600D),
  // otherwise from the model text less its "Canon " prefix; the make compares without case; a CR2
  // pattern of 2 stays BGGR unless the ID forces RGGB. Rejected Canon IDs still get their name,
  // and other makes keep the pattern from the file.
  const Case cases[] = {
      {"Canon", "Canon EOS Rebel T3i", 0x80000286, 1, kOk, "EOS 600D", kCfaRggb},
      {"Canon", "Canon EOS R", 0x80000424, 2, kOk, "EOS R", kCfaRggb},                 // pattern forced
      {"Canon", "Canon PowerShot S90", 0x2720000, 2, kOk, "PowerShot S90", kCfaBggr},  // pattern kept
      {"CANON", "Canon EOS 700D", 0x80000326, 1, kOk, "EOS 700D", kCfaRggb},
      {"Canon", "Canon EOS 5D", 0x80000213, 1, kErrUnsupportedFormat, "EOS 5D", kCfaRggb},
      {"Canon", "Canon EOS 1D Mark III", 0x80000261, 1, kErrUnsupportedFormat, "EOS 1D Mark III", kCfaRggb},
      {"Canon", "Canon EOS 350D DIGITAL", 0x80000189, 1, kErrUnsupportedFormat, "EOS 350D DIGITAL", kCfaRggb},
      {"Nikon", "Canon EOS R", 0x80000424, 2, kErrUnsupportedFormat, "", kCfaBggr},
      {"Cano", "Canon EOS R", 0x80000424, 2, kErrUnsupportedFormat, "", kCfaBggr},
      {"Canon", "Canon R", 0x80000424, 1, kOk, "R", kCfaRggb},   // 7 characters
      {"Canon", "Canon ", 0x2720000, 1, kOk, "kept", kCfaRggb},  // 6: name kept
      {"Canon", "Canon EOS with a model text of 32", 0x2720000, 1, kOk, "kept", kCfaRggb},
  };
  for (const Case& c : cases) {
    Cr2Spec spec;
    spec.make = c.make;
    spec.model = c.model;
    spec.modelId = c.modelId;
    spec.cr2Cfa = c.cr2Cfa;
    RawImage img;
    // A known starting name shows which cases leave modelName untouched, such as the 6-character
    // "Canon " and the 33-character text.
    std::strcpy(img.modelName, "kept");
    EXPECT_EQ(Parse(fixtures::MakeCr2(spec).bytes, img), c.status) << c.model;
    // For other makes the name is not checked.
    if (c.make == "Canon" || c.make == "CANON") {
      EXPECT_STREQ(img.modelName, c.modelName) << c.model;
    }
    EXPECT_EQ(img.cfaPattern, c.cfa) << c.model;
  }
}

// The 78 listed IDs must all be found and all be accepted; 19 of them carry a name of their own
// and 27 force RGGB.
TEST(RawLoader, ModelTable) {
  int accepted = 0, renamed = 0, forced = 0;
  // Every accepted ID, from the list of the camera table.
  const uint32_t ids[] = {
      0x412,      0x804,      0x805,      0x808,      0x811,      0x812,      0x2700000,  0x2720000,  0x2920000,
      0x2950000,  0x3080000,  0x3110000,  0x3330000,  0x3360000,  0x3540000,  0x3550000,  0x3640000,  0x3740000,
      0x3780000,  0x3840000,  0x3850000,  0x3930000,  0x3940000,  0x3950000,  0x3970000,  0x3980000,  0x4070000,
      0x4100000,  0x4180000,  0x40000218, 0x80000218, 0x80000250, 0x80000269, 0x80000285, 0x80000286, 0x80000287,
      0x80000288, 0x80000289, 0x80000301, 0x80000302, 0x80000325, 0x80000326, 0x80000327, 0x80000328, 0x80000346,
      0x80000347, 0x80000349, 0x80000350, 0x80000382, 0x80000393, 0x80000401, 0x80000404, 0x80000405, 0x80000406,
      0x80000408, 0x80000417, 0x80000421, 0x80000422, 0x80000424, 0x80000428, 0x80000432, 0x80000433, 0x80000435,
      0x80000436, 0x80000437, 0x80000450, 0x80000453, 0x80000464, 0x80000465, 0x80000468, 0x80000480, 0x80000481,
      0x80000487, 0x80000495, 0x80000496, 0x80000497, 0x80000498, 0x80000516};
  for (uint32_t id : ids) {
    const SupportedModel* m = FindSupportedModel(id);
    ASSERT_NE(m, nullptr) << std::hex << id;
    accepted += m->accepted;
    renamed += m->modelName != nullptr;
    forced += m->forceRggb;
  }
  EXPECT_EQ(accepted, 78);
  EXPECT_EQ(renamed, 19);
  EXPECT_EQ(forced, 27);
  // Rejected cameras from MakeAndModel, an ID just past the last listed one, 0 and all ones:
  // ApplySupportedModel refuses them without touching the pattern.
  for (uint32_t id : {0u, 0x80000213u, 0x80000261u, 0x80000189u, 0x80000517u, 0xFFFFFFFFu}) {
    RawImage img;
    img.cameraModelId = id;
    img.cfaPattern = kCfaBggr;
    EXPECT_FALSE(ApplySupportedModel(img)) << std::hex << id;
    EXPECT_EQ(img.cfaPattern, kCfaBggr);
  }
}

TEST(RawLoader, ActiveAreaAndDefaultCrop) {
  struct Case {
    const char* what;
    std::vector<uint16_t> sensorInfo;
    std::vector<Blob::Entry> ifd1Extra;
    int status;
    uint32_t area[4];
    int32_t crop[4];
  };
  // The area reads top, left, bottom, right in sensor columns and rows; the crop is left, top,
  // width, height inside the area, with the inclusive borders giving width = right - left + 1. In
  // the ordinary case 5267 - 84 + 1 = 5184 wide, starting 84 - 74 = 10 columns into the area. In
  // the clamped case the area's right edge of 998 limits the width to 998 - 74 - 10 = 914.
  const Case cases[] = {
      {"ordinary",
       fixtures::SensorInfo(5280, 3528, 84, 64, 5267, 3519),
       {},
       kOk,
       {58, 74, 3526, 5278},
       {10, 6, 5184, 3456}},
      // Left border 0 starts at column 2; the crop is cut to the narrower area.
      {"left border 0", fixtures::SensorInfo(100, 80, 0, 10, 97, 77), {}, kOk, {10, 2, 78, 98}, {0, 0, 96, 68}},
      // A left border inside the widening: the area starts at 2 and the crop stays on column 24.
      {"negative left",
       fixtures::SensorInfo(3744, 2784, 24, 28, 3671, 2763),
       {},
       kOk,
       {10, 2, 2782, 3742},
       {22, 18, 3648, 2736}},
      // A sensor-data IFD narrower than the maker note's sensor clamps the right and bottom.
      {"clamped",
       fixtures::SensorInfo(5280, 3528, 84, 64, 5267, 3519),
       {{262, 3, 1, 32803}, {256, 3, 1, 1000}, {257, 3, 1, 800}},
       kOk,
       {58, 74, 798, 998},
       {10, 6, 914, 734}},
      {"no SensorInfo", std::vector<uint16_t>(17, 0), {}, kErrUnsupportedFormat, {}, {}},
      // Borders that cross give a crop outside the area: the whole area is the crop.
      {"crop outside",
       fixtures::SensorInfo(5280, 3528, 5267, 64, 84, 3519),
       {},
       kOk,
       {58, 74, 3526, 5278},
       {0, 0, 5204, 3468}},
      {"area inverted", fixtures::SensorInfo(100, 80, 60000, 10, 50, 77), {}, kErrUnsupportedFormat, {}, {}},
      {"tiny sensor", fixtures::SensorInfo(3, 3, 0, 0, 1, 1), {}, kErrUnsupportedFormat, {}, {}},
  };
  for (const Case& c : cases) {
    Cr2Spec spec;
    spec.sensorInfo = c.sensorInfo;
    spec.ifd1Extra = c.ifd1Extra;
    RawImage img;
    EXPECT_EQ(Parse(fixtures::MakeCr2(spec).bytes, img), c.status) << c.what;
    if (c.status != kOk) continue;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(img.activeArea[i], c.area[i]) << c.what << " " << i;
      EXPECT_EQ(img.defaultCrop[i], c.crop[i]) << c.what << " " << i;
    }
    // The record's size is the active area's, e.g. 5278 - 74 = 5204 by 3526 - 58 = 3468 in the
    // ordinary case.
    EXPECT_EQ(img.width, static_cast<int32_t>(c.area[3] - c.area[1]));
    EXPECT_EQ(img.height, static_cast<int32_t>(c.area[2] - c.area[0]));
  }
}

TEST(RawLoader, PathsAndFiles) {
  TempFolder dir{"brannock-loader"};
  RawImage img;
  // A path that cannot be opened, missing or empty, gives kErrDecoderNoBuffer; a file that opens
  // but holds nothing usable gives kErrUnsupportedFormat.
  EXPECT_EQ(LoadRawFile(dir / "missing.cr2", img, false, false, {}), kErrDecoderNoBuffer);
  EXPECT_EQ(LoadRawFile("", img, false, false, {}), kErrDecoderNoBuffer);
  EXPECT_EQ(LoadRawFile(dir.Write("empty.cr2", Bytes{}), img, false, false, {}), kErrUnsupportedFormat);
  EXPECT_EQ(LoadRawFile(dir.str(), img, false, false, {}), kErrUnsupportedFormat);  // a folder opens but holds no file
  // The loader closes the file it opened, even after a failure.
  EXPECT_EQ(img.rawFile, nullptr);

  EXPECT_TRUE(RawFileExists(dir.str()));
  EXPECT_TRUE(RawFileExists(dir.Write("a.cr3", Bytes{1, 2, 3})));
  EXPECT_FALSE(RawFileExists(dir / "missing.cr3"));
  EXPECT_FALSE(RawFileExists(""));

  // A relative path is made absolute against the current folder.
  const std::string name = "relative.cr2";
  dir.Write(name, fixtures::MakeCr2({}).bytes);
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.str());
  RawImage rel;
  // The fourth argument sets keepMakerNote, checked below with the size of the stored maker note.
  const int status = LoadRawFile(name, rel, false, true, {});
  // The folder is restored before any check so that later tests do not run inside the temporary
  // folder.
  std::filesystem::current_path(cwd);
  // Only the open is checked here; the parse status is not asserted.
  EXPECT_NE(status, kErrDecoderNoBuffer);
  EXPECT_EQ(rel.sourcePath, dir / name);
  EXPECT_TRUE(rel.keepMakerNote);
  EXPECT_GT(rel.makerNoteSize, 0u);
}

TEST(RawLoader, LoadingResetsTheParsedFields) {
  TempFolder dir{"brannock-loader"};
  Cr2Spec spec;
  spec.sensorInfo = fixtures::SensorInfo(12, 10, 2, 2, 9, 7);
  const std::string path = dir.Write("small.cr2", fixtures::MakeCr2(spec).bytes);
  RawImage img;
  img.iso = 5;
  img.exposureBias = 2.0f;
  img.orientation = 6;
  std::strcpy(img.cameraModel, "stale");
  LoadRawFile(path, img, false, false, {});
  // MakeCr2 writes ISO 400 in the Exif IFD; it writes no exposure bias or orientation tags, so
  // those two show the stale values being cleared.
  EXPECT_EQ(img.iso, 400u);  // from the file
  EXPECT_EQ(img.exposureBias, 0.0f);
  EXPECT_EQ(img.orientation, 0);
  EXPECT_STREQ(img.cameraModel, "Canon EOS 700D");
}

// A 12 x 10 uncompressed 16-bit sensor with known samples and levels from a colour-data layout
// without levels (black 0, white 0x3FFF).
TEST(RawLoader, UncompressedSensorDataIsReadAndNormalised) {
  TempFolder dir{"brannock-loader"};
  Cr2Spec spec;
  spec.sensorInfo = fixtures::SensorInfo(12, 10, 2, 2, 9, 7);
  spec.stripOffset = 0x800;
  spec.stripBytes = 240;
  spec.ifd1Extra = {{262, 3, 1, 32803}, {256, 3, 1, 12}, {257, 3, 1, 10},
                    {258, 3, 1, 16},    {259, 3, 1, 1},  {277, 3, 1, 1}};
  // Tag 0x4001 points at 582 zero SHORTs at 0x1000, the colour data described above; Grow makes
  // room for all 1164 bytes.
  Blob f = fixtures::MakeCr2(spec, {{0x4001, 3, 582, 0x1000}});
  // 120 samples fill the 12 x 10 sensor, the largest being 119 x 130 = 15470, under the white
  // level.
  for (int i = 0; i < 120; ++i) f.U16(0x800 + 2 * i, static_cast<uint16_t>(i * 130));
  f.Grow(0x1000 + 2 * 582);
  const std::string path = dir.Write("plain.cr2", f.bytes);
  RawImage img;
  ASSERT_EQ(LoadRawFile(path, img, false, false, {}), kOk);
  EXPECT_EQ(img.rawCompression, 1);
  EXPECT_EQ(img.width, 8);
  EXPECT_EQ(img.height, 6);
  ASSERT_NE(img.cfaPlane, nullptr);
  // 24 bytes are 12 samples of 2 bytes, so the plane keeps the full sensor width while width
  // reports the 8-column area.
  EXPECT_EQ(img.rawRowBytes, 24);
  EXPECT_EQ(img.cfaPlane[0], 0);
  EXPECT_EQ(img.cfaPlane[1], 520);      // 130 x 65535 / 16383
  EXPECT_EQ(img.cfaPlane[119], 61883);  // 15470 x 65535 / 16383 in single precision
  // After normalisation the white level reads 65535.
  EXPECT_EQ(img.whiteLevel[0], 65535);
}

TEST(RawLoader, Normalisation) {
  struct Case {
    uint16_t black, white;
    uint16_t in;
    uint16_t out;
  };
  // The cases follow out = round((in - black) x 65535 / (white - black)) clamped to 0..65535; for
  // black 512, white 16383, in 8000 that is 7488 x 65535 / 15871 = 30919.7, giving 30920.
  const Case cases[] = {
      {2048, 15092, 2000, 0},      {2048, 15092, 2048, 0},  {2048, 15092, 15092, 65535},
      {2048, 15092, 16000, 65535}, {0, 2, 1, 32768},  // 32767.5 rounds away from zero
      {0, 16383, 16383, 65535},    {0, 16383, 4096, 16385}, {512, 16383, 8000, 30920},
  };
  for (const Case& c : cases) {
    RawImage img;
    img.rawWidth = 3;
    img.rawHeight = 1;
    img.cfaPlane = AlignedAllocArray<uint16_t>(3);
    img.cfaPlane[0] = img.cfaPlane[1] = img.cfaPlane[2] = c.in;
    img.blackLevel[0] = c.black;
    img.whiteLevel[0] = c.white;
    ASSERT_EQ(NormalizeRawLevels(img), kOk);
    // All three samples hold the same value, so the last one stands for the plane; every one of
    // the four level entries is reset.
    EXPECT_EQ(img.cfaPlane[2], c.out) << c.black << " " << c.white << " " << c.in;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(img.blackLevel[i], 0);
      EXPECT_EQ(img.whiteLevel[i], 65535);
    }
  }
}

TEST(RawLoader, NormalisationCoversEveryChunk) {
  // 8192 samples (two full chunks) and 4097 (one sample in the last chunk): the last is scaled.
  for (uint32_t width : {4096u, 4097u}) {
    RawImage img;
    img.rawWidth = width;
    img.rawHeight = width == 4096 ? 2 : 1;
    const size_t n = size_t{img.rawWidth} * img.rawHeight;
    img.cfaPlane = AlignedAllocArray<uint16_t>(static_cast<int64_t>(n));
    for (size_t i = 0; i < n; ++i) img.cfaPlane[i] = static_cast<uint16_t>(1000 + i % 7000);
    img.blackLevel[0] = 1000;
    img.whiteLevel[0] = 8000;
    ASSERT_EQ(NormalizeRawLevels(img), kOk);
    EXPECT_EQ(img.cfaPlane[0], 0);
    // The last sample's raw value minus black 1000 is scaled by 65535 / 7000, the same as every
    // earlier chunk.
    EXPECT_EQ(img.cfaPlane[n - 1], std::lround((1000 + (n - 1) % 7000 - 1000) * 65535.0 / 7000.0)) << width;
    for (size_t i = 1; i < n; ++i) {
      // Every 7000th sample wraps back to 1000 and so to 0, the only place the values may fall.
      if (i % 7000 != 0) {
        ASSERT_GT(img.cfaPlane[i], img.cfaPlane[i - 1]) << i;
      }
    }
  }
}

TEST(RawLoader, NormalisationLeavesFullRangeAlone) {
  RawImage img;
  img.rawWidth = 2;
  img.rawHeight = 1;
  img.cfaPlane = AlignedAllocArray<uint16_t>(2);
  img.cfaPlane[0] = 100, img.cfaPlane[1] = 200;
  img.blackLevel[1] = 50;  // only entry 0 counts
  img.whiteLevel[2] = 4000;
  EXPECT_EQ(NormalizeRawLevels(img), kOk);
  // Levels of 0 and 65535 in entry 0 leave the samples unscaled.
  EXPECT_EQ(img.cfaPlane[0], 100);
  EXPECT_EQ(img.blackLevel[1], 50);

  img.blackLevel[0] = 5000;
  img.whiteLevel[0] = 5000;
  EXPECT_EQ(NormalizeRawLevels(img), kErrUnsupportedFormat);  // no range between black and white
  // A failed call leaves the samples as they were.
  EXPECT_EQ(img.cfaPlane[1], 200);
  img.cfaPlane.reset();
  // The levels are still equal here, yet the missing plane is reported, so the buffer is checked
  // before the range.
  EXPECT_EQ(NormalizeRawLevels(img), kErrMissingBuffer);
}

}  // namespace
