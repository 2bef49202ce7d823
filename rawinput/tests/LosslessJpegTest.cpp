// Lossless-JPEG decoder on hand-built streams: predictors, restarts, slices, damaged headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/JobLog.h"
#include "rawinput/LosslessJpeg.h"
#include "rawinput/RawImage.h"
#include "rawinput/tests/LjpegTestStream.h"

using namespace ljpegtest;

namespace {

std::vector<uint16_t> RandomSamples(size_t count, int bits, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint16_t> v(count);
  // A smooth ramp with noise, plus the odd jump across the full range, so that differences of
  // every category occur.
  for (size_t i = 0; i < count; ++i) {
    const uint32_t max = (1u << bits) - 1;
    uint32_t value = static_cast<uint32_t>((i * 37) % (max + 1)) + rng() % 64;
    if (rng() % 17 == 0) value = rng();
    v[i] = static_cast<uint16_t>(value & max);
  }
  return v;
}

}  // namespace

TEST(LosslessJpeg, RoundTripsEveryPredictorAndComponentCount) {
  for (int predictor = 1; predictor <= 7; ++predictor) {
    for (int components = 1; components <= 4; ++components) {
      SCOPED_TRACE(testing::Message() << "predictor " << predictor << ", components " << components);
      StreamSpec spec;
      spec.width = 13;
      spec.height = 9;
      spec.components = components;
      spec.predictor = predictor;
      spec.precision = predictor == 4 ? 16 : 14;  // 16 bits: sums wrap modulo 65536
      const auto samples =
          RandomSamples(size_t(spec.width) * spec.height * components, spec.precision, predictor * 10 + components);
      std::vector<uint16_t> plane;
      ASSERT_EQ(Decode(EncodeSamples(spec, samples), spec.width * components, spec.height, plane), 0);
      EXPECT_EQ(plane, samples);
    }
  }
}

// The second pixel of row 1 with a zero difference is the bare prediction, worked out by hand
// from Ra (left), Rb (above) and Rc (above-left).
TEST(LosslessJpeg, PredictorsOfOrdinaryRows) {
  struct Case {
    int predictor, ra, rb, rc, expected;
  } cases[] = {
      {1, 120, 107, 100, 120},
      {2, 120, 107, 100, 107},
      {3, 120, 107, 100, 100},
      {4, 120, 107, 100, 127},
      {5, 120, 107, 100, 123},
      {6, 120, 107, 100, 117},
      {7, 120, 107, 100, 113},
      // Halving rounds toward minus infinity.
      {5, 100, 95, 100, 97},
      {6, 95, 100, 100, 97},
      // Predictor 0 or 8 (undefined) predicts 0 after the first column.
      {0, 120, 107, 100, 0},
      {8, 120, 107, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "predictor " << c.predictor << " ra " << c.ra);
    StreamSpec spec;
    spec.width = 2;
    spec.height = 2;
    spec.predictor = c.predictor;
    // Row 0: Rc, Rb (first row: 8192 + d, then left + d); row 1: Ra (above + d), then 0.
    const std::vector<int> diffs = {c.rc - 8192, c.rb - c.rc, c.ra - c.rc, 0};
    std::vector<uint16_t> plane;
    ASSERT_EQ(Decode(EncodeDifferences(spec, diffs), 2, 2, plane), 0);
    EXPECT_EQ(plane[2], c.ra);
    EXPECT_EQ(plane[3], c.expected);
  }
}

TEST(LosslessJpeg, FirstRowAndWrapAround) {
  struct Case {
    const char* name;
    int precision, pointTransform;
    std::vector<int> diffs;
    std::vector<uint16_t> expected;
  } cases[] = {
      {"zero differences start at half range", 14, 0, {0, 0, 0}, {8192, 8192, 8192}},
      {"point transform lowers the start", 14, 2, {0, 5, 0}, {2048, 2053, 2053}},
      {"point transform leaving 8 bits", 12, 4, {3, 0, 1}, {131, 131, 132}},
      {"category 16 is -32768", 16, 0, {40000 - 32768, -32768, 0}, {40000, 7232, 7232}},
      {"65535 + 1 wraps to 0", 16, 0, {65535 - 32768, 1, 2}, {65535, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamSpec spec;
    spec.width = 3;
    spec.height = 1;
    spec.precision = c.precision;
    spec.pointTransform = c.pointTransform;
    std::vector<uint16_t> plane;
    ASSERT_EQ(Decode(EncodeDifferences(spec, c.diffs), 3, 1, plane), 0);
    EXPECT_EQ(plane, c.expected);
  }
}

TEST(LosslessJpeg, RestartMarkersCycleAndResetPrediction) {
  StreamSpec spec;
  spec.width = 6;
  spec.height = 21;  // markers before rows 2, 4, ..., 20: RST0..RST7, RST0, RST1
  spec.components = 2;
  spec.predictor = 6;
  spec.restartInterval = 2 * spec.width + 3;  // remainder dropped: two rows
  spec.withDqt = true;
  const auto samples = RandomSamples(size_t(spec.width) * spec.height * 2, 14, 7);
  const auto stream = EncodeSamples(spec, samples);
  std::vector<uint16_t> plane;
  ASSERT_EQ(Decode(stream, spec.width * 2, spec.height, plane), 0);
  EXPECT_EQ(plane, samples);

  // A restart marker with the wrong number (RST6 before row 8) is damaged data.
  spec.badRestartAt = 3;
  EXPECT_EQ(Decode(EncodeSamples(spec, samples), spec.width * 2, spec.height, plane), kErrShortRead);
}

TEST(LosslessJpeg, RestartIntervalBelowOneRowStopsAtTheMarker) {
  StreamSpec spec;
  spec.width = 4;
  spec.height = 4;
  spec.restartInterval = 4;  // one row per interval, so the encoder writes markers
  const auto samples = RandomSamples(16, 12, 3);
  auto stream = EncodeSamples(spec, samples);
  // Declare an interval shorter than a row: no marker is processed and the reader stops at RST0,
  // so the later rows would come from 0-bits read in the marker's place: damaged data.
  const uint8_t dri[] = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x04};
  auto at = std::search(stream.begin(), stream.end(), std::begin(dri), std::end(dri));
  ASSERT_NE(at, stream.end());
  at[5] = 3;
  std::vector<uint16_t> plane;
  EXPECT_EQ(Decode(stream, 4, 4, plane), kErrShortRead);
}

TEST(LosslessJpeg, SlicesLandInTheirColumns) {
  // Three slices of 4, 4 and 2 columns over a 10 x 2 plane.
  StreamSpec spec;
  spec.width = 5;
  spec.height = 2;
  spec.components = 2;
  std::vector<uint16_t> samples(20);
  for (int i = 0; i < 20; ++i) samples[i] = static_cast<uint16_t>(100 + i);
  std::vector<uint16_t> plane;
  ASSERT_EQ(Decode(EncodeSamples(spec, samples), 10, 2, plane, 2, 4, 2), 0);
  const std::vector<uint16_t> expected = {100, 101, 102, 103, 108, 109, 110, 111, 116, 117,
                                          104, 105, 106, 107, 112, 113, 114, 115, 118, 119};
  EXPECT_EQ(plane, expected);

  // Without a slice tag the stream order is the plane order.
  ASSERT_EQ(Decode(EncodeSamples(spec, samples), 10, 2, plane), 0);
  EXPECT_EQ(plane, samples);
}

TEST(LosslessJpeg, UnreachedSamplesAreCleared) {
  StreamSpec spec;
  spec.width = 3;
  spec.height = 2;
  std::vector<uint16_t> samples = {1, 2, 3, 4, 5, 6};
  std::vector<uint16_t> plane;
  // A frame smaller than the plane.
  ASSERT_EQ(Decode(EncodeSamples(spec, samples), 4, 2, plane), 0);
  EXPECT_EQ(plane, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 0, 0}));
  // Slices (2 + 1 columns) narrower than the plane (4 columns).
  ASSERT_EQ(Decode(EncodeSamples(spec, samples), 4, 2, plane, 1, 2, 1), 0);
  EXPECT_EQ(plane, (std::vector<uint16_t>{1, 2, 5, 0, 3, 4, 6, 0}));
  // A frame of one line: only that row is decoded.
  spec.height = 1;
  ASSERT_EQ(Decode(EncodeSamples(spec, {7, 8, 9}), 3, 2, plane), 0);
  EXPECT_EQ(plane, (std::vector<uint16_t>{7, 8, 9, 0, 0, 0}));
}

TEST(LosslessJpeg, EntropyDataCutShortIsDamage) {
  StreamSpec spec;
  spec.width = 8;
  spec.height = 8;
  const auto samples = RandomSamples(64, 14, 11);
  const auto full = EncodeSamples(spec, samples);
  const size_t headers = Headers(spec).size();
  std::vector<uint16_t> plane;
  // The whole stream decodes; without its end marker too (nothing of the rows is missing).
  ASSERT_EQ(Decode(full, 8, 8, plane), 0);
  EXPECT_EQ(plane, samples);
  ASSERT_EQ(Decode(std::vector<uint8_t>(full.begin(), full.end() - 2), 8, 8, plane), 0);
  EXPECT_EQ(plane, samples);
  // The input ends inside the scan, or a marker stands in it, before the last row: the rows would
  // be made up from bits the file does not hold.
  for (const size_t keep : {headers + 10, full.size() - 4, full.size() - 3}) {
    SCOPED_TRACE(keep);
    std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(keep));
    EXPECT_EQ(Decode(cut, 8, 8, plane), kErrShortRead);
    cut.insert(cut.end(), {0xFF, 0xD9});
    EXPECT_EQ(Decode(cut, 8, 8, plane), kErrShortRead);
  }
}

namespace {

// A valid stream to damage: 6 x 4 pixels, 2 components, restart every 2 rows.
std::vector<uint8_t> SampleStream() {
  StreamSpec spec;
  spec.width = 6;
  spec.height = 4;
  spec.components = 2;
  spec.restartInterval = 12;
  return EncodeSamples(spec, RandomSamples(48, 14, 5));
}

// Offset of the first marker `code` in `s`.
size_t MarkerAt(const std::vector<uint8_t>& s, uint8_t code) {
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] == 0xFF && s[i + 1] == code) return i;
  }
  return s.size();
}

std::vector<uint8_t> With(std::vector<uint8_t> s, size_t at, std::vector<uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) s[at + i] = bytes[i];
  return s;
}

std::vector<uint8_t> Inserted(std::vector<uint8_t> s, size_t at, std::vector<uint8_t> bytes) {
  s.insert(s.begin() + at, bytes.begin(), bytes.end());
  return s;
}

}  // namespace

TEST(LosslessJpeg, DamagedHeadersGiveTheirCodes) {
  const auto good = SampleStream();
  const size_t dht = MarkerAt(good, 0xC4), dri = MarkerAt(good, 0xDD), sof = MarkerAt(good, 0xC3),
               sos = MarkerAt(good, 0xDA);
  std::vector<uint8_t> acTable = DhtSegment(TestTableCounts(), TestTableSymbols(), 0x10);
  std::vector<uint8_t> overfull(16, 0);
  overfull[0] = 2;
  overfull[1] = 1;  // three codes of lengths 1, 1, 2: no prefix code
  std::vector<uint8_t> tooMany(16, 0);
  tooMany[15] = 255;
  tooMany[14] = 2;
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    int expected;
  } cases[] = {
      {"valid", good, 0},
      {"empty", {}, kErrJpegFrameHeader},
      {"no SOI at the start", Inserted(good, 0, {0x00}), kErrJpegFrameHeader},
      {"ends after SOI", std::vector<uint8_t>(good.begin(), good.begin() + 2), kErrJpegFrameHeader},
      {"ends inside the frame header", std::vector<uint8_t>(good.begin(), good.begin() + sof + 7), kErrJpegFrameHeader},
      {"ends before the scan header", std::vector<uint8_t>(good.begin(), good.begin() + sos), kErrJpegScanHeader},
      {"ends inside the scan header", std::vector<uint8_t>(good.begin(), good.begin() + sos + 8), kErrJpegScanHeader},
      {"AC table before the frame", Inserted(good, dht, acTable), kErrJpegFrameHeader},
      {"AC table between frame and scan", Inserted(good, sos, acTable), kErrJpegScanHeader},
      {"table slot 4", With(good, dht + 4, {0x04}), kErrJpegFrameHeader},
      {"counts no prefix code", Inserted(good, dht, DhtSegment(overfull, {1, 2, 3})), kErrJpegFrameHeader},
      {"counts above 256", Inserted(good, dht, DhtSegment(tooMany, std::vector<uint8_t>(257, 1))), kErrJpegFrameHeader},
      {"DHT length short of its symbols", With(good, dht + 2, {0x00, 0x14}), kErrJpegFrameHeader},
      {"DHT length below 2", With(good, dht + 2, {0x00, 0x01}), kErrJpegFrameHeader},
      {"DHT length past the end of the input",
       With(std::vector<uint8_t>(good.begin(), good.begin() + dht + 30), dht + 2, {0xFF, 0x00}), kErrJpegFrameHeader},
      {"DRI length 5", With(good, dri + 3, {0x05}), kErrJpegFrameHeader},
      {"precision 1", With(good, sof + 4, {1}), kErrJpegFrameHeader},
      {"precision 17", With(good, sof + 4, {17}), kErrJpegFrameHeader},
      {"no lines", With(good, sof + 5, {0, 0}), kErrJpegFrameHeader},
      {"no columns", With(good, sof + 7, {0, 0}), kErrJpegFrameHeader},
      {"no components", With(good, sof + 9, {0}), kErrJpegFrameHeader},
      {"frame length mismatch", With(good, sof + 3, {15}), kErrJpegFrameHeader},
      {"SOF2 frame", With(good, sof + 1, {0xC2}), kErrJpegScanHeader},
      {"EOI instead of SOS", With(good, sos + 1, {0xD9}), kErrJpegScanHeader},
      {"second SOI instead of SOS", With(good, sos + 1, {0xD8}), kErrJpegScanHeader},
      {"five scan components", With(good, sos + 4, {5}), kErrJpegScanHeader},
      {"scan length mismatch", With(good, sos + 3, {11}), kErrJpegScanHeader},
      {"scan component not in frame", With(good, sos + 5, {9}), kErrJpegScanHeader},
      {"2x1 sampling", With(good, sof + 11, {0x21}), kErrJpegDecoderSetup},
      {"empty table slot", With(good, sos + 6, {0x10}), kErrJpegDecoderSetup},
      {"table slot 5", With(good, sos + 6, {0x50}), kErrJpegDecoderSetup},
      {"frame larger than the plane", With(good, sof + 6, {5}), kErrDecoderNoBuffer},
  };
  // Every failure names its reason in the job's log, after any notice about the stream.
  std::vector<std::string> lines;
  SetJobLogSink([&](const std::string& line) { lines.push_back(line); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    std::vector<uint16_t> plane;
    EXPECT_EQ(Decode(c.stream, 12, 4, plane), c.expected);
    if (c.expected == 0) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back().rfind("Sensor data cannot be decoded: ", 0), 0u) << lines.back();
    }
  }
  SetJobLogSink(nullptr);
}

// Values no encoder writes, and scans whose rows end away from the scan's end, are damage, named
// in the job's log; padding before the end marker is not.
TEST(LosslessJpeg, ImpossibleValuesAndScanEndsAreDamage) {
  StreamSpec spec;
  spec.width = 8;
  spec.height = 8;
  spec.precision = 12;
  const auto samples = RandomSamples(64, 12, 11);
  const auto good = EncodeSamples(spec, samples);
  const size_t dht = MarkerAt(good, 0xC4), sof = MarkerAt(good, 0xC3), sos = MarkerAt(good, 0xDA),
               eoi = good.size() - 2;
  // The last symbol of the test table is category 16.
  ASSERT_EQ(good[dht + 4 + 1 + 16 + 16], 16);
  std::vector<uint8_t> twoCodes(16, 0);
  twoCodes[0] = 2;
  const auto secondTable = DhtSegment(twoCodes, {200, 0}, 1);
  // The same samples in a frame one row taller: the data of the last row is left over.
  StreamSpec taller = spec;
  taller.height = 9;
  auto tallSamples = samples;
  tallSamples.insert(tallSamples.end(), samples.begin(), samples.begin() + 8);
  const auto oneRowMore = With(EncodeSamples(taller, tallSamples), sof + 5, {0, 8});
  const std::vector<uint8_t> noEnd(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(eoi));
  // A table of two codes, "0" for 200 and "1" for 0, used by the scan: 200 would decode as no
  // difference.
  std::vector<uint8_t> usedTable = {0xFF, 0xD8};
  const auto dht200 = DhtSegment(twoCodes, {200, 0});
  usedTable.insert(usedTable.end(), dht200.begin(), dht200.end());
  usedTable.insert(usedTable.end(), good.begin() + static_cast<std::ptrdiff_t>(sof), good.begin() + sos + 10);
  usedTable.insert(usedTable.end(), {0x0F, 0xFF, 0x00});                        // 4 x "0" then "1"s: 16 samples
  for (int i = 0; i < 6; ++i) usedTable.insert(usedTable.end(), {0xFF, 0x00});  // 48 more "1"s
  usedTable.insert(usedTable.end(), {0xFF, 0xD9});
  const std::string categoryReason = "a Huffman table holds a value above 16, which is no difference category";
  const std::string transformReason = "the scan's point transform leaves its samples fewer than 8 bits";
  const std::string goesOnReason = "the entropy-coded data goes on after the last row";
  const std::string endsReason = "the entropy-coded data ends or meets a marker before the last row";
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    int expected;
    std::string reason;  // empty: the samples decode
  } cases[] = {
      {"value 17 in a table before the frame", With(good, dht + 37, {17}), kErrJpegFrameHeader, categoryReason},
      {"value 200 in the table the scan uses", usedTable, kErrJpegFrameHeader, categoryReason},
      {"value 200 in a table between frame and scan", Inserted(good, sos, secondTable), kErrJpegScanHeader,
       categoryReason},
      {"point transform 5 of 12 bits", With(good, sos + 9, {5}), kErrJpegScanHeader, transformReason},
      {"point transform 12 of 12 bits", With(good, sos + 9, {12}), kErrJpegScanHeader, transformReason},
      {"point transform 15 of 12 bits", With(good, sos + 9, {15}), kErrJpegScanHeader, transformReason},
      {"point transform 9 of 16 bits", With(With(good, sof + 4, {16}), sos + 9, {9}), kErrJpegScanHeader,
       transformReason},
      {"a row of data after the last row", oneRowMore, kErrShortRead, goesOnReason},
      {"a byte of data before the end marker", Inserted(good, eoi, {0x5A}), kErrShortRead, goesOnReason},
      {"a byte of data after padding", Inserted(good, eoi, {0x00, 0x00, 0x21}), kErrShortRead, goesOnReason},
      {"five bytes of padding", Inserted(good, eoi, {0, 0, 0, 0, 0}), kErrShortRead, goesOnReason},
      {"five bytes of padding and no end marker", Inserted(noEnd, eoi, {0, 0, 0, 0, 0}), kErrShortRead, goesOnReason},
      {"end marker inside the last row", With(good, eoi - 6, {0xFF, 0xD9}), kErrShortRead, endsReason},
      {"four bytes of 0-padding", Inserted(good, eoi, {0, 0, 0, 0}), 0, ""},
      {"four stuffed bytes of 1-padding", Inserted(good, eoi, {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00}), 0, ""},
      {"fill bytes before the end marker", Inserted(good, eoi, std::vector<uint8_t>(20, 0xFF)), 0, ""},
      {"padding and no end marker", Inserted(noEnd, eoi, {0, 0, 0}), 0, ""},
  };
  std::vector<std::string> lines;
  SetJobLogSink([&](const std::string& line) { lines.push_back(line); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    std::vector<uint16_t> plane;
    EXPECT_EQ(Decode(c.stream, 8, 8, plane), c.expected);
    if (c.reason.empty()) {
      EXPECT_EQ(plane, samples);
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{"Sensor data cannot be decoded: " + c.reason + "."});
    }
  }
  SetJobLogSink(nullptr);
}

TEST(LosslessJpeg, RefusesPlanesItCannotFill) {
  const auto good = SampleStream();
  std::vector<uint16_t> plane;
  // Slices wider than the plane.
  EXPECT_EQ(Decode(good, 12, 4, plane, 2, 5, 3), kErrDecoderNoBuffer);
  EXPECT_EQ(Decode(good, 12, 4, plane, 65535, 65535, 65535), kErrDecoderNoBuffer);
  // Slices that fit, also with slices of no width.
  EXPECT_EQ(Decode(good, 12, 4, plane, 1, 6, 6), 0);
  std::vector<uint16_t> unsliced;
  EXPECT_EQ(Decode(good, 12, 4, unsliced), 0);
  EXPECT_EQ(Decode(good, 12, 4, plane, 65535, 0, 12), 0);
  EXPECT_EQ(plane, unsliced);
  // No plane.
  EXPECT_EQ(Decode(good, 0, 0, plane), kErrDecoderNoBuffer);
  // No file.
  RawImage image;
  image.rawWidth = 12;
  image.rawHeight = 4;
  std::vector<uint16_t> buffer(48);
  image.DecodeLosslessJpegRaw(buffer.data());
  EXPECT_EQ(image.decodeStatus, kErrJpegFrameHeader);
}

TEST(LosslessJpeg, BuildsCanonicalDecodingTables) {
  HuffmanDecodeTable t;
  const auto counts = TestTableCounts();
  const auto symbols = TestTableSymbols();
  std::copy(counts.begin(), counts.end(), t.codeCounts + 1);
  std::copy(symbols.begin(), symbols.end(), t.symbols);
  BuildHuffmanLookup(t);
  EXPECT_EQ(t.maxCode[1], -1);
  EXPECT_EQ(t.minCode[2], 0);
  EXPECT_EQ(t.maxCode[2], 1);
  EXPECT_EQ(t.minCode[3], 4);  // (1 + 1) << 1
  EXPECT_EQ(t.valueIndex[3], 2);
  EXPECT_EQ(t.minCode[13], 0x1F7E);
  EXPECT_EQ(t.valueIndex[13], 16);
  EXPECT_EQ(t.maxCode[14], -1);
  EXPECT_EQ(t.maxCode[17], 0xFFFFF);
  // "01......" is category 1; "1111100." category 10 (7 bits); "11111010" category 11;
  // "11111011" begins a 9-bit code and "1111111." no code at all.
  EXPECT_EQ(t.lookaheadLength[0x40], 2);
  EXPECT_EQ(t.lookaheadValue[0x7F], 1);
  EXPECT_EQ(t.lookaheadLength[0xF9], 7);
  EXPECT_EQ(t.lookaheadValue[0xF9], 10);
  EXPECT_EQ(t.lookaheadLength[0xFA], 8);
  EXPECT_EQ(t.lookaheadValue[0xFA], 11);
  EXPECT_EQ(t.lookaheadLength[0xFB], 0);
  EXPECT_EQ(t.lookaheadLength[0xFE], 0);
}

// Random damage to a valid stream: every outcome is a status code, never a crash or a hang
// (this test matters most under the sanitizer build).
TEST(LosslessJpeg, SurvivesMutatedStreams) {
  const auto good = SampleStream();
  std::mt19937 rng(20240611);
  const int allowed[] = {
      0, kErrDecoderNoBuffer, kErrJpegFrameHeader, kErrJpegScanHeader, kErrJpegDecoderSetup, kErrShortRead};
  for (size_t cut = 0; cut <= good.size(); ++cut) {
    std::vector<uint16_t> plane;
    const int status = Decode(std::vector<uint8_t>(good.begin(), good.begin() + cut), 12, 4, plane);
    ASSERT_NE(std::find(std::begin(allowed), std::end(allowed), status), std::end(allowed)) << cut;
  }
  for (int round = 0; round < 3000; ++round) {
    auto s = good;
    const int edits = 1 + rng() % 4;
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % s.size();
      switch (rng() % 4) {
        case 0: s[at] = static_cast<uint8_t>(rng()); break;
        case 1: s[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 2: s.insert(s.begin() + at, {0xFF, static_cast<uint8_t>(rng())}); break;
        default: s.resize(at + 1); break;
      }
    }
    std::vector<uint16_t> plane;
    const int status = Decode(s, 12, 4, plane, round % 3 == 0 ? 1 : 0, 7, 5);
    ASSERT_NE(std::find(std::begin(allowed), std::end(allowed), status), std::end(allowed)) << round;
  }
}

namespace {

TEST(LosslessJpeg, StreamNoticesGoToTheJobLog) {
  StreamSpec spec;
  spec.width = 4;
  spec.height = 2;
  auto stream = EncodeSamples(spec, RandomSamples(8, 12, 5));
  const uint8_t sof3[] = {0xFF, 0xC3};
  const auto at = std::search(stream.begin(), stream.end(), std::begin(sof3), std::end(sof3));
  ASSERT_NE(at, stream.end());
  at[1] = 0xC5;  // a hierarchical frame
  std::vector<std::string> lines;
  SetJobLogSink([&](const std::string& line) { lines.push_back(line); });
  testing::internal::CaptureStderr();
  std::vector<uint16_t> plane;
  EXPECT_NE(Decode(stream, 4, 2, plane), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  SetJobLogSink(nullptr);
  EXPECT_EQ(err, "");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Unsupported SOF marker type 0xc5.");
}

}  // namespace

TEST(LosslessJpegDeathTest, SlicesWiderThanThePlaneStopADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "preconditions are checked in Debug builds";
#else
  std::vector<uint16_t> plane(8);
  JpegRowOutput out;
  out.plane = plane.data();
  out.planeWidth = 4;
  out.planeHeight = 2;
  out.sliceCount = 1;
  out.sliceWidth = 3;
  out.lastSliceWidth = 3;  // columns 3 to 5 of a plane 4 wide
  const uint16_t samples[6] = {};
  EXPECT_DEATH(WriteDecodedSamples(out, samples, 6), "precondition failed");
#endif
}
