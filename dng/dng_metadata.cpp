/*
 * MD5 digests, EXIF/GPS tag lists, and the metadata record that travels with a negative.
 * MD5Fingerprint sends whole 64-byte blocks through Md5::Block, then pads the remainder into one
 * or two final blocks. dng_exif keeps one entry list per directory, and the typed setters build
 * entries through MakeEntry or SetAscii before passing them to Set, which replaces or appends.
 * dng_metadata owns an optional XMP packet alongside the EXIF data, maker note, orientation and
 * big tables. It deep-copies the XMP packet on copy and keeps tiff:Orientation in step when an
 * orientation is applied.
 */
#include "dng/dng_metadata.h"

#include <exempi/xmpconsts.h>

#include <algorithm>
#include <cstring>

#include "dng/dng_errors.h"
#include "dng/dng_host.h"

// ---- MD5 (RFC 1321) ----

namespace {

// The running digest state. Each Block call adds to these four words, and they begin at the
// standard starting values.
struct Md5 {
  uint32_t a = 0x67452301, b = 0xefcdab89, c = 0x98badcfe, d = 0x10325476;

  static uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

  // Processes exactly 64 bytes at p. Padding and the length field are the caller's job.
  void Block(const uint8_t* p) {
    static const uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int s[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                              14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                              4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};
    uint32_t m[16];
    // Message words are assembled little-endian byte by byte, so the result does not depend on
    // host byte order.
    for (int i = 0; i < 16; ++i) {
      m[i] = uint32_t{p[4 * i]} | (uint32_t{p[4 * i + 1]} << 8) | (uint32_t{p[4 * i + 2]} << 16) |
             (uint32_t{p[4 * i + 3]} << 24);
    }
    uint32_t aa = a, bb = b, cc = c, dd = d;
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      // There are four groups of 16 steps. Each group has its own mixing function f and its own
      // order g for picking message words.
      if (i < 16) {
        f = (bb & cc) | (~bb & dd);
        g = i;
      } else if (i < 32) {
        f = (dd & bb) | (~dd & cc);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = bb ^ cc ^ dd;
        g = (3 * i + 5) % 16;
      } else {
        f = cc ^ (bb | ~dd);
        g = (7 * i) % 16;
      }
      // Rotates the registers: after a step, (aa, bb, cc, dd) becomes (old dd, new value, old bb,
      // old cc).
      const uint32_t t = dd;
      dd = cc;
      cc = bb;
      bb = bb + Rotl(aa + f + k[i] + m[g], s[i]);
      aa = t;
    }
    // Adds the block's result to the state from before the block.
    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
};

}  // namespace

dng_fingerprint MD5Fingerprint(const void* data, size_t size) {
  Md5 md5;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t n = size;
  while (n >= 64) {
    md5.Block(p);
    p += 64;
    n -= 64;
  }
  // The tail holds the leftover bytes, the 0x80 marker and an 8-byte bit length. Leftovers of 56
  // or more bytes leave no room for the length, so a second block is used. With size 60 there are
  // two tail blocks and the length goes in bytes 120–127; with size 3 there is one block and the
  // length goes in bytes 56–63. Size 0 gives a single block starting with 0x80.
  uint8_t tail[128] = {};
  if (n) std::memcpy(tail, p, n);
  tail[n] = 0x80;
  const size_t tailLen = n < 56 ? 64 : 128;
  // The bit count is stored little-endian in the last 8 bytes of the tail.
  const uint64_t bits = static_cast<uint64_t>(size) * 8;
  for (int i = 0; i < 8; ++i) tail[tailLen - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  md5.Block(tail);
  if (tailLen == 128) md5.Block(tail + 64);
  dng_fingerprint f;
  // The digest is a, b, c, d, each written little-endian, giving 16 bytes.
  const uint32_t words[4] = {md5.a, md5.b, md5.c, md5.d};
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 4; ++i) f.data[4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
  return f;
}

bool dng_fingerprint::IsNull() const {
  // True only when all 16 bytes are zero, as in a default-constructed fingerprint.
  return std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; });
}

// ---- dng_exif ----

void dng_exif::Set(dng_exif_entry entry, Directory dir) {
  // dir indexes the three per-directory lists. A code that is already present is overwritten in
  // place and keeps its position; a new code is appended, so entries stay in insertion order, not
  // code order.
  auto& list = fEntries[dir];
  for (auto& e : list) {
    if (e.code == entry.code) {
      e = std::move(entry);
      return;
    }
  }
  list.push_back(std::move(entry));
}

namespace {

// Stores the values' raw bytes in host order. count is the number of values, not bytes: two uint16
// values give count 2 and 4 data bytes, and each rational is one value.
template <typename T>
dng_exif_entry MakeEntry(uint16_t code, uint32_t type, const std::vector<T>& values) {
  dng_exif_entry e;
  e.code = code;
  e.type = type;
  e.count = static_cast<uint32_t>(values.size());
  e.data.resize(values.size() * sizeof(T));
  if (!values.empty()) std::memcpy(e.data.data(), values.data(), e.data.size());
  return e;
}

}  // namespace

void dng_exif::SetAscii(uint16_t code, const std::string& text, Directory dir) {
  dng_exif_entry e;
  e.code = code;
  e.type = ttAscii;
  // Text after the first embedded NUL is dropped, and one terminator is added. "abc" gives 4 bytes
  // with count 4, and an empty string gives one zero byte.
  const std::string t = text.substr(0, text.find('\0'));
  e.data.assign(t.begin(), t.end());
  e.data.push_back(0);
  e.count = static_cast<uint32_t>(e.data.size());
  Set(std::move(e), dir);
}

void dng_exif::SetShort(uint16_t code, const std::vector<uint16_t>& values, Directory dir) {
  Set(MakeEntry(code, ttShort, values), dir);
}
void dng_exif::SetLong(uint16_t code, const std::vector<uint32_t>& values, Directory dir) {
  Set(MakeEntry(code, ttLong, values), dir);
}
void dng_exif::SetRational(uint16_t code, const std::vector<dng_urational>& values, Directory dir) {
  Set(MakeEntry(code, ttRational, values), dir);
}
void dng_exif::SetSRational(uint16_t code, const std::vector<dng_srational>& values, Directory dir) {
  Set(MakeEntry(code, ttSRational, values), dir);
}
void dng_exif::SetUndefined(uint16_t code, const std::vector<uint8_t>& bytes, Directory dir) {
  Set(MakeEntry(code, ttUndefined, bytes), dir);
}
void dng_exif::SetByte(uint16_t code, const std::vector<uint8_t>& bytes, Directory dir) {
  Set(MakeEntry(code, ttByte, bytes), dir);
}

void dng_exif::Remove(uint16_t code, Directory dir) {
  // Removes every entry with this code. An absent code leaves the list unchanged.
  auto& list = fEntries[dir];
  list.erase(std::remove_if(list.begin(), list.end(), [code](const dng_exif_entry& e) { return e.code == code; }),
             list.end());
}

// The returned pointer points into the list, so a later Set that appends, or a Remove, can
// invalidate it.
const dng_exif_entry* dng_exif::Find(uint16_t code, Directory dir) const {
  for (const auto& e : fEntries[dir])
    if (e.code == code) return &e;
  return nullptr;
}

// ---- dng_metadata ----

dng_metadata::dng_metadata(dng_host&) {}

dng_metadata::dng_metadata(const dng_metadata& other)
    : fExif(other.fExif),
      fMakerNote(other.fMakerNote),
      fMakerNoteSafe(other.fMakerNoteSafe),
      fBaseOrientation(other.fBaseOrientation),
      fBigTables(other.fBigTables) {
  // The XMP is held by unique_ptr, so it is copied explicitly. A source without XMP gives a copy
  // without XMP.
  if (other.fXMP) fXMP = std::make_unique<dng_xmp>(*other.fXMP);
}

dng_metadata::~dng_metadata() = default;

// The host argument is not used; the copy comes from the copy constructor.
std::unique_ptr<dng_metadata> dng_metadata::Clone(dng_host&) const { return std::make_unique<dng_metadata>(*this); }

void dng_metadata::SetXMP(dng_host&, const void* buffer, uint32_t count, bool, bool) {
  auto xmp = std::make_unique<dng_xmp>();
  // Parses into a new object and installs it only on success. A null buffer, a zero count or a
  // failed parse clears any existing XMP. The two trailing flags are ignored.
  if (buffer && count && xmp->Parse(buffer, count)) {
    fXMP = std::move(xmp);
  } else {
    fXMP.reset();
  }
}

void dng_metadata::ApplyOrientation(const dng_orientation& orientation) {
  fBaseOrientation = orientation;
  // Without an XMP packet, only the base orientation changes.
  if (fXMP) fXMP->SetInteger(NS_TIFF, "Orientation", static_cast<int32_t>(orientation.GetTIFF()));
}
