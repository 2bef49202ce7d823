#pragma once
// Shared helpers of the demosaicing passes: sensor and output access for one band, the regions the
// passes distinguish, and the conversions used to store values.
#include <cmath>
#include <cstdint>

#include "develop/Demosaic.h"
#include "rawinput/RawImage.h"

namespace demosaic {

// Stores v truncated toward zero, limited to [0, w] (NaN gives 0).
inline uint16_t StoreClamped(float v, float w) {
  if (!(v > 0.0f)) return 0;
  if (v > w) v = w;
  return static_cast<uint16_t>(static_cast<int32_t>(v));
}

// Stores an unclamped result truncated toward zero; only NaN and values beyond the 16-bit range
// (which the weighted means of the passes never produce from valid input) are limited.
inline uint16_t StoreTruncated(float v) { return StoreClamped(v, 65535.0f); }

struct BandView {
  explicit BandView(const DemosaicBand& b)
      : cfa(b.cfaPlane),
        out(b.rgbImage),
        rawWidth(b.rawWidth),
        outWidth(b.innerWidth),
        top(b.topMargin),
        left(b.leftMargin),
        innerWidth(b.innerWidth),
        innerHeight(b.innerHeight),
        pattern(b.cfaPattern),
        white(static_cast<float>(b.whiteLevel)) {}

  // Sensor sample at sensor row y, column x.
  float S(int32_t y, int32_t x) const { return cfa[static_cast<int64_t>(y) * rawWidth + x]; }
  uint16_t S16(int32_t y, int32_t x) const { return cfa[static_cast<int64_t>(y) * rawWidth + x]; }
  // Output row of sensor row y, and the output pixel of photosite (y, x).
  uint16_t* OutRow(int32_t y) const { return out + (static_cast<int64_t>(y - top) * outWidth) * 3; }
  uint16_t* O(int32_t y, int32_t x) const { return OutRow(y) + static_cast<int64_t>(x - left) * 3; }
  float G(int32_t y, int32_t x) const { return O(y, x)[1]; }
  int Color(int32_t y, int32_t x) const {
    return CfaColorAt(pattern, static_cast<uint32_t>(y), static_cast<uint32_t>(x));
  }
  // Output rows and columns 2 ... size - 3.
  bool NarrowRow(int32_t y) const { return y >= top + 2 && y < top + innerHeight - 2; }
  bool NarrowColumn(int32_t x) const { return x >= left + 2 && x < left + innerWidth - 2; }
  // Output rows and columns 2 ... size - 2; outside them a site is in the frame.
  bool Wide(int32_t y, int32_t x) const {
    return y >= top + 2 && y <= top + innerHeight - 2 && x >= left + 2 && x <= left + innerWidth - 2;
  }

  const uint16_t* cfa;
  uint16_t* out;
  int64_t rawWidth;
  int64_t outWidth;
  int32_t top, left, innerWidth, innerHeight;
  uint32_t pattern;
  float white;
};

// Sites of one row from column x0 on: the first green column, the first red or blue column and
// that colour (0 red, 2 blue). Sites of each kind repeat every second column.
struct RowSites {
  int32_t firstGreen;
  int32_t firstColor;
  int color;
};

inline RowSites SitesOf(const BandView& v, int32_t y, int32_t x0) {
  const int c0 = v.Color(y, x0);
  if (c0 == 1) return {x0, x0 + 1, v.Color(y, x0 + 1)};
  return {x0 + 1, x0, c0};
}

// Runs fn(y) for every sensor row of the in-place blocks that `band` owns (blocks whose first row
// lies in the band), limited to the narrow interior, top to bottom.
template <typename F>
void ForInPlaceRows(const DemosaicBand& band, F&& fn) {
  const int32_t first = band.firstRow - band.topMargin;  // output rows [first, end)
  const int32_t end = band.endRow - band.topMargin;
  const int32_t blockStart = (first + kInPlaceBlockRows - 1) / kInPlaceBlockRows;
  const int32_t blockEnd = (end + kInPlaceBlockRows - 1) / kInPlaceBlockRows;
  const int32_t lo = 2, hi = band.innerHeight - 2;
  for (int32_t r = blockStart * kInPlaceBlockRows; r < blockEnd * kInPlaceBlockRows && r < hi; ++r)
    if (r >= lo) fn(band.topMargin + r);
}

}  // namespace demosaic
