#pragma once
// The negative: the raw image (stage 1) and everything a DNG says about it: colour channels,
// camera names, crop and scale, levels and linearization, white balance, calibration and
// baseline values, camera profiles, opcode lists and private data. The writer reads it; the
// builder fills it.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dng/dng_camera_profile.h"
#include "dng/dng_image.h"
#include "dng/dng_matrix.h"
#include "dng/dng_memory.h"
#include "dng/dng_opcode_list.h"
#include "dng/dng_orientation.h"
#include "dng/dng_rational.h"
#include "dng/dng_rect.h"

class dng_host;
class dng_metadata;

// Black levels, linearization table, active and masked areas.
class dng_linearization_info {
 public:
  static constexpr uint32_t kMaxBlackPattern = 8;

  dng_rect fActiveArea;
  std::vector<dng_rect> fMaskedAreas;
  std::unique_ptr<dng_memory_block> fLinearizationTable;  // uint16 entries
  uint32_t fBlackLevelRepeatRows = 1;
  uint32_t fBlackLevelRepeatCols = 1;
  real64 fBlackLevel[kMaxBlackPattern][kMaxBlackPattern][kMaxSamplesPerPixel] = {};
  std::vector<real64> fBlackDeltaH;  // per column
  std::vector<real64> fBlackDeltaV;  // per row

  uint32_t LinearizationTableEntries() const {
    return fLinearizationTable ? fLinearizationTable->LogicalSize() / 2 : 0;
  }
};

// Colour filter pattern of a mosaic sensor (empty for linear images).
class dng_mosaic_info {
 public:
  static constexpr uint32_t kMaxCFAPattern = 8;

  dng_point fCFAPatternSize;  // rows, columns; 0 when there is no pattern
  uint8_t fCFAPattern[kMaxCFAPattern][kMaxCFAPattern] = {};
  uint32_t fColorPlanes = 3;
  uint8_t fCFAPlaneColor[kMaxColorPlanes] = {0, 1, 2, 3};
  uint32_t fCFALayout = 1;
  uint32_t fBayerGreenSplit = 0;

  bool IsColorFilterArray() const { return fCFAPatternSize.v != 0 || fCFAPatternSize.h != 0; }
};

struct dng_noise_function {
  real64 fScale = 0.0;
  real64 fOffset = 0.0;
};

class dng_noise_profile {
 public:
  dng_noise_profile() = default;
  explicit dng_noise_profile(std::vector<dng_noise_function> functions) : fNoiseFunctions(std::move(functions)) {}
  uint32_t NumFunctions() const { return static_cast<uint32_t>(fNoiseFunctions.size()); }
  const dng_noise_function& NoiseFunction(uint32_t i) const { return fNoiseFunctions.at(i); }
  // Every function has a positive scale and a non-negative offset.
  bool IsValid() const;
  // Valid, with one function or one per plane of the negative's stage-1 image.
  bool IsValidForNegative(const class dng_negative& negative) const;

 private:
  std::vector<dng_noise_function> fNoiseFunctions;
};

// Colour keys of the channels.
enum : uint32_t {
  colorKeyRed = 0,
  colorKeyGreen = 1,
  colorKeyBlue = 2,
  colorKeyCyan = 3,
  colorKeyMagenta = 4,
  colorKeyYellow = 5,
  colorKeyWhite = 6,
  colorKeyMaxEnum = 0xFF,  // none
};

struct dng_xy_coord {
  real64 x = 0.0;
  real64 y = 0.0;
  bool IsValid() const { return x > 0.0 && y > 0.0; }
};

class dng_negative {
 public:
  explicit dng_negative(dng_host& host);
  virtual ~dng_negative();
  dng_negative(const dng_negative&) = delete;
  dng_negative& operator=(const dng_negative&) = delete;

  dng_memory_allocator& Allocator() const { return *fAllocator; }

  // ---- colour channels ----
  uint32_t ColorChannels() const { return fColorChannels; }
  void SetColorChannels(uint32_t channels);
  void SetColorKeys(uint32_t key0, uint32_t key1, uint32_t key2 = colorKeyMaxEnum, uint32_t key3 = colorKeyMaxEnum);
  uint32_t ColorKey(uint32_t index) const { return fColorKeys.at(index); }

  // ---- stage images ----
  const dng_image* Stage1Image() const { return fStage1Image.get(); }
  dng_image* Stage1Image() { return fStage1Image.get(); }
  void SetStage1Image(std::unique_ptr<dng_image> image) { fStage1Image = std::move(image); }
  const dng_image* Stage2Image() const { return fStage2Image.get(); }
  void SetStage2Image(std::unique_ptr<dng_image> image) { fStage2Image = std::move(image); }
  const dng_image* Stage3Image() const { return fStage3Image.get(); }
  void SetStage3Image(std::unique_ptr<dng_image> image) { fStage3Image = std::move(image); }

  // ---- processing stages ----
  // The stage whose data a saved DNG would carry as its raw image.
  enum : uint32_t {
    rawImageStagePreOpcode1 = 0,  // stage 1 as it is
    rawImageStagePostOpcode1,
    rawImageStagePostOpcode2,
    rawImageStagePostOpcode3,
  };
  // Stage 2: stage 1 (a copy, with opcode list 1 applied) inside the active area, through the
  // linearization table, black subtracted and scaled so that white is 65535 (16-bit samples),
  // then opcode list 2. Stage 3: stage 2 (linear images need no demosaicing) with opcode list 3.
  // Opcodes that must be applied but need a later DNG version than the host saves move the raw
  // image stage past their list. Defined in dng_negative_stages.cpp.
  void BuildStage2Image(dng_host& host);
  void BuildStage3Image(dng_host& host);
  uint32_t RawImageStage() const { return fRawImageStage; }

  // ---- names ----
  const std::string& ModelName() const { return fModelName; }
  void SetModelName(const std::string& name) { fModelName = name; }
  const std::string& LocalName() const { return fLocalName; }
  void SetLocalName(const std::string& name) { fLocalName = name; }
  const std::string& OriginalRawFileName() const { return fOriginalRawFileName; }
  void SetOriginalRawFileName(const std::string& name) { fOriginalRawFileName = name; }

  // ---- geometry ----
  void SetDefaultScale(const dng_urational& h, const dng_urational& v) {
    fDefaultScaleH = h;
    fDefaultScaleV = v;
  }
  const dng_urational& DefaultScaleH() const { return fDefaultScaleH; }
  const dng_urational& DefaultScaleV() const { return fDefaultScaleV; }
  void SetBestQualityScale(const dng_urational& s) { fBestQualityScale = s; }
  const dng_urational& BestQualityScale() const { return fBestQualityScale; }
  void SetDefaultCropOrigin(const dng_urational& h, const dng_urational& v) {
    fDefaultCropOriginH = h;
    fDefaultCropOriginV = v;
  }
  void SetDefaultCropOrigin(uint32_t h, uint32_t v) { SetDefaultCropOrigin(dng_urational(h, 1), dng_urational(v, 1)); }
  const dng_urational& DefaultCropOriginH() const { return fDefaultCropOriginH; }
  const dng_urational& DefaultCropOriginV() const { return fDefaultCropOriginV; }
  void SetDefaultCropSize(const dng_urational& h, const dng_urational& v) {
    fDefaultCropSizeH = h;
    fDefaultCropSizeV = v;
  }
  void SetDefaultCropSize(uint32_t h, uint32_t v) { SetDefaultCropSize(dng_urational(h, 1), dng_urational(v, 1)); }
  const dng_urational& DefaultCropSizeH() const { return fDefaultCropSizeH; }
  const dng_urational& DefaultCropSizeV() const { return fDefaultCropSizeV; }
  // Top, left, bottom, right as fractions of the default crop; (0, 0, 1, 1) means none.
  void SetDefaultUserCrop(const dng_urational& t, const dng_urational& l, const dng_urational& b,
                          const dng_urational& r);
  void ResetDefaultUserCrop();
  const dng_urational& DefaultUserCropT() const { return fDefaultUserCrop[0]; }
  const dng_urational& DefaultUserCropL() const { return fDefaultUserCrop[1]; }
  const dng_urational& DefaultUserCropB() const { return fDefaultUserCrop[2]; }
  const dng_urational& DefaultUserCropR() const { return fDefaultUserCrop[3]; }
  bool HasDefaultUserCrop() const;  // not exactly (0, 0, 1, 1)

  // Default crop size x default scale, rounded ("Overflow in Floor_uint32" beyond 32 bits).
  uint32_t DefaultFinalWidth() const;
  uint32_t DefaultFinalHeight() const;
  // Records the current default sizes as the original ones.
  void SetDefaultOriginalSizes();
  const dng_point& OriginalDefaultFinalSize() const { return fOriginalDefaultFinalSize; }  // (v, h)
  void SetOriginalDefaultFinalSize(const dng_point& size) { fOriginalDefaultFinalSize = size; }
  const dng_point& OriginalBestQualityFinalSize() const { return fOriginalBestQualityFinalSize; }
  void SetOriginalBestQualityFinalSize(const dng_point& size) { fOriginalBestQualityFinalSize = size; }
  const dng_urational& OriginalDefaultCropSizeH() const { return fOriginalDefaultCropSizeH; }
  const dng_urational& OriginalDefaultCropSizeV() const { return fOriginalDefaultCropSizeV; }
  void SetOriginalDefaultCropSize(const dng_urational& h, const dng_urational& v) {
    fOriginalDefaultCropSizeH = h;
    fOriginalDefaultCropSizeV = v;
  }

  // ---- levels ----
  // The linearization record exists once any of its values was set.
  const dng_linearization_info* GetLinearizationInfo() const { return fLinearizationInfo.get(); }
  dng_linearization_info& NeedLinearizationInfo();
  void ClearLinearizationInfo() { fLinearizationInfo.reset(); }
  void SetLinearizationTable(std::unique_ptr<dng_memory_block> table);
  void SetActiveArea(const dng_rect& area);
  void SetMaskedAreas(const std::vector<dng_rect>& areas);
  void SetBlackLevel(real64 black, int32_t plane = -1);  // -1: every plane
  void SetQuadBlacks(real64 b0, real64 b1, real64 b2, real64 b3, int32_t plane = -1);
  void SetWhiteLevel(uint32_t white, int32_t plane = -1);  // -1: every plane
  uint32_t WhiteLevel(uint32_t plane = 0) const { return fWhiteLevel.at(plane); }

  const dng_mosaic_info* GetMosaicInfo() const { return fMosaicInfo.get(); }
  dng_mosaic_info& NeedMosaicInfo();

  // ---- white balance ----
  // Sets the as-shot neutral: scaled so that its largest entry is 1, rounded to millionths.
  void SetCameraNeutral(const dng_vector& neutral);
  void ClearCameraNeutral() { fCameraNeutral.Clear(); }
  bool HasCameraNeutral() const { return fCameraNeutral.NotEmpty(); }
  const dng_vector& CameraNeutral() const { return fCameraNeutral; }
  void SetCameraWhiteXY(const dng_xy_coord& xy) { fCameraWhiteXY = xy; }
  bool HasCameraWhiteXY() const { return fCameraWhiteXY.IsValid(); }
  const dng_xy_coord& CameraWhiteXY() const { return fCameraWhiteXY; }

  void SetAnalogBalance(const dng_vector& balance) { fAnalogBalance = balance; }
  const dng_vector& AnalogBalance() const { return fAnalogBalance; }
  // Entry i as a rational (1.0 when there is none).
  dng_urational AnalogBalanceR(uint32_t channel) const;

  // ---- calibration and baseline values ----
  void SetCameraCalibration1(const dng_matrix& m) { fCameraCalibration1 = m; }
  void SetCameraCalibration2(const dng_matrix& m) { fCameraCalibration2 = m; }
  void SetCameraCalibration3(const dng_matrix& m) { fCameraCalibration3 = m; }
  const dng_matrix& CameraCalibration1() const { return fCameraCalibration1; }
  const dng_matrix& CameraCalibration2() const { return fCameraCalibration2; }
  const dng_matrix& CameraCalibration3() const { return fCameraCalibration3; }
  void SetCameraCalibrationSignature(const std::string& s) { fCameraCalibrationSignature = s; }
  const std::string& CameraCalibrationSignature() const { return fCameraCalibrationSignature; }
  void SetAsShotProfileName(const std::string& s) { fAsShotProfileName = s; }
  const std::string& AsShotProfileName() const { return fAsShotProfileName; }

  void SetBaselineExposure(real64 ev) { fBaselineExposure.Set_real64(ev, 100); }
  void SetBaselineExposure(const dng_srational& ev) { fBaselineExposure = ev; }
  const dng_srational& BaselineExposureR() const { return fBaselineExposure; }
  void SetBaselineNoise(real64 v) { fBaselineNoise.Set_real64(v, 100); }
  void SetBaselineNoise(const dng_urational& v) { fBaselineNoise = v; }
  const dng_urational& BaselineNoiseR() const { return fBaselineNoise; }
  void SetBaselineSharpness(real64 v) { fBaselineSharpness.Set_real64(v, 100); }
  void SetBaselineSharpness(const dng_urational& v) { fBaselineSharpness = v; }
  const dng_urational& BaselineSharpnessR() const { return fBaselineSharpness; }
  // Values outside (0, 1] are ignored.
  void SetShadowScale(const dng_urational& scale);
  const dng_urational& ShadowScaleR() const { return fShadowScale; }
  void SetColorimetricReference(uint32_t v) { fColorimetricReference = v; }
  uint32_t ColorimetricReference() const { return fColorimetricReference; }
  void SetChromaBlurRadius(const dng_urational& v) { fChromaBlurRadius = v; }
  const dng_urational& ChromaBlurRadius() const { return fChromaBlurRadius; }
  void SetAntiAliasStrength(const dng_urational& v) { fAntiAliasStrength = v; }
  const dng_urational& AntiAliasStrength() const { return fAntiAliasStrength; }
  void SetNoiseReductionApplied(const dng_urational& v) { fNoiseReductionApplied = v; }
  const dng_urational& NoiseReductionApplied() const { return fNoiseReductionApplied; }
  void SetNoiseProfile(const dng_noise_profile& p) { fNoiseProfile = p; }
  const dng_noise_profile& NoiseProfile() const { return fNoiseProfile; }
  void SetLinearResponseLimit(real64 v) { fLinearResponseLimit.Set_real64(v, 100); }
  const dng_urational& LinearResponseLimitR() const { return fLinearResponseLimit; }

  // ---- private data (DNGPrivateData) ----
  void SetPrivateData(std::unique_ptr<dng_memory_block> block) { fPrivateData = std::move(block); }
  const dng_memory_block* PrivateData() const { return fPrivateData.get(); }
  uint32_t PrivateLength() const { return fPrivateData ? fPrivateData->LogicalSize() : 0; }

  // ---- profiles ----
  void AddProfile(std::unique_ptr<dng_camera_profile> profile);
  void ClearProfiles() { fCameraProfiles.clear(); }
  uint32_t ProfileCount() const { return static_cast<uint32_t>(fCameraProfiles.size()); }
  const dng_camera_profile& ProfileByIndex(uint32_t index) const { return *fCameraProfiles.at(index); }
  // The profile to embed: the one named AsShotProfileName, else the first; null without profiles.
  const dng_camera_profile* GetProfileToEmbed(const dng_metadata& metadata) const;

  // ---- opcode lists ----
  dng_opcode_list& OpcodeList1() { return fOpcodeList1; }
  dng_opcode_list& OpcodeList2() { return fOpcodeList2; }
  dng_opcode_list& OpcodeList3() { return fOpcodeList3; }
  const dng_opcode_list& OpcodeList1() const { return fOpcodeList1; }
  const dng_opcode_list& OpcodeList2() const { return fOpcodeList2; }
  const dng_opcode_list& OpcodeList3() const { return fOpcodeList3; }

  // ---- orientation ----
  // The orientation the file records for this negative and metadata.
  dng_orientation ComputeOrientation(const dng_metadata& metadata) const;

 protected:
  dng_memory_allocator* fAllocator;
  uint32_t fColorChannels = 0;
  std::array<uint32_t, kMaxColorPlanes> fColorKeys{colorKeyRed, colorKeyGreen, colorKeyBlue, colorKeyMaxEnum};
  std::unique_ptr<dng_image> fStage1Image, fStage2Image, fStage3Image;
  std::string fModelName, fLocalName, fOriginalRawFileName;
  dng_urational fDefaultScaleH{1, 1}, fDefaultScaleV{1, 1};
  dng_urational fBestQualityScale{1, 1};
  dng_urational fDefaultCropOriginH{0, 1}, fDefaultCropOriginV{0, 1};
  dng_urational fDefaultCropSizeH{0, 1}, fDefaultCropSizeV{0, 1};
  dng_urational fDefaultUserCrop[4] = {{0, 1}, {0, 1}, {1, 1}, {1, 1}};
  dng_point fOriginalDefaultFinalSize, fOriginalBestQualityFinalSize;
  dng_urational fOriginalDefaultCropSizeH, fOriginalDefaultCropSizeV;
  std::unique_ptr<dng_linearization_info> fLinearizationInfo;
  std::unique_ptr<dng_mosaic_info> fMosaicInfo;
  std::array<uint32_t, kMaxSamplesPerPixel> fWhiteLevel{65535, 65535, 65535, 65535};
  dng_vector fCameraNeutral;
  dng_xy_coord fCameraWhiteXY;
  dng_vector fAnalogBalance;
  dng_matrix fCameraCalibration1, fCameraCalibration2, fCameraCalibration3;
  std::string fCameraCalibrationSignature, fAsShotProfileName;
  dng_srational fBaselineExposure{0, 100};
  dng_urational fBaselineNoise{1, 1}, fBaselineSharpness{1, 1};
  dng_urational fShadowScale{1, 1};
  uint32_t fColorimetricReference = 0;
  dng_urational fChromaBlurRadius, fAntiAliasStrength{1, 1}, fNoiseReductionApplied;
  dng_noise_profile fNoiseProfile;
  dng_urational fLinearResponseLimit{1, 1};
  std::unique_ptr<dng_memory_block> fPrivateData;
  std::vector<std::unique_ptr<dng_camera_profile>> fCameraProfiles;
  dng_opcode_list fOpcodeList1{1}, fOpcodeList2{2}, fOpcodeList3{3};
  uint32_t fRawImageStage = rawImageStagePreOpcode1;
};
