// Copies of the camera files with damaged sensor data or sensor geometry: the whole load ends with
// a status instead of an image made up from data the file does not hold, and a plane that the
// sensor data does not fill is refused before it is allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "Cr2TestFiles.h"
#include "RawFixtures.h"
#include "TestData.h"
#include "TestFiles.h"
#include "platform/JobLog.h"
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

}  // namespace
