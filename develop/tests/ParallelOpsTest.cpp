/*
 * Tests the stripe-parallel float plane operations: how many stripes a plane is cut into, the
 * pointwise results of the arithmetic, clip, tone, blend and edge-mask steps, the edge handling of
 * the neighbourhood filters, and that every operation gives identical bits with 1, 3 and 8
 * workers. Plane wraps a prim::FloatImage whose rows may be padded. Each operation takes width,
 * height, a byte row stride and raw pointers, so a test passes one plane's rowBytes for all its
 * planes of the same size.
 */
#include "develop/ParallelOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/ImagePrimitives.h"
#include "platform/ProcessorCounts.h"

namespace {

// Owns one allocated float image, filled with a constant so samples the test never sets still hold
// a known value.
struct Plane {
  prim::FloatImage img;
  Plane(int w, int h, float fill = 0.0f) {
    // A failed allocation is only reported through EXPECT_EQ; the following fill would still run.
    EXPECT_EQ(img.Allocate(w, h), prim::kOk);
    prim::Set32fR(fill, img.data.get(), img.rowBytes, {w, h});
  }
  float* p() const { return img.data.get(); }
  float& at(int x, int y) const { return img.Row(y)[x]; }
  void Random(std::mt19937& rng, float lo, float hi) {
    std::uniform_real_distribution<float> d(lo, hi);
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) at(x, y) = d(rng);
  }
  // Compares only the first width × 4 bytes of each row, so padding never counts. memcmp separates
  // NaN payloads and -0 from 0, which == would not.
  bool SameBits(const Plane& o) const {
    for (int y = 0; y < img.height; ++y)
      if (std::memcmp(img.Row(y), o.img.Row(y), static_cast<size_t>(img.width) * 4) != 0) return false;
    return true;
  }
};

// Uses one stride for both planes, so both must share the rb layout.
void Copy(const Plane& s, Plane& d, int w, int h, int64_t rb) { prim::Copy32f(s.p(), rb, d.p(), rb, {w, h}); }

TEST(ParallelOps, StripeCountFollowsMinimumRows) {
  struct Case {
    uint32_t threads;
    int height, minRows, expected;
  } cases[] = {
      {4, 31, 8, 3},                                                        // 31 / 4 = 7 < 8, 31 / 3 = 10
      {4, 15, 8, 1},   {8, 4000, 8, 8}, {16, 100, 8, 12}, {8, 100, 25, 4},  // box filter with k = 25
      {1, 1000, 8, 1}, {8, 0, 8, 1},
  };
  for (const auto& c : cases) {
    ScopedWorkerThreadCount threads(c.threads);
    // The expected counts follow the largest stripe count up to the thread count whose stripes
    // keep at least minRows rows, never less than one. For 31 rows, 4 threads gives 7 < 8 rows, so
    // it drops to 3 stripes of 10. Height 0 still gives one stripe.
    EXPECT_EQ(ParallelStripeCount(c.height, c.minRows), c.expected) << c.threads << " threads, " << c.height;
  }
}

TEST(ParallelOps, ElementwiseResults) {
  const int w = 5, h = 20;
  Plane a(w, h, 0.25f), b(w, h, 1.0f), d(w, h);
  // The argument order yields b - a: 1 - 0.25.
  Sub_32F(w, h, a.img.rowBytes, a.p(), b.p(), d.p());
  EXPECT_EQ(d.at(2, 3), 0.75f);  // the second plane minus the first
  Add_32F(w, h, a.img.rowBytes, a.p(), b.p(), d.p());
  EXPECT_EQ(d.at(4, 19), 1.25f);
  // 0.25 × 2 - 1.
  MulCAddC_32F(w, h, a.img.rowBytes, a.p(), 2.0f, -1.0f, d.p());
  EXPECT_EQ(d.at(0, 0), -0.5f);
  // 0.25 × 2 + 1 × 0.5.
  AddWeighted_32F(w, h, a.img.rowBytes, a.p(), 2.0f, b.p(), 0.5f, d.p());
  EXPECT_EQ(d.at(1, 1), 1.0f);
  Pow_32F(w, h, a.img.rowBytes, a.p(), 0.5f, d.p());
  EXPECT_FLOAT_EQ(d.at(1, 1), 0.5f);
  // sqrt(0.25² + 1²) = sqrt(1.0625).
  Dist_32F(w, h, a.img.rowBytes, a.p(), b.p(), d.p());
  EXPECT_FLOAT_EQ(d.at(1, 1), std::sqrt(1.0625f));

  // Clip in place: [-0.2, 0.5, 1.3, NaN] -> [0, 0.5, 1, 0].
  Plane c(4, 1);
  const float in[4] = {-0.2f, 0.5f, 1.3f, std::numeric_limits<float>::quiet_NaN()};
  std::memcpy(c.p(), in, sizeof in);
  // NaN is clipped to the lower bound, not kept.
  Clip_32F(4, 1, c.img.rowBytes, c.p(), 0.0f, 1.0f, c.p());
  EXPECT_EQ(c.at(0, 0), 0.0f);
  EXPECT_EQ(c.at(1, 0), 0.5f);
  EXPECT_EQ(c.at(2, 0), 1.0f);
  EXPECT_EQ(c.at(3, 0), 0.0f);
  // Out of place only the out-of-range values are written.
  Plane e(4, 1, 7.0f);
  std::memcpy(c.p(), in, sizeof in);
  // e's in-range entry keeps its fill of 7, so the destination must already hold the values a
  // caller wants for in-range samples.
  Clip_32F(4, 1, c.img.rowBytes, c.p(), 0.0f, 1.0f, e.p());
  EXPECT_EQ(e.at(1, 0), 7.0f);
  EXPECT_EQ(e.at(2, 0), 1.0f);

  std::memcpy(c.p(), in, sizeof in);
  // 2x + 0.1 then clip: -0.3 → 0, 1.1 → 1, 2.7 → 1, NaN → 0.
  MulCAddC_Clip_32F(4, 1, c.img.rowBytes, c.p(), 2.0f, 0.1f, 0.0f, 1.0f, e.p());
  EXPECT_EQ(e.at(0, 0), 0.0f);
  EXPECT_FLOAT_EQ(e.at(1, 0), 1.0f);
  EXPECT_EQ(e.at(2, 0), 1.0f);
  EXPECT_EQ(e.at(3, 0), 0.0f);
}

TEST(ParallelOps, ToneCurveEndsAndIndex) {
  std::vector<uint16_t> table(65536);
  // The table is reversed, so a plain lookup at the ends would give the opposite value; the checks
  // below prove the ends bypass the table.
  for (int i = 0; i < 65536; ++i) table[i] = static_cast<uint16_t>(65535 - i);
  table[32768] = 12345;
  Plane s(5, 1), d(5, 1);
  const float in[5] = {1.0f, 1.5f, 0.0f, -2.0f, 0.5f};
  std::memcpy(s.p(), in, sizeof in);
  ToneCurve16U_32F(5, 1, s.img.rowBytes, table.data(), s.p(), d.p());
  // Inputs at 1 or above give exactly 1, and inputs at 0 or below give 0.
  EXPECT_EQ(d.at(0, 0), 1.0f);
  EXPECT_EQ(d.at(1, 0), 1.0f);
  EXPECT_EQ(d.at(2, 0), 0.0f);
  EXPECT_EQ(d.at(3, 0), 0.0f);
  EXPECT_EQ(d.at(4, 0), 12345.0f * 1.5259022e-05f);  // index trunc(0.5 + 0.5 * 65535) = 32768
}

TEST(ParallelOps, BlendTrapezoid) {
  const int w = 4;
  Plane base(w, 1), layer(w, 1, 1.0f), d(w, 1);
  const float v[w] = {0.5f, 0.24f, 0.9f, 0.1f};
  std::memcpy(base.p(), v, sizeof v);
  // The trapezoid weight is taken from the base value. It is full between 0.32 and 0.68, rises
  // linearly from 0.16 to 0.32 and falls from 0.68 to 0.84. Base 0.5 mixes by 0.5 and gives 0.75,
  // while 0.24, halfway up the ramp, mixes by 0.25.
  Blend_32F(w, 1, base.img.rowBytes, base.p(), layer.p(), d.p(), 0.5f, 0.16f, 0.32f, 0.68f, 0.84f);
  EXPECT_FLOAT_EQ(d.at(0, 0), 0.75f);                  // halfway to the layer
  EXPECT_FLOAT_EQ(d.at(1, 0), 0.24f + 0.25f * 0.76f);  // a quarter of the way
  EXPECT_EQ(d.at(2, 0), 0.9f);                         // outside the trapezoid
  EXPECT_EQ(d.at(3, 0), 0.1f);

  // A trapezoid over the whole unit range with alpha 1 copies the layer, whatever the base.
  const float out[w] = {-3.0f, 0.5f, 7.0f, 0.0f};
  std::memcpy(base.p(), out, sizeof out);
  const float lay[w] = {0.1f, 0.2f, 0.3f, 0.4f};
  std::memcpy(layer.p(), lay, sizeof lay);
  Blend_32F(w, 1, base.img.rowBytes, base.p(), layer.p(), d.p(), 1.0f, -1.0f, 0.0f, 1.0f, 2.0f);
  for (int x = 0; x < w; ++x) EXPECT_EQ(d.at(x, 0), lay[x]);
}

TEST(ParallelOps, EdgeMaskMixesBaseAndClampedSharpened) {
  Plane base(3, 1, 0.4f), sharp(3, 1), mask(3, 1);
  const float s[3] = {1.7f, -0.5f, 0.8f};
  const float k[3] = {1.0f, 1.0f, 0.0f};
  std::memcpy(sharp.p(), s, sizeof s);
  std::memcpy(mask.p(), k, sizeof k);
  // The result overwrites the sharpened plane. Where the mask is 1 it is the sharpened value
  // clamped to [0, 1] (1.7 → 1, -0.5 → 0), and where it is 0 it is the base.
  ApplyEdgeMask_32F(3, 1, base.img.rowBytes, base.p(), sharp.p(), mask.p());
  EXPECT_EQ(sharp.at(0, 0), 1.0f);
  EXPECT_EQ(sharp.at(1, 0), 0.0f);
  EXPECT_EQ(sharp.at(2, 0), 0.4f);
}

TEST(ParallelOps, NeighbourhoodFilters) {
  // Box filter: a single bright pixel spreads over its 3 x 3 window; mirrored edges.
  const int w = 9, h = 20;
  Plane s(w, h), d(w, h), t(w, h);
  s.at(4, 10) = 9.0f;
  // The null scratch with region 0, 0, w, h filters the whole plane. 9 spread over 9 cells gives 1
  // each, while column 6 is out of reach.
  BoxFilter_32F(w, h, s.img.rowBytes, 3, s.p(), d.p(), nullptr, 0, 0, w, h);
  EXPECT_FLOAT_EQ(d.at(3, 9), 1.0f);
  EXPECT_FLOAT_EQ(d.at(5, 11), 1.0f);
  EXPECT_EQ(d.at(6, 10), 0.0f);

  // With a region, pixels outside it are never read: they are mirrored from inside the region.
  Plane r(w, h, 100.0f);
  for (int y = 2; y < 12; ++y)
    for (int x = 1; x < 6; ++x) r.at(x, y) = 1.0f;
  // The region starts at (1, 2) and spans 5 × 10, with t as scratch. Every output sample, inside
  // the region or not, comes out 1, so the outside value of 100 never enters.
  BoxFilter_32F(w, h, r.img.rowBytes, 3, r.p(), d.p(), t.p(), 1, 2, 5, 10);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_FLOAT_EQ(d.at(x, y), 1.0f) << x << "," << y;

  // Convolve correlates (kernel not flipped) with repeated edges.
  const float k[3] = {0.0f, 0.0f, 1.0f};  // output = the right-hand neighbour
  Plane ramp(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ramp.at(x, y) = static_cast<float>(x);
  // A 3 × 1 kernel. Column 0 takes its right neighbour 1, and the last column repeats itself,
  // giving w - 1.
  Convolve_32F(w, h, ramp.img.rowBytes, ramp.p(), d.p(), k, 3, 1);
  EXPECT_EQ(d.at(0, 5), 1.0f);
  EXPECT_EQ(d.at(w - 1, 5), static_cast<float>(w - 1));

  const uint8_t cross[9] = {0, 1, 0, 1, 1, 1, 0, 1, 0};
  // Dilation takes the maximum over the cross: the cell above the bright pixel takes 9, the
  // diagonal keeps 0.
  Dilate_32F(w, h, s.img.rowBytes, s.p(), d.p(), cross, 3, 3);
  EXPECT_EQ(d.at(4, 9), 9.0f);
  EXPECT_EQ(d.at(3, 9), 0.0f);  // diagonal: not in the element
}

// Every operation gives the same bits with 1, 3 and 8 stripes, on planes whose rows are padded and
// on planes whose rows are contiguous (width a multiple of 16).
TEST(ParallelOps, ResultsDoNotDependOnThreadCount) {
  using Op = std::function<void(int, int, int64_t, Plane&, Plane&, Plane&, Plane&)>;
  std::vector<uint16_t> table(65536);
  // Multiplying the index by 7 scatters the entries, so any shift in the computed index changes
  // the output.
  for (int i = 0; i < 65536; ++i) table[i] = static_cast<uint16_t>((i * 7) & 0xFFFF);
  // A 15 × 15 kernel reaches 7 rows past each stripe edge, so stripes must read their neighbours'
  // rows.
  std::vector<float> bigKernel(15 * 15, 1.0f / 225.0f);
  const float smallKernel[9] = {0.05f, 0.1f, 0.05f, 0.1f, 0.4f, 0.1f, 0.05f, 0.1f, 0.05f};
  // An all-ones 7 × 7 element.
  std::vector<uint8_t> disk(7 * 7, 1);
  const std::vector<std::pair<std::string, Op>> ops = {
      {"BoxFilter3", [](int w, int h, int64_t rb, Plane& a, Plane&, Plane& d, Plane&) {
         BoxFilter_32F(w, h, rb, 3, a.p(), d.p(), nullptr, 0, 0, w, h);
       }},
      {"BoxFilter7", [](int w, int h, int64_t rb, Plane& a, Plane&, Plane& d, Plane&) {
         BoxFilter_32F(w, h, rb, 7, a.p(), d.p(), nullptr, 0, 0, w, h);
       }},
      {"BoxFilterRegion", [](int w, int h, int64_t rb, Plane& a, Plane&, Plane& d, Plane& t) {
         // The region is offset from every edge, so mirroring at the region's borders is tested
         // under striping.
         BoxFilter_32F(w, h, rb, 9, a.p(), d.p(), t.p(), 3, 5, w - 10, h - 12);
       }},
      {"Bilateral", [](int w, int h, int64_t rb, Plane& a, Plane&, Plane& d, Plane&) {
         Bilateral_32F(w, h, rb, 5, 0.1f, 3.0f, a.p(), d.p());
       }},
      {"ToneCurve", [&](int w, int h, int64_t rb, Plane& a, Plane&, Plane& d, Plane&) {
         ToneCurve16U_32F(w, h, rb, table.data(), a.p(), d.p());
       }},
      {"Sub", [](int w, int h, int64_t rb, Plane& a, Plane& b, Plane& d, Plane&) { Sub_32F(w, h, rb, a.p(), b.p(), d.p()); }},
      {"Add", [](int w, int h, int64_t rb, Plane& a, Plane& b, Plane& d, Plane&) { Add_32F(w, h, rb, a.p(), b.p(), d.p()); }},
      {"MulC", [](int w, int h, int64_t rb, Plane& a, Plane&, Plane& d, Plane&) { MulC_32F(w, h, rb, a.p(), 1.7f, d.p()); }},
      {"Pow", [](int w, int h, int64_t rb, Plane& a, Plane&, Plane& d, Plane&) { Pow_32F(w, h, rb, a.p(), 0.4166f, d.p()); }},
      {"AddWeighted", [](int w, int h, int64_t rb, Plane& a, Plane& b, Plane& d, Plane&) {
         AddWeighted_32F(w, h, rb, a.p(), 0.3f, b.p(), 0.7f, d.p());
       }},
      {"AddC", [](int w, int h, int64_t rb, Plane& a, Plane&, Plane& d, Plane&) { AddC_32F(w, h, rb, a.p(), 0.1f, d.p()); }},
      {"MulCAddC", [](int w, int h, int64_t rb, Plane& a, Plane&, Plane& d, Plane&) {
         MulCAddC_32F(w, h, rb, a.p(), 2.0f, -1.0f, d.p());
       }},
      {"Clip", [](int w, int h, int64_t rb, Plane& a, Plane&, Plane& d, Plane&) {
         // Clip runs in place, so a is copied into d first to keep a unchanged for the later
         // operations.
         Copy(a, d, w, h, rb);
         Clip_32F(w, h, rb, d.p(), 0.2f, 0.8f, d.p());
       }},
      {"MulCAddCClip", [](int w, int h, int64_t rb, Plane& a, Plane&, Plane& d, Plane&) {
         MulCAddC_Clip_32F(w, h, rb, a.p(), 1.3f, -0.1f, 0.0f, 1.0f, d.p());
       }},
      {"Blend", [](int w, int h, int64_t rb, Plane& a, Plane& b, Plane& d, Plane&) {
         Blend_32F(w, h, rb, a.p(), b.p(), d.p(), 0.6f, 0.1f, 0.3f, 0.6f, 0.9f);
       }},
      {"BlendWhole", [](int w, int h, int64_t rb, Plane& a, Plane& b, Plane& d, Plane&) {
         Blend_32F(w, h, rb, a.p(), b.p(), d.p(), 0.6f, -1.0f, 0.0f, 1.0f, 2.0f);
       }},
      {"Convolve3x3", [&](int w, int h, int64_t rb, Plane& a, Plane&, Plane& d, Plane&) {
         Convolve_32F(w, h, rb, a.p(), d.p(), smallKernel, 3, 3);
       }},
      {"Convolve15x15", [&](int w, int h, int64_t rb, Plane& a, Plane&, Plane& d, Plane&) {
         Convolve_32F(w, h, rb, a.p(), d.p(), bigKernel.data(), 15, 15);
       }},
      {"Dilate", [&](int w, int h, int64_t rb, Plane& a, Plane&, Plane& d, Plane&) {
         Dilate_32F(w, h, rb, a.p(), d.p(), disk.data(), 7, 7);
       }},
      {"Dist", [](int w, int h, int64_t rb, Plane& a, Plane& b, Plane& d, Plane&) { Dist_32F(w, h, rb, a.p(), b.p(), d.p()); }},
      {"EdgeMask", [](int w, int h, int64_t rb, Plane& a, Plane& b, Plane& d, Plane& t) {
         // The edge mask writes into its sharpened plane, so b is copied into d, and t serves as
         // the mask.
         Copy(b, d, w, h, rb);
         ApplyEdgeMask_32F(w, h, rb, a.p(), d.p(), t.p());
       }},
  };
  // Width 203 gives padded rows; width 256, a multiple of 16, gives contiguous rows.
  for (const auto& [w, h] : {std::pair{203, 157}, std::pair{256, 131}}) {
    // Reseeded for each size, so every run at that size sees the same inputs.
    std::mt19937 rng(7);
    Plane a(w, h), b(w, h), t(w, h);
    a.Random(rng, -0.1f, 1.1f);
    // Every third sample tiny: sums over samples of very different magnitude round, so any
    // dependence on where a stripe starts shows.
    std::uniform_int_distribution<int> exponent(-60, -10);
    for (int y = 0; y < h; ++y)
      for (int x = y % 3; x < w; x += 3) a.at(x, y) = std::ldexp(std::fabs(a.at(x, y)), exponent(rng));
    b.Random(rng, 0.0f, 1.0f);
    t.Random(rng, 0.0f, 1.0f);
    for (const auto& [name, op] : ops) {
      std::vector<std::unique_ptr<Plane>> results;
      for (uint32_t threads : {1u, 3u, 8u}) {
        ScopedWorkerThreadCount count(threads);
        results.push_back(std::make_unique<Plane>(w, h));
        Plane scratch(w, h);
        // Only EdgeMask reads t as input; every other operation gets a fresh scratch, so nothing
        // written by an earlier run feeds a later one.
        Plane& tt = (name == "EdgeMask") ? t : scratch;
        // All planes use a's stride, relying on same-size allocations having equal row bytes.
        op(w, h, a.img.rowBytes, a, b, *results.back(), tt);
      }
      EXPECT_TRUE(results[0]->SameBits(*results[1])) << name << " 1 vs 3 threads, width " << w;
      EXPECT_TRUE(results[0]->SameBits(*results[2])) << name << " 1 vs 8 threads, width " << w;
    }
  }
}

}  // namespace
