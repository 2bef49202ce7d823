#pragma once
// A 16-bit tone table applied to one row of float samples, SIMD through Highway with the
// instruction set chosen at run time; bit for bit the per-sample rule:
//   v >= 1 or NaN -> 1;  v <= 0 -> 0;  else table[uint16(int32(0.5 + v * 65535))] / 65535.
#include <cstddef>
#include <cstdint>

// `table` holds 65536 entries.
void ToneCurve16URow(const uint16_t* table, const float* in, float* out, size_t n);
