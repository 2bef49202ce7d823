// Lossy CRX (C-RAW) files, whose sensor data is coded in wavelet levels: the files LibRaw decodes
// convert, and a CRX version it cannot decode is refused as such, not as damage. The header check
// finds the layout the files were built with; the lines of a subband that LibRaw's decoder never
// decodes (a table over tile heights and neighbours) are not counted as data it stopped short of,
// while data it does read and stops short of still is.
#include <gtest/gtest.h>
#include <libraw/libraw_datastream.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CopyLoads.h"
#include "TestData.h"
#include "TestFiles.h"
#include "platform/JobLog.h"
#include "rawinput/CrxHeaders.h"
#include "rawinput/CrxLines.h"
#include "rawinput/CrxReadReach.h"
#include "rawinput/RawImage.h"
#include "rawinput/RawLoader.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Be32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// A CR3 file's full-size CRX sample: where it lies, and its subbands as the header check finds them.
struct LossySample {
  Bytes bytes;
  int64_t offset = 0;
  uint64_t size = 0;
  CrxCodecParams params;
  CrxSampleLayout layout;
};

bool Locate(const std::string& path, LossySample& s) {
  s.bytes = testsupport::ReadBytes(path);
  RawImage image;
  image.rawFile = std::fopen(path.c_str(), "rb");
  if (!image.rawFile || ParseOpenRawFile(image) != kOk || image.rawDataOffset == 0) return false;
  s.offset = static_cast<int64_t>(image.rawDataOffset);
  s.size = image.rawDataSize;
  // The CMP1 box of the full-size track: its image size is the sensor's.
  const Bytes& b = s.bytes;
  for (size_t at = 4; at + 36 <= b.size(); ++at) {
    if (std::memcmp(&b[at], "CMP1", 4) != 0 || Be32(b, at + 12) != image.rawWidth ||
        Be32(b, at + 16) != image.rawHeight)
      continue;
    const size_t data = at + 4;
    CrxCodecParams& p = s.params;
    p.version = uint32_t{b[data + 4]} << 8 | b[data + 5];
    p.width = Be32(b, data + 8);
    p.height = Be32(b, data + 12);
    p.tileWidth = Be32(b, data + 16);
    p.tileHeight = Be32(b, data + 20);
    p.planes = b[data + 25] >> 4;
    p.cfaLayout = b[data + 25] & 15;
    p.levels = b[data + 26] & 15;
    p.headerSize = Be32(b, data + 28);
    const uint64_t headers = std::min<uint64_t>(CrxHeaderBytesToCheck(p), s.size);
    return s.offset + headers <= b.size() && CrxHeadersFitSample(p, b.data() + s.offset, headers, s.size, &s.layout) &&
           s.layout.unaccounted.empty();
  }
  return false;
}

// Loads `path` as a job does, with the job's log caught.
int Load(const std::string& path, std::vector<std::string>& lines) {
  SetJobLogSink([&](const std::string& line) { lines.push_back(line); });
  RawImage image;
  const int status = LoadRawFile(path, image, false, false, {});
  SetJobLogSink(nullptr);
  return status;
}

TEST(LossyCrx, FilesLibRawDecodesConvertAndAnotherVersionIsSaidAsSuch) {
  struct Case {
    const char* file;
    int status;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"cr3-craw/craw-r6crop-1tile.cr3", kOk, {}},
      // Both top tiles leave a line of subband 4 of every plane undecoded.
      {"cr3-craw/craw-r6crop-2x2tiles.cr3", kOk, {}},
      {"cr3-craw/craw-r6crop-v200.cr3",
       kErrUnsupportedFormat,
       {"The file's sensor data is coded in CRX version 0x200, and LibRaw 0.20.2, which this program is built with, "
        "decodes only version 0x100: the file cannot be converted."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    REQUIRE_TESTDATA(path, c.file);
    std::vector<std::string> lines;
    EXPECT_EQ(Load(path, lines), c.status);
    EXPECT_EQ(lines, c.lines);
  }
}

// "tile 0: 896x597 plane pixels at ..." then "  plane 0 subband 4: 225x151, q 10, 9601 coded bytes +
// 15 padding at sample offset 12416" for each subband: the layout the file was built with.
std::vector<CrxCodedData> BuiltLayout(const std::string& text) {
  std::vector<CrxCodedData> bands;
  const std::regex tile(R"(^tile (\d+):)");
  const std::regex band(
      R"(^\s*plane (\d+) subband (\d+): (\d+)x(\d+), q \d+, (\d+) coded bytes \+ \d+ padding at sample offset (\d+))");
  std::istringstream lines(text);
  uint32_t current = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, tile)) current = static_cast<uint32_t>(std::stoul(m[1]));
    if (!std::regex_search(line, m, band)) continue;
    CrxCodedData d;
    d.tile = current;
    d.plane = static_cast<uint32_t>(std::stoul(m[1]));
    d.subband = static_cast<uint32_t>(std::stoul(m[2]));
    d.width = static_cast<uint32_t>(std::stoul(m[3]));
    d.lines = static_cast<uint32_t>(std::stoul(m[4]));
    d.size = std::stoull(m[5]);
    d.offset = std::stoull(m[6]);
    bands.push_back(d);
  }
  return bands;
}

constexpr const char* kLossyFiles[] = {"cr3-craw/craw-r6crop-1tile.cr3", "cr3-craw/craw-r6crop-2x2tiles.cr3"};

TEST(LossyCrx, HeaderCheckFindsTheLayoutTheFilesWereBuiltWith) {
  for (const char* file : kLossyFiles) {
    SCOPED_TRACE(file);
    REQUIRE_TESTDATA(path, file);
    std::string layoutFile = path;
    layoutFile.replace(layoutFile.size() - 4, 4, ".layout.txt");
    std::ifstream in(layoutFile);
    ASSERT_TRUE(in) << layoutFile;
    const std::vector<CrxCodedData> built = BuiltLayout(std::string(std::istreambuf_iterator<char>(in), {}));
    LossySample s;
    ASSERT_TRUE(Locate(path, s));
    ASSERT_EQ(s.layout.coded.size(), built.size());
    for (size_t i = 0; i < built.size(); ++i) {
      const CrxCodedData &a = s.layout.coded[i], &b = built[i];
      SCOPED_TRACE("tile " + std::to_string(b.tile) + ", plane " + std::to_string(b.plane) + ", subband " +
                   std::to_string(b.subband));
      EXPECT_EQ(a.tile, b.tile);
      EXPECT_EQ(a.plane, b.plane);
      EXPECT_EQ(a.subband, b.subband);
      EXPECT_EQ(a.width, b.width);
      EXPECT_EQ(a.lines, b.lines);
      EXPECT_EQ(a.size, b.size);
      EXPECT_EQ(a.offset, b.offset);
    }
  }
}

// The files were built with every subband's codes ending at the end of its coded data: reading a
// detail subband's lines as the decoder does takes exactly its bytes.
TEST(LossyCrx, LineReaderTakesExactlyEachDetailSubbandsCodedData) {
  for (const char* file : kLossyFiles) {
    SCOPED_TRACE(file);
    REQUIRE_TESTDATA(path, file);
    LossySample s;
    ASSERT_TRUE(Locate(path, s));
    size_t read = 0;
    for (const CrxCodedData& band : s.layout.coded) {
      if (band.subband == 0) continue;  // the lowest level's subband has a coding of its own
      SCOPED_TRACE("tile " + std::to_string(band.tile) + ", plane " + std::to_string(band.plane) + ", subband " +
                   std::to_string(band.subband));
      CrxDetailLineReader lines(s.bytes.data() + s.offset + band.offset, band.size, band.width);
      for (uint32_t line = 0; line < band.lines; ++line) ASSERT_TRUE(lines.ReadLine()) << "line " << line;
      EXPECT_EQ((lines.BitsRead() + 7) / 8, band.size);
      ++read;
    }
    EXPECT_GE(read, 36u);
  }
}

// The lines at the end of a subband that LibRaw 0.20.2's decoder never decodes, by plane tile height
// modulo 8, for tiles with the neighbours given: only a tile with a tile below leaves any, and only of
// a level's first detail subband.
TEST(CrxLines, LinesLibRawNeverDecodes) {
  using Skips = std::map<uint32_t, uint32_t>;  // subband -> lines
  const Skips none, s4{{4, 1}}, s7{{7, 1}}, s47{{4, 1}, {7, 1}};
  struct Case {
    uint32_t levels;
    uint32_t neighbours;
    Skips byHeight[8];  // plane tile heights 600 to 607
  };
  const Case cases[] = {
      {3, kCrxTileBelow, {none, none, s47, s47, s4, s4, s7, s7}},
      {3, kCrxTileBelow | kCrxTileAbove, {none, none, s47, s47, s4, s4, s7, s7}},
      {3, kCrxTileBelow | kCrxTileRight | kCrxTileLeft, {none, none, s47, s47, s4, s4, s7, s7}},
      {3, kCrxTileAbove | kCrxTileRight, {none, none, none, none, none, none, none, none}},
      {3, 0, {none, none, none, none, none, none, none, none}},
      {2, kCrxTileBelow, {none, none, s4, s4, none, none, s4, s4}},
      {2, kCrxTileBelow | kCrxTileAbove, {none, none, s4, s4, none, none, s4, s4}},
      {1, kCrxTileBelow, {none, none, none, none, none, none, none, none}},
      {0, kCrxTileBelow, {none, none, none, none, none, none, none, none}},
  };
  for (const Case& c : cases) {
    for (uint32_t r = 0; r < 8; ++r) {
      // The width plays no part; heights 8 apart skip alike, down to the smallest tile.
      for (const uint32_t height : {600 + r, 24 + r, 1200 + r}) {
        SCOPED_TRACE("levels " + std::to_string(c.levels) + ", neighbours " + std::to_string(c.neighbours) +
                     ", height " + std::to_string(height));
        const std::vector<CrxSubbandSize> sizes = CrxSubbandSizes(c.levels, 701 + r, height, c.neighbours);
        Skips skips;
        for (uint32_t s = 0; s < sizes.size(); ++s)
          if (const uint32_t n = CrxLinesLibRawSkips(c.levels, s, sizes, c.neighbours); n != 0) skips[s] = n;
        EXPECT_EQ(skips, c.byHeight[r]);
      }
    }
  }
}

// The lines of a subband that the decoder never decodes do not count as data it stopped short of;
// data before their codes that it never read, and data after them, do. The data is subband 7 of the
// one-tile file's plane 0 (597 lines of about 315 bytes) taken as if its last 3 lines were never
// decoded, which makes them longer than the slack.
TEST(LossyCrx, LinesTheDecoderNeverDecodesAreNotCountedAsDataItStoppedShortOf) {
  REQUIRE_TESTDATA(path, "cr3-craw/craw-r6crop-1tile.cr3");
  LossySample s;
  ASSERT_TRUE(Locate(path, s));
  CrxCodedData band;
  for (const CrxCodedData& b : s.layout.coded)
    if (b.tile == 0 && b.plane == 0 && b.subband == 7) band = b;
  ASSERT_EQ(band.subband, 7u);
  band.skippedLines = 3;
  CrxDetailLineReader lines(s.bytes.data() + s.offset + band.offset, band.size, band.width);
  for (uint32_t line = 0; line + band.skippedLines < band.lines; ++line) ASSERT_TRUE(lines.ReadLine());
  const uint64_t decoded = (lines.BitsRead() + 7) / 8;
  const uint64_t skipped = band.size - decoded;
  ASSERT_GT(skipped, kCrxReadSlack);
  LibRaw_buffer_datastream input(s.bytes.data(), s.bytes.size());
  const int64_t start = s.offset + static_cast<int64_t>(band.offset);
  const auto stoppedShort = [&](uint64_t unread, uint64_t notCounted, uint64_t size) {
    std::string text =
        "stopped short of the end of the coded data of tile 0, plane 0, subband 7: " + std::to_string(unread) +
        " of its " + std::to_string(size) + " bytes were never read";
    if (notCounted != 0)
      text += " (not counting " + std::to_string(notCounted) +
              " bytes of its last 3 lines, which the decoder never decodes)";
    return text;
  };
  struct Case {
    const char* what;
    uint32_t skippedLines;
    uint64_t extra;  // bytes of the next subband taken as this one's
    int64_t reached;
    std::string expected;
  };
  const Case cases[] = {
      {"read to the end of the decoded lines", 3, 0, start + int64_t(decoded), ""},
      {"read into the lines never decoded", 3, 0, start + int64_t(decoded) + 100, ""},
      {"every line decoded, read to the same place", 0, 0, start + int64_t(decoded),
       stoppedShort(skipped, 0, band.size)},
      {"2000 bytes of the decoded lines never read", 3, 0, start + int64_t(decoded) - 2000,
       stoppedShort(2000, skipped, band.size)},
      {"1000 bytes after the last line", 3, 1000, start + int64_t(decoded),
       stoppedShort(1000, skipped, band.size + 1000)},
      {"400 bytes after the last line", 3, 400, start + int64_t(decoded), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CrxCodedData b = band;
    b.skippedLines = c.skippedLines;
    b.size += c.extra;
    EXPECT_EQ(CrxStoppedShort(input, s.offset, {b}, {c.reached}), c.expected);
  }
}

// Damage that the decoder stops short of in a subband whose last line it never decodes is refused
// all the same. In a child process, as a damaged copy that reaches LibRaw's decoder may end the
// process.
TEST(LossyCrxDeathTest, DamageTheDecoderStopsShortOfInASubbandWithALineNeverDecodedIsRefused) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  REQUIRE_TESTDATA(path, "cr3-craw/craw-r6crop-2x2tiles.cr3");
  const auto load = [&] {
    alarm(60);
    LossySample s;
    if (!Locate(path, s)) std::exit(2);
    // Tile 0, plane 0, subband 4: 0xFF over its first half, as erased flash reads.
    const CrxCodedData* band = nullptr;
    for (const CrxCodedData& b : s.layout.coded)
      if (b.tile == 0 && b.plane == 0 && b.subband == 4) band = &b;
    if (!band || band->skippedLines != 1) std::exit(3);
    Bytes bytes = s.bytes;
    std::fill_n(bytes.begin() + s.offset + static_cast<int64_t>(band->offset), band->size / 2, 0xFF);
    const std::string expected =
        "Sensor data cannot be decoded: the decoder stopped short of the end of the coded data of tile 0, plane 0, "
        "subband 4: 5505 of its " +
        std::to_string(band->size) + " bytes were never read.";
    std::exit(fixtures::EndedAsDamaged(fixtures::LoadCopy(bytes), &expected) ? 0 : 1);
  };
  EXPECT_EXIT(load(), testing::ExitedWithCode(0), "");
}

}  // namespace
