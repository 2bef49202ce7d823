#pragma once
// MSB-first bit writer: samples are packed high bit first across byte boundaries with no gaps;
// a fresh byte starts clear, and a byte no bit has reached is never touched.
#include <cstdint>

struct BitPacker {
  uint8_t* out = nullptr;  // next output byte
  uint32_t freeBits = 8;   // bits of *out not yet written (8 .. 1)
};

inline void BitPackerReset(BitPacker& packer, uint8_t* output) {
  packer.out = output;
  packer.freeBits = 8;
}

// Appends the low `bitCount` (0 .. 32) bits of value.
inline void BitPackerPut(BitPacker& packer, uint32_t bitCount, uint32_t value) {
  while (bitCount > 0) {
    const uint32_t take = bitCount < packer.freeBits ? bitCount : packer.freeBits;
    if (packer.freeBits == 8) *packer.out = 0;
    bitCount -= take;
    packer.freeBits -= take;
    const uint32_t bits = static_cast<uint32_t>((uint64_t{value} >> bitCount) & ((uint64_t{1} << take) - 1));
    *packer.out = static_cast<uint8_t>(*packer.out | (bits << packer.freeBits));
    if (packer.freeBits == 0) {
      ++packer.out;
      packer.freeBits = 8;
    }
  }
}
