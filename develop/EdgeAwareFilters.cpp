/*
 * Smooths a float plane in two ways, both clamped to [0, 1]. The edge-aware 3x3 means split the
 * rows into bands, one per worker. Each output sample weighs its eight neighbours by how close
 * their values are to a reference value. In the second variant that reference is first pulled from
 * an isolated spike toward its neighbourhood. The bilateral grid is tiled: a fixed plan gives
 * overlapping tiles, each worker copies a tile with replicated margins into its own buffer, splats
 * it into a grid of position and value, blurs the grid and slices it, and only the tile's inner
 * rectangle reaches the destination.
 */
#include "develop/EdgeAwareFilters.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "develop/EdgeAwareRows.h"
#include "develop/GridSlice.h"
#include "platform/BandThreads.h"
#include "platform/ProcessorCounts.h"

namespace {

// Applied to each smoothed sample, so every output lies in [0, 1].
inline float ClampUnit(float v) {
  if (v >= 1.0f) return 1.0f;
  if (v > 0.0f) return v;
  return 0.0f;  // also NaN
}

// For 3, 1, 2: max(min(3, 1) = 1, min(max(3, 1) = 3, 2) = 2) = 2.
inline float Median3(float x, float y, float z) { return std::max(std::min(x, y), std::min(std::max(x, y), z)); }

// Median of five without sorting: drop the smallest and the largest of the first four.
inline float Median5(float a, float b, float c, float d, float e) {
  // For 1, 5, 3, 4, 2: max(1, 3) = 3 and min(5, 4) = 4, so the result is Median3(2, 3, 4) = 3, the
  // median of all five.
  return Median3(e, std::max(std::min(a, b), std::min(c, d)), std::min(std::max(a, b), std::max(c, d)));
}

inline float Max4(float a, float b, float c, float d) { return std::max(std::max(a, b), std::max(c, d)); }
inline float Min4(float a, float b, float c, float d) { return std::min(std::min(a, b), std::min(c, d)); }

// One row of the edge-aware mean. `two` selects the impulse-suppressing variant.
template <bool two>
void SmoothRow(const FloatPlaneView& src, const FloatPlaneView& dst, uint64_t y, float f, float w) {
  // Rows and columns beyond the plane repeat the edge sample, so even a one-pixel-wide plane has
  // all eight neighbours. The scalar loop handles column 0 and whatever EdgeAwareSmoothInnerRow
  // leaves; that call returns the first column it did not process.
  const uint64_t W = src.width;
  const float* up = src.Row(y == 0 ? y : y - 1);
  const float* mid = src.Row(y);
  const float* down = src.Row(y + 1 >= src.height ? y : y + 1);
  float* out = dst.Row(y);
  const float invF = 1.0f / f;
  for (uint64_t x = 0; x < W; ++x) {
    if (x == 1) {
      x = EdgeAwareSmoothInnerRow(up, mid, down, out, W, f, w, two);  // the inner samples, as vectors
      if (x >= W) break;
    }
    const uint64_t l = x == 0 ? x : x - 1;
    const uint64_t r = x + 1 >= W ? x : x + 1;
    const float c = mid[x];
    const float U = up[x], L = mid[l], R = mid[r], D = down[x];
    const float UL = up[l], UR = up[r], DL = down[l], DR = down[r];
    // X is the value the neighbours are compared with. For the plain mean X is the centre, and the
    // centre's weight f equals a neighbour's weight at zero difference, 1 / (0 + 1/f).
    float X = c;
    float wc = f;
    if constexpr (two) {
      const float med = Median5(c, U, L, R, D);
      const float medD = Median5(c, UL, UR, DL, DR);
      const float maxO = Max4(U, L, R, D), maxD = Max4(UL, UR, DL, DR);
      const float minO = Min4(U, L, R, D), minD = Min4(UL, UR, DL, DR);
      float est = c, excess = 0.0f;
      // Only a sample at or beyond all eight neighbours counts as a spike, and the median nearer
      // the centre is used. For c = 1 with every neighbour 0.2: med = medD = 0.2, est = (2 * 0.2 +
      // 0.2) / 3 = 0.2, excess = 0.8.
      if (c >= maxO && c >= maxD) {
        const bool diagonal = (c - medD) < (c - med);
        const float m = diagonal ? medD : med;
        const float e4 = diagonal ? maxD : maxO;
        est = (2.0f * m + e4) * 0.33333334f;
        excess = c - (est + std::fabs(med - medD));
      } else if (c <= minO && c <= minD) {
        const bool diagonal = (med - c) > (medD - c);
        const float m = diagonal ? medD : med;
        const float e4 = diagonal ? minD : minO;
        est = (2.0f * m + e4) * 0.33333334f;
        excess = est - (c + std::fabs(med - medD));
      }
      // X moves linearly from c toward est as the excess grows to w; with w = 0.4 the excess 0.8
      // above gives X = 0.2. An excess of zero or less keeps X = c.
      if (excess > 0.0f) X = excess >= w ? est : c + (excess * (1.0f / w)) * (est - c);
      // A centre far from X loses weight, and the neighbours are then weighed by their distance to
      // X rather than to c.
      wc = 1.0f / (std::fabs(c - X) + invF);
    }
    const float n[8] = {UL, U, UR, L, R, DL, D, DR};
    float num = wc * c, den = wc;
    for (float v : n) {
      // A weight is at most f, reached at zero difference, so a larger strength separates
      // near-equal neighbours from distant ones more sharply.
      const float wt = 1.0f / (std::fabs(v - X) + invF);
      num += wt * v;
      den += wt;
    }
    out[x] = ClampUnit(num / den);
  }
}

template <bool two>
int SmoothBanded(const FloatPlaneView& src, const FloatPlaneView& dst, float f, float w) {
  // An empty plane is no work and returns 0.
  if (!src.data || !dst.data || src.width == 0 || src.height == 0) return 0;
  const uint32_t n = GetWorkerThreadCount();
  // Each row reads three source rows and writes only its own destination row, so bands run
  // independently when source and destination are different planes.
  const auto bands = SplitRows(static_cast<int64_t>(src.height), n);
  const bool started = RunBandThreads(
      bands.size(),
      [&](size_t b) {
        for (int64_t y = bands[b].first; y < bands[b].first + bands[b].count; ++y)
          SmoothRow<two>(src, dst, static_cast<uint64_t>(y), f, w);
      },
      BandStartFailure::Skip);
  return started ? 0 : -1;
}

struct Grid {
  int gx, gy, gz;
  std::vector<float> value, weight;
  // z varies fastest, then y, then x.
  size_t Index(int ix, int iy, int iz) const { return (static_cast<size_t>(ix) * gy + iy) * gz + iz; }
};

// Two passes of the [1 2 1] / 4 blur along one axis; outer-layer cells stay zero.
void BlurAxis(Grid& a, Grid& b, int axis) {
  // Each pass swaps before writing, so the previous result becomes the input and every pass ends
  // in a. Two passes of [1 2 1] / 4 amount to [1 4 6 4 1] / 16.
  for (int pass = 0; pass < 2; ++pass) {
    std::swap(a.value, b.value);
    std::swap(a.weight, b.weight);
    // b holds the input now; write into a.
    const int step[3] = {a.gy * a.gz, a.gz, 1};
    const size_t s = static_cast<size_t>(step[axis]);
    // Only inner cells are written, so i - s and i + s stay in the array and the outer layer of
    // both grids keeps its zeros on every axis.
    for (int ix = 1; ix < a.gx - 1; ++ix)
      for (int iy = 1; iy < a.gy - 1; ++iy)
        for (int iz = 1; iz < a.gz - 1; ++iz) {
          const size_t i = a.Index(ix, iy, iz);
          a.value[i] = 0.25f * (2.0f * b.value[i] + b.value[i - s] + b.value[i + s]);
          a.weight[i] = 0.25f * (2.0f * b.weight[i] + b.weight[i - s] + b.weight[i + s]);
        }
  }
}

}  // namespace

int FloatPlaneView::EdgeAwareSmooth(const FloatPlaneView& destination, float strength) const {
  return SmoothBanded<false>(*this, destination, strength, 0.0f);
}

int FloatPlaneView::EdgeAwareSmooth2(const FloatPlaneView& destination, float strength, float spikeThreshold) const {
  return SmoothBanded<true>(*this, destination, strength, spikeThreshold);
}

std::vector<FilterTile> PlanFilterTiles(const FloatPlaneView& view, uint64_t margin, uint64_t nominalSize) {
  std::vector<FilterTile> tiles;
  const int64_t W = static_cast<int64_t>(view.width), H = static_cast<int64_t>(view.height);
  const int64_t m = static_cast<int64_t>(margin);
  if (W <= 0 || H <= 0) return tiles;
  // The tile side comes out near A / 4 with A about sqrt(4096 n). For nominalSize 256: S = 1024,
  // already a multiple of 16, and being a power of two it drops to 1008.
  const double S = std::trunc(std::sqrt(4096.0 * static_cast<double>(std::max<uint64_t>(nominalSize, 16))));
  int64_t A = static_cast<int64_t>(S) & ~int64_t{15};
  while (A > 16 && (A & (A - 1)) == 0) A -= 16;
  const double q = std::sqrt(static_cast<double>(W) / static_cast<double>(H));
  // A / 4 is split by the aspect ratio and both sides kept even; a square plane with A = 1008 gets
  // 252 x 252.
  int64_t tw = static_cast<int64_t>(A * 0.25 * q) & ~int64_t{1};
  int64_t th = static_cast<int64_t>(A * 0.25 / q) & ~int64_t{1};
  // No tile is smaller than ten margins, nor larger than the plane plus its two margins.
  const int64_t floorSize = std::max<int64_t>(10 * m, 2 * m + 2);
  tw = std::min(std::max(tw, floorSize), W + 2 * m);
  th = std::min(std::max(th, floorSize), H + 2 * m);
  // t stays a quarter of the starting width. The loops below shrink the width by 4 or the height
  // by 2 while the padded extent leaves a nonzero remainder below t.
  const int64_t t = tw / 4;
  // The searches stop at the lower limit so that a tile always keeps an inner area.
  while ((W + 2 * m) % tw != 0 && (W + 2 * m) % tw < t && tw - 4 > 2 * m && tw - 4 >= floorSize) tw -= 4;
  while ((H + 2 * m) % th != 0 && (H + 2 * m) % th < t && th - 2 > 2 * m && th - 2 >= floorSize) th -= 2;
  const int64_t iw = tw - 2 * m, ih = th - 2 * m;
  if (iw <= 0 || ih <= 0) return tiles;
  // Tiles step by their inner size and the last column and row take what is left: W = 1000, margin
  // 4 and width 252 give inner width 244, five columns, the last 24 wide.
  const int64_t cols = (W + iw - 1) / iw, rows = (H + ih - 1) / ih;
  tiles.reserve(static_cast<size_t>(cols * rows));
  // Columns form the outer loop, so the list runs down one column before the next.
  for (int64_t j = 0; j < cols; ++j)
    for (int64_t k = 0; k < rows; ++k) {
      FilterTile tile;
      tile.x = static_cast<uint64_t>(j * iw);
      tile.y = static_cast<uint64_t>(k * ih);
      tile.width = static_cast<uint64_t>(j * iw + iw >= W ? W - j * iw : iw);
      tile.height = static_cast<uint64_t>(k * ih + ih >= H ? H - k * ih : ih);
      tile.margin = margin;
      tiles.push_back(tile);
    }
  return tiles;
}

int CopyTileWithMargin(const FloatPlaneView& source, const FilterTile& tile, FloatPlaneView& buffer) {
  if (!buffer.data) return -1;
  const int64_t m = static_cast<int64_t>(tile.margin);
  const int64_t bw = static_cast<int64_t>(tile.width) + 2 * m, bh = static_cast<int64_t>(tile.height) + 2 * m;
  buffer.width = static_cast<uint64_t>(bw);
  buffer.height = static_cast<uint64_t>(bh);
  buffer.rowBytes = bw * 4;
  const int64_t W = static_cast<int64_t>(source.width), H = static_cast<int64_t>(source.height);
  // For a tile at x = 0 with margin 4, x0 = -4: buffer columns 0 to 3 repeat image column 0 and
  // the run copy starts at buffer column 4.
  const int64_t x0 = static_cast<int64_t>(tile.x) - m;
  // Columns [first, end) of the buffer lie inside the image and are copied as one run; the
  // others repeat the edge column.
  const int64_t first = std::clamp<int64_t>(-x0, 0, bw), end = std::clamp<int64_t>(W - x0, first, bw);
  for (int64_t j = 0; j < bh; ++j) {
    // Rows above or below the plane repeat its first or last row.
    const int64_t sy = std::clamp<int64_t>(static_cast<int64_t>(tile.y) - m + j, 0, H - 1);
    const float* in = source.Row(static_cast<uint64_t>(sy));
    float* out = buffer.Row(static_cast<uint64_t>(j));
    for (int64_t i = 0; i < first; ++i) out[i] = in[std::clamp<int64_t>(x0 + i, 0, W - 1)];
    if (end > first) std::memcpy(out + first, in + x0 + first, static_cast<size_t>(end - first) * sizeof(float));
    for (int64_t i = end; i < bw; ++i) out[i] = in[std::clamp<int64_t>(x0 + i, 0, W - 1)];
  }
  return 0;
}

bool BilateralGridFilterTile(const FloatPlaneView& buffer, float sigmaSpace, float sigmaRange, float* output,
                             uint64_t margin) {
  const int Wb = static_cast<int>(buffer.width), Hb = static_cast<int>(buffer.height);
  float vmin, vmax;
  // The grid's value axis spans only this buffer's value range, so each tile gets its own z
  // extent.
  BilateralGridValueRange(buffer.Row(0), static_cast<size_t>(buffer.rowBytes / 4), Wb, Hb, &vmin, &vmax);
  const float invS = 1.0f / sigmaSpace, invR = 1.0f / sigmaRange;
  Grid a, b;
  // Two padding cells on each side plus one for rounding. With Wb = 264 and sigma 8, gx = 32 + 5 =
  // 37, and the last column splats to round(263 / 8) + 2 = 35 = gx - 2, leaving cell 36 as the
  // zero outer layer.
  a.gx = b.gx = static_cast<int>((Wb - 1) / sigmaSpace) + 5;
  a.gy = b.gy = static_cast<int>((Hb - 1) / sigmaSpace) + 5;
  const double zCells = std::trunc((static_cast<double>(vmax) - vmin) / sigmaRange) + 5;
  // A range that would need an absurd grid (non-finite samples, a tiny sigma) is not filtered.
  if (!(zCells >= 5 && zCells < 1 << 16)) return false;
  a.gz = b.gz = static_cast<int>(zCells);
  const size_t cells = static_cast<size_t>(a.gx) * a.gy * a.gz;
  // Caps each of the four arrays at 2^28 cells before any allocation.
  if (cells > (size_t{1} << 28)) return false;
  try {
    a.value.assign(cells, 0.0f);
    a.weight.assign(cells, 0.0f);
    b.value.assign(cells, 0.0f);
    b.weight.assign(cells, 0.0f);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Each sample adds itself to the value and 1 to the weight of its nearest cell, in raster order.
  std::vector<size_t> columnCell(static_cast<size_t>(Wb));
  // The x and y parts of the cell index are computed once per column and once per row and summed
  // with z for each sample.
  for (int x = 0; x < Wb; ++x) columnCell[x] = a.Index(static_cast<int>(static_cast<double>(x * invS) + 0.5) + 2, 0, 0);
  float* value = a.value.data();
  float* weight = a.weight.data();
  for (int y = 0; y < Hb; ++y) {
    const float* row = buffer.Row(y);
    const size_t rowCell = a.Index(0, static_cast<int>(static_cast<double>(y * invS) + 0.5) + 2, 0);
    for (int x = 0; x < Wb; ++x) {
      const float v = row[x];
      const float z = (v - vmin) * invR;
      // The brightest samples may round up into cell gz - 2, the last inside the outer layer; the
      // limit only guards the array against rounding.
      const int iz = std::isfinite(z) ? std::clamp(static_cast<int>(static_cast<double>(z) + 0.5) + 2, 2, a.gz - 2) : 2;
      const size_t i = columnCell[x] + rowCell + static_cast<size_t>(iz);
      value[i] += v;
      weight[i] += 1.0f;
    }
  }
  for (int axis = 0; axis < 3; ++axis) BlurAxis(a, b, axis);
  // After six swaps the result is in a again.
  const int m = static_cast<int>(std::min<uint64_t>(margin, static_cast<uint64_t>(std::min(Wb, Hb) / 2)));
  for (int y = m; y < Hb - m; ++y)
    SliceBilateralGridRow(a.value.data(), a.weight.data(), a.gx, a.gy, a.gz, buffer.Row(y), m, Wb - m, y, invS, invR,
                          vmin, output + static_cast<size_t>(y) * Wb);
  return true;
}

uint64_t BilateralGridMargin(float sigmaSpace) {
  // Sigma 8 gives k = 8 and m = 26; sigma 0.4 gives k = 0 and m = 2, raised to the minimum 4.
  const int64_t k = static_cast<int64_t>(sigmaSpace + 0.5f);
  int64_t m = 3 * k + 1;
  m += m & 1;  // the smallest even number above 3k
  return static_cast<uint64_t>(std::max<int64_t>(m, 4));
}

// Margins of 17 or more give 16 times the margin and smaller ones give 256; margin 26 gives 416.
uint64_t BilateralGridNominalTileSize(uint64_t margin) { return 16 * margin >= 257 ? 16 * margin : 256; }

int BilateralGridFilterTiled(float sigmaSpace, float sigmaRange, const FloatPlaneView& source,
                             const FloatPlaneView& destination) {
  // The negated sigma tests also reject NaN.
  if (!source.data || !destination.data || !(sigmaSpace > 0.0f) || !(sigmaRange > 0.0f)) return -1;
  const uint64_t margin = BilateralGridMargin(sigmaSpace);
  const auto tiles = PlanFilterTiles(source, margin, BilateralGridNominalTileSize(margin));
  if (tiles.empty()) return -1;
  // The largest padded tile, so one pair of buffers per worker fits every tile.
  uint64_t bw = 0, bh = 0;
  for (const auto& t : tiles) {
    bw = std::max(bw, t.width + 2 * margin);
    bh = std::max(bh, t.height + 2 * margin);
  }
  // Workers are dropped while each would get fewer than four tiles: 12 tiles and 8 workers go down
  // to 3.
  uint32_t n = std::min<uint64_t>(GetWorkerThreadCount(), tiles.size());
  while (n > 1 && n < tiles.size() && tiles.size() / n < 4) --n;
  std::atomic<int> status{0};
  // Each worker owns its two buffers; tiles write disjoint inner rectangles of the destination.
  RunWorkQueue(tiles.size(), n, [&](size_t i) {
    // Kept per thread across tiles and calls; resize only grows them when a larger tile needs it.
    thread_local std::vector<float> input, output;
    const FilterTile& tile = tiles[i];
    try {
      input.resize(bw * bh);
      output.resize(bw * bh);
    } catch (const std::bad_alloc&) {
      // The failure is recorded, but the other tiles still run.
      status = -1;
      return;
    }
    FloatPlaneView buffer{input.data(), 0, 0, 0};
    CopyTileWithMargin(source, tile, buffer);
    if (!BilateralGridFilterTile(buffer, sigmaSpace, sigmaRange, output.data(), margin)) {
      status = -1;
      return;
    }
    // Output rows use the buffer width as their step; the copy skips the margin rows and columns.
    for (uint64_t y = 0; y < tile.height; ++y)
      std::memcpy(destination.Row(tile.y + y) + tile.x, output.data() + (y + margin) * buffer.width + margin,
                  tile.width * sizeof(float));
  });
  return status.load();
}
