#include "develop/Demosaic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "TestData.h"
#include "develop/tests/DemosaicHarness.h"
#include "platform/ProcessorCounts.h"
#include "rawinput/RawImage.h"
#include "rawinput/RawLoader.h"

namespace {

// A record with a random sensor plane of w x h photosites and the given active area.
void RandomSensor(RawImage& raw, int w, int h, uint32_t cfa, uint32_t top, uint32_t left, uint32_t bottom,
                  uint32_t right, uint32_t seed = 1) {
  raw.rawWidth = w;
  raw.rawHeight = h;
  raw.cfaPattern = cfa;
  raw.activeArea[0] = top;
  raw.activeArea[1] = left;
  raw.activeArea[2] = bottom;
  raw.activeArea[3] = right;
  raw.cfaPlane = AlignedAllocArray<uint16_t>(int64_t{w} * h);
  std::mt19937 rng(seed);
  // Smooth-ish content plus noise so every branch of the passes is taken.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      raw.cfaPlane[size_t(y) * w + x] = static_cast<uint16_t>(std::clamp<int>(
          int(20000 + 15000 * std::sin(x * 0.07) * std::cos(y * 0.05)) + int(rng() % 4000) - 2000 + (x / 17 % 2) * 9000,
          0, 65535));
}

std::vector<uint16_t> Output(const RawImage& raw) {
  return std::vector<uint16_t>(raw.rgbImage.get(), raw.rgbImage.get() + size_t(raw.width) * raw.height * 3);
}

TEST(Demosaic, BandLayout) {
  struct Case {
    uint32_t threads;
    int32_t top, innerHeight;
    std::vector<int32_t> heights;  // band heights in order
  } cases[] = {
      // 16 threads, 3996 rows: h = 248, 16 bands of 252 rows but the last, 216.
      {16, 2, 3996, {252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 216}},
      // 2 threads: divisor 3, so three bands.
      {2, 2, 3000, {1004, 1004, 992}},
      // An odd top margin: bands end on even rows, so bands are h + 3 or h + 4 rows.
      {4, 3, 400, {103, 104, 104, 89}},
      // Band height at least 32; 32 rows make one band.
      {8, 2, 32, {32}},
      {8, 2, 70, {36, 34}},
      // Many bands: the last ones are short or empty.
      {64, 2, 2100,
       [] {
         std::vector<int32_t> v(58, 36);
         v.push_back(12);
         v.insert(v.end(), 6, 0);
         return v;
       }()},
  };
  for (const auto& c : cases) {
    const int32_t rawHeight = c.innerHeight + c.top + 4;
    const auto bands = MakeDemosaicBands(100, rawHeight, 2, 2, c.top, 4, kCfaRggb, 65535, nullptr, nullptr, c.threads);
    ASSERT_EQ(bands.size(), c.heights.size()) << c.threads << " threads, " << c.innerHeight << " rows";
    int32_t next = c.top;
    for (size_t k = 0; k < bands.size(); ++k) {
      EXPECT_EQ(bands[k].firstRow, next) << "band " << k;
      EXPECT_EQ(bands[k].endRow - bands[k].firstRow, c.heights[k]) << "band " << k;
      EXPECT_EQ(bands[k].firstColumn, 2);
      EXPECT_EQ(bands[k].endColumn, 98);
      next = bands[k].endRow;
    }
    EXPECT_EQ(next, rawHeight - 4);
  }
  // Fewer than 32 rows inside the margins: no layout.
  EXPECT_TRUE(MakeDemosaicBands(100, 31 + 4, 2, 2, 2, 2, kCfaRggb, 65535, nullptr, nullptr, 1).empty());
  // Margins below 3 count as 2.
  const auto b = MakeDemosaicBands(100, 100, 0, 1, -5, 2, kCfaRggb, 65535, nullptr, nullptr, 1);
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(b[0].leftMargin, 2);
  EXPECT_EQ(b[0].topMargin, 2);
  EXPECT_EQ(b[0].innerWidth, 96);
  EXPECT_EQ(b[0].innerHeight, 96);
}

// The picture (the default crop) is surrounded by masked photosites, black after loading, inside
// and outside the active area. Its outermost rows and columns develop like the rest of it: a flat
// colour stays flat up to the edges in every method, with each channel in its place.
TEST(Demosaic, PictureEdgesIgnoreTheMaskedBorder) {
  const uint16_t colour[3] = {24000, 36000, 15000};
  for (int method : {0, 1, 10, 21}) {
    RawImage raw;
    raw.rawWidth = 84;
    raw.rawHeight = 76;
    raw.cfaPattern = kCfaRggb;
    const uint32_t area[4] = {4, 6, 74, 80};
    std::copy(area, area + 4, raw.activeArea);
    const int32_t crop[4] = {7, 5, 60, 56};  // x, y, width, height: odd offsets, picture at (9, 13)
    std::copy(crop, crop + 4, raw.defaultCrop);
    raw.cfaPlane = AlignedAllocArray<uint16_t>(int64_t{raw.rawWidth} * raw.rawHeight);
    const int top = 9, left = 13, bottom = top + crop[3], right = left + crop[2];
    for (int y = 0; y < 76; ++y)
      for (int x = 0; x < 84; ++x) {
        const bool picture = y >= top && y < bottom && x >= left && x < right;
        raw.cfaPlane[size_t(y) * 84 + x] = picture ? colour[CfaColorAt(kCfaRggb, y, x)] : 0;
      }
    ASSERT_EQ(Demosaic(raw, method), 0) << method;
    const bool mono = method == 21;
    const uint16_t grey = raw.rgbImage[(size_t(top + crop[3] / 2 - 4) * raw.width + left + crop[2] / 2 - 6) * 3 + 1];
    int worst = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x)
        for (int c = 0; c < 3; ++c) {
          const uint16_t v = raw.rgbImage[(size_t(y - 4) * raw.width + x - 6) * 3 + c];
          worst = std::max(worst, std::abs(int(v) - int(mono ? grey : colour[c])));
        }
    EXPECT_LE(worst, 240) << "method " << method;  // 1 % of the brightest channel
  }
}

TEST(Demosaic, RefusedInputs) {
  {
    RawImage raw;
    raw.activeArea[2] = 40;
    EXPECT_EQ(Demosaic(raw, 10), kErrMissingBuffer);
    EXPECT_EQ(raw.activeArea[2], 40u);  // nothing changed
  }
  for (uint32_t cfa : {9u, 0u, 0x94949495u}) {
    RawImage raw;
    RandomSensor(raw, 64, 64, cfa, 2, 2, 62, 62);
    EXPECT_EQ(Demosaic(raw, 10), kErrUnsupportedCfa) << std::hex << cfa;
    EXPECT_FALSE(raw.rgbImage);
    EXPECT_FALSE(raw.cfaPlane);
    EXPECT_EQ(raw.activeArea[2], 62u);  // unchanged
  }
  for (int method : {0, 1, 10, 25}) {
    // 31 rows inside the margins: the method fails, the stage still resets the area.
    RawImage raw;
    RandomSensor(raw, 64, 35, kCfaRggb, 2, 2, 33, 62);
    EXPECT_EQ(Demosaic(raw, method), kErrMissingBuffer) << method;
    EXPECT_FALSE(raw.cfaPlane);
    EXPECT_TRUE(raw.rgbImage);
    EXPECT_EQ(raw.activeArea[0], 0u);
    EXPECT_EQ(raw.activeArea[2], 31u);
    EXPECT_EQ(raw.activeArea[3], 60u);

    RawImage ok;
    RandomSensor(ok, 64, 36, kCfaRggb, 2, 2, 34, 62);
    EXPECT_EQ(Demosaic(ok, method), 0) << method;
    EXPECT_EQ(ok.width, 60);
    EXPECT_EQ(ok.height, 32);
    EXPECT_EQ(ok.rgbRowBytes, 360);
  }
}

TEST(Demosaic, ActiveAreaWithThinMarginsDevelopsInsideTwoPhotosites) {
  // An area reaching the sensor edge (or past it) cannot be developed up to the edge: the passes
  // read two photosites beyond it. The image covers the area inside 2-photosite margins instead.
  RawImage raw;
  RandomSensor(raw, 80, 70, kCfaGbrg, 0, 1, 75, 80);
  ASSERT_EQ(Demosaic(raw, 0), 0);
  EXPECT_EQ(raw.width, 76);
  EXPECT_EQ(raw.height, 66);
  EXPECT_EQ(raw.activeArea[2], 66u);
  EXPECT_EQ(raw.activeArea[3], 76u);
}

TEST(Demosaic, UnlistedMethodValuesDevelopWithHiFi) {
  RawImage ref;
  RandomSensor(ref, 96, 80, kCfaBggr, 4, 6, 76, 90);
  ASSERT_EQ(Demosaic(ref, 10), 0);
  const auto expected = Output(ref);
  for (int method : {2, 9, 15, 30, 100, -1}) {
    RawImage raw;
    RandomSensor(raw, 96, 80, kCfaBggr, 4, 6, 76, 90);
    ASSERT_EQ(Demosaic(raw, method), 0);
    EXPECT_EQ(Output(raw), expected) << method;
  }
}

TEST(Demosaic, BlackSensorGivesBlackImage) {
  for (int method : {0, 1, 10, 20, 21, 22, 29}) {
    RawImage raw;
    RandomSensor(raw, 64, 48, kCfaGrbg, 2, 2, 46, 62);
    std::memset(raw.cfaPlane.get(), 0, size_t(64) * 48 * 2);
    ASSERT_EQ(Demosaic(raw, method), 0);
    for (uint16_t v : Output(raw)) ASSERT_EQ(v, 0) << method;
  }
}

TEST(Demosaic, SensorSamplesSurviveAtTheirSites) {
  // v4 keeps every sensor sample in its own channel; v3 keeps them in the frame and at green sites
  // outside the refined interior.
  RawImage raw;
  RandomSensor(raw, 70, 60, kCfaRggb, 4, 4, 56, 66);
  std::vector<uint16_t> plane(raw.cfaPlane.get(), raw.cfaPlane.get() + 70 * 60);
  ASSERT_EQ(Demosaic(raw, 10), 0);
  for (int r = 0; r < raw.height; ++r)
    for (int c = 0; c < raw.width; ++c) {
      const int color = CfaColorAt(kCfaRggb, r + 4, c + 4);
      if (color == 1 && r >= 2 && r < raw.height - 2 && c >= 2 && c < raw.width - 2) continue;  // refined green
      ASSERT_EQ(raw.rgbImage[(size_t(r) * raw.width + c) * 3 + color], plane[size_t(r + 4) * 70 + c + 4])
          << r << "," << c;
    }
}

// Every method gives the same bits with 1, 3 and 8 threads (different band layouts and seams).
TEST(Demosaic, ResultsDoNotDependOnThreadCount) {
  for (int method : {0, 1, 10, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29}) {
    std::vector<std::vector<uint16_t>> results;
    for (uint32_t threads : {1u, 3u, 8u}) {
      ScopedWorkerThreadCount count(threads);
      RawImage raw;
      RandomSensor(raw, 150, 420, kCfaGbrg, 3, 5, 417, 146, 9);
      ASSERT_EQ(Demosaic(raw, method), 0);
      results.push_back(Output(raw));
    }
    EXPECT_TRUE(results[0] == results[1]) << "method " << method << ": 1 vs 3 threads";
    EXPECT_TRUE(results[0] == results[2]) << "method " << method << ": 1 vs 8 threads";
  }
}

TEST(Demosaic, MonochromeChannels) {
  RawImage colour;
  RandomSensor(colour, 90, 70, kCfaRggb, 2, 2, 68, 88);
  ASSERT_EQ(Demosaic(colour, 10), 0);
  const auto rgb = Output(colour);
  const int w = colour.width, h = colour.height;

  // Sensor G: the green of the colour result copied into all three channels, border included.
  RawImage sensorG;
  RandomSensor(sensorG, 90, 70, kCfaRggb, 2, 2, 68, 88);
  ASSERT_EQ(Demosaic(sensorG, 20), 0);
  const auto g = Output(sensorG);
  for (size_t i = 0; i < g.size(); i += 3) {
    ASSERT_EQ(g[i], rgb[i + 1]);
    ASSERT_EQ(g[i + 1], rgb[i + 1]);
    ASSERT_EQ(g[i + 2], rgb[i + 1]);
  }
  // The mixes: equal channels everywhere, the outermost ring included.
  for (int method = 21; method <= 29; ++method) {
    RawImage mono;
    RandomSensor(mono, 90, 70, kCfaRggb, 2, 2, 68, 88);
    ASSERT_EQ(Demosaic(mono, method), 0);
    const auto m = Output(mono);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const size_t i = (size_t(r) * w + c) * 3;
        ASSERT_EQ(m[i], m[i + 1]) << method << " at " << r << "," << c;
        ASSERT_EQ(m[i + 2], m[i + 1]) << method << " at " << r << "," << c;
      }
  }
}

// The outermost ring of the image is mixed from its neighbours mirrored into the image (without
// repeating the edge pixel): each ring pixel of a 6 x 5 image equals the same pixel mixed inside an
// 8 x 7 image whose extra border holds those mirrored neighbours.
TEST(Demosaic, MonochromeMixCoversTheOutermostRing) {
  constexpr int w = 6, h = 5, W = w + 2, H = h + 2;
  std::mt19937 rng(11);
  std::vector<uint16_t> small(size_t(w) * h * 3);
  for (auto& v : small) v = static_cast<uint16_t>(500 + rng() % 30000);
  auto mirror = [](int p, int n) { return p < 0 ? 1 : p >= n ? n - 2 : p; };
  std::vector<uint16_t> big(size_t(W) * H * 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int ch = 0; ch < 3; ++ch)
        big[(size_t(y) * W + x) * 3 + ch] = small[(size_t(mirror(y - 1, h)) * w + mirror(x - 1, w)) * 3 + ch];
  auto mix = [](std::vector<uint16_t>& copy, int width, int height, int32_t code) {
    std::vector<uint16_t> out(copy.size(), 7);
    DemosaicBand band;
    band.innerWidth = width;
    band.innerHeight = height;
    band.topMargin = 2;
    band.firstRow = 2;
    band.endRow = 2 + height;
    band.rgbImage = out.data();
    band.mixScratch = copy.data();
    band.whiteLevel = 65535;
    band.filterCode = code;
    MonochromeMixPass(band);
    return out;
  };
  for (int32_t code : {515, 519, 513, 514, 510, 522, 511, 512, 521}) {
    const auto a = mix(small, w, h, code);
    const auto b = mix(big, W, H, code);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_EQ(a[(size_t(y) * w + x) * 3 + ch], b[(size_t(y + 1) * W + x + 1) * 3 + ch])
              << code << " at " << y << "," << x;
  }
}

TEST(Demosaic, MonochromeMixValues) {
  // A uniform colour (R, G, B) in the copy; the grey per filter code, the same at every pixel.
  struct Case {
    int32_t code;
    uint16_t r, g, b, white, expected;
  } cases[] = {
      {515, 1000, 400, 200, 65535, 533},   // flat HDR: G * mean / Gs
      {519, 1000, 400, 200, 65535, 397},   // neutral
      {510, 1000, 400, 200, 65535, 562},   // red
      {521, 1000, 400, 200, 65535, 292},   // IR
      {521, 1000, 100, 0, 65535, 36},      // IR mix below 0.00001 uses 0.00001
      {9999, 1000, 400, 200, 65535, 337},  // unknown code: mixes green
      {515, 1000, 400, 200, 500, 500},     // limited to the white level
      {519, 0, 0, 0, 65535, 0},            // black stays black
  };
  for (const auto& c : cases) {
    std::vector<uint16_t> copy(5 * 5 * 3), out(5 * 5 * 3, 7);
    for (size_t i = 0; i < copy.size(); i += 3) copy[i] = c.r, copy[i + 1] = c.g, copy[i + 2] = c.b;
    DemosaicBand band;
    band.innerWidth = band.innerHeight = 5;
    band.topMargin = 2;
    band.firstRow = 2;
    band.endRow = 7;
    band.rgbImage = out.data();
    band.mixScratch = copy.data();
    band.whiteLevel = c.white;
    band.filterCode = c.code;
    MonochromeMixPass(band);
    const size_t centre = (2 * 5 + 2) * 3;
    EXPECT_NEAR(out[centre], c.expected, 1) << c.code;
    EXPECT_EQ(out[centre], out[centre + 1]);
    EXPECT_EQ(out[centre], out[centre + 2]);
    EXPECT_EQ(out, std::vector<uint16_t>(out.size(), out[centre])) << c.code;  // the outermost ring too
  }
}

TEST(Demosaic, GreenEstimateNearTheSensorEdge) {
  // At row and column 2 the distance-3 samples come from row and column 1, and below or right of
  // the sensor end from y + 1 and x + 1. On a 5 x 5 sensor this equals the estimate at the centre of
  // an 11 x 11 sensor whose distance-3 rows and columns hold those replacements.
  std::mt19937 rng(5);
  std::vector<uint16_t> small(25);
  for (auto& v : small) v = static_cast<uint16_t>(1000 + rng() % 20000);
  std::vector<uint16_t> big(121, 0);
  auto B = [&](int y, int x) -> uint16_t& { return big[size_t(y) * 11 + x]; };
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) B(y + 3, x + 3) = small[size_t(y) * 5 + x];
  const int src[2] = {4, 6};  // big rows/columns of the small plane's 1 and 3
  const int dst[2] = {2, 8};
  for (int i = 0; i < 2; ++i)
    for (int k = 3; k < 8; ++k) {
      B(dst[i], k) = B(src[i], k);
      B(k, dst[i]) = B(k, src[i]);
    }
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) B(dst[i], dst[j]) = B(src[i], src[j]);
  const int estimate = EstimateGreenV4(2, 2, 5, 5, small.data(), 65535);
  EXPECT_EQ(estimate, EstimateGreenV4(5, 5, 11, 11, big.data(), 65535));
  EXPECT_GT(estimate, 0);
  EXPECT_LE(EstimateGreenV4(2, 2, 5, 5, small.data(), 900), 900);
}

// A shared raw file through the loader: the developed image covers the active area and keeps the
// mean level of each colour of the sensor data.
TEST(Demosaic, RawFileThroughTheLoader) {
  REQUIRE_TESTDATA(path, "cr3/canon-eos-r6-crop.cr3");
  RawImage raw;
  ASSERT_EQ(LoadRawFile(path, raw, false, false, XmpOptions{}), kOk);
  ASSERT_TRUE(raw.cfaPlane);
  const uint32_t top = raw.activeArea[0], left = raw.activeArea[1], bottom = raw.activeArea[2],
                 right = raw.activeArea[3];
  double sensorMean[3] = {0, 0, 0};
  int64_t counts[3] = {0, 0, 0};
  for (uint32_t y = top; y < bottom; ++y)
    for (uint32_t x = left; x < right; ++x) {
      const int c = CfaColorAt(raw.cfaPattern, y, x);
      sensorMean[c] += raw.cfaPlane[size_t(y) * raw.rawWidth + x];
      ++counts[c];
    }
  ASSERT_EQ(Demosaic(raw, 10), kOk);
  ASSERT_EQ(raw.width, int32_t(right - left));
  ASSERT_EQ(raw.height, int32_t(bottom - top));
  double outMean[3] = {0, 0, 0};
  for (size_t i = 0; i < size_t(raw.width) * raw.height; ++i)
    for (int c = 0; c < 3; ++c) outMean[c] += raw.rgbImage[i * 3 + c];
  for (int c = 0; c < 3; ++c) {
    const double expected = sensorMean[c] / counts[c], actual = outMean[c] / (double(raw.width) * raw.height);
    EXPECT_NEAR(actual, expected, 0.03 * expected) << "channel " << c;
  }
}

}  // namespace
