/*
 * Plain loops over 16-bit and float samples, on single rows and on strided regions, plus a 16-bit
 * lookup table and a float plane holder. Every function returns a status: kOk, or a failure for
 * null pointers, a negative size or a row step (bytes between rows) smaller than a row's bytes,
 * found before any sample is written. Region functions address rows through RowAt, which adds y
 * times the step in bytes, so a step need not be a multiple of the sample size. In-place region
 * operations reuse the row functions through ForRegionRows.
 */
#include "platform/ImagePrimitives.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

namespace prim {
namespace {

template <typename T>
T* RowAt(T* base, int64_t step, int64_t y) {
  using Byte = std::conditional_t<std::is_const_v<T>, const unsigned char, unsigned char>;
  return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) + y * step);
}

int CheckRow(const void* a, const void* b, int64_t len) {
  if (!a || !b) return kNullPointer;
  // A zero length passes and touches nothing.
  return len < 0 ? kBadSize : kOk;
}

// Checks a region against one plane's step and sample size.
int CheckRegion(Size size, int64_t step, int64_t sampleBytes) {
  if (size.width < 0 || size.height < 0) return kBadSize;
  // Width is checked against INT64_MAX / sampleBytes before the multiply, so width * sampleBytes
  // cannot overflow; height only bounds the row loop.
  if (size.width > INT64_MAX / sampleBytes) return kBadSize;
  if (step < size.width * sampleBytes) return kBadStep;
  return kOk;
}

inline uint16_t RoundToU16(float v) {
  // Rounds half up: 2.5 gives 3, 2.49 gives 2, -1 gives 0 and 70000 gives 65535.
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 65535.0f) return 65535;
  const float f = std::floor(v);
  return static_cast<uint16_t>(static_cast<int32_t>(f) + (v - f >= 0.5f ? 1 : 0));
}

// Runs rowFn(y) for each row after the checks; one helper for all in-place float regions.
template <typename F>
int ForRegionRows(const void* p, int64_t step, Size size, int64_t sampleBytes, F&& rowFn) {
  if (!p) return kNullPointer;
  if (int s = CheckRegion(size, step, sampleBytes)) return s;
  for (int64_t y = 0; y < size.height; ++y) rowFn(y);
  return kOk;
}

}  // namespace

int Convert16uTo32f(const uint16_t* src, float* dst, int64_t len) {
  if (int s = CheckRow(src, dst, len)) return s;
  for (int64_t i = 0; i < len; ++i) dst[i] = static_cast<float>(src[i]);
  return kOk;
}

int Convert32fTo16u(const float* src, uint16_t* dst, int64_t len) {
  if (int s = CheckRow(src, dst, len)) return s;
  for (int64_t i = 0; i < len; ++i) dst[i] = RoundToU16(src[i]);
  return kOk;
}

int SubC16u(const uint16_t* src, uint16_t c, uint16_t* dst, int64_t len) {
  if (int s = CheckRow(src, dst, len)) return s;
  // Saturates at zero: src 5 with c 7 gives 0 instead of wrapping around.
  for (int64_t i = 0; i < len; ++i) dst[i] = static_cast<uint16_t>(src[i] > c ? src[i] - c : 0);
  return kOk;
}

int Set32f(float value, float* dst, int64_t len) {
  if (int s = CheckRow(dst, dst, len)) return s;
  std::fill(dst, dst + len, value);
  return kOk;
}

int MulC32f(const float* src, float c, float* dst, int64_t len) {
  if (int s = CheckRow(src, dst, len)) return s;
  for (int64_t i = 0; i < len; ++i) dst[i] = src[i] * c;
  return kOk;
}

int AddC32f(const float* src, float c, float* dst, int64_t len) {
  if (int s = CheckRow(src, dst, len)) return s;
  for (int64_t i = 0; i < len; ++i) dst[i] = src[i] + c;
  return kOk;
}

int Powx32f(const float* src, float p, float* dst, int64_t len) {
  if (int s = CheckRow(src, dst, len)) return s;
  for (int64_t i = 0; i < len; ++i) dst[i] = std::pow(src[i], p);
  return kOk;
}

int Threshold32f(float* data, int64_t len, float lo, float hi) {
  if (int s = CheckRow(data, data, len)) return s;
  for (int64_t i = 0; i < len; ++i) {
    const float v = data[i];
    // NaN compares false both ways and passes through unchanged.
    data[i] = v < lo ? lo : (v > hi ? hi : v);
  }
  return kOk;
}

int CopyC3P3_16u(const uint16_t* src, int64_t srcStep, uint16_t* const dst[3], int64_t dstStep, Size size) {
  if (!src || !dst || !dst[0] || !dst[1] || !dst[2]) return kNullPointer;
  if (int s = CheckRegion(size, dstStep, 2)) return s;
  // The source row must hold three 2-byte samples per pixel; the guard keeps width * 6 from
  // overflowing.
  if (size.width > INT64_MAX / 6) return kBadSize;
  if (srcStep < size.width * 6) return kBadStep;
  for (int64_t y = 0; y < size.height; ++y) {
    const uint16_t* in = RowAt(src, srcStep, y);
    uint16_t* r = RowAt(dst[0], dstStep, y);
    uint16_t* g = RowAt(dst[1], dstStep, y);
    uint16_t* b = RowAt(dst[2], dstStep, y);
    for (int64_t x = 0; x < size.width; ++x) {
      // Pixel x starts at sample 3x, so x = 2 reads in[6], in[7] and in[8].
      r[x] = in[3 * x];
      g[x] = in[3 * x + 1];
      b[x] = in[3 * x + 2];
    }
  }
  return kOk;
}

int CopyP3C3_32f(const float* const src[3], int64_t srcStep, float* dst, int64_t dstStep, Size size) {
  if (!src || !src[0] || !src[1] || !src[2] || !dst) return kNullPointer;
  if (int s = CheckRegion(size, srcStep, 4)) return s;
  if (size.width > INT64_MAX / 12) return kBadSize;
  // The destination row needs 12 bytes per pixel: three 4-byte floats.
  if (dstStep < size.width * 12) return kBadStep;
  for (int64_t y = 0; y < size.height; ++y) {
    const float* r = RowAt(src[0], srcStep, y);
    const float* g = RowAt(src[1], srcStep, y);
    const float* b = RowAt(src[2], srcStep, y);
    float* out = RowAt(dst, dstStep, y);
    for (int64_t x = 0; x < size.width; ++x) {
      out[3 * x] = r[x];
      out[3 * x + 1] = g[x];
      out[3 * x + 2] = b[x];
    }
  }
  return kOk;
}

int Copy32f(const float* src, int64_t srcStep, float* dst, int64_t dstStep, Size size) {
  if (!src || !dst) return kNullPointer;
  if (int s = CheckRegion(size, srcStep, 4)) return s;
  if (int s = CheckRegion(size, dstStep, 4)) return s;
  for (int64_t y = 0; y < size.height; ++y)
    std::memmove(RowAt(dst, dstStep, y), RowAt(src, srcStep, y), static_cast<size_t>(size.width) * 4);
  return kOk;
}

int Set32fR(float value, float* dst, int64_t dstStep, Size size) {
  return ForRegionRows(dst, dstStep, size, 4, [&](int64_t y) {
    float* row = RowAt(dst, dstStep, y);
    std::fill(row, row + size.width, value);
  });
}

int Sub32fR(const float* a, int64_t aStep, const float* b, int64_t bStep, float* dst, int64_t dstStep, Size size) {
  if (!a || !b || !dst) return kNullPointer;
  for (int64_t step : {aStep, bStep, dstStep})
    if (int s = CheckRegion(size, step, 4)) return s;
  for (int64_t y = 0; y < size.height; ++y) {
    const float* ra = RowAt(a, aStep, y);
    const float* rb = RowAt(b, bStep, y);
    float* rd = RowAt(dst, dstStep, y);
    for (int64_t x = 0; x < size.width; ++x) rd[x] = ra[x] - rb[x];
  }
  return kOk;
}

int MulC32fIR(float c, float* data, int64_t step, Size size) {
  return ForRegionRows(data, step, size, 4, [&](int64_t y) {
    float* row = RowAt(data, step, y);
    // This row call cannot fail: the row is not null and ForRegionRows has already checked that
    // the width is not negative.
    MulC32f(row, c, row, size.width);
  });
}

int AddC32fIR(float c, float* data, int64_t step, Size size) {
  return ForRegionRows(data, step, size, 4, [&](int64_t y) {
    float* row = RowAt(data, step, y);
    AddC32f(row, c, row, size.width);
  });
}

int Threshold32fIR(float* data, int64_t step, Size size, float lo, float hi) {
  return ForRegionRows(data, step, size, 4, [&](int64_t y) { Threshold32f(RowAt(data, step, y), size.width, lo, hi); });
}

int Filter3x3_32f(const float* src, int64_t srcStep, float* dst, int64_t dstStep, Size size, const float kernel[9],
                  float borderValue) {
  if (!src || !dst || !kernel) return kNullPointer;
  if (int s = CheckRegion(size, srcStep, 4)) return s;
  if (int s = CheckRegion(size, dstStep, 4)) return s;
  const int64_t w = size.width;
  // An empty region returns before anything is allocated.
  if (w == 0 || size.height == 0) return kOk;
  // Three padded rows (one sample of border on each side), rotated as the filter moves down.
  std::vector<float> rows;
  try {
    // 3 * (w + 2) floats; a failed allocation is reported as kNoMemory instead of throwing.
    rows.assign(static_cast<size_t>(3 * (w + 2)), borderValue);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  auto load = [&](float* padded, int64_t y) {
    // Rows above the first and below the last are all border, so the image is padded with
    // borderValue on every side.
    if (y < 0 || y >= size.height) {
      std::fill(padded, padded + w + 2, borderValue);
    } else {
      padded[0] = borderValue;
      std::memcpy(padded + 1, RowAt(src, srcStep, y), static_cast<size_t>(w) * 4);
      padded[w + 1] = borderValue;
    }
  };
  float* up = rows.data();
  float* mid = up + (w + 2);
  float* down = mid + (w + 2);
  load(up, -1);
  load(mid, 0);
  for (int64_t y = 0; y < size.height; ++y) {
    load(down, y + 1);
    float* out = RowAt(dst, dstStep, y);
    for (int64_t x = 0; x < w; ++x) {
      // The kernel is row-major and not flipped: kernel[0] weighs the up-left neighbour, kernel[4]
      // the sample itself and kernel[8] the down-right one; up[x] is column x - 1 because of the
      // padding.
      out[x] = kernel[0] * up[x] + kernel[1] * up[x + 1] + kernel[2] * up[x + 2] + kernel[3] * mid[x] +
               kernel[4] * mid[x + 1] + kernel[5] * mid[x + 2] + kernel[6] * down[x] + kernel[7] * down[x + 1] +
               kernel[8] * down[x + 2];
    }
    // The buffers rotate instead of being copied. Source row y + 1 is loaded before output row y
    // is written, and earlier rows are already buffered, so dst may be src with the same step.
    float* t = up;
    up = mid;
    mid = down;
    down = t;
  }
  return kOk;
}

int LinearLut16u::Init(const int32_t* levels, const int32_t* values, int count) {
  // Clearing first means any failed Init leaves an empty table, which Apply then refuses with
  // kBadLut.
  table_.clear();
  if (!levels || !values) return kNullPointer;
  if (count < 2) return kBadLut;
  for (int i = 0; i < count; ++i) {
    if (levels[i] < 0 || levels[i] > 65535) return kBadLut;
    // Levels must be strictly increasing within 0..65535, which also keeps dl below positive.
    if (i > 0 && levels[i] <= levels[i - 1]) return kBadLut;
  }
  try {
    table_.resize(65536);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  // Samples outside [levels[0], levels[count - 1]] keep the identity: with levels {10, 20}, 5
  // stays 5 and 30 stays 30.
  for (int s = 0; s < 65536; ++s) table_[s] = static_cast<uint16_t>(s);
  auto saturate = [](float v) -> uint16_t {
    if (!(v > 0.0f)) return 0;
    if (v >= 65535.0f) return 65535;
    return static_cast<uint16_t>(v);
  };
  for (int i = 0; i + 1 < count; ++i) {
    const float v0 = static_cast<float>(values[i]);
    const float dv = static_cast<float>(values[i + 1]) - v0;
    const float dl = static_cast<float>(levels[i + 1] - levels[i]);
    // With levels {0, 100} and values {0, 1000}, sample 50 maps to 0 + 1000 * 50 / 100 = 500;
    // saturate truncates the fraction and clamps to 0..65535.
    for (int32_t s = levels[i]; s < levels[i + 1]; ++s)
      table_[s] = saturate(v0 + dv * static_cast<float>(s - levels[i]) / dl);
  }
  // The loop stops before each upper level, so the last level is set here.
  table_[levels[count - 1]] = saturate(static_cast<float>(values[count - 1]));
  return kOk;
}

int LinearLut16u::Apply(uint16_t* data, int64_t len) const {
  if (!data) return kNullPointer;
  if (len < 0) return kBadSize;
  if (table_.empty()) return kBadLut;
  const uint16_t* t = table_.data();
  // The table has 65536 entries, so any 16-bit sample indexes inside it.
  for (int64_t i = 0; i < len; ++i) data[i] = t[data[i]];
  return kOk;
}

int FloatImage::Allocate(int64_t w, int64_t h) {
  // Reset first, so a failure leaves an empty image with zero sizes; any null from AllocFloatPlane
  // is reported as kNoMemory.
  data.reset();
  width = height = rowBytes = 0;
  int64_t step = 0;
  float* p = AllocFloatPlane(w, h, &step);
  if (!p) return kNoMemory;
  data.reset(p);
  width = w;
  height = h;
  rowBytes = step;
  return kOk;
}

}  // namespace prim
