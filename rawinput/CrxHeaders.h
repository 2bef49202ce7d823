#pragma once
// The headers of Canon's CR3 sensor-data codec (CRX). A sample of a CRX track starts with one
// header per tile (FF01, or FF11 in the second form), each followed by one header per colour plane
// (FF02 / FF12), each followed by one header per subband (FF03 / FF13): sizes and sequence numbers
// that tell the decoder where each subband's data lies after the headers. The track's CMP1 box
// gives the image and tile sizes, the plane count and the wavelet levels that fix how many of each
// there are. The check here runs before a decoder reads the data, so that no size a file gives
// sends it outside the sample.
#include <cstddef>
#include <cstdint>

// The codec parameters of a CRX track (from its CMP1 box).
struct CrxCodecParams {
  uint32_t version = 0;  // 0x100, or 0x200 with wavelet levels (C-RAW)
  uint32_t width = 0;    // image size in photosites
  uint32_t height = 0;
  uint32_t tileWidth = 0;
  uint32_t tileHeight = 0;
  uint32_t planes = 0;      // 4 (one per colour of the 2 x 2 pattern) or 1
  uint32_t cfaLayout = 0;   // 0-3 with four planes
  uint32_t levels = 0;      // wavelet levels, 0-3: 3 subbands a level and one more per plane
  uint32_t headerSize = 0;  // bytes at the start of each sample that hold the headers
};

// True when the parameters describe a tiling the codec can have: a known version, one or four
// planes (four: even sizes and a known layout), at most 3 levels, tiles no larger than the image
// and, per plane, at least 22 photosites a side in every tile (the last ones too), at most 255
// tiles a row or column, and a header area.
bool CrxParamsValid(const CrxCodecParams& params);

// How many bytes of the header area the check reads: the whole area, or less when the area is
// larger than all headers of the tiling together can be.
uint64_t CrxHeaderBytesToCheck(const CrxCodecParams& params);

// True when `headers` (the first `size` bytes of a sample of `sampleSize` bytes, at least
// CrxHeaderBytesToCheck(params) of them or the whole sample) hold, for every tile in order, a tile
// header with its sequence number, then for every plane in order a plane header with its number,
// then its subband headers with their numbers; and when the sizes add up: the header area lies in
// the sample, the tiles one after another inside the rest of it, each tile's extra data and planes
// inside the tile, each plane's subbands inside the plane, each subband's padding inside the
// subband. The parameters must be valid.
bool CrxHeadersFitSample(const CrxCodecParams& params, const uint8_t* headers, size_t size, uint64_t sampleSize);
