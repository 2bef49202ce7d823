#pragma once
// Clarity (local contrast of the mid-tones) and the layer blending it is built from.
#include <cstdint>

#include "rawinput/ImageViews.h"

struct RawImage;

// Clarity of `level` (1..10; other levels leave the image as it is) on the record's plane 0.
// 0 or kErrMissingBuffer.
int ApplyClarity(RawImage& image, int level);

// Odd kernel size, at least 3, that holds a Gaussian of the given spread to 1/1000.
int32_t GaussianKernelSize(float spread);

// Blend modes of BlendLayers.
inline constexpr int kBlendOverlay = 3;
inline constexpr int kBlendSoftLight = 8;
inline constexpr int kBlendHardLight = 9;

// Composites `layer` over `base` in `mode` into `output` (another plane than base), then mixes the
// composite back into base by `amount`, weighted by the trapezoid t1..t4 over the base value. The
// three views share width, height and row step. Returns 0.
int32_t BlendLayers(const FloatPlaneView& output, const FloatPlaneView& base, const FloatPlaneView& layer, float amount,
                    float t1, float t2, float t3, float t4, int32_t mode);

// Strength c of a clarity level (1..10), 0 for any other level.
float ClarityStrength(int level);
