#pragma once
// Byte-level builders of small TIFF, maker-note and CR3 structures for the parser tests, and a
// record opened over bytes in memory.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "rawinput/RawImage.h"

namespace fixtures {

// A growable byte image written at absolute positions in one byte order.
class Blob {
 public:
  explicit Blob(bool bigEndian = false) : big_(bigEndian) {}
  std::vector<uint8_t> bytes;

  void Grow(size_t end) {
    if (bytes.size() < end) bytes.resize(end, 0);
  }
  void U8(size_t pos, uint8_t v) {
    Grow(pos + 1);
    bytes[pos] = v;
  }
  void U16(size_t pos, uint16_t v) {
    Grow(pos + 2);
    bytes[pos + (big_ ? 1 : 0)] = static_cast<uint8_t>(v);
    bytes[pos + (big_ ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
  }
  void U32(size_t pos, uint32_t v) {
    Grow(pos + 4);
    for (int i = 0; i < 4; ++i) bytes[pos + (big_ ? 3 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
  }
  void U32Be(size_t pos, uint32_t v) {
    Grow(pos + 4);
    for (int i = 0; i < 4; ++i) bytes[pos + 3 - i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void Text(size_t pos, const std::string& s, bool nul = true) {
    Grow(pos + s.size() + (nul ? 1 : 0));
    std::memcpy(bytes.data() + pos, s.data(), s.size());
  }
  void Append(const std::vector<uint8_t>& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }

  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // An IFD at `pos`: entry count, entries, next-IFD offset. Returns the position after it.
  size_t Ifd(size_t pos, std::initializer_list<Entry> entries, uint32_t next = 0) {
    return Ifd(pos, std::vector<Entry>(entries), next);
  }
  size_t Ifd(size_t pos, const std::vector<Entry>& entries, uint32_t next = 0) {
    U16(pos, static_cast<uint16_t>(entries.size()));
    size_t p = pos + 2;
    for (const Entry& e : entries) {
      U16(p, e.tag);
      U16(p + 2, e.type);
      U32(p + 4, e.count);
      U32(p + 8, e.value);
      p += 12;
    }
    U32(p, next);
    return p + 4;
  }
  // A SHORT or two inline in the value field.
  static uint32_t Shorts(uint16_t a, uint16_t b = 0, bool bigEndian = false) {
    return bigEndian ? (uint32_t{a} << 16 | b) : (uint32_t{b} << 16 | a);
  }

 private:
  bool big_;
};

// A record whose rawFile reads `bytes` (a temporary file, so that it behaves like a real one).
struct OpenBytes {
  explicit OpenBytes(const std::vector<uint8_t>& bytes, RawImage& image) : image_(image) {
    image.rawFile = std::tmpfile();
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), image.rawFile);
    std::rewind(image.rawFile);
  }
  ~OpenBytes() {
    if (image_.rawFile) std::fclose(image_.rawFile);
    image_.rawFile = nullptr;
  }
  OpenBytes(const OpenBytes&) = delete;
  OpenBytes& operator=(const OpenBytes&) = delete;

 private:
  RawImage& image_;
};

// SensorInfo words: sensor width and height, borders left, top, right, bottom (inclusive).
inline std::vector<uint16_t> SensorInfo(uint16_t w, uint16_t h, uint16_t l, uint16_t t, uint16_t r, uint16_t b) {
  std::vector<uint16_t> s(17, 0);
  s[0] = 34;
  s[1] = w, s[2] = h, s[5] = l, s[6] = t, s[7] = r, s[8] = b;
  return s;
}

// A little-endian CR2-like file: IFD0 (Make, Model, Exif), Exif IFD with the maker note (ModelID,
// SensorInfo and any extra entries the caller lays out), IFD1 with the CR2 sensor-data tag and
// one strip.
struct Cr2Spec {
  std::string make = "Canon";
  std::string model = "Canon EOS 700D";
  uint32_t modelId = 0x80000326;
  std::vector<uint16_t> sensorInfo = SensorInfo(5280, 3528, 84, 64, 5267, 3519);
  uint32_t cr2Cfa = 1;       // value of the CR2 sensor-data tag (1 RGGB)
  uint32_t stripOffset = 0;  // 0: just after the structure
  uint32_t stripBytes = 64;
  bool bigEndian = false;
  uint16_t magic = 42;
  std::vector<Blob::Entry> ifd1Extra;  // more entries of the sensor-data IFD
};

inline constexpr size_t kMakerNotePos = 0x200;

inline Blob MakeCr2(const Cr2Spec& spec, std::initializer_list<Blob::Entry> extraMakerNote = {}) {
  Blob f(spec.bigEndian);
  f.Text(0, spec.bigEndian ? "MM" : "II", false);
  f.U16(2, spec.magic);
  f.U32(4, 8);
  const size_t makePos = 0x100, modelPos = 0x140, exifPos = 0x180, ifd1Pos = 0x400, sensorPos = 0x300;
  f.Text(makePos, spec.make);
  f.Text(modelPos, spec.model);
  f.Ifd(8,
        {{271, 2, static_cast<uint32_t>(spec.make.size() + 1), static_cast<uint32_t>(makePos)},
         {272, 2, static_cast<uint32_t>(spec.model.size() + 1), static_cast<uint32_t>(modelPos)},
         {34665, 4, 1, static_cast<uint32_t>(exifPos)}},
        static_cast<uint32_t>(ifd1Pos));
  f.Ifd(exifPos,
        {{34855, 3, 1, Blob::Shorts(400, 0, spec.bigEndian)}, {37500, 7, 0x100, static_cast<uint32_t>(kMakerNotePos)}});
  std::vector<Blob::Entry> mn = {{0x0010, 4, 1, spec.modelId}, {0x00E0, 3, 17, static_cast<uint32_t>(sensorPos)}};
  mn.insert(mn.end(), extraMakerNote.begin(), extraMakerNote.end());
  f.Ifd(kMakerNotePos, mn);
  for (size_t i = 0; i < spec.sensorInfo.size(); ++i) f.U16(sensorPos + 2 * i, spec.sensorInfo[i]);
  const uint32_t strip = spec.stripOffset ? spec.stripOffset : 0x500;
  std::vector<Blob::Entry> ifd1 = {{273, 4, 1, strip}, {279, 4, 1, spec.stripBytes}, {50656, 4, 1, spec.cr2Cfa}};
  ifd1.insert(ifd1.end(), spec.ifd1Extra.begin(), spec.ifd1Extra.end());
  f.Ifd(ifd1Pos, ifd1);
  f.Grow(strip + spec.stripBytes);
  return f;
}

// CR3 boxes (big-endian headers).
inline std::vector<uint8_t> Box(const char* type, const std::vector<uint8_t>& content) {
  Blob b(true);
  b.U32(0, static_cast<uint32_t>(8 + content.size()));
  b.Text(4, type, false);
  b.Append(content);
  return b.bytes;
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::vector<uint8_t> Cr3Ftyp() {
  Blob b(true);
  b.Text(0, "crx ", false);
  b.U32(4, 1);
  b.Text(8, "crx ", false);
  b.Text(12, "isom", false);
  return Box("ftyp", b.bytes);
}

}  // namespace fixtures
