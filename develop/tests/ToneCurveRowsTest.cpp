#include "develop/ToneCurveRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

float PlainTone(const std::vector<uint16_t>& table, float v) {
  if (!(v < 1.0f)) return 1.0f;
  if (v <= 0.0f) return 0.0f;
  const uint16_t k = static_cast<uint16_t>(static_cast<int32_t>(0.5f + v * 65535.0f));
  return static_cast<float>(table[k]) * 1.5259022e-05f;
}

// Rows of every length around the vector widths, with the ends of the table (the last entry
// is read from the upper half of a word), entries above 0x7fff, values around 0 and 1, NaN and
// infinities: bit for bit the per-sample rule.
TEST(ToneCurveRows, MatchThePlainRuleBitForBit) {
  std::vector<uint16_t> table(65536);
  std::mt19937 rng(3);
  for (auto& t : table) t = static_cast<uint16_t>(rng());
  table[0] = 0x1234;
  table[65535] = 0xfedc;
  table[65534] = 0x0102;
  const float specials[] = {0.0f,
                            -0.0f,
                            1.0f,
                            std::nextafter(1.0f, 0.0f),
                            1e-30f,
                            7.6e-6f,
                            7.7e-6f,
                            0.5f,
                            -1.0f,
                            2.0f,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::denorm_min(),
                            0.99999f};
  std::uniform_real_distribution<float> u(-0.1f, 1.1f);
  for (size_t n : {1, 3, 8, 15, 16, 17, 31, 32, 33, 47, 64, 100}) {
    std::vector<float> in(n);
    for (size_t i = 0; i < n; ++i) in[i] = i % 3 == 0 ? specials[(i / 3 + n) % std::size(specials)] : u(rng);
    std::vector<float> out(n, -5.0f), expected(n);
    for (size_t i = 0; i < n; ++i) expected[i] = PlainTone(table, in[i]);
    ToneCurve16URow(table.data(), in.data(), out.data(), n);
    EXPECT_EQ(std::memcmp(out.data(), expected.data(), n * sizeof(float)), 0) << n << " samples";
  }
  // Every entry, including both ends, is reachable.
  std::vector<float> in(65536), out(65536);
  for (int k = 0; k < 65536; ++k) in[k] = k == 0 ? 1e-9f : (static_cast<float>(k) - 0.25f) / 65535.0f;
  ToneCurve16URow(table.data(), in.data(), out.data(), in.size());
  for (int k = 0; k < 65536; ++k) ASSERT_EQ(out[k], PlainTone(table, in[k])) << "entry " << k;
  EXPECT_EQ(out[65535], 0xfedc * 1.5259022e-05f);
}

}  // namespace
