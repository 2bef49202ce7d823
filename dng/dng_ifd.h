#pragma once
// The record of one image directory as the writer fills it: geometry, samples, compression and
// the encoder settings of the chosen compression, and the tile or strip layout.
#include <cstdint>

#include "dng/dng_rect.h"
#include "dng/dng_tag_codes.h"
#include "dng/dng_types.h"

// JPEG XL encoder settings of a directory's tiles.
struct dng_jxl_encode_settings {
  real32 distance = 0.0f;    // 0 for lossless
  uint32_t effort = 7;       // 1 .. 9
  uint32_t decodeSpeed = 4;  // 0 .. 4
  bool lossless = true;
  bool singleThread = false;  // true: no parallel runner inside one tile's encoder
};

// Colour encoding written into JPEG XL tiles.
struct dng_jxl_color_encoding {
  bool grey = false;            // grey (one plane) or RGB
  bool linear = true;           // linear transfer function (else sRGB)
  bool bt2100Primaries = true;  // ITU-R BT.2100 primaries (else sRGB primaries)
  // White point D65 and relative rendering intent always.
};

class dng_ifd {
 public:
  uint32_t fNewSubFileType = sfMainImage;
  uint32_t fImageWidth = 0;
  uint32_t fImageLength = 0;
  uint32_t fBitsPerSample[kMaxSamplesPerPixel] = {};
  uint32_t fCompression = ccUncompressed;
  uint32_t fPredictor = cpNullPredictor;
  uint32_t fPhotometricInterpretation = piBlackIsZero;
  uint32_t fSamplesPerPixel = 1;
  uint32_t fPlanarConfiguration = pcInterleaved;
  uint32_t fSampleFormat = sfUnsignedInteger;

  bool fUsesStrips = false;
  bool fUsesTiles = false;
  uint32_t fTileWidth = 0;
  uint32_t fTileLength = 0;

  // Lossy JPEG quality as 100 + the JPEG library's quality (0 .. 100); -1 when unused.
  int32_t fCompressionQuality = -1;

  // JPEG XL (compression 52546): encoder settings and colour encoding; the distance, effort and
  // decode speed also become the JXLDistance, JXLEffort and JXLDecodeSpeed tags.
  dng_jxl_encode_settings fJXLEncodeSettings;
  dng_jxl_color_encoding fJXLColorEncoding;

  dng_rect Bounds() const { return dng_rect(fImageLength, fImageWidth); }

  // Roughly square tiles of about `bytesPerTile` bytes of uncompressed samples, balanced over
  // the image, sides multiples of the cell and at most kMaxTileSide.
  void FindTileSize(uint32_t bytesPerTile = 128 * 1024, uint32_t cellH = 16, uint32_t cellV = 16);
  // One strip covering the whole image.
  void SetSingleStrip();

  uint32_t TilesAcross() const;
  uint32_t TilesDown() const;
  uint32_t TilesPerImage() const;
  // The area of tile (row, column) clipped to the image (strips: the whole image).
  dng_rect TileArea(uint32_t rowIndex, uint32_t colIndex) const;
  // The full tile rectangle (not clipped).
  dng_rect FullTileArea(uint32_t rowIndex, uint32_t colIndex) const;
  uint32_t BytesPerSample() const { return (fBitsPerSample[0] + 7) / 8; }
};
