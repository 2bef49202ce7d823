/*
 * Tests the conversion between interleaved 16-bit RGB samples in a RawImage and its six float
 * planes. It covers row banding for the workers, normalisation by black and white levels with an
 * optional exponent, the output encoding tables, the write-back to integer samples at a chosen bit
 * depth, and the luma/chroma-to-RGB step. Each test fills the interleaved buffer with FillRgb and
 * calls ConvertToFloatPlanes first so the planes exist, then overwrites plane samples through
 * PlaneView. Several tests repeat a run under ScopedWorkerThreadCount of 1, 3 and 8 and compare
 * bits, so results must not depend on how rows are split.
 */
#include "develop/FloatPlanes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "develop/ParallelOps.h"
#include "develop/ToneCurve.h"
#include "platform/ProcessorCounts.h"
#include "rawinput/RawImage.h"

namespace {

// A record holding an interleaved image of w x h pixels, each channel given by f(x, y, c).
template <typename F>
void FillRgb(RawImage& img, int w, int h, F f) {
  img.width = w;
  img.height = h;
  // Three channels of two bytes each, so interleaved rows are packed with no padding; RgbAt
  // depends on that by indexing with the width alone.
  img.rgbRowBytes = 6 * w;
  img.rgbImage = AlignedAllocArray<uint16_t>(int64_t{3} * w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) img.rgbImage[(int64_t{y} * w + x) * 3 + c] = f(x, y, c);
}

// Goes through the plane view so the padded float row stride is honoured, unlike RgbAt, which
// indexes the packed buffer directly.
float PlaneAt(const RawImage& img, int plane, int x, int y) { return img.PlaneView(plane).Row(y)[x]; }
uint16_t RgbAt(const RawImage& img, int x, int y, int c) { return img.rgbImage[(int64_t{y} * img.width + x) * 3 + c]; }

TEST(FloatPlanes, BandLayout) {
  struct Case {
    int64_t height;
    uint32_t threads;
    size_t bands;
    int64_t bandRows, lastRows;
  } cases[] = {
      {4000, 8, 10, 384, 544},    // 4000 / 8 = 500 -> 384; 10 bands, the last of 544 rows
      {3000, 16, 1, 3000, 3000},  // 3000 / 16 = 187 < 192: one band
      {3456, 8, 9, 384, 384},    {192, 1, 1, 192, 192}, {1000, 3, 5, 192, 232}, {5, 8, 1, 5, 5},
  };
  for (const auto& c : cases) {
    // In every case the band height is height / threads rounded down to a multiple of 192, or one
    // band of all rows if that gives zero. The count is height divided by that, and the last band
    // takes the leftover rows: 1000 rows on 3 threads gives 333, then 192, so 5 bands with the
    // last 192 + 40 = 232.
    const auto bands = ConversionBands(c.height, c.threads);
    ASSERT_EQ(bands.size(), c.bands) << c.height << " rows, " << c.threads << " threads";
    EXPECT_EQ(bands.front().count, c.bandRows);
    EXPECT_EQ(bands.back().count, c.lastRows);
    // The last band must end exactly at the image height, so the remainder rows are never dropped.
    EXPECT_EQ(bands.back().first + bands.back().count, c.height);
  }
}

TEST(FloatPlanes, ConvertToFloatPlanesNormalises) {
  RawImage img;
  FillRgb(img, 7, 5, [](int x, int y, int c) { return static_cast<uint16_t>(1000 * c + 37 * x + 5 * y); });
  img.blackLevel[0] = img.blackLevel[3] = 0;
  ASSERT_EQ(ConvertToFloatPlanes(img, true, 1.0f), 0);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(img.floatPlane[i]) << i;
  // Float rows are padded to a multiple of 64 bytes.
  EXPECT_EQ(img.floatRowBytes % 64, 0);
  const float inv = 1.0f / 65535.0f;
  // Each sample comes out as its 16-bit value times 1/65535: channel 1 at (3, 4) is 1000 + 111 +
  // 20 = 1131, giving 1131/65535.
  for (int c = 0; c < 3; ++c)
    EXPECT_EQ(PlaneAt(img, c, 3, 4), static_cast<float>(1000 * c + 37 * 3 + 5 * 4) * inv) << c;

  // Levels: white and black per channel, G the mean of G1 and G2; the blacks are cleared after.
  RawImage lv;
  FillRgb(lv, 4, 3, [](int, int, int c) { return static_cast<uint16_t>(c == 1 ? 1100 : 600); });
  // The four levels are read as R, G1, G2, B. R is (600 - 100) / (1100 - 100). G uses the black
  // mean (98 + 102) / 2 = 100 and the white mean (2000 + 2100) / 2 = 2050, giving 1000 / 1950. B's
  // 600 lies below its black of 700.
  const uint16_t black[4] = {100, 98, 102, 700}, white[4] = {1100, 2000, 2100, 0};
  std::memcpy(lv.blackLevel, black, sizeof black);
  std::memcpy(lv.whiteLevel, white, sizeof white);
  ASSERT_EQ(ConvertToFloatPlanes(lv, true, 1.0f), 0);
  EXPECT_EQ(PlaneAt(lv, 0, 1, 1), 500.0f * (1.0f / 1000.0f));
  EXPECT_EQ(PlaneAt(lv, 1, 1, 1), 1000.0f * (1.0f / 1950.0f));
  EXPECT_EQ(PlaneAt(lv, 2, 1, 1), 0.0f);  // below black: 0; white 0: no scaling
  // After this conversion all four black levels read zero.
  for (uint16_t b : lv.blackLevel) EXPECT_EQ(b, 0);

  // An exponent other than 1: (v * scale) ^ exponent.
  RawImage ex;
  FillRgb(ex, 3, 2, [](int, int, int) { return uint16_t{16384}; });
  ASSERT_EQ(ConvertToFloatPlanes(ex, false, 0.5f), 0);
  // With exponent 0.5 the normalised value 16384/65535 is square-rooted, giving about 0.5.
  EXPECT_FLOAT_EQ(PlaneAt(ex, 0, 0, 0), std::sqrt(16384.0f / 65535.0f));

  RawImage none;
  // An image with no interleaved buffer returns kErrMissingBuffer instead of building planes.
  EXPECT_EQ(ConvertToFloatPlanes(none, true, 1.0f), kErrMissingBuffer);
}

TEST(FloatPlanes, OutputEncodingTables) {
  std::vector<int32_t> levels(kOutputLutCount), values(kOutputLutCount);
  BuildOutputEncodingTables(10, levels.data(), values.data());
  // At 10 bits the levels rise from 16 to 65535, and the values run from code 0 to 1023, the
  // largest 10-bit code.
  EXPECT_EQ(levels[1], 16);
  EXPECT_EQ(levels[4094], 65519);
  EXPECT_EQ(levels[4095], 65535);
  EXPECT_EQ(values[0], 0);
  EXPECT_EQ(values[1], 3);
  EXPECT_EQ(values[4094], 1023);
  EXPECT_EQ(values[4095], 1023);
  // The linear toe covers points 1 ... 51: equal steps there, a logarithm after.
  EXPECT_EQ(values[51], static_cast<int32_t>(1023.0f * 0.0019880717f * (51.0f * 1.4888458f) + 0.5f));
  // Levels must rise strictly and values never fall, so the two tables form a monotonic
  // level-to-code mapping.
  for (int i = 1; i < kOutputLutCount; ++i) {
    ASSERT_GT(levels[i], levels[i - 1]) << i;
    ASSERT_GE(values[i], values[i - 1]) << i;
  }
  // The same arrays are rebuilt in place; at 8 bits the top code becomes 255.
  BuildOutputEncodingTables(8, levels.data(), values.data());
  EXPECT_EQ(values[4095], 255);
}

TEST(FloatPlanes, ConvertToOutputImageEncodesAndRescalesLevels) {
  struct Case {
    int bits;
    float value;
    uint16_t expected;
  } cases[] = {
      {16, 0.5f, 32768},  // 32767.5 rounds away from zero
      {12, 0.5f, 2048},  {16, 1.7f, 65535}, {16, -0.3f, 0},   {14, 1.0f, 16383},
      {8, 1.0f, 255},    {8, 0.0f, 0},      {10, 2.0f, 1023},
  };
  for (const auto& c : cases) {
    RawImage img;
    // The zero fill only exists so ConvertToFloatPlanes allocates planes; all three are then
    // overwritten with c.value.
    FillRgb(img, 5, 3, [](int, int, int) { return uint16_t{0}; });
    ASSERT_EQ(ConvertToFloatPlanes(img, false, 1.0f), 0);
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) img.PlaneView(p).Row(y)[x] = c.value;
    const uint16_t black[4] = {2048, 2046, 2050, 1000}, white[4] = {16383, 16383, 16383, 0};
    std::memcpy(img.blackLevel, black, sizeof black);
    std::memcpy(img.whiteLevel, white, sizeof white);
    // Values are scaled by the bit-depth maximum and clamped to it: 1.7 at 16 bits gives 65535,
    // -0.3 gives 0 and 2.0 at 10 bits gives 1023.
    ASSERT_EQ(ConvertToOutputImage(img, c.bits), 0);
    EXPECT_EQ(RgbAt(img, 4, 2, 1), c.expected) << c.bits << " bits, value " << c.value;
    const int32_t m = (1 << c.bits) - 1;
    // Only depths of 11 bits or fewer carry the encoding tables.
    EXPECT_EQ(img.lutCount, c.bits <= 11 ? kOutputLutCount : 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(img.whiteLevel[i], m);
    // White levels become the maximum code m, and each black level is scaled by m over its old
    // white: at 8 bits 255 × 2048 / 16383 = 31.87, truncated to 31.
    EXPECT_EQ(img.blackLevel[0], static_cast<uint16_t>(double(m) * 2048 / 16383));
    EXPECT_EQ(img.blackLevel[3], 0);  // white level 0
  }
}

TEST(FloatPlanes, LumaChromaBackToRgb) {
  RawImage img;
  FillRgb(img, 4, 2, [](int, int, int) { return uint16_t{0}; });
  ASSERT_EQ(ConvertToFloatPlanes(img, false, 1.0f), 0);
  auto set = [&](int p, float v) {
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) img.PlaneView(p).Row(y)[x] = v;
  };
  set(0, 0.4f);   // luminance
  set(1, 0.5f);   // red difference 0: red = green
  set(2, 0.55f);  // blue difference 0.1
  float* originalLuma = img.floatPlane[0].get();
  // Chroma planes hold differences as 0.5 + d/2, so 0.5 is no difference and 0.55 adds 0.1. Red =
  // 0.4 + 0 and blue = 0.4 + 0.1 land in planes 0 and 2, and green is the luma.
  ASSERT_EQ(ConvertLumaChromaToRgb(img, 1.0f, 1.0f, 1.0f, 1.0f, nullptr), 0);
  EXPECT_EQ(PlaneAt(img, 0, 1, 1), 0.4f);
  EXPECT_EQ(PlaneAt(img, 1, 1, 1), 0.4f);
  EXPECT_FLOAT_EQ(PlaneAt(img, 2, 1, 1), 0.5f);
  // The old luma buffer now sits in slot 3, showing results are built in planes 3 to 5 and then
  // swapped into 0 to 2.
  EXPECT_EQ(img.floatPlane[3].get(), originalLuma);  // planes rotate, nothing is copied back

  // White-balance gains (max / wb) and the inverse tone table.
  set(0, 0.25f);
  set(1, 0.5f);
  set(2, 0.5f);
  std::vector<uint16_t> fwd(65536), inv(65536);
  ASSERT_EQ(BuildToneCurveLuts(2.0f, 0.0f, 0.41666666f, 65536, fwd.data(), inv.data()), 0);
  // The white-balance factors here are 2, 1 and 1.5. Their largest, 2, divided by each gives the
  // gains 1, 2 and 4/3.
  ASSERT_EQ(ConvertLumaChromaToRgb(img, 1.0f, 2.0f, 1.0f, 1.5f, inv.data()), 0);
  // With zero chroma difference every channel is the luma 0.25, so the table is read at trunc(0.5
  // + 16383.75) = 16384 and scaled back by 1/65535.
  const float linear = inv[static_cast<int>(0.5f + 0.25f * 65535.0f)] * 1.5259022e-05f;
  EXPECT_FLOAT_EQ(PlaneAt(img, 0, 0, 0), linear * 1.0f);
  EXPECT_FLOAT_EQ(PlaneAt(img, 1, 0, 0), linear * 2.0f);
  EXPECT_FLOAT_EQ(PlaneAt(img, 2, 0, 0), linear * (2.0f / 1.5f));

  // A missing plane: nothing happens.
  img.floatPlane[5].reset();
  float* before = img.floatPlane[0].get();
  // With plane 5 missing the call still returns 0, but the plane pointers are left where they
  // were.
  EXPECT_EQ(ConvertLumaChromaToRgb(img, 1.0f, 1.0f, 1.0f, 1.0f, nullptr), 0);
  EXPECT_EQ(img.floatPlane[0].get(), before);
}

// The conversion runs all its steps on a few rows at a time; every sample must come out as the
// steps run one after the other over whole planes would give it, whatever the thread count and
// with a height that does not divide into the row bands.
TEST(FloatPlanes, LumaChromaToRgbMatchesWholePlaneStepsForEveryThreadCount) {
  // The odd width and height leave padding in each row and a height that splits unevenly.
  const int w = 37, h = 203;
  std::vector<uint16_t> fwd(65536), inv(65536);
  ASSERT_EQ(BuildToneCurveLuts(2.0f, 0.0f, 0.41666666f, 65536, fwd.data(), inv.data()), 0);
  std::mt19937 rng(11);
  // Luma reaches a little outside [0, 1] so the clip in the gamma path has work to do.
  std::uniform_real_distribution<float> luma(-0.05f, 1.05f), chroma(0.2f, 0.8f);
  struct Case {
    float gamma;
    const uint16_t* table;
  } cases[] = {{1.0f, inv.data()}, {1.0f, nullptr}, {0.8f, inv.data()}};
  for (const auto& c : cases) {
    std::vector<float> input[3];
    for (int p = 0; p < 3; ++p) {
      input[p].resize(size_t{w} * h);
      for (auto& v : input[p]) v = p == 0 ? luma(rng) : chroma(rng);
    }
    auto load = [&](RawImage& img) {
      FillRgb(img, w, h, [](int, int, int) { return uint16_t{0}; });
      ASSERT_EQ(ConvertToFloatPlanes(img, false, 1.0f), 0);
      for (int p = 0; p < 3; ++p)
        for (int y = 0; y < h; ++y) std::memcpy(img.PlaneView(p).Row(y), &input[p][size_t(y) * w], 4 * w);
    };
    // The steps over whole planes, one after the other.
    RawImage ref;
    load(ref);
    const int64_t rb = ref.floatRowBytes;
    float* p[6];
    for (int i = 0; i < 6; ++i) p[i] = ref.floatPlane[i].get();
    const float gain[3] = {2.0f / 2.0f, 2.0f / 1.0f, 2.0f / 1.5f};
    {
      // The reference runs on one worker, so its stripes cannot hide a banding difference.
      ScopedWorkerThreadCount one(1);
      // Chroma is decoded to a signed difference with 2c - 1 before it is added to luma.
      MulCAddC_32F(w, h, rb, p[1], 2.0f, -1.0f, p[1]);
      MulCAddC_32F(w, h, rb, p[2], 2.0f, -1.0f, p[2]);
      // The gamma path clips R, G and B to [0, 1] before the power, because Pow would otherwise
      // see negative luma.
      if (c.gamma != 1.0f) {
        Add_32F(w, h, rb, p[0], p[1], p[1]);
        Add_32F(w, h, rb, p[0], p[2], p[2]);
        for (int i = 0; i < 3; ++i) Clip_32F(w, h, rb, p[i], 0.0f, 1.0f, p[i]);
        Pow_32F(w, h, rb, p[0], c.gamma, p[4]);
        Pow_32F(w, h, rb, p[1], c.gamma, p[3]);
        Pow_32F(w, h, rb, p[2], c.gamma, p[5]);
      } else {
        // The byte count rb × h copies row padding too, giving green as the unchanged luma.
        std::memcpy(p[4], p[0], static_cast<size_t>(rb) * h);
        Add_32F(w, h, rb, p[0], p[1], p[3]);
        Add_32F(w, h, rb, p[0], p[2], p[5]);
      }
      if (c.table)
        for (int i = 3; i < 6; ++i) ToneCurve16U_32F(w, h, rb, c.table, p[i], p[i]);
      // Gains of 1 are skipped, matching the conversion, which leaves such a channel untouched.
      for (int k = 0; k < 3; ++k)
        if (gain[k] != 1.0f) MulC_32F(w, h, rb, p[3 + k], gain[k], p[3 + k]);
    }
    for (uint32_t threads : {1u, 3u, 8u}) {
      ScopedWorkerThreadCount count(threads);
      RawImage img;
      load(img);
      ASSERT_EQ(ConvertLumaChromaToRgb(img, c.gamma, 2.0f, 1.0f, 1.5f, c.table), 0);
      for (int i = 0; i < 3; ++i)
        for (int y = 0; y < h; ++y)
          ASSERT_EQ(std::memcmp(img.PlaneView(i).Row(y), p[3 + i] + int64_t{y} * (rb / 4), 4 * w), 0)
              << "gamma " << c.gamma << ", " << threads << " threads, plane " << i << ", row " << y;
    }
  }
}

// Round trip through the float planes at 16 bits gives the samples back, with any thread count.
TEST(FloatPlanes, RoundTripIsExactForEveryThreadCount) {
  const int w = 61, h = 1000;
  std::mt19937 rng(3);
  std::vector<uint16_t> src(size_t{3} * w * h);
  // Each random word is truncated to 16 bits, so samples cover the full range, including 0 and
  // 65535.
  for (auto& v : src) v = static_cast<uint16_t>(rng());
  std::vector<std::vector<uint16_t>> results;
  for (uint32_t threads : {1u, 3u, 8u}) {
    ScopedWorkerThreadCount count(threads);
    RawImage img;
    FillRgb(img, w, h, [&](int x, int y, int c) { return src[(size_t(y) * w + x) * 3 + c]; });
    ASSERT_EQ(ConvertToFloatPlanes(img, true, 1.0f), 0);
    // Encoding at 16 bits must give back the original samples bit for bit.
    ASSERT_EQ(ConvertToOutputImage(img, 16), 0);
    ASSERT_EQ(std::memcmp(img.rgbImage.get(), src.data(), src.size() * 2), 0) << threads << " threads";
    // The planes survive the first write-back, so they are encoded again at 10 bits for the thread
    // comparison.
    ASSERT_EQ(ConvertToOutputImage(img, 10), 0);
    results.emplace_back(img.rgbImage.get(), img.rgbImage.get() + src.size());
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

}  // namespace
