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
#include <string>
#include <vector>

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

// One subband's coded data: its tile, plane and subband numbers, and where its bytes lie, counted
// from the start of the sample. The subband's declared padding, which follows them, is not coded
// data and not included. With its size in coefficients and the lines at its end that LibRaw's
// decoder never decodes (CrxLines.h).
struct CrxCodedData {
  uint32_t tile = 0;
  uint32_t plane = 0;
  uint32_t subband = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t width = 0;
  uint32_t lines = 0;
  uint32_t skippedLines = 0;
};

// The most bytes that a sample may hold after its tiles, a tile after its quantisation data, extra
// data and planes, and a plane after its subbands. Every sample measured leaves none at any level
// (the two CRX tracks of each of the three sample files, and the layouts of EOS M50 files of both
// codings); a writer that padded a sample or one of its parts to a 512-byte sector would leave less
// than this. Damage that leaves data unread leaves far more: headers whose subbands claim a few
// bytes each account for a few KB of a sample of tens of MB.
inline constexpr uint64_t kCrxUnaccountedSlack = 512;

// What the headers of a sample say about it.
struct CrxSampleLayout {
  // Every subband's coded data, tile by tile, plane by plane, subband by subband: the order of the
  // sample. Subbands without coded data are left out.
  std::vector<CrxCodedData> coded;
  // Empty when the parts account for the whole sample (up to kCrxUnaccountedSlack bytes at each
  // level); otherwise why not, a part of a sentence: "the tiles account for 1696 of the 20009808
  // bytes that follow the headers of the sample".
  std::string unaccounted;
  // When the headers do not fit the sample: why, a part of a sentence that names the header, its
  // value and what it fails against: "tile 1 is 4294967295 bytes long, and the sample holds 600
  // bytes after its header area and the tiles before it". Empty when they fit.
  std::string fault;
};

// True when `headers` (the first `size` bytes of a sample of `sampleSize` bytes, at least
// CrxHeaderBytesToCheck(params) of them or the whole sample) hold, for every tile in order, a tile
// header with its sequence number, then for every plane in order a plane header with its number,
// then its subband headers with their numbers; and when the sizes add up: the header area lies in
// the sample, the tiles one after another inside the rest of it, each tile's extra data and planes
// inside the tile, each plane's subbands inside the plane, each subband's padding inside the
// subband. The parameters must be valid. When true, `layout` (if given) receives where the coded
// data lies and whether the parts account for the whole sample; when false, only why not (`fault`).
bool CrxHeadersFitSample(const CrxCodecParams& params, const uint8_t* headers, size_t size, uint64_t sampleSize,
                         CrxSampleLayout* layout = nullptr);

// The longest run of zero bytes that a subband's coded data can hold, with a wide margin. The codec
// codes each value as a run of zero bits ended by a one bit, then up to 15 bits of its low part
// (the k parameter); at 41 zero bits it escapes to a 21-bit literal (at 23 zero bits to an 8-bit
// one for the quantisation updates of the wavelet subbands), so no code starts with more than 41
// zero bits. A value's code ends in at most 20 zero bits (a literal of 2^20); between two codes
// there is at most a run-mode flag of one zero bit (a run flag is always followed by a value), and
// a run's own code ends in its stop bit and up to 15 bits of its length. Lines follow each other
// without alignment. So zero bits run at most 20 + 1 + 41 = 62 in a row, which covers no more than
// 7 whole bytes; the coded data of every sample measured holds at most 5 zero bytes in a row (its
// first value's escape). Data that a failing card or a recovery tool zero-filled holds runs of
// sectors, 512 bytes and more; 128 is far above the codec and still below half a sector.
inline constexpr uint64_t kCrxMaxZeroRun = 128;

// Finds the first run of more than kCrxMaxZeroRun zero bytes in one subband's coded data, fed to
// it in pieces, in order.
class CrxZeroRunScan {
 public:
  // Scans the next `size` bytes. False once a run longer than the bound has been found and has
  // ended: the bytes after it need not be fed.
  bool Feed(const uint8_t* data, size_t size);
  // Ends the data: a run that reaches its end ends there.
  void Finish();
  // After Finish (or once Feed returned false): whether a run longer than the bound was found, where
  // it starts (counted from the first byte fed) and how long it is.
  bool Found() const { return found_; }
  uint64_t RunStart() const { return runStart_; }
  uint64_t RunLength() const { return runLength_; }

 private:
  // The zero bytes counted in `run_` end before byte `end`.
  void EndRun(uint64_t end);

  uint64_t fed_ = 0;
  uint64_t run_ = 0;
  bool found_ = false;
  uint64_t runStart_ = 0;
  uint64_t runLength_ = 0;
};
