#pragma once
// Capture sharpening of the luminance plane: edge mask, tiled Lucy-Richardson deconvolution with
// a 3x3 Gaussian, and a 3x3 high pass hard-lighted over the image.
#include <array>
#include <cstdint>
#include <vector>

#include "rawinput/ImageViews.h"

struct RawImage;

// Capture sharpening of the record's plane 0 at `level`, with an edge mask of `maskingLevel`
// (0: none); the high pass weakens with the ISO value when `varyWithIso`. 0, kErrMissingBuffer or a
// primitive's status.
int ApplySharpening(RawImage& image, int level, int maskingLevel, bool varyWithIso, int iso);
// The light deconvolution applied when sharpening is off. 0, kErrMissingBuffer or a primitive's
// status.
int ApplyBaseSharpening(RawImage& image, int iso);

// Nine floats, row by row: the 3x3 Gaussian of sigma s, normalised to sum 1.
using Kernel3x3 = std::array<float, 9>;
Kernel3x3 GaussianKernel3x3(float sigma);

struct SharpenTile {
  int32_t x = 0, y = 0, width = 0, height = 0, margin = 0;
};

// Tile plan of a W x H plane from margin g and base edge b (edges multiples of 16); listed column
// by column or row by row.
std::vector<SharpenTile> PlanSharpenTileGrid(int64_t W, int64_t H, int32_t margin, int32_t baseEdge, bool byColumns);

// Margin, base edge and lower limit of the deconvolution tiles for an iteration count.
struct DeconvolutionTiling {
  int32_t margin;
  int32_t baseEdge;
  int32_t lowerLimit;
};
DeconvolutionTiling DeconvolutionTilingFor(int iterations);
// Base edge of the high-pass tiles (margin 4, nominal size 128).
int32_t HighPassBaseEdge();

// Lucy-Richardson deconvolution, in place of `estimate`, of `observed` (both tight w x h buffers)
// with a 3x3 kernel; samples beyond the buffer repeat its edge samples. Divisions by blurred
// values below `threshold` use the threshold. Negative observations count as 0, so the estimate
// never becomes negative or NaN.
void LucyRichardson3x3(const float* observed, float* estimate, int w, int h, const float* kernel, int iterations,
                       float threshold);

// The high pass of one tight w x h buffer: out = hardlight(clamp((s - K*s) * amount + 0.5), s),
// with K applied over a zero border.
void UnsharpHardLight3x3(const float* source, float* out, int w, int h, const float* kernel, float amount);

int UnsharpMask3x3Tiled(const FloatPlaneView& source, const FloatPlaneView& destination, const float* kernel,
                        int kernelWidth, int kernelHeight, float amount);

int BuildEdgeMask(int width, int height, int64_t rowBytes, const float* source, float* mask, float spread,
                  float maskingWeight);

// Strength tables.
struct SharpeningLevel {
  float deconvolutionSigma;
  int deconvolutionIterations;
  float highPassAmount;
  float highPassSigma;
  float maskSpread;
};
SharpeningLevel SharpeningLevelFor(int level);
// Masking weight t of a masking level, or 0 for no mask.
float MaskingWeightFor(int maskingLevel);
// Deconvolution ISO factor; `iterationsAllowed` is false above ISO 25600.
float SharpeningIsoFactor(int iso, bool* iterationsAllowed);
// High-pass amount factor when it varies with ISO.
double HighPassIsoReduction(int iso);
// Sensor scale k (sharpening) and r (base sharpening).
float SharpeningScale(uint32_t rawWidth, float cropFactor);
float BaseSharpeningScale(uint32_t rawWidth, float cropFactor);
