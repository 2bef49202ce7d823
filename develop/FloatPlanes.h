#pragma once
// Moving the developed image between the interleaved 16-bit RGB form (demosaicing, DNG output)
// and the float planes of the middle stages: the record's stages ConvertToFloatPlanes,
// ConvertLumaChromaToRgb and ConvertToOutputImage, and the banded conversions they are built on.
// The split cuts the rows into bands of whole multiples of
// 192 rows (ConversionBands) and runs one band per thread; the encoding cuts them into short bands
// that the threads take in turn. Every sample's result is independent of the banding.
#include <cstdint>
#include <vector>

#include "platform/BandThreads.h"
#include "rawinput/ImageViews.h"

struct RawImage;

namespace prim {
class LinearLut16u;
}

// Splits the record's RGB image into float planes 0-2 (allocating all six planes), scaled by its
// black and white levels (the black levels only with `subtractBlack`, which then sets them to 0)
// and raised to `exponent`. 0, kErrMissingBuffer, or a conversion's status.
int ConvertToFloatPlanes(RawImage& image, bool subtractBlack, float exponent);
// Turns the luma and chroma planes back into linear RGB planes 0-2 through the inverse tone table
// and the white-balance gains. 0 (also when a plane is missing: nothing is done).
int ConvertLumaChromaToRgb(RawImage& image, float gamma, float wbR, float wbG, float wbB, const uint16_t* inverseTable);
// Encodes planes 0-2 into the record's RGB image at `bits` (1 ... 16) per sample, through the
// logarithmic tables at 11 bits and fewer, and rescales the black and white levels to that depth.
// 0, kErrMissingBuffer, or the encoding's status.
int ConvertToOutputImage(RawImage& image, int bits);

// Bands of the conversions: bandRows = 192 * floor(floor(height / threads) / 192), or the whole
// height when that is below 192; floor(height / bandRows) bands, the last taking the rest.
std::vector<RowBand> ConversionBands(int64_t height, uint32_t threads);

struct ConvertBandJob {
  Rgb16ImageView image;
  FloatPlaneView plane0, plane1, plane2;
  uint16_t black[3] = {};  // R, G, B
  uint16_t white[3] = {};
  float numerator = 1.0f;
  float exponent = 1.0f;
  int32_t status = 0;
};

struct EncodeBandJob {
  int64_t width = 0;
  int64_t rows = 0;
  int64_t planeRowBytes = 0;
  int64_t imageRowBytes = 0;
  const float* plane0 = nullptr;
  const float* plane1 = nullptr;
  const float* plane2 = nullptr;
  uint16_t* image = nullptr;
  float maxValue = 0.0f;
  const prim::LinearLut16u* lut = nullptr;  // the output encoding table; none: values times maxValue
  int32_t status = 0;
};

// Splits the interleaved image into the three planes: per channel c, v - black_c (saturating at 0;
// only when some black is nonzero) times numerator / (white_c - black_c) in single precision (1 when
// white_c is 0), raised to `exponent` unless it is 1 (an exponent of exactly 0 counts as 1).
// Returns 0, a primitive's status, or -1 when the views disagree in size, a band buffer cannot be
// allocated or a band thread cannot be started.
int Rgb16ToFloatPlanes(const Rgb16ImageView& image, const FloatPlaneView& plane0, const FloatPlaneView& plane1,
                       const FloatPlaneView& plane2, uint16_t blackR, uint16_t blackG, uint16_t blackB, uint16_t whiteR,
                       uint16_t whiteG, uint16_t whiteB, float exponent, bool useThreads);
void Rgb16ToFloatPlanesBand(ConvertBandJob& job);

// Encodes the three planes (limited to [0, 1]) into the interleaved image: without tables each
// value times maxValue (1 when 0), rounded half away from zero; with tables (tableCount > 0) times
// 65535, rounded, then mapped through the polyline (levels[i], values[i]). Statuses as above.
int FloatPlanesToRgb16(const FloatPlaneView& plane0, const FloatPlaneView& plane1, const FloatPlaneView& plane2,
                       const Rgb16ImageView& image, uint16_t maxValue, int32_t tableCount, const int32_t* levels,
                       const int32_t* values);
void FloatPlanesToRgb16Band(EncodeBandJob& job);

// The 4,096-point logarithmic output encoding for depths of 11 bits and fewer: levels[i] is the
// 16-bit linear value of point i, values[i] its output code (0 ... 2^bits - 1).
inline constexpr int kOutputLutCount = 4096;
void BuildOutputEncodingTables(int bits, int32_t* levels, int32_t* values);
