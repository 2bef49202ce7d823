#pragma once
// Loading and developing a camera file as a job with the default options does, for the tests and
// benchmarks of the DNG builder.
#include <algorithm>
#include <string>
#include <vector>

#include "develop/Demosaic.h"
#include "develop/FloatPlanes.h"
#include "develop/NoiseReduction.h"
#include "develop/Sharpening.h"
#include "develop/ToneCurve.h"
#include "rawinput/RawImage.h"
#include "rawinput/RawLoader.h"
#include "settings/ConversionSettings.h"

namespace dngtest {

// Develops a loaded record with demosaicing `method` and the other default options, as a job
// does (a monochrome method develops without colour noise reduction); without `full` only
// demosaicing and the output encoding run (the other stages do not change what the builder does).
inline int DevelopLoaded(RawImage& image, int method, bool full) {
  const ConversionSettings s;
  const int bits = s.bitDepth != 0 ? s.bitDepth : image.bitsPerSample;
  std::vector<uint16_t> forward(65536), inverse(65536);
  const float* wb = image.wbAsShot;
  if (BuildToneCurveLuts(std::max({wb[0], wb[1], wb[2]}), std::max(0.0f, image.exposureBias), 0.41666666f, 65536,
                         forward.data(), inverse.data()) != 0) {
    return kErrToneCurveFailed;
  }
  const bool monochrome = method >= 20 && method <= 29;
  int status = 0;
  if ((status = Demosaic(image, method)) != 0) return status;
  if ((status = ConvertToFloatPlanes(image, true, 1.0f)) != 0) return status;
  if (!full) return ConvertToOutputImage(image, bits);
  if ((status = ReduceColorNoise(image, wb[0], wb[1], wb[2], forward.data(), s.luminanceNoiseReductionLevelV2,
                                 monochrome ? 0 : s.colorNoiseReductionLevelV2)) != 0) {
    return status;
  }
  if ((status = ReduceLuminanceNoise(image, static_cast<float>(s.luminanceNoiseReductionLevelV2),
                                     static_cast<int>(image.iso))) != 0) {
    return status;
  }
  if ((status = ApplySharpening(image, s.sharpeningLevelV2, s.sharpeningMaskingLevel, s.varySharpeningWithISO,
                                static_cast<int>(image.iso))) != 0) {
    return status;
  }
  if ((status = ConvertLumaChromaToRgb(image, 1.0f, wb[0], wb[1], wb[2], inverse.data())) != 0) return status;
  return ConvertToOutputImage(image, bits);
}

// Loads and develops as a job with the default options does (see DevelopLoaded).
inline int LoadAndDevelop(const std::string& path, RawImage& image, bool full) {
  const ConversionSettings s;
  XmpOptions xmp;
  xmp.stripExif = !s.preserveExif;
  xmp.stripIptcXmp = !s.preserveIptcXmp;
  xmp.stripCameraRawSettings = !s.preserveAdobeCameraRawSettings;
  xmp.disableLightroomSharpening = s.disableLightroomSharpening;
  xmp.disableLightroomLuminanceNR = s.disableLightroomLuminanceNR;
  xmp.disableLightroomColorNR = s.disableLightroomColorNR;
  const int status = LoadRawFile(path, image, true, s.preserveMakernote, xmp);
  if (status != 0) return status;
  if (!SettleWhiteBalance(image)) return kErrNoWhiteBalance;
  return DevelopLoaded(image, s.rawProcessTypeV4, full);
}

}  // namespace dngtest
