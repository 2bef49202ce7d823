#pragma once
// The warp's resampling of one row of one plane, SIMD through Highway with the instruction set
// chosen at run time.
#include <cstddef>
#include <cstdint>

// Marks a sample that is copied from its source pixel instead of resampled.
inline constexpr uint32_t kLensCopySample = 0xFFFFFFFFu;

// out[i] for i < n: the 6 x 6 source samples starting at src + offsets[i] (rows rowStep apart)
// weighted by the 36 weights at weights + 36 * phases[i], summed and clamped to [0, 1]; or, where
// phases[i] is kLensCopySample, src[offsets[i]]. Reads up to 8 samples past a window's row start
// and 8 weights past a phase's last row (the excess is not used): both buffers need that slack.
void ResampleLensRow(const float* src, int32_t rowStep, const int32_t* offsets, const uint32_t* phases,
                     const float* weights, float* out, size_t n);
