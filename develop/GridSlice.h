#pragma once
// Read-out of a blurred bilateral grid for one row of samples, and the value range a grid spans;
// SIMD through Highway with the instruction set chosen at run time, bit for bit the plain loops on
// any target.
#include <cstddef>

// Grid arrays of gx x gy x gz cells, cell (ix, iy, iz) at (ix * gy + iy) * gz + iz (fewer than
// 2^31 cells). For the samples x in [xFirst, xEnd) of `row` (row number y of the tile), with
// lerp(p, q, t) = p + (q - p) * t:
//   cx = x * invS + 2, cy = y * invS + 2, cz = (row[x] - vmin) * invR + 2;
//   x0 = min(int(cx), gx - 1), x1 = min(x0 + 1, gx - 1), likewise y0, y1;
//   z0 = clamp(int(cz), 0, gz - 1) (0 when cz is not finite), z1 = min(z0 + 1, gz - 1);
//   each array read trilinearly: lerp over z at the four (x, y) corners, then over y, then x;
//   out[x] = weight > 0 ? value / weight : row[x].
void SliceBilateralGridRow(const float* value, const float* weight, int gx, int gy, int gz, const float* row,
                           int xFirst, int xEnd, int y, float invS, float invR, float vmin, float* out);

// Smallest and largest of `rows` rows of `width` samples (width, rows >= 1), as the sequential fold
// lo = min(lo, v), hi = max(hi, v) from the first sample gives them: NaN samples are skipped unless
// the first sample is NaN.
void BilateralGridValueRange(const float* data, size_t rowStride, int width, int rows, float* lo, float* hi);
