#pragma once
// Colour and luminance noise reduction of the float planes (RawImage::ReduceColorNoise and
// RawImage::ReduceLuminanceNoise), and the strength tables they share with tests.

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
