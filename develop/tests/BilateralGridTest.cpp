// The bilateral grid of one tile, worked by hand where the splat cell of the brightest samples
// matters.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "develop/EdgeAwareFilters.h"

namespace {

// A 4 x 4 tile, left half 0 and right half 1, with a spatial sigma so wide that every sample lands
// in the same spatial cell: the grid reduces to its range axis. With the range sigma 1 / 2.75 the
// range runs over 2.75 cells, so gz = 2 + 5 = 7 and the bright samples splat into cell
// trunc(2.75 + 0.5) + 2 = 5, the last cell inside the outer layer. Two blur passes along the range
// (outer cells stay zero) leave the dark samples' weights at cells 1 ... 4 as 4, 6, 4, 1 (/16) and
// the bright ones' at cells 3 ... 5 as 1, 4, 5 (/16). Slicing the dark samples at cell 2 finds no
// bright weight: they stay 0. Slicing the bright ones at cell 4.75: (0.25 * 4 + 0.75 * 5) /
// (0.25 * 4 + 0.75 * 5 + 0.25 * 1) = 0.95. (Splatting them one cell lower, into cell 4, would
// lift the dark side to 1/7 and give the bright side 0.947.)
TEST(BilateralGrid, BrightestSamplesSplatIntoTheirOwnCell) {
  std::vector<float> in(16), out(16, -1.0f);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) in[y * 4 + x] = x < 2 ? 0.0f : 1.0f;
  const FloatPlaneView buffer{in.data(), 4, 4, 16};
  ASSERT_TRUE(BilateralGridFilterTile(buffer, 100.0f, 1.0f / 2.75f, out.data()));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      if (x < 2)
        EXPECT_EQ(out[y * 4 + x], 0.0f) << x << "," << y;
      else
        EXPECT_NEAR(out[y * 4 + x], 0.95f, 1e-4f) << x << "," << y;
    }
}

// A tile's buffer holds the tile and its margin, each sample outside the image taken from the
// nearest edge sample: tiles at each corner and inside, and margins wider than the image.
TEST(BilateralGrid, TileBufferRepeatsTheEdgeSamples) {
  const int W = 9, H = 5;
  std::vector<float> image(W * H);
  for (int i = 0; i < W * H; ++i) image[i] = static_cast<float>(i);
  const FloatPlaneView source{image.data(), W, H, W * 4};
  struct Case {
    uint64_t x, y, width, height, margin;
  } cases[] = {{0, 0, 4, 3, 2}, {5, 2, 4, 3, 2}, {3, 1, 3, 2, 1}, {0, 0, 9, 5, 12}, {8, 4, 1, 1, 3}};
  for (const Case& c : cases) {
    const FilterTile tile{c.x, c.y, c.width, c.height, c.margin};
    const int64_t bw = c.width + 2 * c.margin, bh = c.height + 2 * c.margin;
    std::vector<float> buffer(bw * bh, -1.0f);
    FloatPlaneView view{buffer.data(), 0, 0, 0};
    ASSERT_EQ(CopyTileWithMargin(source, tile, view), 0);
    ASSERT_EQ(view.width, static_cast<uint64_t>(bw));
    for (int64_t j = 0; j < bh; ++j)
      for (int64_t i = 0; i < bw; ++i) {
        const int64_t sx = std::clamp<int64_t>(static_cast<int64_t>(c.x - c.margin) + i, 0, W - 1);
        const int64_t sy = std::clamp<int64_t>(static_cast<int64_t>(c.y - c.margin) + j, 0, H - 1);
        ASSERT_EQ(buffer[j * bw + i], image[sy * W + sx])
            << "tile at " << c.x << "," << c.y << " margin " << c.margin << ", sample " << i << "," << j;
      }
  }
}

}  // namespace
