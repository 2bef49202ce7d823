#pragma once
// Image orientation as a TIFF Orientation code (1 normal .. 8); other codes read as normal.
#include <cstdint>

class dng_orientation {
 public:
  dng_orientation() = default;
  static dng_orientation Normal() { return dng_orientation(); }
  static dng_orientation TIFFtoDNG(uint32_t tiffCode) {
    dng_orientation o;
    o.SetTIFF(tiffCode);
    return o;
  }

  void SetTIFF(uint32_t tiffCode) { fTIFF = (tiffCode >= 1 && tiffCode <= 8) ? tiffCode : 1; }
  uint32_t GetTIFF() const { return fTIFF; }
  bool IsNormal() const { return fTIFF == 1; }
  // Orientations that swap width and height.
  bool FlipD() const { return fTIFF >= 5; }

  bool operator==(const dng_orientation& o) const { return fTIFF == o.fTIFF; }
  bool operator!=(const dng_orientation& o) const { return fTIFF != o.fTIFF; }

 private:
  uint32_t fTIFF = 1;
};
