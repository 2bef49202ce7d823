#pragma once
// Non-owning views over a float plane or an interleaved 16-bit RGB image.
#include <cstdint>

struct FloatPlaneView {
  float* data = nullptr;
  uint64_t width = 0;
  uint64_t height = 0;
  int64_t rowBytes = 0;

  float* Row(uint64_t y) const {
    return reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(data) + static_cast<int64_t>(y) * rowBytes);
  }
  // The rows [first, first + count) as a view of their own.
  FloatPlaneView Band(uint64_t first, uint64_t count) const { return {Row(first), width, count, rowBytes}; }

  // Edge-preserving 3x3 weighted means of this plane into `destination` (same size and row step,
  // another plane); defined with the noise-reduction filters. 0, or -1 when a band thread fails.
  int EdgeAwareSmooth(const FloatPlaneView& destination, float strength) const;
  int EdgeAwareSmooth2(const FloatPlaneView& destination, float strength, float spikeThreshold) const;
  // Lucy-Richardson deconvolution of this plane into `destination` with a 3x3 kernel, in tiles.
  int DeconvolveTiled(const FloatPlaneView& destination, const float* kernel, int kernelWidth, int kernelHeight,
                      int iterations) const;
};

struct Rgb16ImageView {
  uint16_t* data = nullptr;
  uint64_t width = 0;
  uint64_t height = 0;
  int64_t rowBytes = 0;

  uint16_t* Row(uint64_t y) const {
    return reinterpret_cast<uint16_t*>(reinterpret_cast<unsigned char*>(data) + static_cast<int64_t>(y) * rowBytes);
  }
  Rgb16ImageView Band(uint64_t first, uint64_t count) const { return {Row(first), width, count, rowBytes}; }
};
