#pragma once
// Test-only writer of small lossless-JPEG streams (SOF3) and helpers to run the decoder on them.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "rawinput/RawImage.h"

namespace ljpegtest {

// Code lengths of the test table: categories 0..16, two codes each of 2 to 6 bits, then one each
// of 7 to 13 bits, so that large differences take the longer-than-8-bit path.
inline std::vector<uint8_t> TestTableCounts() {
  return {0, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0};  // lengths 1..16
}
inline std::vector<uint8_t> TestTableSymbols() { return {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}; }

struct StreamSpec {
  int width = 4;   // X: pixels per line
  int height = 3;  // Y: lines
  int components = 1;
  int precision = 14;
  int predictor = 1;
  int pointTransform = 0;
  int restartInterval = 0;  // in pixels; written as a DRI segment when not 0
  int badRestartAt = -1;    // index of a restart marker written with a wrong number
  bool withDqt = false;     // a DQT segment before the frame
};

class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      acc_ = (acc_ << 1) | ((value >> i) & 1);
      if (++count_ == 8) Flush();
    }
  }
  void PadWithOnes() {
    while (count_ != 0) Put(1, 1);
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  void Flush() {
    bytes_.push_back(static_cast<uint8_t>(acc_));
    if (acc_ == 0xFF) bytes_.push_back(0x00);
    acc_ = 0;
    count_ = 0;
  }
  uint32_t acc_ = 0;
  int count_ = 0;
  std::vector<uint8_t> bytes_;
};

inline void Put16(std::vector<uint8_t>& out, int v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// DHT segment with one DC table (slot 0 unless given).
inline std::vector<uint8_t> DhtSegment(const std::vector<uint8_t>& counts, const std::vector<uint8_t>& symbols,
                                       int index = 0) {
  std::vector<uint8_t> out = {0xFF, 0xC4};
  Put16(out, static_cast<int>(2 + 1 + 16 + symbols.size()));
  out.push_back(static_cast<uint8_t>(index));
  out.insert(out.end(), counts.begin(), counts.end());
  out.insert(out.end(), symbols.begin(), symbols.end());
  return out;
}

// Canonical codes of the test table, by category.
struct Code {
  uint32_t bits = 0;
  int length = 0;
};
inline std::vector<Code> TestCodes() {
  std::vector<Code> codes(17);
  const auto counts = TestTableCounts();
  const auto symbols = TestTableSymbols();
  uint32_t code = 0;
  size_t k = 0;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < counts[len - 1]; ++i) codes[symbols[k++]] = {code++, len};
    code <<= 1;
  }
  return codes;
}

// Writes one difference (taken modulo 65536) with the test table.
inline void PutDifference(BitWriter& w, int diff) {
  static const std::vector<Code> codes = TestCodes();
  diff = static_cast<int16_t>(static_cast<uint16_t>(diff));
  if (diff == -32768) {
    w.Put(codes[16].bits, codes[16].length);
    return;
  }
  const int magnitude = diff < 0 ? -diff : diff;
  int s = 0;
  while ((1 << s) <= magnitude) ++s;
  w.Put(codes[s].bits, codes[s].length);
  if (s > 0) w.Put(static_cast<uint32_t>(diff < 0 ? diff + (1 << s) - 1 : diff), s);
}

// Headers up to and including the SOS segment.
inline std::vector<uint8_t> Headers(const StreamSpec& spec) {
  std::vector<uint8_t> out = {0xFF, 0xD8};
  if (spec.withDqt) {
    const uint8_t dqt[] = {0xFF, 0xDB, 0x00, 0x05, 0x00, 0x01, 0x02};
    out.insert(out.end(), std::begin(dqt), std::end(dqt));
  }
  const auto dht = DhtSegment(TestTableCounts(), TestTableSymbols());
  out.insert(out.end(), dht.begin(), dht.end());
  if (spec.restartInterval) {
    out.insert(out.end(), {0xFF, 0xDD, 0x00, 0x04});
    Put16(out, spec.restartInterval);
  }
  out.insert(out.end(), {0xFF, 0xC3});
  Put16(out, 8 + 3 * spec.components);
  out.push_back(static_cast<uint8_t>(spec.precision));
  Put16(out, spec.height);
  Put16(out, spec.width);
  out.push_back(static_cast<uint8_t>(spec.components));
  for (int c = 0; c < spec.components; ++c) out.insert(out.end(), {static_cast<uint8_t>(c + 1), 0x11, 0x00});
  out.insert(out.end(), {0xFF, 0xDA});
  Put16(out, 6 + 2 * spec.components);
  out.push_back(static_cast<uint8_t>(spec.components));
  for (int c = 0; c < spec.components; ++c) out.insert(out.end(), {static_cast<uint8_t>(c + 1), 0x00});
  out.push_back(static_cast<uint8_t>(spec.predictor));
  out.push_back(0);
  out.push_back(static_cast<uint8_t>(spec.pointTransform));
  return out;
}

// Rows of restart intervals: every `restartRows` rows a marker, as the decoder expects them.
inline int RestartRows(const StreamSpec& spec) { return spec.restartInterval ? spec.restartInterval / spec.width : 0; }

// Stream from explicit differences (height x width x components, in stream order).
inline std::vector<uint8_t> EncodeDifferences(const StreamSpec& spec, const std::vector<int>& diffs) {
  std::vector<uint8_t> out = Headers(spec);
  BitWriter w;
  const int rows = RestartRows(spec);
  const size_t rowSamples = static_cast<size_t>(spec.width) * spec.components;
  int marker = 0;
  for (int y = 0; y < spec.height; ++y) {
    if (rows && y > 0 && y % rows == 0) {
      w.PadWithOnes();
      const int number = marker == spec.badRestartAt ? (marker + 3) % 8 : marker % 8;
      w.bytes().insert(w.bytes().end(), {0xFF, static_cast<uint8_t>(0xD0 + number)});
      ++marker;
    }
    for (size_t i = 0; i < rowSamples; ++i) PutDifference(w, diffs[y * rowSamples + i]);
  }
  w.PadWithOnes();
  out.insert(out.end(), w.bytes().begin(), w.bytes().end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// Stream that decodes to `samples` (height x width x components), predicting as T.81 H.1 says.
inline std::vector<uint8_t> EncodeSamples(const StreamSpec& spec, const std::vector<uint16_t>& samples) {
  const int n = spec.components;
  const int rows = RestartRows(spec);
  const int rowSamples = spec.width * n;
  std::vector<int> diffs(samples.size());
  for (int y = 0; y < spec.height; ++y) {
    const bool first = y == 0 || (rows && y % rows == 0);
    for (int x = 0; x < spec.width; ++x) {
      for (int c = 0; c < n; ++c) {
        const int i = y * rowSamples + x * n + c;
        int prediction;
        if (first) {
          const int shift = spec.precision - spec.pointTransform - 1;
          prediction = x == 0 ? (shift >= 0 ? 1 << shift : 0) : samples[i - n];
        } else if (x == 0) {
          prediction = samples[i - rowSamples];
        } else {
          const int ra = samples[i - n], rb = samples[i - rowSamples], rc = samples[i - rowSamples - n];
          switch (spec.predictor) {
            case 1: prediction = ra; break;
            case 2: prediction = rb; break;
            case 3: prediction = rc; break;
            case 4: prediction = ra + rb - rc; break;
            case 5: prediction = ra + ((rb - rc) >> 1); break;
            case 6: prediction = rb + ((ra - rc) >> 1); break;
            case 7: prediction = (ra + rb) >> 1; break;
            default: prediction = 0;
          }
        }
        diffs[i] = samples[i] - prediction;
      }
    }
  }
  return EncodeDifferences(spec, diffs);
}

// Runs RawImage::DecodeLosslessJpegRaw over `stream` into a plane of width x height samples
// (prefilled with 0xEEEE). Returns decodeStatus.
inline int Decode(const std::vector<uint8_t>& stream, uint32_t width, uint32_t height, std::vector<uint16_t>& plane,
                  uint16_t slices = 0, uint16_t sliceWidth = 0, uint16_t lastSliceWidth = 0) {
  // fmemopen refuses a zero-sized buffer; an empty stream is one byte, read before decoding.
  std::vector<uint8_t> data = stream.empty() ? std::vector<uint8_t>{0} : stream;
  RawImage image;
  image.rawWidth = width;
  image.rawHeight = height;
  image.sliceCount = slices;
  image.sliceWidth = sliceWidth;
  image.lastSliceWidth = lastSliceWidth;
  plane.assign(static_cast<size_t>(width) * height, 0xEEEE);
  image.rawFile = fmemopen(data.data(), data.size(), "rb");
  if (stream.empty()) std::fgetc(image.rawFile);
  image.DecodeLosslessJpegRaw(plane.empty() ? nullptr : plane.data());
  return image.decodeStatus;  // the record closes rawFile
}

}  // namespace ljpegtest
