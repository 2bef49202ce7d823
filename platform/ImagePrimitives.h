#pragma once
// Small image-primitive layer: conversions, constants, arithmetic, clamping, lookup tables and a
// 3x3 filter over rows of samples and over regions of images with a row step. Every function
// returns a status: kPrimOk, or a negative code for a null pointer, a bad size or a bad step
// (nothing is written then). Steps are in bytes; sizes are in samples. In-place calls (source ==
// destination) are allowed wherever the destination has the source's layout, except for the
// 3x3 filter.
#include <cstdint>
#include <vector>

#include "platform/AlignedAlloc.h"

namespace prim {

inline constexpr int kOk = 0;
inline constexpr int kBadSize = -6;
inline constexpr int kNullPointer = -8;
inline constexpr int kNoMemory = -9;
inline constexpr int kBadStep = -14;
inline constexpr int kBadLut = -16;  // lookup levels not increasing, or fewer than two

struct Size {
  int64_t width = 0;
  int64_t height = 0;
};

// ---- Rows of `len` samples (len 0 does nothing; a negative len is kBadSize) ----

// 16-bit to float, exact.
int Convert16uTo32f(const uint16_t* src, float* dst, int64_t len);
// Float to 16-bit: nearest integer, halves away from zero, saturated to [0, 65535]; NaN gives 0.
int Convert32fTo16u(const float* src, uint16_t* dst, int64_t len);
// dst = src - c, or 0 where src < c.
int SubC16u(const uint16_t* src, uint16_t c, uint16_t* dst, int64_t len);
int Set32f(float value, float* dst, int64_t len);
int MulC32f(const float* src, float c, float* dst, int64_t len);
int AddC32f(const float* src, float c, float* dst, int64_t len);
// dst = src raised to p (single precision powf).
int Powx32f(const float* src, float p, float* dst, int64_t len);
// In place: values below lo become lo, values above hi become hi; NaN is left as it is.
int Threshold32f(float* data, int64_t len, float lo, float hi);

// ---- Regions (width x height samples per plane; steps in bytes) ----

// Interleaved three-channel 16-bit image into three planes.
int CopyC3P3_16u(const uint16_t* src, int64_t srcStep, uint16_t* const dst[3], int64_t dstStep, Size size);
// Three float planes into one interleaved three-channel image.
int CopyP3C3_32f(const float* const src[3], int64_t srcStep, float* dst, int64_t dstStep, Size size);
int Copy32f(const float* src, int64_t srcStep, float* dst, int64_t dstStep, Size size);
int Set32fR(float value, float* dst, int64_t dstStep, Size size);
// dst = a - b.
int Sub32fR(const float* a, int64_t aStep, const float* b, int64_t bStep, float* dst, int64_t dstStep, Size size);
int MulC32fIR(float c, float* data, int64_t step, Size size);
int AddC32fIR(float c, float* data, int64_t step, Size size);
int Threshold32fIR(float* data, int64_t step, Size size, float lo, float hi);

// 3x3 correlation (kernel row by row, not flipped, anchor at its centre) of src into dst, with
// every sample outside the region taken as `borderValue`. src and dst must not overlap.
int Filter3x3_32f(const float* src, int64_t srcStep, float* dst, int64_t dstStep, Size size, const float kernel[9],
                  float borderValue);

// ---- Piecewise-linear lookup on 16-bit samples ----

// Maps every sample through the polyline joining (levels[i], values[i]): a sample s with
// levels[i] <= s < levels[i + 1] becomes values[i] + (values[i + 1] - values[i]) * (s - levels[i]) /
// (levels[i + 1] - levels[i]) (single precision, truncated toward zero, saturated to 16 bits); a
// sample equal to the last level gets the last value; samples outside [levels[0], last level]
// are left unchanged. The table is built once by Init and may be shared between threads.
class LinearLut16u {
 public:
  int Init(const int32_t* levels, const int32_t* values, int count);
  bool Ready() const { return !table_.empty(); }
  int Apply(uint16_t* data, int64_t len) const;

 private:
  std::vector<uint16_t> table_;  // 65,536 entries once built
};

// ---- An owned float plane with its row step ----

struct FloatImage {
  FloatPlanePtr data;
  int64_t width = 0;
  int64_t height = 0;
  int64_t rowBytes = 0;

  // Replaces the plane by a new one of width x height; kNoMemory (and an empty image) on failure.
  int Allocate(int64_t w, int64_t h);
  float* Row(int64_t y) const {
    return reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(data.get()) + y * rowBytes);
  }
};

}  // namespace prim
