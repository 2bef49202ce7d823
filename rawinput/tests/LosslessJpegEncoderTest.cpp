// Our lossless-JPEG encoder, decoded by the project's own decoder (the CR2 decoder of raw input).
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "dng/dng_codecs.h"
#include "rawinput/RawImage.h"

namespace {

// Decodes a stream of rows x cols x components samples with RawImage::DecodeLosslessJpegRaw.
std::vector<uint16_t> Decode(std::vector<uint8_t> stream, uint32_t rows, uint32_t cols, uint32_t components,
                             int* status) {
  RawImage image;
  image.rawWidth = cols * components;
  image.rawHeight = rows;
  image.rawFile = fmemopen(stream.data(), stream.size(), "rb");
  std::vector<uint16_t> plane(static_cast<size_t>(rows) * cols * components, 0xDEAD);
  image.DecodeLosslessJpegRaw(plane.data());
  std::fclose(image.rawFile);
  image.rawFile = nullptr;
  *status = image.decodeStatus;
  return plane;
}

// The Huffman code lengths (counts per length 1..16) of table `id` in a stream's DHT segment.
std::vector<int> CodeLengthCounts(const std::vector<uint8_t>& s, int id) {
  for (size_t i = 0; i + 4 < s.size(); ++i) {
    if (s[i] == 0xFF && s[i + 1] == 0xC4) {
      const size_t end = i + 2 + ((s[i + 2] << 8) | s[i + 3]);
      size_t p = i + 4;
      while (p < end) {
        const int tableId = s[p] & 15;
        std::vector<int> counts(s.begin() + p + 1, s.begin() + p + 17);
        int symbols = 0;
        for (int c : counts) symbols += c;
        if (tableId == id) return counts;
        p += 17 + symbols;
      }
    }
  }
  return {};
}

TEST(LosslessJpegEncoder, RoundTripsComponentsAndBitDepths) {
  std::mt19937 rng(3);
  for (uint32_t components : {1u, 3u}) {
    for (uint32_t bits : {8u, 10u, 12u, 14u, 15u, 16u}) {
      SCOPED_TRACE(::testing::Message() << components << " components, " << bits << " bits");
      const uint32_t rows = 37, cols = 53;
      std::vector<uint16_t> src(static_cast<size_t>(rows) * cols * components);
      std::uniform_int_distribution<uint32_t> any(0, (1u << bits) - 1);
      for (size_t i = 0; i < src.size(); ++i) {
        // Smooth ramps with noise, and a stretch of random values for long codes.
        src[i] = i % 7 == 0 ? static_cast<uint16_t>(any(rng))
                            : static_cast<uint16_t>((i * 13 + (rng() & 15)) & ((1u << bits) - 1));
      }
      std::vector<uint8_t> stream;
      EncodeLosslessJPEG(src.data(), rows, cols, components, bits, int64_t{cols} * components, components, stream);
      int status = 1;
      EXPECT_EQ(Decode(stream, rows, cols, components, &status), src);
      EXPECT_EQ(status, 0);
    }
  }
}

TEST(LosslessJpegEncoder, SixteenBitDifferenceOf32768) {
  // Alternating 0 and 32768 gives differences of exactly +-32768 (category 16, no extra bits);
  // 65535 next to 0 wraps to a difference of 1 or -1.
  const uint32_t rows = 4, cols = 8;
  std::vector<uint16_t> src = {0, 32768, 0,     32768, 65535, 0,     1, 65535, 32768, 0,    32768,
                               0, 0,     65535, 32767, 32769, 0,     0, 0,     0,     0,    0,
                               0, 0,     65535, 65535, 32768, 32767, 1, 0,     65534, 32768};
  std::vector<uint8_t> stream;
  EncodeLosslessJPEG(src.data(), rows, cols, 1, 16, cols, 1, stream);
  int status = 1;
  EXPECT_EQ(Decode(stream, rows, cols, 1, &status), src);
  EXPECT_EQ(status, 0);
}

TEST(LosslessJpegEncoder, CodeLengthsAreCappedAtSixteen) {
  // Category frequencies in a Fibonacci progression would give codes of up to 17 bits; the
  // table must be limited to 16 and still decode exactly.
  std::vector<uint16_t> src;
  uint64_t a = 1, b = 1;
  uint16_t value = 32768;  // the first jump lands on 0: -32768 from the initial prediction
  for (int category = 16; category >= 1; --category) {
    for (uint64_t k = 0; k < a; ++k) {
      // A difference of category c: jump by 2^(c-1) from the previous value (mod 2^16).
      value = static_cast<uint16_t>(value + (1u << (category - 1)));
      src.push_back(value);
    }
    const uint64_t next = a + b;
    a = b;
    b = next;
  }
  for (uint64_t k = 0; k < a; ++k) src.push_back(value);  // category 0, the most frequent
  const uint32_t cols = static_cast<uint32_t>(src.size());
  std::vector<uint8_t> stream;
  EncodeLosslessJPEG(src.data(), 1, cols, 1, 16, cols, 1, stream);
  const std::vector<int> counts = CodeLengthCounts(stream, 0);
  ASSERT_EQ(counts.size(), 16u);
  int total = 0;
  for (int c : counts) total += c;
  EXPECT_EQ(total, 17);  // every category has a code
  int status = 1;
  EXPECT_EQ(Decode(stream, 1, cols, 1, &status), src);
  EXPECT_EQ(status, 0);
}

TEST(LosslessJpegEncoder, FlatImageUsesOneSymbol) {
  std::vector<uint16_t> src(16 * 16, 4000);
  std::vector<uint8_t> stream;
  EncodeLosslessJPEG(src.data(), 16, 16, 1, 14, 16, 1, stream);
  int status = 1;
  EXPECT_EQ(Decode(stream, 16, 16, 1, &status), src);
  EXPECT_EQ(status, 0);
  EXPECT_LT(stream.size(), 120u);
}

TEST(LosslessJpegEncoder, RejectsBadParameters) {
  std::vector<uint16_t> src(4, 0);
  std::vector<uint8_t> out;
  EXPECT_ANY_THROW(EncodeLosslessJPEG(src.data(), 1, 4, 5, 16, 4, 1, out));
  EXPECT_ANY_THROW(EncodeLosslessJPEG(src.data(), 1, 4, 1, 17, 4, 1, out));
  EXPECT_ANY_THROW(EncodeLosslessJPEG(src.data(), 0, 4, 1, 16, 4, 1, out));
}

}  // namespace
