// The shared camera files parse to the values exiftool reads from them (exiftool -n -s).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "RawFixtures.h"
#include "TestData.h"
#include "TestFiles.h"
#include "platform/JobLog.h"
#include "rawinput/RawImage.h"
#include "rawinput/RawLoader.h"

namespace {

struct FileCase {
  const char* file;
  int status;  // of the parsing steps
  uint32_t modelId;
  const char* modelName;
  bool cr3;
  // SensorInfo: width, height, borders left, top, right, bottom (inclusive).
  uint32_t sensor[6];
  uint32_t iso;
  const char* dateTimeOriginal;
  uint16_t orientation;
  uint16_t black;          // average of PerChannelBlackLevel (0 when the maker note has none)
  uint16_t white;          // SpecularWhiteLevel, or the layout's fixed or default value
  uint16_t wb[4];          // WB_RGGBLevelsAsShot; all 0 when the file has no colour data
  uint32_t rawDataOffset;  // CR2: the sensor-data strip; CR3: 0 (checked against the file)
  uint16_t bitsPerSample;
};

// One case per row; kept from the formatter, which would give every field a line of its own.
// clang-format off
const FileCase kFiles[] = {
    {"cr2/canon-eos-700d.cr2", 0, 0x80000326, "EOS 700D", false, {5280, 3528, 84, 64, 5267, 3519}, 200,
     "2015:11:15 13:35:29", 1, 2048, 15092, {1967, 1024, 1024, 1708}, 2919460, 14},
    {"cr2/canon-powershot-s90.cr2", 0, 0x2720000, "PowerShot S90", false, {3744, 2784, 24, 28, 3671, 2763}, 80,
     "2011:08:24 14:41:04", 1, 128, 0x3DFF, {1515, 882, 882, 1840}, 1157364, 14},
    {"cr3/canon-eos-m50.cr3", 0, 0x412, "EOS M50", true, {6288, 4056, 276, 48, 6275, 4047}, 12800,
     "2018:02:21 12:08:56", 1, 2047, 14338, {1104, 1024, 1024, 1789}, 0, 14},
    {"cr3/canon-eos-r6.cr3", 0, 0x80000453, "EOS R6", true, {5568, 3708, 84, 50, 5555, 3697}, 25600,
     "2025:09:06 20:24:47", 1, 512, 16383, {2087, 1024, 1024, 1659}, 0, 14},
    {"cr3/canon-eos-r6-crop.cr3", 0, 0x80000453, "EOS R6", true, {3584, 2386, 156, 108, 3563, 2379}, 100,
     "2021:05:12 12:21:21", 1, 512, 16383, {2087, 1024, 1024, 1659}, 0, 14},
    {"truncated/hachoir_canon.raw.cr2", 0, 0x80000326, "EOS 700D", false, {5280, 3528, 84, 64, 5267, 3519}, 200,
     "2015:11:15 13:35:29", 1, 2048, 15092, {1967, 1024, 1024, 1708}, 3604996, 14},
    {"truncated/bep_sample.cr2", 0, 0x2720000, "PowerShot S90", false, {3744, 2784, 24, 28, 3671, 2763}, 80,
     "2011:08:24 14:41:04", 1, 128, 0x3DFF, {1515, 882, 882, 1840}, 1826816, 14},
    {"truncated/exiftool_CanonRaw.cr2", -1030, 0x80000189, "EOS 350D DIGITAL", false,
     {3516, 2328, 52, 19, 3507, 2322}, 400, "2005:08:03 18:59:18", 1, 0, 0x3FFF, {2002, 1185, 1187, 2364}, 8648, 14},
    {"truncated/exiftool_CanonRaw.cr3", 0, 0x412, "EOS M50", true, {6288, 4056, 276, 48, 6275, 4047}, 12800,
     "2018:02:21 12:08:56", 1, 2047, 14338, {1104, 1024, 1024, 1789}, 0, 14},
    {"truncated/nomexif_canon-r6.cr3", 0, 0x80000453, "EOS R6", true, {5568, 3708, 84, 50, 5555, 3697}, 25600,
     "2025:09:06 20:24:47", 1, 0, 0xFFFF, {0, 0, 0, 0}, 0, 0},
    {"truncated/exiv2_Canon-R6-pruned.CR3", 0, 0x80000453, "EOS R6", true, {3584, 2386, 156, 108, 3563, 2379}, 100,
     "2021:05:12 12:21:21", 1, 0, 0xFFFF, {0, 0, 0, 0}, 0, 0},
    {"truncated/filetype_fixture.cr3", 0, 0x80000424, "EOS R", true, {6888, 4546, 156, 58, 6875, 4537}, 100,
     "2019:12:05 13:32:49", 6, 0, 0xFFFF, {0, 0, 0, 0}, 0, 0},
};
// clang-format on

// The parsing steps of loading over the file at `path`.
int ParseFile(const std::string& path, RawImage& img) {
  img.rawFile = std::fopen(path.c_str(), "rb");
  EXPECT_NE(img.rawFile, nullptr) << path;
  if (!img.rawFile) return kErrOpenFile;
  const int status = ParseOpenRawFile(img);
  std::fclose(img.rawFile);
  img.rawFile = nullptr;
  return status;
}

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.file; }

class RawFiles : public testing::TestWithParam<FileCase> {};

TEST_P(RawFiles, ParseToTheValuesTheCameraRecorded) {
  const FileCase& c = GetParam();
  REQUIRE_TESTDATA(path, c.file);
  RawImage img;
  img.iso = 100;
  const int status = ParseFile(path, img);

  EXPECT_EQ(status, c.status);
  EXPECT_EQ(img.cameraModelId, c.modelId);
  EXPECT_STREQ(img.cameraMake, "Canon");
  EXPECT_STREQ(img.modelName, c.modelName);
  EXPECT_EQ(img.isCr3, c.cr3);
  EXPECT_EQ(img.cfaPattern, kCfaRggb);
  EXPECT_EQ(img.iso, c.iso);
  EXPECT_STREQ(img.dateTimeOriginal, c.dateTimeOriginal);
  EXPECT_STREQ(img.dateTimeDigitized, c.dateTimeOriginal);
  EXPECT_EQ(img.orientation, c.orientation);

  // Geometry: the default crop lies exactly on the sensor borders the maker note gives.
  EXPECT_EQ(img.rawWidth, c.sensor[0]);
  EXPECT_EQ(img.rawHeight, c.sensor[1]);
  EXPECT_EQ(img.activeArea[1] + img.defaultCrop[0], c.sensor[2]);
  EXPECT_EQ(img.activeArea[0] + img.defaultCrop[1], c.sensor[3]);
  EXPECT_EQ(img.defaultCrop[2], static_cast<int32_t>(c.sensor[4] + 1 - c.sensor[2]));
  EXPECT_EQ(img.defaultCrop[3], static_cast<int32_t>(c.sensor[5] + 1 - c.sensor[3]));
  EXPECT_EQ(img.activeArea[2], c.sensor[1] - 2);
  EXPECT_EQ(img.activeArea[3], c.sensor[0] - 2);
  if (c.status == 0) {
    EXPECT_GE(img.activeArea[0], 2u);
    EXPECT_GE(img.activeArea[1], 2u);
    EXPECT_EQ(img.width, static_cast<int32_t>(img.activeArea[3] - img.activeArea[1]));
    EXPECT_EQ(img.height, static_cast<int32_t>(img.activeArea[2] - img.activeArea[0]));
    EXPECT_LE(img.defaultCrop[0] + img.defaultCrop[2], img.width);
    EXPECT_LE(img.defaultCrop[1] + img.defaultCrop[3], img.height);
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(img.defaultUserCrop[i], 0u);

  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(img.blackLevel[i], c.black);
    EXPECT_EQ(img.whiteLevel[i], c.white);
  }
  if (c.wb[1] != 0) {
    EXPECT_FLOAT_EQ(img.wbAsShot[0], float(c.wb[0]) / float(c.wb[1]));
    EXPECT_FLOAT_EQ(img.wbAsShot[1], 1.0f);
    EXPECT_FLOAT_EQ(img.wbAsShot[2], float(c.wb[3]) / float(c.wb[2]));
  }
  for (float m : img.wbSetA) EXPECT_TRUE(std::isfinite(m));
  for (float m : img.wbSetC) EXPECT_TRUE(std::isfinite(m));
  EXPECT_EQ(img.bitsPerSample, c.bitsPerSample);

  if (c.cr3) {
    EXPECT_EQ(img.rawCompression, 39321);
    EXPECT_GT(img.rawDataOffset, 0u);
    for (int i = 0; i < 6; ++i) EXPECT_NE(img.cmtBoxes[i], 0u) << i;
    EXPECT_EQ(img.ifdCount, 1);
  } else {
    EXPECT_EQ(img.rawCompression, 34714);
    EXPECT_EQ(img.rawDataOffset, c.rawDataOffset);
    EXPECT_EQ(img.samplesPerPixel, 1);
    EXPECT_EQ(img.ifdCount, 4);
    EXPECT_EQ(img.sliceCount, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(SharedTestData, RawFiles, testing::ValuesIn(kFiles), [](const auto& info) {
  std::string name = info.param.file;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

TEST(RawFiles, CompleteCr3SensorDataLiesInTheMdatBox) {
  for (const char* file : {"cr3/canon-eos-m50.cr3", "cr3/canon-eos-r6.cr3", "cr3/canon-eos-r6-crop.cr3"}) {
    REQUIRE_TESTDATA(path, file);
    RawImage img;
    ASSERT_EQ(ParseFile(path, img), 0);
    EXPECT_LT(img.rawDataOffset, std::filesystem::file_size(path)) << file;
    EXPECT_EQ(img.rawDataOffset % 512, 0u) << file;  // the generator aligned every sample
  }
}

// When the as-shot balance is missing, the daylight set of the maker note takes its place: the
// values exiftool reads as WB_RGGBLevelsDaylight. The R6 files' colour data carries none.
TEST(RawFiles, DaylightBalanceStandsInForAMissingAsShotBalance) {
  const struct {
    const char* file;
    uint16_t daylight[4];  // R G1 G2 B; all 0: none
  } cases[] = {{"cr2/canon-eos-700d.cr2", {2127, 1024, 1024, 1572}},
               {"cr2/canon-powershot-s90.cr2", {1503, 881, 881, 1852}},
               {"cr3/canon-eos-m50.cr3", {1549, 1024, 1024, 1316}},
               {"cr3/canon-eos-r6.cr3", {0, 0, 0, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    REQUIRE_TESTDATA(path, c.file);
    RawImage img;
    ASSERT_EQ(ParseFile(path, img), 0);
    const float asShot[3] = {img.wbAsShot[0], img.wbAsShot[1], img.wbAsShot[2]};
    EXPECT_TRUE(SettleWhiteBalance(img));  // the as-shot set is whole: kept
    EXPECT_EQ(img.wbAsShot[0], asShot[0]);
    EXPECT_EQ(img.wbAsShot[2], asShot[2]);

    std::fill(img.wbAsShot, img.wbAsShot + 3, 0.0f);
    if (c.daylight[1] == 0) {
      EXPECT_FALSE(SettleWhiteBalance(img));
      for (float m : img.wbAsShot) EXPECT_EQ(m, 0.0f);
      continue;
    }
    ASSERT_TRUE(SettleWhiteBalance(img));
    EXPECT_FLOAT_EQ(img.wbAsShot[0], float(c.daylight[0]) / float(c.daylight[1]));
    EXPECT_FLOAT_EQ(img.wbAsShot[1], 1.0f);
    EXPECT_FLOAT_EQ(img.wbAsShot[2], float(c.daylight[3]) / float(c.daylight[2]));
  }
}

TEST(RawFiles, Cr2SliceLayout) {
  REQUIRE_TESTDATA(path, "cr2/canon-eos-700d.cr2");
  RawImage img;
  ParseFile(path, img);
  EXPECT_EQ(img.sliceCount, 1);
  EXPECT_EQ(img.sliceWidth, 2640);
  EXPECT_EQ(img.lastSliceWidth, 2640);
  EXPECT_EQ(img.rawDataSize, 20053587u);
}

TEST(RawFiles, KeptMakerNotes) {
  {
    // CR2: the copy is the maker note at its absolute file offset.
    REQUIRE_TESTDATA(path, "cr2/canon-eos-700d.cr2");
    const std::vector<uint8_t> file = testsupport::ReadBytes(path);
    RawImage img;
    img.keepMakerNote = true;
    ParseFile(path, img);
    ASSERT_GT(img.makerNoteSize, 0u);
    ASSERT_EQ(img.makerNote.size(), img.makerNoteSize);
    EXPECT_EQ(0, std::memcmp(img.makerNote.data(), file.data() + img.makerNoteOffset, img.makerNote.size()));
    // Its first word is the maker note's entry count.
    EXPECT_EQ(img.makerNote[0] | img.makerNote[1] << 8, file[img.makerNoteOffset] | file[img.makerNoteOffset + 1] << 8);
  }
  {
    // CR3: the copy starts at the maker-note IFD, 8 bytes into CMT3, recorded at offset 8.
    REQUIRE_TESTDATA(path, "cr3/canon-eos-m50.cr3");
    const std::vector<uint8_t> file = testsupport::ReadBytes(path);
    RawImage img;
    img.keepMakerNote = true;
    ParseFile(path, img);
    EXPECT_EQ(img.makerNoteOffset, 8u);
    ASSERT_GT(img.makerNote.size(), 16u);
    const auto cmt3 = std::search(file.begin(), file.end(), std::begin("CMT3"), std::begin("CMT3") + 4);
    ASSERT_NE(cmt3, file.end());
    const size_t data = static_cast<size_t>(cmt3 - file.begin()) + 4;
    const uint32_t boxSize =
        uint32_t{file[data - 8]} << 24 | file[data - 7] << 16 | file[data - 6] << 8 | file[data - 5];
    EXPECT_EQ(img.makerNoteSize, boxSize - 8u);
    EXPECT_EQ(0, std::memcmp(img.makerNote.data(), file.data() + data + 8, img.makerNote.size()));
  }
}

TEST(RawFiles, NothingIsKeptWithoutTheSwitch) {
  REQUIRE_TESTDATA(path, "cr3/canon-eos-r6.cr3");
  RawImage img;
  ParseFile(path, img);
  EXPECT_TRUE(img.makerNote.empty());
  EXPECT_EQ(img.makerNoteSize, 0u);
}

// Loading as the worker calls it. Sensor data that is missing from the file ends the load
// before any plane is allocated, and the job's log says where the file ends against where its
// sensor data starts and how much it takes at least (a byte per 8 photosites in a CR2, per 64 in
// a CR3).
TEST(RawFiles, LoadRawFileStatuses) {
  struct Case {
    const char* file;
    int status;
    std::vector<std::string> log;
  } cases[] = {
      {"truncated/exiftool_CanonRaw.cr2", kErrUnsupportedFormat, {}},  // EOS 350D: not on the list
      {"truncated/hachoir_canon.raw.cr2",
       kErrShortRead,
       {"The file is cut short: it is 97952 bytes long, and its sensor data starts at byte 3604996 and takes at "
        "least 2328480 bytes for 5280 x 3528 photosites."}},
      {"truncated/bep_sample.cr2",
       kErrShortRead,
       {"The file is cut short: it is 51200 bytes long, and its sensor data starts at byte 1826816 and takes at "
        "least 1302912 bytes for 3744 x 2784 photosites."}},
      {"truncated/exiftool_CanonRaw.cr3",
       kErrShortRead,
       {"The file is cut short: it is 52502 bytes long, and its sensor data starts at byte 11466 and takes at least "
        "398502 bytes for 6288 x 4056 photosites."}},
      {"truncated/nomexif_canon-r6.cr3",
       kErrShortRead,
       {"The file is cut short: it is 336392 bytes long, and its sensor data starts at byte 4009984 and takes at "
        "least 322596 bytes for 5568 x 3708 photosites."}},
      {"truncated/exiv2_Canon-R6-pruned.CR3",
       kErrShortRead,
       {"The file is cut short: it is 492016 bytes long, and its sensor data starts at byte 2102784 and takes at "
        "least 133616 bytes for 3584 x 2386 photosites."}},
      {"truncated/filetype_fixture.cr3",
       kErrShortRead,
       {"The file is cut short: it is 131072 bytes long, and its sensor data starts at byte 3873394 and takes at "
        "least 489264 bytes for 6888 x 4546 photosites."}},
  };
  for (const Case& c : cases) {
    REQUIRE_TESTDATA(path, c.file);
    std::vector<std::string> lines;
    SetJobLogSink([&](const std::string& line) { lines.push_back(line); });
    RawImage img;
    EXPECT_EQ(LoadRawFile(path, img, true, false, XmpOptions{}), c.status) << c.file;
    SetJobLogSink(nullptr);
    EXPECT_EQ(lines, c.log) << c.file;
    EXPECT_EQ(img.rawFile, nullptr) << c.file;
    EXPECT_EQ(img.sourcePath, path);
    EXPECT_EQ(img.cfaPlane, nullptr) << c.file;
  }
}

// The shared files' lens models are those of real lenses: loading keeps every one and logs
// nothing about lens data or the metadata track.
TEST(RawFiles, TheSampleFilesLensModelsAreKept) {
  struct Case {
    const char* file;
    bool warp, vignette;
  };
  const Case cases[] = {
      {"cr2/canon-eos-700d.cr2", true, true},      {"cr2/canon-powershot-s90.cr2", true, false},
      {"cr3/canon-eos-m50.cr3", true, true},       {"cr3/canon-eos-r6.cr3", false, false},
      {"cr3/canon-eos-r6-crop.cr3", false, false},
  };
  for (const Case& c : cases) {
    REQUIRE_TESTDATA(path, c.file);
    std::vector<std::string> lines;
    SetJobLogSink([&](const std::string& line) { lines.push_back(line); });
    RawImage img;
    const int status = LoadRawFile(path, img, false, false, XmpOptions{});
    SetJobLogSink(nullptr);
    ASSERT_EQ(status, kOk) << c.file;
    EXPECT_EQ(img.lensWarpModel != nullptr, c.warp) << c.file;
    EXPECT_EQ(img.vignetteModel != nullptr, c.vignette) << c.file;
    EXPECT_FALSE(img.metadataTrackCut) << c.file;
    EXPECT_EQ(lines, std::vector<std::string>{}) << c.file;
  }
}

// Complete files load: the plane holds the sensor samples rescaled from the maker note's black and
// white levels to 0..65535 (sample at the sensor centre from the files' manifest).
TEST(RawFiles, CompleteFilesLoadAndNormalise) {
  struct Case {
    const char* file;
    uint32_t row, col;
    uint16_t raw, black, white;
  };
  const Case cases[] = {
      {"cr2/canon-eos-700d.cr2", 1764, 2640, 2697, 2048, 15092},
      // The colour data's fixed white level (0x3DFF) is above what this 12-bit sensor can hold:
      // the 12-bit maximum is used, as the manifest says.
      {"cr2/canon-powershot-s90.cr2", 1392, 1872, 312, 128, 4095},
      {"cr3/canon-eos-r6-crop.cr3", 0, 0, 0, 512, 16383},
  };
  for (const Case& c : cases) {
    REQUIRE_TESTDATA(path, c.file);
    RawImage img;
    ASSERT_EQ(LoadRawFile(path, img, true, true, XmpOptions{}), kOk) << c.file;
    EXPECT_EQ(img.rawFile, nullptr);
    ASSERT_NE(img.cfaPlane, nullptr);
    EXPECT_EQ(img.rawRowBytes, static_cast<int32_t>(2 * img.rawWidth));
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(img.blackLevel[i], 0);
      EXPECT_EQ(img.whiteLevel[i], 65535);
    }
    EXPECT_FALSE(img.outputXmp.empty()) << c.file;
    EXPECT_GT(img.makerNoteSize, 0u);
    if (c.raw != 0) {
      const double expected = (c.raw - c.black) * 65535.0 / (c.white - c.black);
      EXPECT_NEAR(img.cfaPlane[size_t{c.row} * img.rawWidth + c.col], expected, 0.5001) << c.file;
    }
  }
}

}  // namespace
