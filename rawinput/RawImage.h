#pragma once
// The per-job raw image record: one raw file from loading to the finished DNG. Every loading and
// development stage works on it and returns an int status (0 success, see StatusCodes.h); the
// development stages are functions of develop/ that take the record.
// The record owns every buffer it points to and frees them in its destructor, also when an
// exception ends the job.
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/AlignedAlloc.h"
#include "rawinput/IfdInfo.h"
#include "rawinput/ImageViews.h"
#include "rawinput/LensModels.h"
#include "rawinput/StatusCodes.h"

// Colour filter pattern codes of the four Bayer layouts that are developed.
inline constexpr uint32_t kCfaRggb = 0x94949494;
inline constexpr uint32_t kCfaBggr = 0x16161616;
inline constexpr uint32_t kCfaGrbg = 0x61616161;
inline constexpr uint32_t kCfaGbrg = 0x49494949;

// Colour (0 red, 1 green, 2 blue) of the photosite at (row, col) under pattern code `cfa`.
inline int CfaColorAt(uint32_t cfa, uint32_t row, uint32_t col) {
  return static_cast<int>((cfa >> (2 * (((row * 2) & 14) + (col & 1)))) & 3);
}

inline constexpr int kMaxIfds = 10;

struct RawImage {
  RawImage();
  ~RawImage();
  RawImage(const RawImage&) = delete;
  RawImage& operator=(const RawImage&) = delete;

  std::string sourcePath;
  FILE* rawFile = nullptr;  // open only while loading runs
  uint16_t endianMark = 0x4949;
  uint16_t makerNoteEndianMark = 0;
  int32_t ifdCount = 0;
  std::array<std::unique_ptr<IfdInfo>, kMaxIfds> ifd;
  uint32_t cfaPattern = 0;
  float cropFactor = 1.0f;
  char cameraMake[64] = {};
  char cameraModel[64] = {};
  char modelName[64] = {};
  char makeOverride[64] = {};
  char modelOverride[64] = {};
  uint16_t orientation = 0;
  uint64_t rawDataOffset = 0;  // a CR3's chunk offset takes 64 bits
  uint64_t rawDataSize = 0;
  int32_t decodeStatus = 0;
  uint16_t bitsPerSample = 0;
  uint16_t samplesPerPixel = 0;
  uint16_t rawCompression = 0;
  bool packedBits = false;
  uint32_t rawWidth = 0;
  uint32_t rawHeight = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t pixelXDimension = 0;
  uint32_t pixelYDimension = 0;
  uint32_t activeArea[4] = {};       // top, left, bottom, right (bottom and right exclusive)
  int32_t defaultCrop[4] = {};       // x, y, width, height
  uint32_t defaultUserCrop[4] = {};  // top, left, bottom, right; all 0 when absent
  float wbSetA[3] = {};
  float wbAsShot[3] = {};
  float wbSetC[3] = {};
  float wbDaylight[3] = {};  // the colour data's daylight levels, R/G1, 1.0, B/G2
  float analogBalance[3] = {1.0f, 1.0f, 1.0f};
  uint16_t blackLevel[4] = {};  // R, G1, G2, B
  uint16_t whiteLevel[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  uint32_t cameraModelId = 0;
  uint16_t sliceCount = 0;
  uint16_t sliceWidth = 0;
  uint16_t lastSliceWidth = 0;
  uint16_t pictureStyle = 0;
  bool isCr3 = false;
  // The timed-metadata track's records run past the end of the file (the file is cut in them).
  bool metadataTrackCut = false;
  uint32_t cmtBoxes[6] = {};     // CMT1, CMT2, CMT4: data offset and box size each
  uint32_t sensorTiles[4] = {};  // CR3 sensor data (CMP1): image width, height, tile width, height
  // The CRX version of the CR3 sensor data's codec parameters (CMP1).
  uint32_t sensorCrxVersion = 0;
  // Frames of the CR3 sensor data's track: the most sample sizes (stsz) or chunk offsets (co64) its
  // tables list. More than one in a RAW burst roll.
  uint32_t sensorFrames = 0;
  float exposureBias = 0.0f;
  uint32_t iso = 0;
  char dateTimeOriginal[20] = {};
  char dateTimeDigitized[20] = {};
  char dateTimeOther[20] = {};  // DateTime (306): the modification date
  bool keepMakerNote = false;
  uint32_t makerNoteOffset = 0;
  uint64_t makerNoteSize = 0;
  std::vector<uint8_t> makerNote;  // the kept copy (makerNoteSize bytes)
  std::string outputXmp;
  int32_t rawRowBytes = 0;
  AlignedPtr<uint16_t> cfaPlane;
  int32_t rgbRowBytes = 0;
  AlignedPtr<uint16_t> rgbImage;
  int32_t floatRowBytes = 0;
  std::array<FloatPlanePtr, 6> floatPlane;
  int32_t lutCount = 0;
  AlignedPtr<int32_t> lutLevels;
  AlignedPtr<int32_t> lutValues;
  std::unique_ptr<LensWarpModel> lensWarpModel;
  std::unique_ptr<VignetteModel> vignetteModel;
  // Corrections the lens stage applied to the developed pixels (set by CorrectLens).
  bool vignettingOnPixels = false;
  bool chromaticAberrationOnPixels = false;

  // Views over the record's buffers (empty views when the buffer is absent).
  Rgb16ImageView RgbView() const;
  FloatPlaneView PlaneView(int index) const;

  // Decodes the lossless JPEG sensor data into `plane` (defined with the decoder).
  void DecodeLosslessJpegRaw(uint16_t* plane);
};
