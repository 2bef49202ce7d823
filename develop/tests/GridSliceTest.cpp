#include "develop/GridSlice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// The read-out written out sample by sample.
void PlainSlice(const std::vector<float>& value, const std::vector<float>& weight, int gx, int gy, int gz,
                const float* row, int Wb, int y, float invS, float invR, float vmin, float* out) {
  auto lerp = [](float p, float q, float t) { return p + (q - p) * t; };
  auto at = [&](int ix, int iy, int iz) { return (size_t(ix) * gy + iy) * gz + iz; };
  const float cy = y * invS + 2.0f;
  const int y0 = std::min(int(cy), gy - 1), y1 = std::min(y0 + 1, gy - 1);
  const float fy = cy - y0;
  for (int x = 0; x < Wb; ++x) {
    const float cx = x * invS + 2.0f, cz = (row[x] - vmin) * invR + 2.0f;
    const int x0 = std::min(int(cx), gx - 1), x1 = std::min(x0 + 1, gx - 1);
    const int z0 = std::isfinite(cz) ? std::clamp(int(cz), 0, gz - 1) : 0, z1 = std::min(z0 + 1, gz - 1);
    const float fx = cx - x0, fz = cz - z0;
    float sums[2];
    const std::vector<float>* arrays[2] = {&value, &weight};
    for (int k = 0; k < 2; ++k) {
      const auto& g = *arrays[k];
      const float c00 = lerp(g[at(x0, y0, z0)], g[at(x0, y0, z1)], fz);
      const float c01 = lerp(g[at(x0, y1, z0)], g[at(x0, y1, z1)], fz);
      const float c10 = lerp(g[at(x1, y0, z0)], g[at(x1, y0, z1)], fz);
      const float c11 = lerp(g[at(x1, y1, z0)], g[at(x1, y1, z1)], fz);
      sums[k] = lerp(lerp(c00, c01, fy), lerp(c10, c11, fy), fx);
    }
    out[x] = sums[1] > 0.0f ? sums[0] / sums[1] : row[x];
  }
}

// Rows of every length around the vector widths, samples below the grid's range, above it and
// NaN, rows past the grid's last cells (clamped), and empty weight cells that keep the sample.
TEST(GridSlice, MatchesThePlainLoopBitForBit) {
  std::mt19937 rng(13);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const int gx = 9, gy = 6, gz = 14;
  const float invS = 1.0f / 3.7f, invR = 1.0f / 0.09f, vmin = 0.1f;
  std::vector<float> value(size_t(gx) * gy * gz), weight(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    weight[i] = i % 7 == 0 ? 0.0f : u(rng) * 4.0f;
    value[i] = weight[i] * u(rng);
  }
  for (int Wb : {1, 7, 16, 17, 33, 40}) {
    std::vector<float> row(static_cast<size_t>(Wb));
    for (float& v : row) v = u(rng) * 1.4f - 0.2f;
    row[0] = std::numeric_limits<float>::quiet_NaN();
    if (Wb > 20) row[19] = std::numeric_limits<float>::infinity();
    for (int y : {0, 5, 11, 40}) {
      std::vector<float> expected(row.size()), actual(row.size(), -1.0f);
      PlainSlice(value, weight, gx, gy, gz, row.data(), Wb, y, invS, invR, vmin, expected.data());
      SliceBilateralGridRow(value.data(), weight.data(), gx, gy, gz, row.data(), 0, Wb, y, invS, invR, vmin,
                            actual.data());
      EXPECT_EQ(std::memcmp(expected.data(), actual.data(), row.size() * sizeof(float)), 0)
          << "row of " << Wb << " samples, y = " << y;
      // A part of the row gives the same samples there and leaves the others alone.
      const int first = Wb / 3, end = Wb - Wb / 4;
      std::vector<float> part(row.size(), -1.0f);
      SliceBilateralGridRow(value.data(), weight.data(), gx, gy, gz, row.data(), first, end, y, invS, invR, vmin,
                            part.data());
      for (int x = 0; x < Wb; ++x) {
        if (x >= first && x < end)
          EXPECT_EQ(std::memcmp(&part[x], &expected[x], sizeof(float)), 0)
              << Wb << " samples, y = " << y << ", x = " << x;
        else
          EXPECT_EQ(part[x], -1.0f) << Wb << " samples, y = " << y << ", x = " << x;
      }
    }
  }
}

// The range matches the sequential fold from the first sample for widths around the vector
// lengths, padded rows, NaN anywhere (skipped) or first (kept), infinities and extremes in the
// tail columns or the last row.
TEST(GridSlice, ValueRangeMatchesTheSequentialFold) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    int width, rows;
    int at;  // sample index that gets `special`; -1: none
    float special;
  } cases[] = {{1, 1, -1, 0},   {15, 3, 14, -5.0f}, {16, 2, 31, 9.0f},  {17, 4, 16, inf},
               {40, 3, 0, nan}, {40, 3, 7, nan},    {33, 5, 160, -inf}, {64, 2, 127, 2.0f}};
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (const Case& c : cases) {
    const size_t stride = static_cast<size_t>(c.width) + 3;
    std::vector<float> data(stride * c.rows, 100.0f);  // padding that must not count
    std::vector<float> samples;
    for (int y = 0; y < c.rows; ++y)
      for (int x = 0; x < c.width; ++x) {
        float v = u(rng);
        if (static_cast<int>(samples.size()) == c.at) v = c.special;
        data[y * stride + x] = v;
        samples.push_back(v);
      }
    float lo = samples[0], hi = lo;
    for (float v : samples) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    float gotLo = 0, gotHi = 0;
    BilateralGridValueRange(data.data(), stride, c.width, c.rows, &gotLo, &gotHi);
    const std::string where =
        std::to_string(c.width) + " x " + std::to_string(c.rows) + ", special at " + std::to_string(c.at);
    if (std::isnan(lo)) {
      EXPECT_TRUE(std::isnan(gotLo) && std::isnan(gotHi)) << where;
    } else {
      EXPECT_EQ(gotLo, lo) << where;
      EXPECT_EQ(gotHi, hi) << where;
    }
  }
}

}  // namespace
