// Copies of the camera files with damaged sensor data or sensor geometry: the whole load ends with
// a status instead of an image made up from data the file does not hold, and a plane that the
// sensor data does not fill is refused before it is allocated. CR3 copies whose CRX headers do not
// account for their sample, whose coded data was zero-filled, or whose damaged coded data LibRaw's
// decoder stopped short of, are loaded in child processes, so that a copy that reaches LibRaw's
// decoder and ends the process fails the test instead of the test program. A RAW burst roll ends as a file that cannot
// be converted, with its frame count. Copies cut short, with damaged chunk offset tables or timed metadata, or with
// sensor data in a CRX version LibRaw does not decode, say why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "CopyLoads.h"
#include "Cr2TestFiles.h"
#include "RawFixtures.h"
#include "TestData.h"
#include "TestFiles.h"
#include "platform/JobLog.h"
#include "rawinput/CrxHeaders.h"
#include "rawinput/RawImage.h"
#include "rawinput/RawLoader.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::TempFolder;

int LoadCopy(const TempFolder& dir, const Bytes& bytes) {
  const std::string path = dir / "copy.raw";
  testsupport::WriteBytes(path, bytes);
  RawImage image;
  const int status = LoadRawFile(path, image, false, false, {});
  if (status != kOk) {
    EXPECT_EQ(image.cfaPlane, nullptr);
  }
  return status;
}

// Position of the little-endian SensorInfo record (17 words) that gives the sensor as w x h.
size_t FindSensorInfo(const Bytes& b, uint16_t w, uint16_t h) {
  const uint8_t head[] = {34, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8)};
  const auto at = std::search(b.begin(), b.end(), std::begin(head), std::end(head));
  return at == b.end() ? 0 : static_cast<size_t>(at - b.begin());
}

void PutU16Le(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

TEST(DamagedSensorData, Cr2CutInsideItsSensorDataIsDamaged) {
  REQUIRE_TESTDATA(path, "cr2/canon-eos-700d.cr2");
  cr2test::RawStrip strip;
  ASSERT_TRUE(cr2test::LocateRawStrip(path, strip));
  const Bytes bytes = testsupport::ReadBytes(path);
  ASSERT_LE(strip.offset + strip.size, bytes.size());
  TempFolder dir{"brannock-damaged"};
  std::vector<std::string> lines;
  SetJobLogSink([&](const std::string& line) { lines.push_back(line); });
  // A copy cut short (15 %, half, all but the last bytes of the sensor data present).
  for (const uint64_t keep : {strip.size * 15 / 100, strip.size / 2, strip.size - 8}) {
    SCOPED_TRACE(keep);
    lines.clear();
    EXPECT_EQ(LoadCopy(dir, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(strip.offset + keep))),
              kErrShortRead);
    // The job's log says what is wrong with the sensor data, next to the damage error.
    EXPECT_EQ(lines, std::vector<std::string>{"Sensor data cannot be decoded: the entropy-coded data ends or "
                                              "meets a marker before the last row."});
  }
  SetJobLogSink(nullptr);
}

// Position of the first `a b` pair at or after `from`.
size_t FindPair(const Bytes& b, size_t from, uint8_t a, uint8_t c) {
  for (size_t i = from; i + 1 < b.size(); ++i) {
    if (b[i] == a && b[i + 1] == c) return i;
  }
  return b.size();
}

TEST(DamagedSensorData, Cr2WithImpossibleValuesOrAScanOutOfStepIsDamaged) {
  REQUIRE_TESTDATA(path, "cr2/canon-powershot-s90.cr2");
  cr2test::RawStrip strip;
  ASSERT_TRUE(cr2test::LocateRawStrip(path, strip));
  const Bytes bytes = testsupport::ReadBytes(path);
  // The sensor data ends the file with the scan's end marker.
  ASSERT_EQ(strip.offset + strip.size, bytes.size());
  ASSERT_EQ(FindPair(bytes, bytes.size() - 2, 0xFF, 0xD9), bytes.size() - 2);
  const size_t dht = FindPair(bytes, strip.offset, 0xFF, 0xC4);
  const size_t sos = FindPair(bytes, strip.offset, 0xFF, 0xDA);
  ASSERT_LT(sos, bytes.size());
  // The first table's last value, category 12; the scan header's last byte, Ah and Al (0).
  const size_t lastValue = dht + 4 + 1 + 16 + 12;
  ASSERT_EQ(bytes[lastValue], 12);
  const size_t transform = sos + 2 + (bytes[sos + 2] << 8 | bytes[sos + 3]) - 1;
  ASSERT_EQ(bytes[transform], 0);
  auto changed = [&](size_t at, uint8_t value) {
    Bytes copy = bytes;
    copy[at] = value;
    return copy;
  };
  auto padded = [&](std::initializer_list<uint8_t> padding) {
    Bytes copy = bytes;
    copy.insert(copy.end() - 2, padding);
    return copy;
  };
  // Two flipped bits of the scan data, found by trying: after each, the codes are read out of
  // step and the rows below it are noise. After the first the rows end a byte before the marker;
  // after the second they run into it.
  const size_t stopsShort = strip.offset + 1830527, runsOn = strip.offset + 4530745;
  const std::string prefix = "Sensor data cannot be decoded: ";
  struct Case {
    const char* name;
    Bytes file;
    int expected;
    std::string reason;  // empty: the file loads
  } cases[] = {
      {"undamaged", bytes, kOk, ""},
      {"four bytes of padding before the end marker", padded({0, 0, 0, 0}), kOk, ""},
      {"value 17 in a Huffman table", changed(lastValue, 17), kErrJpegFrameHeader,
       "a Huffman table holds a value above 16, which is no difference category"},
      {"point transform 8", changed(transform, 8), kErrJpegScanHeader,
       "the scan's point transform leaves its samples fewer than 8 bits"},
      {"flipped bit, rows end before the marker", changed(stopsShort, bytes[stopsShort] ^ 0x02), kErrShortRead,
       "the entropy-coded data goes on after the last row"},
      {"flipped bit, rows run into the marker", changed(runsOn, bytes[runsOn] ^ 0x40), kErrShortRead,
       "the entropy-coded data ends or meets a marker before the last row"},
  };
  TempFolder dir{"brannock-damaged"};
  std::vector<std::string> lines;
  SetJobLogSink([&](const std::string& line) { lines.push_back(line); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    EXPECT_EQ(LoadCopy(dir, c.file), c.expected);
    if (c.reason.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{prefix + c.reason + "."});
    }
  }
  SetJobLogSink(nullptr);
}

// Canon codes every CR2's sensor data with predictor 1 and no point transform. A scan header
// changed to another predictor or a point transform still reads to the scan's end, but its
// samples would be noise or several times too bright: the load fails as damaged before the plane
// is allocated, with the reason in the job's log.
TEST(DamagedSensorData, Cr2ScanWithAnotherPredictorOrAPointTransformIsDamaged) {
  struct Edit {
    const char* name;
    int predictor, pointTransform;  // -1: as the file has it
    std::string reason;             // empty: the file loads
  } edits[] = {
      {"as recorded", -1, -1, ""},
      {"point transform 1", -1, 1, "the scan's point transform is 1, and CR2 sensor data has none"},
      {"point transform 4", -1, 4, "the scan's point transform is 4, and CR2 sensor data has none"},
      {"predictor 2", 2, -1, "the scan's predictor is 2, and CR2 sensor data has predictor 1"},
      {"predictor 7", 7, -1, "the scan's predictor is 7, and CR2 sensor data has predictor 1"},
      {"predictor 0", 0, -1, "the scan's predictor is 0, and CR2 sensor data has predictor 1"},
  };
  TempFolder dir{"brannock-damaged"};
  std::vector<std::string> lines;
  SetJobLogSink([&](const std::string& line) { lines.push_back(line); });
  for (const char* file : {"cr2/canon-eos-700d.cr2", "cr2/canon-powershot-s90.cr2"}) {
    REQUIRE_TESTDATA(path, file);
    cr2test::RawStrip strip;
    ASSERT_TRUE(cr2test::LocateRawStrip(path, strip));
    const Bytes bytes = testsupport::ReadBytes(path);
    // The scan header ends with Ss (the predictor), Se, and Ah and Al (the point transform).
    const size_t sos = FindPair(bytes, strip.offset, 0xFF, 0xDA);
    ASSERT_LT(sos + 4, bytes.size());
    const size_t transform = sos + 2 + (bytes[sos + 2] << 8 | bytes[sos + 3]) - 1;
    const size_t predictor = transform - 2;
    ASSERT_LT(transform, bytes.size());
    ASSERT_EQ(bytes[predictor], 1);
    ASSERT_EQ(bytes[transform], 0);
    for (const Edit& e : edits) {
      SCOPED_TRACE(std::string(file) + ", " + e.name);
      Bytes copy = bytes;
      if (e.predictor >= 0) copy[predictor] = static_cast<uint8_t>(e.predictor);
      if (e.pointTransform >= 0) copy[transform] = static_cast<uint8_t>(e.pointTransform);
      lines.clear();
      EXPECT_EQ(LoadCopy(dir, copy), e.reason.empty() ? kOk : kErrShortRead);
      if (e.reason.empty()) {
        EXPECT_TRUE(lines.empty());
      } else {
        EXPECT_EQ(lines, std::vector<std::string>{"Sensor data cannot be decoded: " + e.reason + "."});
      }
    }
  }
  SetJobLogSink(nullptr);
}

TEST(DamagedSensorData, PlaneThatTheSensorDataDoesNotFillIsRefused) {
  struct Case {
    const char* file;
    uint16_t width, height;  // as recorded
    uint16_t newWidth, newHeight;
  } cases[] = {
      {"cr2/canon-eos-700d.cr2", 5280, 3528, 5280, 4000},   // more rows than the frame
      {"cr2/canon-eos-700d.cr2", 5280, 3528, 5270, 3528},   // narrower than the slices
      {"cr2/canon-eos-700d.cr2", 5280, 3528, 13000, 1433},  // the frame's samples, far too wide
      {"cr3/canon-eos-r6.cr3", 5568, 3708, 5568, 3716},     // taller than the tiled image
      {"cr3/canon-eos-r6.cr3", 5568, 3708, 30000, 30000},
  };
  TempFolder dir{"brannock-damaged"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " as " + std::to_string(c.newWidth) + " x " + std::to_string(c.newHeight));
    REQUIRE_TESTDATA(path, c.file);
    Bytes bytes = testsupport::ReadBytes(path);
    const size_t at = FindSensorInfo(bytes, c.width, c.height);
    ASSERT_NE(at, 0u);
    PutU16Le(bytes, at + 2, c.newWidth);
    PutU16Le(bytes, at + 4, c.newHeight);
    EXPECT_EQ(LoadCopy(dir, bytes), kErrUnsupportedFormat);
  }
}

uint32_t GetBe32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
void PutBe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// One subband of a CRX sample: where its header is, its numbers, and where its coded data lies in
// the file (its padding not included).
struct CrxBand {
  size_t header;
  uint32_t tile, plane, subband;
  size_t data, coded;
};

// The full-size CRX sample of a CR3 file in the sample files' form (lossless, 12-byte tile, plane
// and subband headers), read from the headers directly.
struct CrxSampleBytes {
  size_t offset = 0, headerSize = 0, size = 0;
  std::vector<CrxBand> bands;
};

bool LocateCrxSample(const std::string& path, const Bytes& b, CrxSampleBytes& s) {
  RawImage image;
  image.rawFile = std::fopen(path.c_str(), "rb");
  if (!image.rawFile || ParseOpenRawFile(image) != kOk || image.rawDataOffset == 0) return false;
  s.offset = image.rawDataOffset;
  // The CMP1 box of the full-size track: its image size is the sensor's; the header-area size follows.
  for (size_t at = 4; at + 40 <= b.size(); ++at) {
    if (std::memcmp(&b[at], "CMP1", 4) == 0 && GetBe32(b, at + 12) == image.rawWidth &&
        GetBe32(b, at + 16) == image.rawHeight) {
      s.headerSize = GetBe32(b, at + 32);
      break;
    }
  }
  if (s.headerSize == 0) return false;
  size_t p = s.offset, data = s.offset + s.headerSize;
  uint32_t tile = 0, plane = 0, subband = 0;
  bool first = true;
  for (; p + 12 <= s.offset + s.headerSize; p += 12) {
    const uint32_t mark = uint32_t{b[p]} << 8 | b[p + 1];
    const size_t size = GetBe32(b, p + 4);
    if (mark == 0xFF01) {
      tile = first ? 0 : tile + 1, plane = 0, first = false;
    } else if (mark == 0xFF02) {
      plane = b[p + 8] >> 4, subband = 0;
    } else if (mark == 0xFF03) {
      const size_t padding = GetBe32(b, p + 8) & 0x7FFFF;
      s.bands.push_back({p, tile, plane, subband++, data, size - padding});
      data += size;
    } else {
      break;
    }
  }
  s.size = data - s.offset;
  return !s.bands.empty() && data <= b.size();
}

// The first run of more than kCrxMaxZeroRun zero bytes in a subband's coded data, as the log names
// it; empty when there is none.
std::string ZeroRunLine(const Bytes& b, const CrxSampleBytes& s) {
  for (const CrxBand& band : s.bands) {
    size_t run = 0;
    for (size_t i = band.data; i <= band.data + band.coded; ++i) {
      if (i < band.data + band.coded && b[i] == 0) {
        ++run;
        continue;
      }
      if (run > kCrxMaxZeroRun)
        return "Sensor data cannot be decoded: the coded data of tile " + std::to_string(band.tile) + ", plane " +
               std::to_string(band.plane) + ", subband " + std::to_string(band.subband) + " holds " +
               std::to_string(run) + " zero bytes in a row from byte " + std::to_string(i - run) +
               " of the file, and coded data never holds more than " + std::to_string(kCrxMaxZeroRun) + ".";
      run = 0;
    }
  }
  return {};
}

struct CrxCopy {
  const char* what;
  const char* file;
  // Damages the copy; returns the log line it must end with (empty: it loads).
  std::function<std::string(Bytes&, const CrxSampleBytes&)> damage;
};

void Fill(Bytes& b, size_t from, size_t n, uint8_t value) {
  std::fill(b.begin() + long(from), b.begin() + long(from + n), value);
}
void Zero(Bytes& b, size_t from, size_t n) { Fill(b, from, n, 0); }

// Where LibRaw's decoder stopped short of a subband's end, leaving `unread` bytes of its coded data
// unread (found by trying, with the 4 KiB pieces the decoder is served and its last 512 bytes apart).
std::string StoppedShort(const CrxBand& band, size_t unread) {
  return "stopped short of the end of the coded data of tile " + std::to_string(band.tile) + ", plane " +
         std::to_string(band.plane) + ", subband " + std::to_string(band.subband) + ": " + std::to_string(unread) +
         " of its " + std::to_string(band.coded) + " bytes were never read.";
}

// The log line of a subband that LibRaw's decoder stopped short of without an error of its own.
std::string StoppedShortLine(const CrxBand& band, size_t unread) {
  return "Sensor data cannot be decoded: the decoder " + StoppedShort(band, unread);
}

// The 0xFF bytes over the last `n` bytes of the coded data of the sample's second subband (tile 0,
// plane 1 of the R6 crop), and the log line when the decoder stops `unread` bytes short of its end.
std::string ErasedTail(Bytes& b, const CrxSampleBytes& s, size_t n, size_t unread) {
  const CrxBand& band = s.bands[1];
  Fill(b, band.data + band.coded - n, n, 0xFF);
  return StoppedShortLine(band, unread);
}

// The copy cut `keep` bytes into its sample, and the log line that says so.
std::string CutInsideTheSample(Bytes& b, const CrxSampleBytes& s, size_t keep) {
  b.resize(s.offset + keep);
  return "The file is cut short: it is " + std::to_string(b.size()) +
         " bytes long, and its sensor data starts at byte " + std::to_string(s.offset) + " and takes " +
         std::to_string(s.size) + " bytes.";
}

// The line that says that the chunk offset table of `track` puts its data at `offset`, past the end
// of the file `b`.
std::string ChunkOffsetPastTheEnd(const Bytes& b, const std::string& track, uint64_t offset) {
  return "The chunk offset table of the file's " + track + " is damaged: it puts the track's data at byte " +
         std::to_string(offset) + ", and the file is " + std::to_string(b.size()) + " bytes long.";
}

// The copy with the sensor track's chunk offset set to `offset`, past the end of the file, and the log
// line that says so: the file holds all its boxes, so it is not cut short, but its table is damaged.
std::string WithChunkOffset(Bytes& b, const CrxSampleBytes& s, uint64_t offset) {
  Bytes entry(8);
  for (size_t i = 0; i < 8; ++i) entry[i] = uint8_t(uint64_t{s.offset} >> (56 - 8 * i));
  const auto at = std::search(b.begin(), b.end(), entry.begin(), entry.end());
  if (at == b.end()) return "no chunk offset found";
  for (size_t i = 0; i < 8; ++i) at[long(i)] = uint8_t(offset >> (56 - 8 * i));
  return ChunkOffsetPastTheEnd(b, "sensor data track", offset);
}

// The 64 KiB from the `n`-th 64 KiB boundary of the file inside the sample (from 0).
size_t Cluster(const CrxSampleBytes& s, size_t n) { return ((s.offset + 65535) / 65536 + n) * 65536; }

// The 64 KiB at the first 64 KiB boundary of the file past the middle of the sample: one cluster of a
// card's file system.
size_t MiddleCluster(const CrxSampleBytes& s) { return (s.offset + s.size / 2) / 65536 * 65536; }

// A run of `n` zero bytes in the middle of the coded data of plane 2's first subband.
std::string ZeroRunInPlane2(Bytes& b, const CrxSampleBytes& s, size_t n) {
  for (const CrxBand& band : s.bands) {
    if (band.plane != 2) continue;
    Zero(b, band.data + band.coded / 2, n);
    return ZeroRunLine(b, s);
  }
  return "no plane 2";
}

// Headers whose subbands claim 16 bytes each (no padding), planes and tiles the sums of theirs.
std::string SixteenByteSubbands(Bytes& b, const CrxSampleBytes& s) {
  uint64_t tiles = 0;
  for (size_t p = s.offset; p + 12 <= s.offset + s.headerSize; p += 12) {
    const uint32_t mark = uint32_t{b[p]} << 8 | b[p + 1];
    if (mark == 0xFF03) PutBe32(b, p + 4, 16), PutBe32(b, p + 8, GetBe32(b, p + 8) & ~0x7FFFFu);
    if (mark == 0xFF02) PutBe32(b, p + 4, 16);
    if (mark == 0xFF01) PutBe32(b, p + 4, 4 * 16), tiles += 4 * 16;
  }
  return "Sensor data cannot be decoded: the tiles account for " + std::to_string(tiles) + " of the " +
         std::to_string(s.size - s.headerSize) + " bytes that follow the headers of the sample.";
}

const CrxCopy kCrxCopies[] = {
    {"undamaged", "cr3/canon-eos-r6-crop.cr3", [](Bytes&, const CrxSampleBytes&) { return std::string(); }},
    // Cut inside the sample, past where the sensor's size alone shows the file too short: the file's
    // own tables say where the sample ends.
    {"cut at half the sample", "cr3/canon-eos-r6-crop.cr3",
     [](Bytes& b, const CrxSampleBytes& s) { return CutInsideTheSample(b, s, s.size / 2); }},
    {"cut one byte before the sample's end", "cr3/canon-eos-m50.cr3",
     [](Bytes& b, const CrxSampleBytes& s) { return CutInsideTheSample(b, s, s.size - 1); }},
    // Headers whose subbands claim 16 bytes each, planes and tiles the sums of theirs, all inside
    // the sample: LibRaw decoded them to an all-white picture.
    {"every subband 16 bytes", "cr3/canon-eos-r6-crop.cr3", SixteenByteSubbands},
    {"every subband 16 bytes, two tiles", "cr3/canon-eos-m50.cr3", SixteenByteSubbands},
    // A plane's subband 1000 bytes short of the plane, the rest of the plane left to no subband.
    {"a subband 1000 bytes short of its plane", "cr3/canon-eos-r6-crop.cr3",
     [](Bytes& b, const CrxSampleBytes& s) {
       const CrxBand& band = s.bands[1];
       const uint32_t size = GetBe32(b, band.header + 4);
       PutBe32(b, band.header + 4, size - 1000);
       return "Sensor data cannot be decoded: the subbands of tile 0, plane 1 account for " +
              std::to_string(size - 1000) + " of its " + std::to_string(size) + " bytes.";
     }},
    // As a failing card or a recovery tool leaves a file: the headers intact, what follows them
    // zero-filled (LibRaw decoded it to a flat magenta picture), or half of it (wrong colours).
    {"coded data zero-filled", "cr3/canon-eos-r6-crop.cr3",
     [](Bytes& b, const CrxSampleBytes& s) {
       Zero(b, s.offset + s.headerSize, s.size - s.headerSize);
       return ZeroRunLine(b, s);
     }},
    {"second half of the sample zero-filled", "cr3/canon-eos-m50.cr3",
     [](Bytes& b, const CrxSampleBytes& s) {
       Zero(b, s.offset + s.size / 2, s.size - s.size / 2);
       return ZeroRunLine(b, s);
     }},
    {"a zero-filled sector in a subband", "cr3/canon-eos-m50.cr3",
     [](Bytes& b, const CrxSampleBytes& s) {
       const CrxBand& band = s.bands[5];
       Zero(b, (band.data + band.coded / 3) / 512 * 512, 512);
       return ZeroRunLine(b, s);
     }},
    {"one zero byte more than the bound in a subband", "cr3/canon-eos-r6-crop.cr3",
     [](Bytes& b, const CrxSampleBytes& s) { return ZeroRunInPlane2(b, s, kCrxMaxZeroRun + 1); }},
    // The coded data from there on is read out of step: no longer the picture, but no damage that
    // the check sees.
    {"as many zero bytes as the bound in a subband", "cr3/canon-eos-r6-crop.cr3",
     [](Bytes& b, const CrxSampleBytes& s) { return ZeroRunInPlane2(b, s, kCrxMaxZeroRun); }},
    // Bytes of 0xFF, as erased flash reads: LibRaw decodes the subband's lines from fewer bits than
    // it holds and reports nothing; the decoder stops short of the subband's end. Over a whole
    // subband it reads its first piece only.
    {"0xFF over a subband's coded data", "cr3/canon-eos-r6-crop.cr3",
     [](Bytes& b, const CrxSampleBytes& s) {
       const CrxBand& band = s.bands[1];
       Fill(b, band.data, band.coded, 0xFF);
       return StoppedShortLine(band, 1811304);
     }},
    {"0xFF over the second half of the sample", "cr3/canon-eos-m50.cr3",
     [](Bytes& b, const CrxSampleBytes& s) {
       Fill(b, s.offset + s.size / 2, s.size - s.size / 2, 0xFF);
       return StoppedShortLine(s.bands[5], 2677945);
     }},
    {"a 64 KiB cluster of 0xFF", "cr3/canon-eos-r6-crop.cr3",
     [](Bytes& b, const CrxSampleBytes& s) {
       Fill(b, MiddleCluster(s), 65536, 0xFF);
       return StoppedShortLine(s.bands[2], 1757375);
     }},
    // 0xFF over the last few KiB of a subband: the decoder stops within its last piece of 4 KiB.
    {"0xFF over a subband's last 2000 bytes", "cr3/canon-eos-r6-crop.cr3",
     [](Bytes& b, const CrxSampleBytes& s) { return ErasedTail(b, s, 2000, 872); }},
    {"0xFF over a subband's last 1000 bytes: its last 512 never asked for", "cr3/canon-eos-r6-crop.cr3",
     [](Bytes& b, const CrxSampleBytes& s) { return ErasedTail(b, s, 1000, 512); }},
    // The track's 64-bit chunk offset with a top word that puts the sample far past the end of a file
    // that holds all its boxes: the line says the offset the table gives, all 64 bits of it (LibRaw,
    // which reads it as a signed number, would put a top bit's offset before the start of the file),
    // and that the table is damaged (it said the file was cut short).
    {"a chunk offset with its top bit set", "cr3/canon-eos-r6-crop.cr3",
     [](Bytes& b, const CrxSampleBytes& s) { return WithChunkOffset(b, s, uint64_t{1} << 63 | s.offset); }},
    {"a chunk offset of 0x00007FFFFFFF0000", "cr3/canon-eos-r6-crop.cr3",
     [](Bytes& b, const CrxSampleBytes& s) { return WithChunkOffset(b, s, 0x00007FFFFFFF0000); }},
    // A cluster of 0xFF that LibRaw's decoder counts as a data error (found by trying), in plane 0:
    // that plane's decoder stops there, the others read to their ends.
    {"a 64 KiB cluster of 0xFF that LibRaw counts as a data error", "cr3/canon-eos-r6-crop.cr3",
     [](Bytes& b, const CrxSampleBytes& s) {
       Fill(b, Cluster(s, 16), 65536, 0xFF);
       return "Sensor data cannot be decoded: LibRaw's decoder reports the data corrupted, and " +
              StoppedShort(s.bands[0], 419624);
     }},
    // A cluster of another file's bytes, as a damaged file system cross-links it (here the file's
    // own preview picture): the decoder loses step in it but reads on to the subband's end, where it
    // reads zeros past the data; no damage that the check sees.
    {"a 64 KiB cluster of a JPEG picture", "cr3/canon-eos-r6-crop.cr3",
     [](Bytes& b, const CrxSampleBytes& s) {
       const Bytes jpeg{0xFF, 0xD8, 0xFF};
       const auto picture = std::search(b.begin(), b.end(), jpeg.begin(), jpeg.end());
       std::copy(picture, picture + 65536, b.begin() + long(MiddleCluster(s)));
       return std::string();
     }},
};

constexpr unsigned kChildSeconds = 60;  // a load that has not ended by then hangs

// In the child: loads the copy; 0 when it loads, or ends as a damaged file without a plane with just
// the expected log line. Whatever differs goes to the error output.
int LoadCrxCopy(const CrxCopy& c) {
  alarm(kChildSeconds);
  const auto path = testdata::Find(c.file);
  if (!path) return 2;
  Bytes bytes = testsupport::ReadBytes(*path);
  CrxSampleBytes sample;
  if (!LocateCrxSample(path->string(), bytes, sample)) return 3;
  const std::string expected = c.damage(bytes, sample);
  const fixtures::CopyLoad load = fixtures::LoadCopy(bytes);
  std::fprintf(stderr, "expected log: %s\n", expected.c_str());
  if (expected.empty()) return load.written && load.status == kOk && load.lines.empty() ? 0 : 1;
  return fixtures::EndedAsDamaged(load, &expected) ? 0 : 1;
}

TEST(DamagedSensorDataDeathTest, CrxDataThatTheHeadersDoNotAccountForOrThatIsZeroFilledIsDamaged) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  for (const CrxCopy& c : kCrxCopies) {
    if (!testdata::Find(c.file)) GTEST_SKIP() << "test data " << c.file << " not found";
    SCOPED_TRACE(std::string(c.file) + ": " + c.what);
    EXPECT_EXIT(std::exit(LoadCrxCopy(c)), testing::ExitedWithCode(0), "");
  }
}

// The coded data of the sample files' full-size samples: no run of zero bytes is longer than the
// codec's 7 (62 zero bits at most, see kCrxMaxZeroRun), far below the bound.
TEST(DamagedSensorData, SampleFilesCodedDataHoldsNoMoreZerosInARowThanTheCodecCan) {
  for (const char* file : {"cr3/canon-eos-m50.cr3", "cr3/canon-eos-r6.cr3", "cr3/canon-eos-r6-crop.cr3"}) {
    SCOPED_TRACE(file);
    REQUIRE_TESTDATA(path, file);
    const Bytes bytes = testsupport::ReadBytes(path);
    CrxSampleBytes s;
    ASSERT_TRUE(LocateCrxSample(path, bytes, s));
    size_t longest = 0;
    for (const CrxBand& band : s.bands) {
      size_t run = 0;
      for (size_t i = band.data; i < band.data + band.coded; ++i) {
        run = bytes[i] == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
      }
    }
    EXPECT_LE(longest, 7u);
  }
}

// A copy of a CR3 file whose full-size track lists `frames` samples, as a RAW burst roll does: its
// stsz box lists that many sizes (or, with one size for all, counts them) and its co64 box that many
// chunk offsets, each the file's own sample again. The boxes around them grow, and every chunk
// offset behind them moves with the data.
// The first box of `type` among the boxes from `from` to `end`; 0 when there is none.
size_t FindBox(const Bytes& b, size_t from, size_t end, const char* type) {
  for (size_t p = from; p + 8 <= end;) {
    const size_t size = GetBe32(b, p);
    if (size < 8 || size > end - p) return 0;
    if (std::memcmp(&b[p + 4], type, 4) == 0) return p;
    p += size;
  }
  return 0;
}

Bytes Roll(const Bytes& file, uint32_t frames) {
  // The boxes that lead to track 3's stbl box, and its stsz and co64 boxes.
  auto end = [&](size_t box) { return box + GetBe32(file, box); };
  const size_t moov = FindBox(file, 0, file.size(), "moov");
  if (!moov) return {};
  std::vector<size_t> path;
  for (size_t trak = moov + 8; (trak = FindBox(file, trak, end(moov), "trak")) != 0; trak = end(trak)) {
    const size_t tkhd = FindBox(file, trak + 8, end(trak), "tkhd");
    if (!tkhd || GetBe32(file, tkhd + 20) != 3) continue;
    const size_t mdia = FindBox(file, trak + 8, end(trak), "mdia");
    const size_t minf = mdia ? FindBox(file, mdia + 8, end(mdia), "minf") : 0;
    const size_t stbl = minf ? FindBox(file, minf + 8, end(minf), "stbl") : 0;
    if (stbl) path = {moov, trak, mdia, minf, stbl};
    break;
  }
  if (path.empty()) return {};
  const size_t stsz = FindBox(file, path[4] + 8, end(path[4]), "stsz");
  const size_t co64 = FindBox(file, path[4] + 8, end(path[4]), "co64");
  if (!stsz || !co64 || stsz > co64) return {};
  Bytes newStsz(file.begin() + long(stsz), file.begin() + long(stsz + 20));
  const bool fixed = GetBe32(file, stsz + 12) != 0;
  PutBe32(newStsz, 16, frames);
  if (!fixed) {
    newStsz.resize(20 + 4 * size_t{frames});
    for (uint32_t f = 0; f < frames; ++f) PutBe32(newStsz, 20 + 4 * f, GetBe32(file, stsz + 20));
  } else {
    newStsz.resize(20);
  }
  PutBe32(newStsz, 0, uint32_t(newStsz.size()));
  Bytes newCo64(16 + 8 * size_t{frames});
  std::copy(file.begin() + long(co64), file.begin() + long(co64 + 12), newCo64.begin());
  PutBe32(newCo64, 0, uint32_t(newCo64.size()));
  PutBe32(newCo64, 12, frames);
  const size_t stszEnd = stsz + GetBe32(file, stsz), co64End = co64 + GetBe32(file, co64);
  const size_t grown = newStsz.size() + newCo64.size() - (stszEnd - stsz) - (co64End - co64);
  for (uint32_t f = 0; f < frames; ++f)
    std::copy(file.begin() + long(co64 + 16), file.begin() + long(co64 + 24), newCo64.begin() + 16 + 8 * long(f));
  Bytes out(file.begin(), file.begin() + long(stsz));
  out.insert(out.end(), newStsz.begin(), newStsz.end());
  out.insert(out.end(), file.begin() + long(stszEnd), file.begin() + long(co64));
  out.insert(out.end(), newCo64.begin(), newCo64.end());
  out.insert(out.end(), file.begin() + long(co64End), file.end());
  for (const size_t box : path) PutBe32(out, box, GetBe32(out, box) + uint32_t(grown));
  // Every chunk offset of every track that points behind the boxes that grew.
  for (size_t at = 4; at + 24 <= out.size() && at < path[0] + GetBe32(out, path[0]); ++at) {
    if (std::memcmp(&out[at], "co64", 4) != 0) continue;
    const uint32_t count = GetBe32(out, at + 8);
    for (uint32_t i = 0; i < count && at + 20 + 8 * i <= out.size(); ++i) {
      const size_t entry = at + 12 + 8 * size_t{i};
      const uint64_t offset = uint64_t{GetBe32(out, entry)} << 32 | GetBe32(out, entry + 4);
      if (offset < co64) continue;
      PutBe32(out, entry, uint32_t((offset + grown) >> 32));
      PutBe32(out, entry + 4, uint32_t(offset + grown));
    }
  }
  return out;
}

// LibRaw 0.20.2 reads no track of more than one sample: it refused a roll as a damaged file, with
// no reason. A roll is no damage: it ends as a file that cannot be converted, and says why.
TEST(DamagedSensorData, RawBurstRollIsRefusedWithItsFrameCount) {
  struct Case {
    const char* file;  // the R6 files list their one sample's size, the M50 gives one size for all
    uint32_t frames;
  } cases[] = {
      {"cr3/canon-eos-r6.cr3", 2},
      {"cr3/canon-eos-r6-crop.cr3", 9},
      {"cr3/canon-eos-m50.cr3", 3},
      {"cr3/canon-eos-r6-crop.cr3", 1},  // a roll of one frame is the file as it was
  };
  TempFolder dir{"brannock-roll"};
  std::vector<std::string> lines;
  SetJobLogSink([&](const std::string& line) { lines.push_back(line); });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ", " + std::to_string(c.frames) + " frames");
    REQUIRE_TESTDATA(path, c.file);
    const Bytes roll = Roll(testsupport::ReadBytes(path), c.frames);
    ASSERT_FALSE(roll.empty());
    lines.clear();
    if (c.frames == 1) {
      EXPECT_EQ(LoadCopy(dir, roll), kOk);
      EXPECT_TRUE(lines.empty());
      continue;
    }
    EXPECT_EQ(LoadCopy(dir, roll), kErrUnsupportedFormat);
    EXPECT_EQ(lines, std::vector<std::string>{"The file is a RAW burst roll of " + std::to_string(c.frames) +
                                              " frames, which cannot be converted: only a frame saved from the "
                                              "roll as a picture of its own can."});
  }
  SetJobLogSink(nullptr);
}

// ---- copies cut short, with damaged tables, or with other bytes after their last box ----

struct LoadEnd {
  int status;
  std::vector<std::string> lines;
};

// The box `type` at or after `from`, found by its name (the sample files' CMT boxes and tables have
// their names nowhere else before them); 0 when there is none.
size_t BoxNamed(const Bytes& b, const char* type, size_t from = 0) {
  const auto at = std::search(b.begin() + long(from) + 4, b.end(), type, type + 4);
  return at == b.end() ? 0 : static_cast<size_t>(at - b.begin()) - 4;
}

// The sensor track's co64 box: the third, after those of the preview and the small picture.
size_t SensorChunkTable(const Bytes& b) {
  size_t at = 0;
  for (int i = 0; i < 3 && (at = BoxNamed(b, "co64", at + 1)) != 0;) ++i;
  return at;
}

// Where the sample of the last track, the timed metadata, starts: its chunk offset (in the last co64
// box); 0 when there is none.
uint64_t TimedMetadataOffset(const Bytes& b) {
  size_t co64 = 0;
  for (size_t at = 0; (at = BoxNamed(b, "co64", at + 1)) != 0;) co64 = at;
  return co64 == 0 ? 0 : uint64_t{GetBe32(b, co64 + 16)} << 32 | GetBe32(b, co64 + 20);
}

uint32_t GetLe32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
void PutLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// The timed-metadata record of `type` in the sample of the last track; 0 when there is none.
// Records: a little-endian 32-bit size and 16-bit type each.
size_t TimedMetadataRecord(const Bytes& b, uint16_t type) {
  const size_t first = TimedMetadataOffset(b);
  if (first == 0) return 0;
  for (size_t r = first; r + 6 <= b.size();) {
    const uint32_t size = GetLe32(b, r);
    if ((b[r + 4] | b[r + 5] << 8) == type) return r;
    if (size < 12) return 0;
    r += size;
  }
  return 0;
}

// The copy cut to its first `keep` bytes; the start of the line that says how long it is.
std::string CutTo(Bytes& b, size_t keep) {
  b.resize(keep);
  return "The file is cut short: it is " + std::to_string(keep) + " bytes long, and ";
}

// The line of a copy cut inside its moov box (at byte 24 in the sample files).
LoadEnd CutInsideMoov(Bytes& b, size_t keep) {
  const uint32_t moov = GetBe32(b, 24);
  return {kErrShortRead,
          {CutTo(b, keep) + "its moov box starts at byte 24 and takes " + std::to_string(moov) + " bytes."}};
}

// The line of a copy cut before the end of its metadata track (the last track), whose sample size is
// given for all its samples.
LoadEnd CutBeforeTheColourData(Bytes& b, size_t keep) {
  size_t stsz = 0;
  for (size_t at = 0; (at = BoxNamed(b, "stsz", at + 1)) != 0;) stsz = at;
  const uint64_t offset = TimedMetadataOffset(b);
  const uint32_t size = GetBe32(b, stsz + 12);
  return {kErrShortRead,
          {CutTo(b, keep) +
           "its metadata track, which holds the colour data (white balance, black and white levels), "
           "starts at byte " +
           std::to_string(offset) + " and takes " + std::to_string(size) + " bytes."}};
}

// The copy with `extra` after its last box, and what the load says of them.
LoadEnd WithBytesAfterTheLastBox(Bytes& b, const Bytes& extra) {
  const size_t end = b.size();
  b.insert(b.end(), extra.begin(), extra.end());
  return {kOk,
          {"The file goes on for " + std::to_string(extra.size()) + " bytes after the end of its last box at byte " +
           std::to_string(end) + "; they belong to no box and were ignored."}};
}

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(n);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

const std::string kLensDataMissing =
    "The file is cut short inside its metadata track; lens correction data it may hold is missing, so no lens "
    "correction was applied.";
const std::string kLensDataBeforeTheCut =
    "The file is cut short inside its metadata track; its lens correction data lies before the cut and was read "
    "whole, and the rest of the track is missing.";

// What a change that did not find the part it changes expects: no load ends so.
const LoadEnd kNotFound{1, {"the part to change was not found"}};

// The copy with the CRX version of the sensor track's codec parameters (in its CMP1 box, the file's
// last) set to `version`, and the line that says LibRaw does not decode it.
LoadEnd WithCrxVersion(Bytes& b, uint16_t version) {
  size_t cmp1 = 0;
  for (size_t at = 0; (at = BoxNamed(b, "CMP1", at + 1)) != 0;) cmp1 = at;
  if (cmp1 == 0) return kNotFound;
  b[cmp1 + 12] = uint8_t(version >> 8);
  b[cmp1 + 13] = uint8_t(version);
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%X", unsigned{version});
  return {kErrUnsupportedFormat,
          {std::string("The file's sensor data is coded in CRX version ") + hex +
           ", and LibRaw 0.20.2, which this program is built with, decodes only version 0x100: the file cannot be "
           "converted."}};
}

// The copy with the chunk offset in the co64 box at `co64` (that of `track`) set to `offset`, past the
// end of the file, and the line that says the table is damaged.
LoadEnd WithTrackOffset(Bytes& b, size_t co64, const std::string& track, uint64_t offset) {
  if (co64 == 0) return kNotFound;
  PutBe32(b, co64 + 16, uint32_t(offset >> 32));
  PutBe32(b, co64 + 20, uint32_t(offset));
  return {kErrShortRead, {ChunkOffsetPastTheEnd(b, track, offset)}};
}
LoadEnd WithSensorOffset(Bytes& b, uint64_t offset) {
  return WithTrackOffset(b, SensorChunkTable(b), "sensor data track", offset);
}
LoadEnd WithMetadataOffset(Bytes& b, uint64_t offset) {
  size_t co64 = 0;
  for (size_t at = 0; (at = BoxNamed(b, "co64", at + 1)) != 0;) co64 = at;
  return WithTrackOffset(b, co64, "metadata track", offset);
}
uint64_t SensorOffset(const Bytes& b) {
  const size_t co64 = SensorChunkTable(b);
  return uint64_t{GetBe32(b, co64 + 16)} << 32 | GetBe32(b, co64 + 20);
}

// The line of a copy whose timed metadata, as LibRaw reads it, is damaged at `what`.
LoadEnd MetadataDamaged(const std::string& what) {
  return {kErrShortRead, {"The file's metadata track is damaged: " + what + "."}};
}

// The copy with the size of the timed-metadata record of `type` set to `size`, and its line.
LoadEnd WithRecordSize(Bytes& b, uint16_t type, uint32_t size) {
  const size_t record = TimedMetadataRecord(b, type);
  if (record == 0) return kNotFound;
  PutLe32(b, record, size);
  return MetadataDamaged("the timed-metadata record of type " + std::to_string(type) + " at byte " +
                         std::to_string(record) + " has a size of " + std::to_string(size) +
                         ", less than its 12-byte header");
}

struct ChangedCopy {
  const char* what;
  const char* file;
  // Changes the copy; returns the status and the log lines its load must end with.
  std::function<LoadEnd(Bytes&)> change;
};

const ChangedCopy kChangedCopies[] = {
    {"whole", "cr3/canon-eos-r6.cr3",
     [](Bytes&) {
       return LoadEnd{kOk, {}};
     }},
    // Cut anywhere before the end of the moov box, which holds the metadata and the tables that
    // locate the sensor data: the file was refused as a file of an unsupported model (-1030, cut in
    // its first boxes), for its metadata (-540, cut in CMT4), or for no sensor data it knows (-1037,
    // cut before the sensor track's chunk offset table), with no line.
    {"too short to tell a CR3 (11 bytes)", "cr3/canon-eos-r6.cr3",
     [](Bytes& b) {
       b.resize(11);
       return LoadEnd{kErrUnsupportedFormat, {}};
     }},
    {"cut inside the ftyp box", "cr3/canon-eos-r6.cr3",
     [](Bytes& b) {
       return LoadEnd{kErrShortRead, {CutTo(b, 16) + "its ftyp box starts at byte 0 and takes 24 bytes."}};
     }},
    {"cut right after the ftyp box", "cr3/canon-eos-r6.cr3",
     [](Bytes& b) {
       return LoadEnd{kErrShortRead, {CutTo(b, 24) + "it ends before its moov box."}};
     }},
    {"cut inside CMT1, the make and model (was -1030)", "cr3/canon-eos-m50.cr3",
     [](Bytes& b) { return CutInsideMoov(b, BoxNamed(b, "CMT1") + 100); }},
    {"cut inside CMT4 (was -540)", "cr3/canon-eos-r6.cr3",
     [](Bytes& b) { return CutInsideMoov(b, BoxNamed(b, "CMT4") + 500); }},
    {"cut just before the sensor track's chunk offset table (was -1037)", "cr3/canon-eos-r6-crop.cr3",
     [](Bytes& b) { return CutInsideMoov(b, SensorChunkTable(b) - 4); }},
    // Cut after the sensor data: LibRaw refused every such copy as no raw file at all while its walk
    // of the timed metadata ran into the end of the file. Without the record that holds the colour
    // data the picture cannot be developed; with it, only the lens data may be missing.
    {"cut right after the sensor sample", "cr3/canon-eos-r6.cr3",
     [](Bytes& b) {
       const size_t co64 = SensorChunkTable(b);
       const size_t stsz = BoxNamed(b, "stsz", co64 - 48);
       return CutBeforeTheColourData(b, GetBe32(b, co64 + 20) + GetBe32(b, stsz + 20));
     }},
    {"cut inside the colour data", "cr3/canon-eos-m50.cr3",
     [](Bytes& b) { return CutBeforeTheColourData(b, TimedMetadataRecord(b, 8) + 1000); }},
    {"cut between the colour record and the lens record", "cr3/canon-eos-r6-crop.cr3",
     [](Bytes& b) {
       b.resize(TimedMetadataRecord(b, 9));
       return LoadEnd{kOk, {kLensDataMissing}};
     }},
    // One byte short, inside the last record. The R6 files carry no lens data; the M50 keeps its lens
    // data in that record, ahead of two more entries: it was read whole, and the cut went unsaid.
    {"one byte short", "cr3/canon-eos-r6.cr3",
     [](Bytes& b) {
       b.pop_back();
       return LoadEnd{kOk, {kLensDataMissing}};
     }},
    {"one byte short, after the lens data (said nothing)", "cr3/canon-eos-m50.cr3",
     [](Bytes& b) {
       b.pop_back();
       return LoadEnd{kOk, {kLensDataBeforeTheCut}};
     }},
    // Cut inside the TIFF header of a record's maker note: the header was read as zeros, as damage, and
    // LibRaw refused the copy as no raw file.
    {"cut inside the TIFF header of the colour record's maker note", "cr3/canon-eos-r6-crop.cr3",
     [](Bytes& b) { return CutBeforeTheColourData(b, TimedMetadataRecord(b, 8) + 12 + 8 + 3); }},
    // A file whose boxes all end within it is not cut short: an offset past its end is damage to its
    // table. It was said as a cut, but for the metadata track's offsets that LibRaw takes for negative
    // ones, with which LibRaw refused the file as no raw file.
    {"sensor track's chunk offset 4 GiB out", "cr3/canon-eos-m50.cr3",
     [](Bytes& b) { return WithSensorOffset(b, SensorOffset(b) + (uint64_t{1} << 32)); }},
    {"sensor track's chunk offset 2^63", "cr3/canon-eos-r6.cr3",
     [](Bytes& b) { return WithSensorOffset(b, uint64_t{1} << 63); }},
    {"sensor track's chunk offset with its top word set", "cr3-craw/craw-r6crop-1tile.cr3",
     [](Bytes& b) { return WithSensorOffset(b, SensorOffset(b) | 0xFFFFFFFF00000000); }},
    {"metadata track's chunk offset 2^63 (was not RAW)", "cr3/canon-eos-r6.cr3",
     [](Bytes& b) { return WithMetadataOffset(b, uint64_t{1} << 63); }},
    {"metadata track's chunk offset 0xFFFFFFFFFFFFFFF0 (was not RAW)", "cr3/canon-eos-m50.cr3",
     [](Bytes& b) { return WithMetadataOffset(b, 0xFFFFFFFFFFFFFFF0); }},
    {"metadata track's chunk offset 4 GiB out", "cr3/canon-eos-r6-crop.cr3",
     [](Bytes& b) { return WithMetadataOffset(b, TimedMetadataOffset(b) + (uint64_t{1} << 32)); }},
    // The same in a copy cut short inside its mdat box: the cut is what the line says.
    {"cut inside its metadata track, the sensor track's chunk offset 4 GiB out", "cr3/canon-eos-r6.cr3",
     [](Bytes& b) {
       const uint64_t offset = SensorOffset(b) + (uint64_t{1} << 32);
       WithSensorOffset(b, offset);
       return LoadEnd{kErrShortRead,
                      {CutTo(b, TimedMetadataOffset(b) + 100) + "its sensor data starts at byte " +
                       std::to_string(offset) + " and takes at least 322596 bytes for 5568 x 3708 photosites."}};
     }},
    // Damaged timed metadata in a whole file, which LibRaw refused as no raw file: a record smaller than
    // its header (LibRaw reads the records after it out of step), an entry smaller than its header or
    // running past its record, a maker note without its TIFF header, a record running past the sample.
    {"colour record of size 0", "cr3/canon-eos-r6.cr3", [](Bytes& b) { return WithRecordSize(b, 8, 0); }},
    {"colour record of size 7", "cr3/canon-eos-m50.cr3", [](Bytes& b) { return WithRecordSize(b, 8, 7); }},
    {"an entry of size 4 in the colour record", "cr3/canon-eos-r6-crop.cr3",
     [](Bytes& b) {
       const size_t record = TimedMetadataRecord(b, 8);
       PutLe32(b, record + 12, 4);
       return MetadataDamaged("the entry at byte " + std::to_string(record + 12) +
                              " of the timed-metadata record of type 8 at byte " + std::to_string(record) +
                              " has a size of 4, less than its 8-byte header");
     }},
    {"a maker note of the colour record without its TIFF header", "cr3/canon-eos-m50.cr3",
     [](Bytes& b) {
       const size_t record = TimedMetadataRecord(b, 8);
       b[record + 20] = 'X';
       return MetadataDamaged("the entry at byte " + std::to_string(record + 12) +
                              " of the timed-metadata record of type 8 at byte " + std::to_string(record) +
                              ", a maker note, does not start with a TIFF header whose directory follows it");
     }},
    {"the last record 100 bytes past the sample", "cr3/canon-eos-r6.cr3",
     [](Bytes& b) {
       const size_t record = TimedMetadataRecord(b, 9);
       const uint32_t size = GetLe32(b, record) + 100;
       PutLe32(b, record, size);
       return MetadataDamaged("the timed-metadata record of type 9 at byte " + std::to_string(record) +
                              " has a size of " + std::to_string(size) +
                              ", which runs 100 bytes past the end of its sample");
     }},
    // Sensor data in a CRX version LibRaw 0.20.2 does not decode, lossless or lossy: LibRaw passed over
    // its track and picked the small picture's, which was said instead.
    {"CRX version 0", "cr3/canon-eos-r6.cr3", [](Bytes& b) { return WithCrxVersion(b, 0); }},
    {"CRX version 0x101", "cr3/canon-eos-m50.cr3", [](Bytes& b) { return WithCrxVersion(b, 0x101); }},
    {"CRX version 0x300", "cr3-craw/craw-r6crop-1tile.cr3", [](Bytes& b) { return WithCrxVersion(b, 0x300); }},
    {"CRX version 0xFFFF", "cr3-craw/craw-r6crop-2x2tiles.cr3", [](Bytes& b) { return WithCrxVersion(b, 0xFFFF); }},
    // Bytes that are no box after the last box, as recovery tools and broken copies leave them:
    // LibRaw's walk of the file ended on them and refused it. The picture is the whole file's.
    {"4 KiB of random bytes after the last box", "cr3/canon-eos-r6-crop.cr3",
     [](Bytes& b) { return WithBytesAfterTheLastBox(b, RandomBytes(4096, 7)); }},
    {"4 KiB of zero bytes after the last box", "cr3/canon-eos-m50.cr3",
     [](Bytes& b) { return WithBytesAfterTheLastBox(b, Bytes(4096, 0)); }},
    {"a box header that runs past the end after the last box", "cr3/canon-eos-r6.cr3",
     [](Bytes& b) {
       return WithBytesAfterTheLastBox(b, {0x7F, 0, 0, 0, 'j', 'u', 'n', 'k', 1, 2, 3});
     }},
};

// In the child: loads the changed copy as a job does (its metadata wanted); 0 when the load ends with
// the expected status and just the expected lines. Whatever differs goes to the error output.
int LoadChangedCopy(const ChangedCopy& c) {
  alarm(kChildSeconds);
  const auto path = testdata::Find(c.file);
  if (!path) return 2;
  Bytes bytes = testsupport::ReadBytes(*path);
  const LoadEnd expected = c.change(bytes);
  const fixtures::CopyLoad load = fixtures::LoadCopy(bytes, ".cr3", true);
  if (!load.written) return 3;
  std::fprintf(stderr, "expected status %d\n", expected.status);
  for (const std::string& line : expected.lines) std::fprintf(stderr, "expected log: %s\n", line.c_str());
  return load.status == expected.status && load.lines == expected.lines && load.plane == (load.status == kOk) ? 0 : 1;
}

TEST(DamagedSensorDataDeathTest, CopiesCutShortWithDamagedTablesOrWithOtherBytesAfterTheirLastBoxSayWhy) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  for (const ChangedCopy& c : kChangedCopies) {
    if (!testdata::Find(c.file)) GTEST_SKIP() << "test data " << c.file << " not found";
    SCOPED_TRACE(std::string(c.file) + ": " + c.what);
    EXPECT_EXIT(std::exit(LoadChangedCopy(c)), testing::ExitedWithCode(0), "");
  }
}

}  // namespace
