#pragma once
// Bilateral filter of one or three float planes (the colour distance of three planes is the sum of
// the absolute differences of their samples), image edges mirrored without repeating the edge
// sample. The window holds the samples within `radius` of the centre (a disc); spatial weights are
// exp(-r^2 / (2 sigmaSpace^2)), range weights exp(-d^2 / (2 sigmaColor^2)) read from a table of
// kBilateralBinsPerSigma entries per sigma that ends at 6 sigma (weights beyond count as 0).
//
// The image is filtered in cache-sized tiles, each copied with its halo of `radius` samples into
// a private buffer, on GetWorkerThreadCount() threads; every output sample is computed from its
// complete window in the same order whatever the tiling or thread count, so the result depends on
// neither. SIMD through Highway, with the instruction set chosen at run time.
#include <cstdint>

constexpr int kBilateralBinsPerSigma = 1024;
constexpr int kBilateralMaxRadius = 64;

struct BilateralSettings {
  int radius = 1;           // window radius in samples, limited to [1, kBilateralMaxRadius]
  float sigmaColor = 1.0f;  // range sigma; <= 0 or NaN counts as 1
  float sigmaSpace = 1.0f;  // spatial sigma; <= 0 or NaN counts as 1
};

// Radius for a diameter d: d / 2, or round(1.5 sigmaSpace) when d <= 0; at least 1.
int BilateralRadius(int d, float sigmaSpace);

// Filters `channels` (1 or 3) planes of width x height samples with a common row step in bytes.
// dst planes must not overlap the src planes. Empty images do nothing. Throws std::bad_alloc when
// a tile buffer cannot be allocated and std::invalid_argument on a bad channel count or row step.
void BilateralFilterPlanes(int width, int height, int64_t rowBytes, int channels, const float* const* src,
                           float* const* dst, const BilateralSettings& settings);

// The same with a chosen tile size (tests check that the tiling does not change the result).
void BilateralFilterPlanesTiled(int width, int height, int64_t rowBytes, int channels, const float* const* src,
                                float* const* dst, const BilateralSettings& settings, int tileWidth, int tileHeight);
