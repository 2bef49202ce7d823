#include "rawinput/CrxHeaders.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "rawinput/CrxLines.h"

namespace {

constexpr uint32_t kMinPlaneTileSide = 22;  // the codec's smallest tile, per plane
constexpr uint32_t kMaxPlaneSide = 0x7FFF;
constexpr uint32_t kMaxTilesPerSide = 255;

// Header forms: a 2-byte mark, a 2-byte size (the bytes after these four), then the fields.
constexpr uint16_t kTileMark = 0xFF01;
constexpr uint16_t kTileMarkV2 = 0xFF11;
constexpr uint16_t kPlaneMark = 0xFF02;
constexpr uint16_t kPlaneMarkV2 = 0xFF12;
constexpr uint16_t kSubbandMark = 0xFF03;
constexpr uint16_t kSubbandMarkV2 = 0xFF13;
constexpr uint16_t kTileTailV2 = 0x4000;  // the second tile form's word after the tile number
constexpr uint32_t kSubbandPaddingMask = 0x7FFFF;

// The largest header of each kind, its 4-byte mark and size included.
constexpr uint64_t kMaxTileHeader = 20;
constexpr uint64_t kPlaneHeader = 12;
constexpr uint64_t kMaxSubbandHeader = 20;

struct Tiling {
  uint32_t planeWidth, planeHeight, tileWidth, tileHeight;
  uint32_t columns, rows;
};

// The per-plane tiling, or false when the parameters describe none.
bool PlaneTiling(const CrxCodecParams& p, Tiling& t) {
  if (p.version != 0x100 && p.version != 0x200) return false;
  if (p.levels > 3 || p.headerSize == 0) return false;
  if (p.tileWidth == 0 || p.tileHeight == 0 || p.tileWidth > p.width || p.tileHeight > p.height) return false;
  uint32_t shift = 0;
  if (p.planes == 4) {
    if ((p.width | p.height | p.tileWidth | p.tileHeight) & 1 || p.cfaLayout > 3) return false;
    shift = 1;
  } else if (p.planes != 1) {
    return false;
  }
  t.planeWidth = p.width >> shift;
  t.planeHeight = p.height >> shift;
  t.tileWidth = p.tileWidth >> shift;
  t.tileHeight = p.tileHeight >> shift;
  if (t.planeWidth > kMaxPlaneSide || t.planeHeight > kMaxPlaneSide) return false;
  if (t.tileWidth < kMinPlaneTileSide || t.tileHeight < kMinPlaneTileSide) return false;
  t.columns = (t.planeWidth + t.tileWidth - 1) / t.tileWidth;
  t.rows = (t.planeHeight + t.tileHeight - 1) / t.tileHeight;
  if (t.columns > kMaxTilesPerSide || t.rows > kMaxTilesPerSide) return false;
  // The last column and row are what is left of the plane; they must be tiles too.
  return t.planeWidth - t.tileWidth * (t.columns - 1) >= kMinPlaneTileSide &&
         t.planeHeight - t.tileHeight * (t.rows - 1) >= kMinPlaneTileSide;
}

uint32_t Subbands(const CrxCodecParams& p) { return 3 * p.levels + 1; }

uint16_t Be16(const uint8_t* b) { return static_cast<uint16_t>(b[0] << 8 | b[1]); }
uint32_t Be32(const uint8_t* b) { return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]; }

// "0x" and at least four hexadecimal digits.
std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", v);
  return text;
}

// The parts as the job's log names them: "tile 0", "tile 0, plane 1", "tile 0, plane 1, subband 3".
std::string TileName(uint32_t tile) { return "tile " + std::to_string(tile); }
std::string PlaneName(uint32_t tile, uint32_t plane) { return TileName(tile) + ", plane " + std::to_string(plane); }
std::string SubbandName(uint32_t tile, uint32_t plane, uint32_t subband) {
  return PlaneName(tile, plane) + ", subband " + std::to_string(subband);
}

// Sets `fault` to `why` and returns false: a refusal and its reason.
bool Refuse(std::string& fault, std::string why) {
  fault = std::move(why);
  return false;
}

// Why a header's mark and length are none of its kind's: `kinds` says which those are.
std::string FormFault(const std::string& part, uint16_t mark, uint16_t length, const char* kinds) {
  return "the header of " + part + " has the mark " + Hex(mark) + " and the length " + std::to_string(length) +
         ", and " + kinds;
}

// Reads the headers in order; every read is checked against the bytes there are: the first `size`
// bytes of a header area of `area` bytes, all of it or room for all the headers of the tiling.
class HeaderWalk {
 public:
  HeaderWalk(const uint8_t* data, size_t size, uint64_t area) : data_(data), size_(size), area_(area) {}

  // The next header's mark and size, when its 4-byte start and all its fields are there; its
  // bytes are then read through At() until Next().
  bool Open(uint16_t& mark, uint16_t& length) {
    if (size_ - pos_ < 4) return false;
    mark = Be16(data_ + pos_);
    length = Be16(data_ + pos_ + 2);
    if (size_ - pos_ - 4 < length) return false;
    length_ = length;
    return true;
  }
  // Field bytes of the open header, counted from its mark.
  const uint8_t* At(size_t offset) const { return data_ + pos_ + offset; }
  void Next() { pos_ += 4 + length_; }
  // Why Open failed for the header of `part`.
  std::string Overrun(const std::string& part) const {
    if (size_ >= area_)
      return "the header of " + part + " runs past the end of the sample's header area of " + std::to_string(size_) +
             " bytes";
    return "the header of " + part + " runs past the first " + std::to_string(size_) +
           " bytes of the sample's header area of " + std::to_string(area_) +
           ", room for all the headers its tiling can have";
  }

 private:
  const uint8_t* data_;
  size_t size_;
  uint64_t area_;
  size_t pos_ = 0;
  size_t length_ = 0;
};

// Where the walk is in the sample, for the layout.
struct Place {
  CrxSampleLayout* layout;  // null: nothing is recorded
  uint32_t tile;
  uint32_t plane;
  uint64_t start;      // of the plane or the tile's planes, from the start of the sample
  std::string* fault;  // receives why the headers do not fit
  // The tile's subbands and neighbours, and the levels.
  const std::vector<CrxSubbandSize>* sizes;
  uint32_t neighbours;
  uint32_t levels;
};

// The neighbours (CrxTileNeighbours) of tile `n` of the tiling.
uint32_t TileNeighbours(const Tiling& t, uint32_t n) {
  const uint32_t column = n % t.columns, row = n / t.columns;
  uint32_t neighbours = 0;
  if (column + 1 < t.columns) neighbours |= kCrxTileRight;
  if (column > 0) neighbours |= kCrxTileLeft;
  if (row + 1 < t.rows) neighbours |= kCrxTileBelow;
  if (row > 0) neighbours |= kCrxTileAbove;
  return neighbours;
}

// The subbands of the tile with the `neighbours` TileNeighbours gives it: a tile of the last column
// or row is what is left of the plane.
std::vector<CrxSubbandSize> TileSubbands(const Tiling& t, uint32_t levels, uint32_t neighbours) {
  const uint32_t width = neighbours & kCrxTileRight ? t.tileWidth : t.planeWidth - t.tileWidth * (t.columns - 1);
  const uint32_t height = neighbours & kCrxTileBelow ? t.tileHeight : t.planeHeight - t.tileHeight * (t.rows - 1);
  return CrxSubbandSizes(levels, width, height, neighbours);
}

// Records the first part whose parts leave more than the slack of it unaccounted for.
void CheckAccounted(const Place& at, uint64_t used, uint64_t size, const std::string& what) {
  if (!at.layout || !at.layout->unaccounted.empty() || size - used <= kCrxUnaccountedSlack) return;
  at.layout->unaccounted = what + " account for " + std::to_string(used) + " of its " + std::to_string(size) + " bytes";
}

// One plane's subband headers; their sizes must fit the plane's `planeSize` bytes.
bool SubbandsFit(HeaderWalk& walk, uint32_t subbands, uint64_t planeSize, const Place& at) {
  std::string& fault = *at.fault;
  uint64_t used = 0;
  for (uint32_t s = 0; s < subbands; ++s) {
    const auto part = [&] { return SubbandName(at.tile, at.plane, s); };
    uint16_t mark = 0, length = 0;
    if (!walk.Open(mark, length)) return Refuse(fault, walk.Overrun(part()));
    uint64_t padding = 0;
    if (mark == kSubbandMark && length == 8) {
      padding = Be32(walk.At(8)) & kSubbandPaddingMask;
    } else if (mark == kSubbandMarkV2 && length == 16) {
      // The second form keeps its flags in the low 12 bits of the number word (none are in
      // use) and ends in a zero word.
      if (const uint16_t flags = Be16(walk.At(8)) & 0x0FFF; flags != 0)
        return Refuse(fault, "the header of " + part() + " sets the flags " + Hex(flags) + ", and none are in use");
      if (const uint16_t last = Be16(walk.At(18)); last != 0)
        return Refuse(fault, "the header of " + part() + " ends in " + Hex(last) +
                                 ", and a subband header of length 16 ends in zero");
      padding = Be16(walk.At(16));
    } else {
      return Refuse(fault, FormFault(part(), mark, length,
                                     "a subband header has the mark 0xFF03 with the length 8 or 0xFF13 with the "
                                     "length 16"));
    }
    if (const uint32_t number = *walk.At(8) >> 4; number != s)
      return Refuse(fault, "the header of " + part() + " gives the subband number " + std::to_string(number));
    const uint64_t size = Be32(walk.At(4));
    if (padding > size)
      return Refuse(fault, "the header of " + part() + " gives " + std::to_string(padding) +
                               " bytes of padding, more than the subband's " + std::to_string(size) + " bytes");
    if (at.layout && size > padding) {
      const CrxSubbandSize& shape = (*at.sizes)[s];
      at.layout->coded.push_back({at.tile, at.plane, s, at.start + used, size - padding, shape.width, shape.lines,
                                  CrxLinesLibRawSkips(at.levels, s, *at.sizes, at.neighbours)});
    }
    used += size;
    if (used > planeSize)
      return Refuse(fault, "the subbands of " + PlaneName(at.tile, at.plane) + " up to subband " + std::to_string(s) +
                               " take " + std::to_string(used) + " bytes, more than the plane's " +
                               std::to_string(planeSize));
    walk.Next();
  }
  CheckAccounted(at, used, planeSize,
                 "the subbands of tile " + std::to_string(at.tile) + ", plane " + std::to_string(at.plane));
  return true;
}

// One tile's plane headers and their subbands; the planes must fit the tile's `room` bytes,
// which start at `at.start`.
bool PlanesFit(HeaderWalk& walk, const CrxCodecParams& p, uint64_t room, Place at) {
  std::string& fault = *at.fault;
  uint64_t used = 0;
  const uint64_t first = at.start;
  for (uint32_t c = 0; c < p.planes; ++c) {
    const auto part = [&] { return PlaneName(at.tile, c); };
    uint16_t mark = 0, length = 0;
    if (!walk.Open(mark, length)) return Refuse(fault, walk.Overrun(part()));
    if ((mark != kPlaneMark && mark != kPlaneMarkV2) || length != 8)
      return Refuse(fault,
                    FormFault(part(), mark, length, "a plane header has the mark 0xFF02 or 0xFF12 with the length 8"));
    const uint8_t flags = *walk.At(8);
    if (flags >> 4 != c)
      return Refuse(fault, "the header of " + part() + " gives the plane number " + std::to_string(flags >> 4));
    if (walk.At(9)[0] != 0 || walk.At(9)[1] != 0 || walk.At(9)[2] != 0)
      return Refuse(fault, "the header of " + part() + " holds bytes other than zero after its plane number");
    // Rounded coding exists only for a single subband that supports it.
    if ((flags >> 1 & 3) != 0 && (p.levels != 0 || (flags & 8) == 0))
      return Refuse(fault, "the header of " + part() + " asks for rounded coding (mode " +
                               std::to_string(flags >> 1 & 3) +
                               "), which only a plane of a single subband that supports partial decoding has");
    const uint64_t planeSize = Be32(walk.At(4));
    at.plane = c;
    at.start = first + used;
    used += planeSize;
    if (used > room)
      return Refuse(fault, "the planes of " + TileName(at.tile) + " up to plane " + std::to_string(c) + " take " +
                               std::to_string(used) + " bytes, more than the " + std::to_string(room) +
                               " the tile holds for them");
    walk.Next();
    if (!SubbandsFit(walk, Subbands(p), planeSize, at)) return false;
  }
  CheckAccounted(at, used, room, "the planes of tile " + std::to_string(at.tile));
  return true;
}

}  // namespace

bool CrxParamsValid(const CrxCodecParams& params) {
  Tiling t{};
  return PlaneTiling(params, t);
}

uint64_t CrxHeaderBytesToCheck(const CrxCodecParams& params) {
  Tiling t{};
  if (!PlaneTiling(params, t)) return 0;
  const uint64_t perTile = kMaxTileHeader + params.planes * (kPlaneHeader + Subbands(params) * kMaxSubbandHeader);
  return std::min<uint64_t>(params.headerSize, uint64_t{t.columns} * t.rows * perTile);
}

namespace {

// CrxHeadersFitSample's walk; `fault` receives why the headers do not fit.
bool TilesFit(const CrxCodecParams& params, const uint8_t* headers, size_t size, uint64_t sampleSize,
              CrxSampleLayout& found, std::string& fault) {
  Tiling t{};
  if (!PlaneTiling(params, t)) {
    return Refuse(fault, "the codec parameters of the sample's track (version " + Hex(params.version) + ", image " +
                             std::to_string(params.width) + " x " + std::to_string(params.height) + ", tiles " +
                             std::to_string(params.tileWidth) + " x " + std::to_string(params.tileHeight) + ", " +
                             std::to_string(params.planes) + " planes, colour layout " +
                             std::to_string(params.cfaLayout) + ", " + std::to_string(params.levels) +
                             " wavelet levels, a header area of " + std::to_string(params.headerSize) +
                             " bytes) describe no tiling the codec has");
  }
  if (params.headerSize > sampleSize)
    return Refuse(fault, "the sample's header area of " + std::to_string(params.headerSize) +
                             " bytes is longer than the sample's " + std::to_string(sampleSize));
  // Tile data follows the header area, tile after tile.
  const uint64_t room = sampleSize - params.headerSize;
  HeaderWalk walk(headers, std::min<uint64_t>(size, params.headerSize), params.headerSize);
  uint64_t tileStart = 0;
  const uint32_t tiles = t.columns * t.rows;
  for (uint32_t n = 0; n < tiles; ++n) {
    const auto part = [&] { return TileName(n); };
    uint16_t mark = 0, length = 0;
    if (!walk.Open(mark, length)) return Refuse(fault, walk.Overrun(part()));
    if (!(mark == kTileMark && length == 8) && !(mark == kTileMarkV2 && (length == 8 || length == 16)))
      return Refuse(fault, FormFault(part(), mark, length,
                                     "a tile header has the mark 0xFF01 with the length 8 or 0xFF11 with the length 8 "
                                     "or 16"));
    if (const uint16_t number = Be16(walk.At(8)); number != n)
      return Refuse(fault, "the header of " + part() + " gives the tile number " + std::to_string(number));
    const uint16_t tail = length == 16 ? kTileTailV2 : 0;
    if (const uint16_t word = Be16(walk.At(10)); word != tail)
      return Refuse(fault, "the header of " + part() + " holds " + Hex(word) +
                               " after its tile number, and a tile header of length " + std::to_string(length) +
                               " holds " + Hex(tail) + " there");
    const uint64_t tileSize = Be32(walk.At(4));
    // The long form names the tile's quantisation and extra data, which precede its planes.
    uint64_t extra = 0;
    if (length == 16) {
      if (const uint16_t last = Be16(walk.At(18)); last != 0)
        return Refuse(fault, "the header of " + part() + " ends in " + Hex(last) +
                                 ", and a tile header of length 16 ends in zero");
      extra = uint64_t{Be32(walk.At(12))} + Be16(walk.At(16));
    }
    if (tileSize > room - tileStart)
      return Refuse(fault, part() + " is " + std::to_string(tileSize) + " bytes long, and the sample holds " +
                               std::to_string(room - tileStart) +
                               " bytes after its header area and the tiles before it");
    if (extra > tileSize)
      return Refuse(fault, "the quantisation and extra data of " + part() + " take " + std::to_string(extra) +
                               " bytes, more than the tile's " + std::to_string(tileSize));
    walk.Next();
    const uint32_t neighbours = TileNeighbours(t, n);
    const std::vector<CrxSubbandSize> sizes = TileSubbands(t, params.levels, neighbours);
    const Place at{&found, n, 0, params.headerSize + tileStart + extra, &fault, &sizes, neighbours, params.levels};
    if (!PlanesFit(walk, params, tileSize - extra, at)) return false;
    tileStart += tileSize;
  }
  if (found.unaccounted.empty() && room - tileStart > kCrxUnaccountedSlack) {
    found.unaccounted = "the tiles account for " + std::to_string(tileStart) + " of the " + std::to_string(room) +
                        " bytes that follow the headers of the sample";
  }
  return true;
}

}  // namespace

bool CrxHeadersFitSample(const CrxCodecParams& params, const uint8_t* headers, size_t size, uint64_t sampleSize,
                         CrxSampleLayout* layout) {
  CrxSampleLayout found;
  std::string fault;
  const bool fits = TilesFit(params, headers, size, sampleSize, found, fault);
  if (layout) {
    if (fits) {
      *layout = std::move(found);
    } else {
      *layout = CrxSampleLayout();
      layout->fault = std::move(fault);
    }
  }
  return fits;
}

bool CrxZeroRunScan::Feed(const uint8_t* data, size_t size) {
  if (found_) return false;
  // Eight bytes at a time: a word of zeros lengthens the run, any other word ends it at its first
  // non-zero byte and starts the next one at its last. Runs inside a word are shorter than the
  // bound.
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    if (word == 0) {
      run_ += 8;
      continue;
    }
    const bool little = std::endian::native == std::endian::little;
    const int lead = (little ? std::countr_zero(word) : std::countl_zero(word)) / 8;
    const int trail = (little ? std::countl_zero(word) : std::countr_zero(word)) / 8;
    run_ += static_cast<uint64_t>(lead);
    EndRun(fed_ + i + static_cast<uint64_t>(lead));
    if (found_) return false;
    run_ = static_cast<uint64_t>(trail);
  }
  for (; i < size; ++i) {
    if (data[i] == 0) {
      ++run_;
      continue;
    }
    EndRun(fed_ + i);
    if (found_) return false;
    run_ = 0;
  }
  fed_ += size;
  return true;
}

void CrxZeroRunScan::Finish() {
  if (!found_) EndRun(fed_);
}

void CrxZeroRunScan::EndRun(uint64_t end) {
  if (run_ <= kCrxMaxZeroRun) return;
  found_ = true;
  runStart_ = end - run_;
  runLength_ = run_;
}
