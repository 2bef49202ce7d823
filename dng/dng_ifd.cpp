/*
 * Works out a directory's tile or strip layout and the area of each tile. FindTileSize picks tile
 * sides from a byte budget, and SetSingleStrip makes one strip covering the image. The tile counts
 * and areas all derive from the image and tile sizes.
 */
#include "dng/dng_ifd.h"

#include <algorithm>
#include <cmath>

#include "dng/dng_errors.h"
#include "dng/dng_safe_arithmetic.h"

namespace {

uint32_t RoundUp(uint32_t v, uint32_t cell) { return (v + cell - 1) / cell * cell; }

// Tile side for one axis: `count` tiles over `length`, balanced, rounded up to the cell.
uint32_t BalancedSide(uint32_t length, double target, uint32_t cell) {
  if (length == 0) return cell;
  // Example: length 1000 and target 181 give count ceil(5.52) = 6, then side ceil(1000/6) = 167,
  // rounded up to cell 16 = 176. A target below 1 counts as 1.
  uint32_t count = static_cast<uint32_t>(std::max(1.0, std::ceil(length / std::max(target, 1.0))));
  uint32_t side = RoundUp((length + count - 1) / count, cell);
  // Adds one tile at a time, shrinking the side, until it is no more than kMaxTileSide.
  while (side > kMaxTileSide) {
    ++count;
    side = RoundUp((length + count - 1) / count, cell);
  }
  return side;
}

}  // namespace

void dng_ifd::FindTileSize(uint32_t bytesPerTile, uint32_t cellH, uint32_t cellV) {
  cellH = std::max<uint32_t>(cellH, 1);
  cellV = std::max<uint32_t>(cellV, 1);
  const uint32_t bytesPerPixel = std::max<uint32_t>(1, fSamplesPerPixel * BytesPerSample());
  // Converts the byte budget to pixels. For example, 128 KiB at 3 samples of 2 bytes gives 21845
  // pixels, so a target side of about 148.
  const double pixels = std::max(1.0, static_cast<double>(bytesPerTile) / bytesPerPixel);
  const double side = std::sqrt(pixels);
  fTileWidth = BalancedSide(fImageWidth, side, cellH);
  fTileLength = BalancedSide(fImageLength, side, cellV);
  fUsesTiles = true;
  fUsesStrips = false;
}

void dng_ifd::SetSingleStrip() {
  fUsesStrips = true;
  fUsesTiles = false;
  fTileWidth = fImageWidth;
  fTileLength = fImageLength;
}

uint32_t dng_ifd::TilesAcross() const {
  if (fTileWidth == 0) return 0;
  return (fImageWidth + fTileWidth - 1) / fTileWidth;
}

uint32_t dng_ifd::TilesDown() const {
  if (fTileLength == 0) return 0;
  return (fImageLength + fTileLength - 1) / fTileLength;
}

uint32_t dng_ifd::TilesPerImage() const { return SafeUint32Mult(TilesAcross(), TilesDown()); }

dng_rect dng_ifd::FullTileArea(uint32_t rowIndex, uint32_t colIndex) const {
  // Computed in 64 bits so that index × side cannot wrap before the check against dng_rect's int32
  // range.
  const uint64_t t = uint64_t{rowIndex} * fTileLength;
  const uint64_t l = uint64_t{colIndex} * fTileWidth;
  const uint64_t b = t + fTileLength;
  const uint64_t r = l + fTileWidth;
  if (b > 0x7FFFFFFF || r > 0x7FFFFFFF) ThrowProgramError("Overflow in dng_rect constructor");
  return dng_rect(static_cast<int32_t>(t), static_cast<int32_t>(l), static_cast<int32_t>(b), static_cast<int32_t>(r));
}

dng_rect dng_ifd::TileArea(uint32_t rowIndex, uint32_t colIndex) const {
  // Intersecting with the image bounds trims the last row and last column of tiles, which can
  // reach past the image.
  return FullTileArea(rowIndex, colIndex) & Bounds();
}
