// Fuzz target of the CRX header check: the codec parameters, a sample size and the header bytes
// at the start of a sample, all from the input.
//
// Input: nine big-endian 32-bit words (version, width, height, tile width, tile height, planes,
// colour layout, levels, header-area size), a big-endian 64-bit sample size, then the headers.
// Built and run as the raw parser's target is (see FuzzRawParse.cpp).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "rawinput/CrxHeaders.h"

namespace {

uint64_t Be(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kFixed = 9 * 4 + 8;
  if (size < kFixed) return 0;
  uint32_t words[9];
  for (int i = 0; i < 9; ++i) words[i] = static_cast<uint32_t>(Be(data + 4 * i, 4));
  const CrxCodecParams params{words[0], words[1], words[2], words[3], words[4], words[5], words[6], words[7], words[8]};
  const uint64_t sampleSize = Be(data + 36, 8);
  const uint64_t toCheck = CrxHeaderBytesToCheck(params);
  if (toCheck > params.headerSize || (toCheck != 0) != CrxParamsValid(params)) __builtin_trap();
  const size_t bytes = static_cast<size_t>(std::min<uint64_t>(size - kFixed, toCheck));
  CrxSampleLayout layout;
  const bool fits = CrxHeadersFitSample(params, data + kFixed, bytes, sampleSize, &layout);
  if (fits && (toCheck == 0 || params.headerSize > sampleSize)) __builtin_trap();
  // Every refusal says why; a fitting sample has no fault.
  if (fits == !layout.fault.empty()) __builtin_trap();
  // The coded data the layout names lies after the header area, inside the sample, in order.
  uint64_t end = params.headerSize;
  for (const CrxCodedData& c : layout.coded) {
    if (c.size == 0 || c.offset < end || c.size > sampleSize - c.offset) __builtin_trap();
    end = c.offset + c.size;
  }
  return 0;
}
