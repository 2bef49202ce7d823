// The program's own stages behind the pipeline's stage interface.
#include "develop/Clarity.h"
#include "develop/Demosaic.h"
#include "develop/FloatPlanes.h"
#include "develop/LensCorrection.h"
#include "develop/NoiseReduction.h"
#include "develop/Sharpening.h"
#include "develop/ToneCurve.h"
#include "dngoutput/DngBuilder.h"
#include "dngoutput/PreviewExport.h"
#include "engine/JobPipeline.h"
#include "rawinput/RawImage.h"
#include "rawinput/RawLoader.h"

int RealJobStages::LoadRawFile(const std::string& path, RawImage& image, bool wantMetadata, bool keepMakerNote,
                               const XmpOptions& xmpOptions) {
  return ::LoadRawFile(path, image, wantMetadata, keepMakerNote, xmpOptions);
}

int RealJobStages::BuildToneCurveLuts(float whiteBalanceMax, float exposureBiasEv, float gamma, int count,
                                      uint16_t* forward, uint16_t* inverse) {
  return ::BuildToneCurveLuts(whiteBalanceMax, exposureBiasEv, gamma, count, forward, inverse);
}

int RealJobStages::Demosaic(RawImage& image, int method) { return ::Demosaic(image, method); }

int RealJobStages::CorrectLens(RawImage& image, bool distortion, bool chromaticAberration, bool vignetting) {
  return ::CorrectLens(image, distortion, chromaticAberration, vignetting);
}

int RealJobStages::ConvertToFloatPlanes(RawImage& image, bool subtractBlack, float exponent) {
  return ::ConvertToFloatPlanes(image, subtractBlack, exponent);
}

int RealJobStages::ReduceColorNoise(RawImage& image, float wbR, float wbG, float wbB, const uint16_t* toneTable,
                                    int luminanceLevel, int colorLevel) {
  return ::ReduceColorNoise(image, wbR, wbG, wbB, toneTable, luminanceLevel, colorLevel);
}

int RealJobStages::ReduceLuminanceNoise(RawImage& image, float level, int iso) {
  return ::ReduceLuminanceNoise(image, level, iso);
}

int RealJobStages::ApplyClarity(RawImage& image, int level) { return ::ApplyClarity(image, level); }

int RealJobStages::ApplySharpening(RawImage& image, int level, int maskingLevel, bool varyWithIso, int iso) {
  return ::ApplySharpening(image, level, maskingLevel, varyWithIso, iso);
}

int RealJobStages::ApplyBaseSharpening(RawImage& image, int iso) { return ::ApplyBaseSharpening(image, iso); }

int RealJobStages::ConvertLumaChromaToRgb(RawImage& image, float gamma, float wbR, float wbG, float wbB,
                                          const uint16_t* inverseTable) {
  return ::ConvertLumaChromaToRgb(image, gamma, wbR, wbG, wbB, inverseTable);
}

int RealJobStages::ConvertToOutputImage(RawImage& image, int bits) {
  const int status = ::ConvertToOutputImage(image, bits);
  // Nothing reads the float planes after the output image: the DNG is built without them.
  if (status == 0)
    for (int i = 5; i >= 0; --i) image.floatPlane[i].reset();
  return status;
}

int RealJobStages::BuildAndWriteDng(DngBuildRequest& r, RawImage& image) {
  return ::BuildAndWriteDng(r.rawPath, r.outputPath, image, r.profileType, r.profileBytes.data(), r.profileBytes.size(),
                            r.bitDepth, r.compressionType, r.distortionAsOpcode, r.caAsOpcode, r.vignetteAsOpcode,
                            r.sharpnessLevel, r.noiseLevel, r.lightroomNrOff, r.preserveExif, r.preserveMakernote,
                            r.includeXmp, r.previewSize, r.previewQuality, r.overwriteOutput, r.monochrome);
}

int RealJobStages::ExportEmbeddedPreviewJpeg(const std::string& rawPath) {
  return ::ExportEmbeddedPreviewJpeg(rawPath);
}
