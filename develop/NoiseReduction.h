#pragma once
// Colour and luminance noise reduction of the record's float planes, and the strength tables
// they share with tests.
#include <cstdint>

struct RawImage;

// Colour noise reduction of the record's float planes (0 when a plane is missing: nothing is
// done).
int ReduceColorNoise(RawImage& image, float wbR, float wbG, float wbB, const uint16_t* toneTable, int luminanceLevel,
                     int colorLevel);
// Luminance noise reduction at `level` (nothing at 0 or below; capped at 5).
int ReduceLuminanceNoise(RawImage& image, float level, int iso);

// ISO factor A of the noise reduction for an (effective) ISO value.
float NoiseIsoFactor(float iso);

// Parameters of the colour noise reduction for a colour level (1..5; other values as the
// formulas give them) and ISO factor A; `big` selects the larger sigmas of 51-59 MP images.
struct ColorNoiseParameters {
  float bilateralColorSigma;
  float bilateralSpaceSigma;
  float gridSpaceSigma;
  float gridRangeSigma;
  float blendWeight;
};
ColorNoiseParameters ColorNoiseParametersFor(int level, float isoFactor, bool big);

// Smoothing strength f of the colour stage for a luminance level and ISO factor.
float ColorSmoothingStrength(int luminanceLevel, float isoFactor);
// Smoothing strength f and final blend weight of the luminance stage.
float LuminanceSmoothingStrength(float level, float isoFactor);
float LuminanceBlendWeight(float level);
