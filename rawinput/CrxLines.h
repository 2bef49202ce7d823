#pragma once
// The lines of CRX subbands as LibRaw 0.20.2's decoder takes them. With wavelet levels (the lossy
// coding), a tile's plane is coded as subbands of coefficients, line after line; the subbands'
// sizes follow from the tile's size, its place among the tiles (a tile with neighbours holds a few
// coefficients more towards them) and the level. The decoder does not decode every line it is
// given: in a tile that has a tile below it, it decodes as many lines of a level's first detail
// subband as of its second, though the first holds one line more for some tile heights (with 3
// levels: subband 7 for plane tile heights of 2, 3, 6 or 7 modulo 8, subband 4 for 2, 3, 4 or 5).
// The coded data of such a line is never read, and a check of how far the decoder read must not
// take it for data the decoder stopped short of; where that line's data ends is found by reading
// the subband's codes as the decoder would (CrxDetailLineReader).
#include <cstddef>
#include <cstdint>
#include <vector>

// Which neighbours a tile has: the flags the codec gives a tile.
enum CrxTileNeighbours : uint32_t {
  kCrxTileRight = 1,
  kCrxTileLeft = 2,
  kCrxTileBelow = 4,
  kCrxTileAbove = 8,
};

// The size of one subband in coefficients.
struct CrxSubbandSize {
  uint32_t width = 0;
  uint32_t lines = 0;
};

// The sizes of the 3 * levels + 1 subbands (levels 0-3) of one plane of a tile of `tileWidth` x
// `tileHeight` plane pixels with the `neighbours` (CrxTileNeighbours), as LibRaw 0.20.2 reads
// them: subband 0 the lowest level's, then three for each level up to the finest.
std::vector<CrxSubbandSize> CrxSubbandSizes(uint32_t levels, uint32_t tileWidth, uint32_t tileHeight,
                                            uint32_t neighbours);

// How many lines at the end of `subband` (of the sizes CrxSubbandSizes gave) LibRaw 0.20.2's
// decoder never decodes.
uint32_t CrxLinesLibRawSkips(uint32_t levels, uint32_t subband, const std::vector<CrxSubbandSize>& sizes,
                             uint32_t neighbours);

// Reads the codes of a detail subband's lines (any subband but the lowest level's) from its coded
// data, as LibRaw's CRX decoder reads them, without dequantising or transforming anything: where
// each line's codes end in the data. The data is read as one stream of bits, first bit first.
class CrxDetailLineReader {
 public:
  // `data`: the subband's `size` bytes of coded data; `width`: coefficients a line (at least 1).
  CrxDetailLineReader(const uint8_t* data, size_t size, uint32_t width);

  // Reads the next line's codes. False when they need bits past the end of the data, or when a
  // run of equal values reaches past the end of the line, which the decoder refuses as damage;
  // the reader is then done.
  bool ReadLine();
  // The bits the lines read so far take; with a false ReadLine, as far as it got.
  uint64_t BitsRead() const { return bit_; }
  // True once a line's codes needed bits past the end of the data (BitsRead is then all of it).
  bool RanOut() const { return ranOut_; }

 private:
  // Past the end of the data: the reader is done.
  bool RunOut();
  bool Bit(uint32_t& bit);
  bool Bits(uint32_t count, uint32_t& value);
  bool Zeros(uint32_t& count);
  // A value's code with the current k parameter.
  bool Code(uint32_t& code);
  // The length of a run of equal values starting at column `done` of the line.
  bool Run(uint32_t done, uint32_t& length);
  // A value's code at column `column` of the line, with `plus` added, and the k parameter after it.
  bool Value(uint32_t column, uint32_t plus);
  bool FirstLine();
  bool NextLine();

  const uint8_t* data_;
  uint64_t bits_;  // in the data
  uint64_t bit_ = 0;
  bool ranOut_ = false;
  bool done_ = false;
  uint32_t width_;
  uint32_t line_ = 0;
  int32_t k_ = 0;  // the codes' k parameter
  int32_t s_ = 0;  // the runs' length parameter
  // The line above and the line being read, each with one value before and after its columns;
  // and the k parameter reached at each column of the line above, then of this line.
  std::vector<int32_t> above_, current_, columnK_;
};
