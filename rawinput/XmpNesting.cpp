#include "rawinput/XmpNesting.h"
#include "dng/dng_types.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr uint16_t kTagXmp = 700;
constexpr uint16_t kTagHidden = 0xFFFF;

// Code-unit width and byte order of the text, guessed from its first bytes the way the toolkit
// does: leading zero bytes mean big-endian UTF-16 or UTF-32, zero bytes after an ASCII character
// little-endian ones, else UTF-8.
struct Encoding {
  int unit = 1;
  bool bigEndian = false;
};

Encoding GuessEncoding(const uint8_t* p, size_t n) {
  if (n < 2) return {};
  if (n < 4) {
    if (p[0] == 0) return {2, true};
    if (p[1] == 0) return {2, false};
    return {};
  }
  if (p[0] == 0) return p[1] == 0 ? Encoding{4, true} : Encoding{2, true};
  if (p[0] < 0x80) {
    if (p[1] != 0) return {};
    return p[2] == 0 ? Encoding{4, false} : Encoding{2, false};
  }
  if (p[0] == 0xEF) return {};
  if (p[0] == 0xFE) return {2, true};
  if (p[1] != 0) return {2, false};
  return {4, false};
}

// The text as a sequence of code units.
class Units {
 public:
  Units(const uint8_t* data, size_t size) : data_(data), enc_(GuessEncoding(data, size)) {
    count_ = size / static_cast<size_t>(enc_.unit);
  }
  size_t size() const { return count_; }
  uint32_t operator[](size_t i) const {
    const uint8_t* p = data_ + i * static_cast<size_t>(enc_.unit);
    uint32_t v = 0;
    for (int k = 0; k < enc_.unit; ++k) {
      const int at = enc_.bigEndian ? k : enc_.unit - 1 - k;
      v = v << 8 | p[at];
    }
    return v;
  }
  // True when the units from `i` spell `ascii`.
  bool At(size_t i, std::string_view ascii) const {
    if (i + ascii.size() > count_) return false;
    for (size_t k = 0; k < ascii.size(); ++k)
      if ((*this)[i + k] != static_cast<unsigned char>(ascii[k])) return false;
    return true;
  }
  // Index just past the first occurrence of `ascii` from `i`; size() when there is none.
  size_t Past(size_t i, std::string_view ascii) const {
    for (; i < count_; ++i)
      if (At(i, ascii)) return i + ascii.size();
    return count_;
  }

 private:
  const uint8_t* data_;
  Encoding enc_;
  size_t count_ = 0;
};

bool IsSpace(uint32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes, text, undefined, and what no reader knows count one byte per value.
uint64_t TypeSize(uint16_t type) { return std::max<uint32_t>(1, TagTypeSize(type)); }

}  // namespace

XmpTextVerdict CheckXmpText(const uint8_t* data, size_t size, const XmpTextLimits& limits) {
  if (!data || size == 0) return XmpTextVerdict::kAcceptable;
  const Units u(data, size);
  const size_t n = u.size();
  // One entry per open element: the entry whose count takes its attributes and children (its
  // own, or its RDF element's for a description), whether it is an RDF element, and its count.
  struct Open {
    size_t owner;
    bool rdf;
    uint64_t count;
  };
  std::vector<Open> open;
  uint64_t nodes = 0;
  // Adds `k` to the count of entry `owner`; false when it passes the bound.
  auto add = [&](size_t owner, uint64_t k) { return (open[owner].count += k) <= limits.maxPerElement; };
  size_t i = 0;
  while (i < n) {
    if (u[i] != '<') {
      ++i;
      continue;
    }
    if (u.At(i, "<!--")) {
      i = u.Past(i + 4, "-->");
    } else if (u.At(i, "<![CDATA[")) {
      i = u.Past(i + 9, "]]>");
    } else if (u.At(i, "<?")) {
      i = u.Past(i + 2, "?>");
    } else if (u.At(i, "<!")) {
      // A document type (and anything else declared) has no place in XMP.
      return XmpTextVerdict::kDocumentType;
    } else if (u.At(i, "</")) {
      if (!open.empty()) open.pop_back();
      i = u.Past(i + 2, ">");
    } else {
      // A start tag: its name, then up to its '>' outside quoted attribute values, one attribute
      // per '='; "/>" closes it at once.
      ++i;
      size_t localName = i;
      for (; i < n && u[i] != '>' && u[i] != '/' && !IsSpace(u[i]); ++i)
        if (u[i] == ':') localName = i + 1;
      const bool rdf = i - localName == 3 && u.At(localName, "RDF");
      uint32_t quote = 0;
      uint32_t last = 0;
      uint64_t attributes = 0;
      for (; i < n; ++i) {
        const uint32_t c = u[i];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '=') {
          ++attributes;
        } else if (c == '>') {
          break;
        }
        if (!IsSpace(c)) last = c;
      }
      if (i >= n) break;  // an unfinished tag: the parser refuses it
      ++i;
      nodes += 1 + attributes;
      if (nodes > limits.maxNodes) return XmpTextVerdict::kTooManyInAll;
      size_t owner = open.size();
      if (!open.empty()) {
        const Open& parent = open.back();
        if (!add(parent.owner, 1)) return XmpTextVerdict::kTooManyInOneElement;
        if (parent.rdf) owner = parent.owner;
      }
      const bool empty = last == '/';
      if (!empty && static_cast<int>(open.size()) >= limits.maxDepth) return XmpTextVerdict::kTooDeep;
      if (owner == open.size()) {
        if (attributes > limits.maxPerElement) return XmpTextVerdict::kTooManyInOneElement;
        if (!empty) open.push_back({owner, rdf, attributes});
      } else {
        if (!add(owner, attributes)) return XmpTextVerdict::kTooManyInOneElement;
        if (!empty) open.push_back({owner, rdf, 0});
      }
    }
  }
  return XmpTextVerdict::kAcceptable;
}

const char* XmpTextRefusal(XmpTextVerdict verdict) {
  switch (verdict) {
    case XmpTextVerdict::kTooDeep: return "is nested too deeply";
    case XmpTextVerdict::kTooManyInOneElement: return "holds too many properties in one element";
    case XmpTextVerdict::kTooManyInAll: return "holds too many properties";
    case XmpTextVerdict::kDocumentType: return "declares a document type";
    case XmpTextVerdict::kAcceptable: break;
  }
  return "";
}

std::vector<TiffXmpEntry> FindTiffXmpEntries(const TiffByteReader& read, uint64_t totalSize) {
  std::vector<TiffXmpEntry> found;
  uint8_t h[8];
  if (totalSize < 8 || !read(0, h, 8)) return found;
  bool big;
  if (h[0] == 'I' && h[1] == 'I') {
    big = false;
  } else if (h[0] == 'M' && h[1] == 'M') {
    big = true;
  } else {
    return found;
  }
  auto u16 = [big](const uint8_t* p) { return static_cast<uint16_t>(big ? p[0] << 8 | p[1] : p[1] << 8 | p[0]); };
  auto u32 = [big](const uint8_t* p) {
    return big ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
               : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
  };
  const uint64_t ifd = u32(h + 4);
  uint8_t c[2];
  if (ifd > totalSize || totalSize - ifd < 2 || !read(ifd, c, 2)) return found;
  const uint64_t count = std::min<uint64_t>(u16(c), (totalSize - ifd - 2) / 12);
  std::vector<uint8_t> entries(static_cast<size_t>(count * 12));
  if (count == 0 || !read(ifd + 2, entries.data(), entries.size())) return found;
  for (uint64_t k = 0; k < count; ++k) {
    const uint8_t* e = entries.data() + k * 12;
    if (u16(e) != kTagXmp) continue;
    TiffXmpEntry x;
    x.entryOffset = ifd + 2 + k * 12;
    x.dataSize = uint64_t{u32(e + 4)} * TypeSize(u16(e + 2));
    x.dataOffset = x.dataSize <= 4 ? x.entryOffset + 8 : u32(e + 8);
    if (x.dataOffset > totalSize || x.dataSize > totalSize - x.dataOffset) continue;
    found.push_back(x);
  }
  return found;
}

std::vector<TiffXmpEntry> RefusedTiffXmpEntries(const TiffByteReader& read, uint64_t totalSize) {
  std::vector<TiffXmpEntry> refused;
  for (TiffXmpEntry x : FindTiffXmpEntries(read, totalSize)) {
    std::vector<uint8_t> bytes(static_cast<size_t>(x.dataSize));
    if (!bytes.empty() && !read(x.dataOffset, bytes.data(), bytes.size())) {
      x.refusal = "cannot be read";
    } else {
      x.refusal = XmpTextRefusal(CheckXmpText(bytes.data(), bytes.size()));
    }
    if (*x.refusal != '\0') refused.push_back(x);
  }
  return refused;
}

void HideTiffXmpEntry(uint8_t* block, uint64_t entryOffset) {
  block[entryOffset] = static_cast<uint8_t>(kTagHidden >> 8);
  block[entryOffset + 1] = static_cast<uint8_t>(kTagHidden & 0xFF);
}
