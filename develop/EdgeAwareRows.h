#pragma once
// Vector form of the edge-aware 3x3 mean on the inner samples of one row (those with both
// horizontal neighbours), SIMD through Highway with the instruction set chosen at run time; bit
// for bit the per-sample rule of FloatPlaneView::EdgeAwareSmooth (two = false) and
// EdgeAwareSmooth2 (two = true), min and max taken as std::min and std::max.
#include <cstdint>

// Filters samples x = 1, 2, ... of `mid` (rows up and down above and below it, W samples each)
// while a whole vector fits before W - 1; returns the first sample it did not write (1 when W < 3).
uint64_t EdgeAwareSmoothInnerRow(const float* up, const float* mid, const float* down, float* out, uint64_t W, float f,
                                 float w, bool two);
