#pragma once
// Filters of one float plane that the noise reduction is built from: the two edge-aware 3x3
// means (members of FloatPlaneView) and the tiled bilateral grid.
#include <cstdint>
#include <vector>

#include "rawinput/ImageViews.h"

struct FilterTile {
  uint64_t x = 0, y = 0;           // top-left corner in the plane
  uint64_t width = 0, height = 0;  // the tile without margins
  uint64_t margin = 0;             // context on each side
};

// Overlapping tiles of about sqrt(256 * nominalSize) samples for `view`, listed column by column.
// Empty for an empty view.
std::vector<FilterTile> PlanFilterTiles(const FloatPlaneView& view, uint64_t margin, uint64_t nominalSize);

// Fills `buffer` (its data must hold (width + 2 margin) x (height + 2 margin) floats) with the tile
// and its margins, edge samples replicated; sets the buffer's size and tight row step. 0, or -1
// when the buffer has no data.
int CopyTileWithMargin(const FloatPlaneView& source, const FilterTile& tile, FloatPlaneView& buffer);

// Bilateral grid (splat, blur, slice) of one tight buffer into an output buffer of the same size;
// the whole buffer fills the grid, and only the samples at least `margin` from its edges are read
// out (the others keep their values). Returns false when the grid cannot be allocated.
bool BilateralGridFilterTile(const FloatPlaneView& buffer, float sigmaSpace, float sigmaRange, float* output,
                             uint64_t margin = 0);

// The margin and nominal tile size the grid uses for a spatial sigma.
uint64_t BilateralGridMargin(float sigmaSpace);
uint64_t BilateralGridNominalTileSize(uint64_t margin);

// Tiled bilateral grid of `source` into `destination` (another plane of the same size). The tile
// plan does not depend on the thread count, so neither does the result. 0, or -1 when the plan is
// empty or a tile's grid cannot be allocated (that tile keeps the destination's old values).
int BilateralGridFilterTiled(float sigmaSpace, float sigmaRange, const FloatPlaneView& source,
                             const FloatPlaneView& destination);
