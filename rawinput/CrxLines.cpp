#include "rawinput/CrxLines.h"

#include <algorithm>
#include <bit>

namespace {

// The extra coefficients LibRaw 0.20.2 gives the subbands of a level along a side of a tile that
// has a neighbour there: per number of levels (1-3), per tile side (plane pixels) modulo 8, per
// level from the finest, {the level's second and third subbands', its first subband's} (across the
// tile's width the first and third take the first number, the second the second one; down its
// height the second and third the first, the first the second). The lowest level's first
// subband takes the second number of the coarsest level's pair.
constexpr uint8_t kEdgeCoefficients[3][8][3][2] = {
    {{{1, 1}, {0, 0}, {0, 0}},
     {{1, 0}, {0, 0}, {0, 0}},
     {{1, 1}, {0, 0}, {0, 0}},
     {{1, 0}, {0, 0}, {0, 0}},
     {{1, 1}, {0, 0}, {0, 0}},
     {{1, 0}, {0, 0}, {0, 0}},
     {{1, 1}, {0, 0}, {0, 0}},
     {{1, 0}, {0, 0}, {0, 0}}},
    {{{1, 1}, {1, 1}, {0, 0}},
     {{1, 0}, {1, 0}, {0, 0}},
     {{1, 2}, {2, 1}, {0, 0}},
     {{1, 1}, {1, 1}, {0, 0}},
     {{1, 1}, {1, 1}, {0, 0}},
     {{1, 0}, {1, 0}, {0, 0}},
     {{1, 2}, {2, 1}, {0, 0}},
     {{1, 1}, {1, 1}, {0, 0}}},
    {{{1, 1}, {1, 1}, {1, 1}},
     {{1, 0}, {1, 0}, {1, 0}},
     {{1, 2}, {2, 2}, {2, 1}},
     {{1, 1}, {1, 2}, {2, 1}},
     {{1, 1}, {1, 2}, {2, 1}},
     {{1, 0}, {1, 1}, {1, 1}},
     {{1, 2}, {2, 1}, {1, 1}},
     {{1, 1}, {1, 1}, {1, 1}}},
};

// The growth of a run's length code, and the bits of a run's remainder, by the run parameter.
constexpr uint32_t kRunStep[32] = {1,    1,    1,     1,     2,     2,     2,      2,      4,      4,     4,
                                   4,    8,    8,     8,     8,     0x10,  0x10,   0x20,   0x20,   0x40,  0x40,
                                   0x80, 0x80, 0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000, 0x4000, 0x8000};
constexpr uint32_t kRunRemainderBits[32] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,  2,  3,  3,  3,  3,
                                            4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// A code of at least this many leading zeros is followed by the value itself in 21 bits.
constexpr uint32_t kEscapeZeros = 41;
constexpr uint32_t kEscapeBits = 21;
constexpr int32_t kMaxK = 15;

// The k parameter after a code: down when the code was small for it, up when it was large.
int32_t NextK(int32_t k, uint32_t code, int32_t most) {
  const int32_t next = k - (code < static_cast<uint32_t>(1 << k >> 1)) + ((code >> k) > 2) + ((code >> k) > 5);
  return most == 0 || next < most ? next : most;
}

// A code as the signed value it stands for (0, -1, 1, -2, ...), and the same with the code one
// higher, which is how a value that follows a run or starts a line of zeros is coded.
int32_t Signed(uint32_t code) { return static_cast<int32_t>(-(code & 1) ^ (code >> 1)); }

}  // namespace

std::vector<CrxSubbandSize> CrxSubbandSizes(uint32_t levels, uint32_t tileWidth, uint32_t tileHeight,
                                            uint32_t neighbours) {
  std::vector<CrxSubbandSize> sizes(3 * levels + 1);
  uint32_t width = tileWidth, height = tileHeight;
  for (uint32_t level = 0; level < levels; ++level) {
    const uint32_t oddWidth = width & 1, oddHeight = height & 1;
    width = (width + oddWidth) / 2;
    height = (height + oddHeight) / 2;
    const uint8_t* across = kEdgeCoefficients[levels - 1][tileWidth & 7][level];
    const uint8_t* down = kEdgeCoefficients[levels - 1][tileHeight & 7][level];
    uint32_t width0 = 0, width1 = 0, height0 = 0, height1 = 0;
    if (neighbours & kCrxTileRight) {
      width0 = across[0];
      width1 = across[1];
    }
    if (neighbours & kCrxTileLeft) ++width0;
    if (neighbours & kCrxTileBelow) {
      height0 = down[0];
      height1 = down[1];
    }
    if (neighbours & kCrxTileAbove) ++height0;
    const uint32_t last = 3 * (levels - level);
    sizes[last] = {width + width0 - oddWidth, height + height0 - oddHeight};
    sizes[last - 1] = {width + width1, height + height0 - oddHeight};
    sizes[last - 2] = {width + width0 - oddWidth, height + height1};
  }
  uint32_t extraWidth = 0, extraHeight = 0;
  if (levels != 0 && (neighbours & kCrxTileRight))
    extraWidth = kEdgeCoefficients[levels - 1][tileWidth & 7][levels - 1][1];
  if (levels != 0 && (neighbours & kCrxTileBelow))
    extraHeight = kEdgeCoefficients[levels - 1][tileHeight & 7][levels - 1][1];
  sizes[0] = {width + extraWidth, height + extraHeight};
  return sizes;
}

// The decoder's inverse wavelet step takes one line of each of a level's three detail subbands at
// a time, and where the tile has a tile below it, it stops once the second and third are used up;
// it takes the second and third subbands' first lines twice as fast where the tile has one above.
uint32_t CrxLinesLibRawSkips(uint32_t levels, uint32_t subband, const std::vector<CrxSubbandSize>& sizes,
                             uint32_t neighbours) {
  if (!(neighbours & kCrxTileBelow) || subband == 0 || subband > 3 * levels || (subband - 1) % 3 != 0 ||
      subband + 1 >= sizes.size())
    return 0;
  const uint32_t second = sizes[subband + 1].lines;
  const uint32_t decoded = second - std::min<uint32_t>(second, (neighbours & kCrxTileAbove) ? 1 : 0);
  return sizes[subband].lines > decoded ? sizes[subband].lines - decoded : 0;
}

CrxDetailLineReader::CrxDetailLineReader(const uint8_t* data, size_t size, uint32_t width)
    : data_(data),
      bits_(uint64_t{size} * 8),
      width_(std::max<uint32_t>(width, 1)),
      above_(width_ + 2, 0),
      current_(width_ + 2, 0),
      columnK_(width_, 0) {}

bool CrxDetailLineReader::RunOut() {
  bit_ = bits_;
  ranOut_ = true;
  return false;
}

bool CrxDetailLineReader::Bit(uint32_t& bit) {
  if (bit_ >= bits_) return RunOut();
  bit = data_[bit_ >> 3] >> (7 - (bit_ & 7)) & 1;
  ++bit_;
  return true;
}

bool CrxDetailLineReader::Bits(uint32_t count, uint32_t& value) {
  if (count > bits_ - std::min(bit_, bits_)) return RunOut();
  value = 0;
  for (uint32_t i = 0; i < count;) {
    const uint32_t offset = bit_ & 7;
    const uint32_t take = std::min<uint32_t>(8 - offset, count - i);
    const uint32_t byte = data_[bit_ >> 3];
    value = value << take | (byte >> (8 - offset - take) & ((1u << take) - 1));
    bit_ += take;
    i += take;
  }
  return true;
}

// Counts the zero bits up to the next one bit, which it takes too.
bool CrxDetailLineReader::Zeros(uint32_t& count) {
  uint64_t zeros = 0;
  while (bit_ < bits_) {
    const uint32_t offset = bit_ & 7;
    const uint8_t rest = static_cast<uint8_t>(data_[bit_ >> 3] << offset);
    if (rest != 0) {
      const uint32_t lead = static_cast<uint32_t>(std::countl_zero(rest));
      bit_ += lead + 1;
      zeros += lead;
      count = static_cast<uint32_t>(std::min<uint64_t>(zeros, UINT32_MAX));
      return true;
    }
    zeros += 8 - offset;
    bit_ += 8 - offset;
  }
  return RunOut();
}

bool CrxDetailLineReader::Code(uint32_t& code) {
  uint32_t zeros = 0;
  if (!Zeros(zeros)) return false;
  if (zeros >= kEscapeZeros) return Bits(kEscapeBits, code);
  if (k_ == 0) {
    code = zeros;
    return true;
  }
  uint32_t low = 0;
  if (!Bits(static_cast<uint32_t>(k_), low)) return false;
  code = zeros << k_ | low;
  return true;
}

// A run flag of 1 starts a run of at least one value; a 1 after it adds the step of the run
// parameter (which then grows) until a 0, which is followed by the remainder, or until the run
// reaches the end of the line. 0 < length <= the values left, or false for a remainder that goes
// past the line's end.
bool CrxDetailLineReader::Run(uint32_t done, uint32_t& length) {
  const uint32_t left = width_ - done;
  length = 1;
  uint32_t more = 0;
  while (true) {
    if (!Bit(more)) return false;
    if (!more) break;
    length += kRunStep[s_];
    if (length > left) {
      length = left;
      break;
    }
    if (s_ < 31) ++s_;
    if (length == left) break;
  }
  if (length < left) {
    uint32_t remainder = 0;
    if (kRunRemainderBits[s_] != 0 && !Bits(kRunRemainderBits[s_], remainder)) return false;
    length += remainder;
    if (s_ > 0) --s_;
  }
  return length <= left;
}

// A value of column `column` whose k parameter is bounded as the first line's are: its code is read,
// `plus` added (1 where the value cannot be zero) and the value kept, and the k parameter reached
// is kept for the column.
bool CrxDetailLineReader::Value(uint32_t column, uint32_t plus) {
  uint32_t code = 0;
  if (!Code(code)) return false;
  current_[column + 1] = Signed(code + plus);
  k_ = NextK(k_, code, kMaxK);
  columnK_[column] = k_;
  return true;
}

// The first line: a column whose left neighbour is zero starts with a run flag; a value after a run
// (or in place of one) is coded one higher, as it cannot be zero.
bool CrxDetailLineReader::FirstLine() {
  k_ = 0;
  s_ = 0;
  uint32_t column = 0;  // columns done; current_[column] holds the value left of the next one
  current_[0] = 0;
  while (column + 1 < width_) {
    uint32_t plus = 0;
    if (current_[column] == 0) {
      uint32_t flag = 0;
      if (!Bit(flag)) return false;
      if (flag) {
        uint32_t run = 0;
        if (!Run(column, run)) return false;
        for (uint32_t i = 0; i < run; ++i, ++column) {
          columnK_[column] = 0;
          current_[column + 1] = 0;
        }
        if (column >= width_) break;
      }
      plus = 1;
    }
    if (!Value(column, plus)) return false;
    ++column;
  }
  if (column + 1 == width_ && !Value(column, 0)) return false;
  current_[width_ + 1] = 0;
  return true;
}

// The lines below: a column codes a value when the line above has one there or to the right of it,
// or the column to its left has one; otherwise it starts with a run flag. The k parameter also
// follows the line above.
bool CrxDetailLineReader::NextLine() {
  std::swap(above_, current_);
  uint32_t i = 0;
  for (; i + 1 < width_; ++i) {
    uint32_t plus = 0;
    if (!(above_[i + 2] | above_[i + 1] | current_[i])) {
      uint32_t flag = 0;
      if (!Bit(flag)) return false;
      if (flag) {
        uint32_t run = 0;
        if (!Run(i, run)) return false;
        std::fill(current_.begin() + i + 1, current_.begin() + i + 1 + run, 0);
        std::fill(columnK_.begin() + i, columnK_.begin() + i + run, 0);
        i += run;
      }
      if (i + 1 >= width_) {
        if (i + 1 == width_ && !Value(i, 1)) return false;
        continue;
      }
      plus = 1;
    }
    uint32_t code = 0;
    if (!Code(code)) return false;
    current_[i + 1] = Signed(code + plus);
    // The k parameter after a value: as after any code, then held near the line above's.
    k_ = NextK(k_, code, 0);
    if (columnK_[i + 1] - k_ <= 1) {
      if (k_ >= kMaxK) k_ = kMaxK;
    } else {
      ++k_;
    }
    columnK_[i] = k_;
  }
  return i + 1 != width_ || Value(i, 0);
}

bool CrxDetailLineReader::ReadLine() {
  if (done_) return false;
  const bool read = line_ == 0 ? FirstLine() : NextLine();
  ++line_;
  done_ = !read;
  return read;
}
