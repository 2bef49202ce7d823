// Lossless JPEG encoder (ITU-T T.81 process 14, selection value 1).
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "dng/dng_codecs.h"
#include "dng/dng_errors.h"

namespace {

constexpr int kSymbols = 17;  // difference categories 0..16

struct HuffmanTable {
  std::array<uint8_t, 17> bits{};  // bits[l]: number of codes of length l (1..16)
  std::vector<uint8_t> values;     // symbols in code order
  std::array<uint16_t, kSymbols> code{};
  std::array<uint8_t, kSymbols> length{};
};

// Optimal code lengths limited to 16 bits, with the all-ones code kept free (T.81 Annex K.2).
HuffmanTable BuildTable(const std::array<uint64_t, kSymbols>& counts) {
  constexpr int kReserved = kSymbols;  // pseudo-symbol that takes the all-ones code
  std::array<uint64_t, kSymbols + 1> freq{};
  for (int i = 0; i < kSymbols; ++i) freq[i] = counts[i];
  freq[kReserved] = 1;
  std::array<int, kSymbols + 1> codesize{};
  std::array<int, kSymbols + 1> others;
  others.fill(-1);
  for (;;) {
    int v1 = -1, v2 = -1;
    for (int i = 0; i <= kSymbols; ++i) {  // least frequency; ties: the larger index
      if (freq[i] && (v1 < 0 || freq[i] <= freq[v1])) v1 = i;
    }
    for (int i = 0; i <= kSymbols; ++i) {
      if (freq[i] && i != v1 && (v2 < 0 || freq[i] <= freq[v2])) v2 = i;
    }
    if (v2 < 0) break;
    freq[v1] += freq[v2];
    freq[v2] = 0;
    ++codesize[v1];
    while (others[v1] >= 0) {
      v1 = others[v1];
      ++codesize[v1];
    }
    others[v1] = v2;
    ++codesize[v2];
    while (others[v2] >= 0) {
      v2 = others[v2];
      ++codesize[v2];
    }
  }
  std::array<int, 64> bits{};
  for (int i = 0; i <= kSymbols; ++i) {
    if (codesize[i]) ++bits[codesize[i]];
  }
  for (int i = 63; i > 16; --i) {  // move overlong codes up the tree
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      bits[i - 1] += 1;
      bits[j + 1] += 2;
      bits[j] -= 1;
    }
  }
  int longest = 16;
  while (longest > 0 && bits[longest] == 0) --longest;
  if (longest > 0) --bits[longest];  // drop the reserved code (the longest)

  HuffmanTable t;
  for (int l = 1; l <= 16; ++l) t.bits[l] = static_cast<uint8_t>(bits[l]);
  // Symbols sorted by code length, then by value; the reserved symbol is left out.
  std::vector<std::pair<int, int>> order;
  for (int i = 0; i < kSymbols; ++i) {
    if (codesize[i]) order.emplace_back(codesize[i], i);
  }
  std::sort(order.begin(), order.end());
  // After the limiting step the lengths come from `bits`, assigned in that order.
  uint32_t code = 0;
  size_t k = 0;
  for (int l = 1; l <= 16; ++l) {
    for (int n = 0; n < bits[l]; ++n, ++k) {
      const int symbol = order[k].second;
      t.values.push_back(static_cast<uint8_t>(symbol));
      t.code[symbol] = static_cast<uint16_t>(code);
      t.length[symbol] = static_cast<uint8_t>(l);
      ++code;
    }
    code <<= 1;
  }
  return t;
}

// Writes Huffman-coded bits into a buffer sized for the worst case, stuffing a zero byte after
// every 0xFF.
class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : out_(out) {}

  void Put(uint32_t bits, int count) {  // count <= 32
    acc_ = (acc_ << count) | (bits & ((uint64_t{1} << count) - 1));
    used_ += count;
    if (used_ >= 32) {
      used_ -= 32;
      const uint32_t word = static_cast<uint32_t>(acc_ >> used_);
      if ((((~word) - 0x01010101u) & word & 0x80808080u) == 0) {  // no 0xFF byte
        out_[0] = static_cast<uint8_t>(word >> 24);
        out_[1] = static_cast<uint8_t>(word >> 16);
        out_[2] = static_cast<uint8_t>(word >> 8);
        out_[3] = static_cast<uint8_t>(word);
        out_ += 4;
      } else {
        for (int shift = 24; shift >= 0; shift -= 8) Byte(static_cast<uint8_t>(word >> shift));
      }
    }
  }

  // Pads the last byte with one bits and returns the end of the written data.
  uint8_t* Finish() {
    while (used_ >= 8) {
      used_ -= 8;
      Byte(static_cast<uint8_t>(acc_ >> used_));
    }
    if (used_ > 0) Byte(static_cast<uint8_t>((acc_ << (8 - used_)) | (0xFFu >> used_)));
    used_ = 0;
    return out_;
  }

 private:
  void Byte(uint8_t b) {
    *out_++ = b;
    if (b == 0xFF) *out_++ = 0;
  }

  uint8_t* out_;
  uint64_t acc_ = 0;
  int used_ = 0;
};

inline int Category(int32_t d) {
  if (d == 0) return 0;
  const uint32_t a = static_cast<uint32_t>(d < 0 ? -d : d);
  return 32 - __builtin_clz(a);
}

void PutMarker(std::vector<uint8_t>& out, uint8_t marker) {
  out.push_back(0xFF);
  out.push_back(marker);
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

void EncodeLosslessJPEG(const uint16_t* src, uint32_t rows, uint32_t cols, uint32_t components, uint32_t bitDepth,
                        int64_t rowStep, int64_t colStep, std::vector<uint8_t>& out) {
  if (components < 1 || components > 4 || bitDepth < 2 || bitDepth > 16 || rows == 0 || cols == 0 || rows > 65535 ||
      cols > 65535) {
    ThrowProgramError("Bad lossless JPEG parameters");
  }
  const size_t samples = static_cast<size_t>(rows) * cols * components;
  // Scratch of the calling thread, reused from tile to tile: differences, then coded bytes.
  thread_local std::unique_ptr<int16_t[]> diffScratch;
  thread_local size_t diffCapacity = 0;
  if (diffCapacity < samples) {
    diffScratch.reset(new int16_t[samples]);
    diffCapacity = samples;
  }
  int16_t* diffs = diffScratch.get();
  std::vector<std::array<uint64_t, kSymbols>> counts(components);
  for (auto& c : counts) c.fill(0);

  const uint32_t mask = bitDepth == 16 ? 0xFFFFu : ((1u << bitDepth) - 1);
  const uint16_t initial = static_cast<uint16_t>(1u << (bitDepth - 1));
  int16_t* d = diffs;
  for (uint32_t r = 0; r < rows; ++r) {
    const uint16_t* row = src + r * rowStep;
    for (uint32_t c = 0; c < components; ++c) {  // column 0: predicted from above (or the initial value)
      const uint16_t pred =
          r > 0 ? static_cast<uint16_t>(src[(static_cast<int64_t>(r) - 1) * rowStep + c] & mask) : initial;
      const int32_t diff = static_cast<int16_t>(static_cast<uint16_t>((row[c] & mask) - pred));
      *d++ = static_cast<int16_t>(diff);
      ++counts[c][Category(diff)];
    }
    for (uint32_t x = 1; x < cols; ++x) {  // predicted from the left
      const uint16_t* px = row + x * colStep;
      const uint16_t* left = px - colStep;
      for (uint32_t c = 0; c < components; ++c) {
        const int32_t diff = static_cast<int16_t>(static_cast<uint16_t>((px[c] & mask) - (left[c] & mask)));
        *d++ = static_cast<int16_t>(diff);
        ++counts[c][Category(diff)];
      }
    }
  }

  std::vector<HuffmanTable> tables;
  tables.reserve(components);
  for (uint32_t c = 0; c < components; ++c) tables.push_back(BuildTable(counts[c]));

  out.clear();
  PutMarker(out, 0xD8);  // SOI
  // DHT: one table per component.
  PutMarker(out, 0xC4);
  size_t dhtLength = 2;
  for (const auto& t : tables) dhtLength += 1 + 16 + t.values.size();
  Put16(out, static_cast<uint32_t>(dhtLength));
  for (uint32_t c = 0; c < components; ++c) {
    out.push_back(static_cast<uint8_t>(c));  // class 0, identifier c
    for (int l = 1; l <= 16; ++l) out.push_back(tables[c].bits[l]);
    out.insert(out.end(), tables[c].values.begin(), tables[c].values.end());
  }
  // SOF3
  PutMarker(out, 0xC3);
  Put16(out, 8 + 3 * components);
  out.push_back(static_cast<uint8_t>(bitDepth));
  Put16(out, rows);
  Put16(out, cols);
  out.push_back(static_cast<uint8_t>(components));
  for (uint32_t c = 0; c < components; ++c) {
    out.push_back(static_cast<uint8_t>(c));  // component identifier
    out.push_back(0x11);                     // sampling 1 x 1
    out.push_back(0);                        // no quantisation table
  }
  // SOS
  PutMarker(out, 0xDA);
  Put16(out, 6 + 2 * components);
  out.push_back(static_cast<uint8_t>(components));
  for (uint32_t c = 0; c < components; ++c) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c << 4));  // table c
  }
  out.push_back(1);  // predictor 1
  out.push_back(0);  // Se
  out.push_back(0);  // Ah, Al (no point transform)

  // Entropy-coded data: at most 31 bits per sample, each byte possibly stuffed.
  thread_local std::unique_ptr<uint8_t[]> codeScratch;
  thread_local size_t codeCapacity = 0;
  const size_t worst = samples * 8 + 16;
  if (codeCapacity < worst) {
    codeScratch.reset(new uint8_t[worst]);
    codeCapacity = worst;
  }
  BitWriter writer(codeScratch.get());
  size_t k = 0;
  for (size_t p = 0; p < samples / components; ++p) {
    for (uint32_t c = 0; c < components; ++c, ++k) {
      const int32_t diff = diffs[k];
      const int cat = Category(diff);
      const HuffmanTable& t = tables[c];
      if (cat > 0 && cat < 16) {
        const uint32_t extra = static_cast<uint32_t>(diff < 0 ? diff - 1 : diff) & ((1u << cat) - 1);
        writer.Put((uint32_t{t.code[cat]} << cat) | extra, t.length[cat] + cat);
      } else {
        writer.Put(t.code[cat], t.length[cat]);
      }
    }
  }
  const uint8_t* end = writer.Finish();
  out.insert(out.end(), static_cast<const uint8_t*>(codeScratch.get()), end);
  PutMarker(out, 0xD9);  // EOI
}
