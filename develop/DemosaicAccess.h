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

// The first pass of every method: each sensor sample goes into its own channel, and red and blue
// sites get the green greenAt(y, x).
template <typename F>
void SensorSamplesAndGreen(const DemosaicBand& band, const BandView& v, F&& greenAt) {
  for (int32_t y = band.firstRow; y < band.endRow; ++y) {
    const RowSites sites = SitesOf(v, y, band.firstColumn);
    for (int32_t x = sites.firstGreen; x < band.endColumn; x += 2) v.O(y, x)[1] = v.S16(y, x);
    for (int32_t x = sites.firstColor; x < band.endColumn; x += 2) {
      uint16_t* o = v.O(y, x);
      o[sites.color] = v.S16(y, x);
      o[1] = greenAt(y, x);
    }
  }
}

// Red or blue sites of the band with their four diagonal neighbours NW, NE, SW, SE (sites of the
// opposite colour): fn(o, c, g, s) gets the output pixel, its colour, the neighbours' greens (the
// output greens in the wide interior, in the frame the sensor greens two rows further out) and
// their sensor samples.
template <typename F>
void ForColorSitesWithDiagonals(const DemosaicBand& band, const BandView& v, F&& fn) {
  const int32_t dy[4] = {-1, -1, 1, 1}, dx[4] = {-1, 1, -1, 1};
  for (int32_t y = band.firstRow; y < band.endRow; ++y) {
    const RowSites sites = SitesOf(v, y, band.firstColumn);
    for (int32_t x = sites.firstColor; x < band.endColumn; x += 2) {
      const bool wide = v.Wide(y, x);
      float g[4], s[4];
      for (int k = 0; k < 4; ++k) {
        s[k] = v.S(y + dy[k], x + dx[k]);
        g[k] = wide ? v.G(y + dy[k], x + dx[k]) : v.S(y + 2 * dy[k], x + dx[k]);
      }
      fn(v.O(y, x), sites.color, g, s);
    }
  }
}

// Green sites of the band. In the frame red and blue become the plain means of the sensor
// neighbours (L and R have the row's colour, U and D the other one). In the wide interior
// fn(o, g, red, blue) gets the output pixel and, for the neighbours U, D, L, R, their greens and
// their red and blue values (the sensor sample where the neighbour is a site of that colour,
// otherwise what the previous pass wrote).
template <typename F>
void ForGreenSitesWithNeighbours(const DemosaicBand& band, const BandView& v, F&& fn) {
  for (int32_t y = band.firstRow; y < band.endRow; ++y) {
    const RowSites sites = SitesOf(v, y, band.firstColumn);
    const int hc = sites.color, vc = 2 - sites.color;
    for (int32_t x = sites.firstGreen; x < band.endColumn; x += 2) {
      uint16_t* o = v.O(y, x);
      const int32_t ny[4] = {y - 1, y + 1, y, y}, nx[4] = {x, x, x - 1, x + 1};
      if (!v.Wide(y, x)) {
        o[hc] = StoreTruncated((v.S(ny[2], nx[2]) + v.S(ny[3], nx[3])) / 2.0f);
        o[vc] = StoreTruncated((v.S(ny[0], nx[0]) + v.S(ny[1], nx[1])) / 2.0f);
        continue;
      }
      float g[4], red[4], blue[4];
      for (int k = 0; k < 4; ++k) {
        const int nc = k < 2 ? vc : hc;
        const uint16_t* n = v.O(ny[k], nx[k]);
        const float sensor = v.S(ny[k], nx[k]);
        g[k] = n[1];
        red[k] = nc == 0 ? sensor : n[0];
        blue[k] = nc == 2 ? sensor : n[2];
      }
      fn(o, g, red, blue);
    }
  }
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
