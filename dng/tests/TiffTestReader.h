#pragma once
// Test-only reader of TIFF/DNG structure: walks IFD0 and every directory linked from it
// (SubIFDs, EXIF, GPS), and records structural problems: tags not strictly ascending, IFDs or
// values at odd offsets or outside the file, a next-IFD link (chains are not used), and
// directories reached twice.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tifftest {

struct Entry {
  uint16_t code = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t valueOffset = 0;  // file offset of the value bytes
  std::vector<uint8_t> bytes;
};

struct Ifd {
  uint32_t offset = 0;
  std::map<uint16_t, Entry> entries;
  std::vector<Ifd> subIfds;  // SubIFDs in order
  std::vector<Ifd> exif;     // 0 or 1
  std::vector<Ifd> gps;      // 0 or 1

  bool Has(uint16_t code) const { return entries.count(code) != 0; }
  const Entry& Get(uint16_t code) const { return entries.at(code); }
};

inline uint32_t TypeSize(uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7: return 1;
    case 3:
    case 8: return 2;
    case 4:
    case 9:
    case 11:
    case 13: return 4;
    case 5:
    case 10:
    case 12: return 8;
    default: return 0;
  }
}

class File {
 public:
  explicit File(std::vector<uint8_t> bytes) : data(std::move(bytes)) { Parse(); }
  static File Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return File(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
  }

  std::vector<uint8_t> data;
  Ifd ifd0;
  std::vector<std::string> problems;

  uint16_t U16(uint64_t at) const {
    if (at + 2 > data.size()) return 0;
    return little ? static_cast<uint16_t>(data[at] | (data[at + 1] << 8))
                  : static_cast<uint16_t>((data[at] << 8) | data[at + 1]);
  }
  uint32_t U32(uint64_t at) const {
    if (at + 4 > data.size()) return 0;
    if (little) return data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) | (uint32_t{data[at + 3]} << 24);
    return (uint32_t{data[at]} << 24) | (data[at + 1] << 16) | (data[at + 2] << 8) | data[at + 3];
  }

  // Value i of an entry as an unsigned integer (BYTE, SHORT, LONG).
  uint32_t Value(const Entry& e, uint32_t i = 0) const {
    const uint32_t size = TypeSize(e.type);
    if (i >= e.count) return 0;
    if (size == 1) return e.bytes[i];
    if (size == 2) return U16(e.valueOffset + 2 * i);
    return U32(e.valueOffset + 4 * i);
  }
  double Rational(const Entry& e, uint32_t i = 0) const {
    const uint32_t n = U32(e.valueOffset + 8 * i);
    const uint32_t d = U32(e.valueOffset + 8 * i + 4);
    if (e.type == 10) return d ? static_cast<double>(static_cast<int32_t>(n)) / static_cast<int32_t>(d) : 0.0;
    return d ? static_cast<double>(n) / d : 0.0;
  }
  double Double(const Entry& e, uint32_t i = 0) const {
    const uint64_t bits = U32(e.valueOffset + 8 * i) | (uint64_t{U32(e.valueOffset + 8 * i + 4)} << 32);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }
  float Float(const Entry& e, uint32_t i = 0) const {
    const uint32_t bits = U32(e.valueOffset + 4 * i);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
  }
  std::string Text(const Entry& e) const {
    std::string s(e.bytes.begin(), e.bytes.end());
    return s.substr(0, s.find('\0'));
  }
  // The bytes of strip/tile k of a directory.
  std::vector<uint8_t> Segment(const Ifd& ifd, uint32_t k) const {
    const bool tiles = ifd.Has(324);
    const uint32_t offset = Value(ifd.Get(tiles ? 324 : 273), k);
    const uint32_t count = Value(ifd.Get(tiles ? 325 : 279), k);
    if (uint64_t{offset} + count > data.size()) return {};
    return std::vector<uint8_t>(data.begin() + offset, data.begin() + offset + count);
  }

 private:
  bool little = true;
  std::set<uint32_t> seen;

  void Problem(const std::string& what) { problems.push_back(what); }

  void Parse() {
    if (data.size() < 8) {
      Problem("file shorter than a header");
      return;
    }
    if (data[0] == 'I' && data[1] == 'I') {
      little = true;
    } else if (data[0] == 'M' && data[1] == 'M') {
      little = false;
    } else {
      Problem("bad byte order mark");
      return;
    }
    if (U16(2) != 42) Problem("bad magic");
    ReadIfd(U32(4), ifd0, 0);
  }

  void ReadIfd(uint32_t offset, Ifd& ifd, int depth) {
    ifd.offset = offset;
    if (depth > 8) return Problem("directories nested too deep");
    if (offset & 1) Problem("directory at odd offset " + std::to_string(offset));
    if (uint64_t{offset} + 2 > data.size()) return Problem("directory outside the file");
    if (!seen.insert(offset).second) return Problem("directory reached twice");
    const uint16_t n = U16(offset);
    if (uint64_t{offset} + 2 + 12ull * n + 4 > data.size()) return Problem("directory entries outside the file");
    int last = -1;
    for (uint16_t i = 0; i < n; ++i) {
      const uint64_t at = offset + 2 + 12ull * i;
      Entry e;
      e.code = U16(at);
      e.type = U16(at + 2);
      e.count = U32(at + 4);
      if (static_cast<int>(e.code) <= last) Problem("tags not ascending at " + std::to_string(e.code));
      last = e.code;
      const uint64_t size = uint64_t{TypeSize(e.type)} * e.count;
      if (TypeSize(e.type) == 0) Problem("unknown type of tag " + std::to_string(e.code));
      if (size <= 4) {
        e.valueOffset = static_cast<uint32_t>(at + 8);
      } else {
        e.valueOffset = U32(at + 8);
        if (e.valueOffset & 1) Problem("value of tag " + std::to_string(e.code) + " at odd offset");
      }
      if (e.valueOffset + size > data.size()) {
        Problem("value of tag " + std::to_string(e.code) + " outside the file");
      } else {
        e.bytes.assign(data.begin() + e.valueOffset, data.begin() + e.valueOffset + size);
      }
      ifd.entries[e.code] = e;
    }
    if (U32(offset + 2 + 12ull * n) != 0) Problem("directory chains to another");
    // Strip and tile data inside the file.
    for (auto [offsets, counts] : {std::pair<uint16_t, uint16_t>{273, 279}, {324, 325}}) {
      if (!ifd.Has(offsets) || !ifd.Has(counts)) continue;
      for (uint32_t k = 0; k < ifd.Get(offsets).count; ++k) {
        if (uint64_t{Value(ifd.Get(offsets), k)} + Value(ifd.Get(counts), k) > data.size()) {
          Problem("image data outside the file");
        }
      }
    }
    if (ifd.Has(330)) {
      for (uint32_t k = 0; k < ifd.Get(330).count; ++k) {
        ifd.subIfds.emplace_back();
        ReadIfd(Value(ifd.Get(330), k), ifd.subIfds.back(), depth + 1);
      }
    }
    if (ifd.Has(34665)) {
      ifd.exif.emplace_back();
      ReadIfd(Value(ifd.Get(34665)), ifd.exif.back(), depth + 1);
    }
    if (ifd.Has(34853)) {
      ifd.gps.emplace_back();
      ReadIfd(Value(ifd.Get(34853)), ifd.gps.back(), depth + 1);
    }
  }
};

}  // namespace tifftest
