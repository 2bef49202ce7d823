/*
 * The negative's state, and the checks and conversions applied when it is set. Black levels,
 * linearization data and the CFA record live in separate objects created on demand by the Need*
 * methods, so a null record means nothing was ever set. Some setters check or normalise their
 * input: colour channels are range-checked, the camera neutral is scaled and rounded, and shadow
 * scales out of range are ignored. The noise profile is checked against the stage-1 image when
 * there is one, or against the channel count when there is not. GetProfileToEmbed chooses among
 * the profiles that have been added.
 */
#include "dng/dng_negative.h"

#include <cmath>

#include "dng/dng_errors.h"
#include "dng/dng_host.h"
#include "dng/dng_metadata.h"
#include "dng/dng_safe_arithmetic.h"

bool dng_noise_profile::IsValid() const {
  if (fNoiseFunctions.empty() || fNoiseFunctions.size() > kMaxColorPlanes) return false;
  for (const auto& f : fNoiseFunctions) {
    // Written as negated comparisons so that NaN scales or offsets also fail.
    if (!(f.fScale > 0.0) || !(f.fOffset >= 0.0)) return false;
  }
  return true;
}

bool dng_noise_profile::IsValidForNegative(const dng_negative& negative) const {
  if (!IsValid()) return false;
  const dng_image* image = negative.Stage1Image();
  // With no stage-1 image, ColorChannels() stands in for the plane count. For a 3-plane image, one
  // or three functions are valid, but two are not.
  const uint32_t planes = image ? image->Planes() : negative.ColorChannels();
  return NumFunctions() == 1 || NumFunctions() == planes;
}

// Keeps a pointer to the host's allocator, not a copy, so that allocator must stay alive while the
// negative uses it.
dng_negative::dng_negative(dng_host& host) : fAllocator(&host.Allocator()) {}

dng_negative::~dng_negative() = default;

void dng_negative::SetColorChannels(uint32_t channels) {
  // Accepts 1 through kMaxColorPlanes; 0 throws.
  if (channels < 1 || channels > kMaxColorPlanes) ThrowProgramError("Bad colour channel count");
  fColorChannels = channels;
}

void dng_negative::SetColorKeys(uint32_t key0, uint32_t key1, uint32_t key2, uint32_t key3) {
  fColorKeys = {key0, key1, key2, key3};
}

void dng_negative::SetDefaultUserCrop(const dng_urational& t, const dng_urational& l, const dng_urational& b,
                                      const dng_urational& r) {
  fDefaultUserCrop[0] = t;
  fDefaultUserCrop[1] = l;
  fDefaultUserCrop[2] = b;
  fDefaultUserCrop[3] = r;
}

void dng_negative::ResetDefaultUserCrop() {
  // Resetting to (0, 0, 1, 1) makes HasDefaultUserCrop return false.
  SetDefaultUserCrop(dng_urational(0, 1), dng_urational(0, 1), dng_urational(1, 1), dng_urational(1, 1));
}

bool dng_negative::HasDefaultUserCrop() const {
  // The check compares values, not numerators and denominators, so a crop stored as 2/2 still
  // counts as 1.
  return !(fDefaultUserCrop[0].As_real64() == 0.0 && fDefaultUserCrop[1].As_real64() == 0.0 &&
           fDefaultUserCrop[2].As_real64() == 1.0 && fDefaultUserCrop[3].As_real64() == 1.0);
}

uint32_t dng_negative::DefaultFinalWidth() const {
  // A crop width of 3000 with a scale of 3/2 gives 4500.
  return Round_uint32(fDefaultCropSizeH.As_real64() * fDefaultScaleH.As_real64());
}

uint32_t dng_negative::DefaultFinalHeight() const {
  return Round_uint32(fDefaultCropSizeV.As_real64() * fDefaultScaleV.As_real64());
}

void dng_negative::SetDefaultOriginalSizes() {
  const uint32_t w = DefaultFinalWidth();
  const uint32_t h = DefaultFinalHeight();
  const real64 bq = fBestQualityScale.As_real64();
  // dng_point takes (v, h), so the height comes first. With w = 4000, h = 3000 and a best-quality
  // scale of 2, the sizes are (3000, 4000) and (6000, 8000).
  fOriginalDefaultFinalSize = dng_point(ConvertUint32ToInt32(h), ConvertUint32ToInt32(w));
  fOriginalBestQualityFinalSize =
      dng_point(ConvertUint32ToInt32(Round_uint32(h * bq)), ConvertUint32ToInt32(Round_uint32(w * bq)));
  fOriginalDefaultCropSizeH = fDefaultCropSizeH;
  fOriginalDefaultCropSizeV = fDefaultCropSizeV;
}

dng_linearization_info& dng_negative::NeedLinearizationInfo() {
  // Created on first use, so every later setter shares the same record.
  if (!fLinearizationInfo) fLinearizationInfo = std::make_unique<dng_linearization_info>();
  return *fLinearizationInfo;
}

void dng_negative::SetLinearizationTable(std::unique_ptr<dng_memory_block> table) {
  NeedLinearizationInfo().fLinearizationTable = std::move(table);
}

void dng_negative::SetActiveArea(const dng_rect& area) { NeedLinearizationInfo().fActiveArea = area; }

void dng_negative::SetMaskedAreas(const std::vector<dng_rect>& areas) { NeedLinearizationInfo().fMaskedAreas = areas; }

void dng_negative::SetBlackLevel(real64 black, int32_t plane) {
  // The record is created and its repeat size set to 1 x 1 before the plane is checked, so a bad
  // plane still leaves those changes in place when it throws. Only pattern cell [0][0] is written.
  dng_linearization_info& info = NeedLinearizationInfo();
  info.fBlackLevelRepeatRows = 1;
  info.fBlackLevelRepeatCols = 1;
  if (plane < 0) {
    for (uint32_t p = 0; p < kMaxSamplesPerPixel; ++p) info.fBlackLevel[0][0][p] = black;
  } else if (static_cast<uint32_t>(plane) < kMaxSamplesPerPixel) {
    info.fBlackLevel[0][0][plane] = black;
  } else {
    ThrowProgramError("Bad plane");
  }
}

void dng_negative::SetQuadBlacks(real64 b0, real64 b1, real64 b2, real64 b3, int32_t plane) {
  dng_linearization_info& info = NeedLinearizationInfo();
  info.fBlackLevelRepeatRows = 2;
  info.fBlackLevelRepeatCols = 2;
  // b0 and b1 form the top row of the 2 x 2 pattern, and b2 and b3 the bottom row. A plane at or
  // above kMaxSamplesPerPixel matches nothing, so only the repeat size changes.
  const real64 v[2][2] = {{b0, b1}, {b2, b3}};
  for (uint32_t p = 0; p < kMaxSamplesPerPixel; ++p) {
    if (plane >= 0 && static_cast<uint32_t>(plane) != p) continue;
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 2; ++c) info.fBlackLevel[r][c][p] = v[r][c];
  }
}

void dng_negative::SetWhiteLevel(uint32_t white, int32_t plane) {
  if (plane < 0) {
    fWhiteLevel.fill(white);
  } else if (static_cast<uint32_t>(plane) < kMaxSamplesPerPixel) {
    fWhiteLevel[plane] = white;
  } else {
    ThrowProgramError("Bad plane");
  }
}

dng_mosaic_info& dng_negative::NeedMosaicInfo() {
  if (!fMosaicInfo) fMosaicInfo = std::make_unique<dng_mosaic_info>();
  return *fMosaicInfo;
}

void dng_negative::SetCameraNeutral(const dng_vector& neutral) {
  dng_vector n = neutral;
  // An empty vector reports 0, so an empty, all-non-positive or NaN neutral throws. (1, 2, 1.6) is
  // stored as (0.5, 1, 0.8).
  const real64 m = n.MaxEntry();
  if (!(m > 0.0)) ThrowProgramError("Bad camera neutral");
  n.Scale(1.0 / m);
  n.Round(1000000.0);
  fCameraNeutral = n;
}

dng_urational dng_negative::AnalogBalanceR(uint32_t channel) const {
  dng_urational r(1, 1);
  // The value becomes a rational over 1000000. A channel beyond the vector gives 1/1.
  if (channel < fAnalogBalance.Count()) r.Set_real64(fAnalogBalance[channel], 1000000);
  return r;
}

void dng_negative::SetShadowScale(const dng_urational& scale) {
  const real64 s = scale.As_real64();
  // Values outside (0, 1] leave the current scale unchanged without any error.
  if (s > 0.0 && s <= 1.0) fShadowScale = scale;
}

void dng_negative::AddProfile(std::unique_ptr<dng_camera_profile> profile) {
  // A null profile is ignored.
  if (profile) fCameraProfiles.push_back(std::move(profile));
}

const dng_camera_profile* dng_negative::GetProfileToEmbed(const dng_metadata&) const {
  if (fCameraProfiles.empty()) return nullptr;
  if (!fAsShotProfileName.empty()) {
    // The first profile whose name matches exactly is returned. The metadata argument is not used.
    for (const auto& p : fCameraProfiles)
      if (p->Name() == fAsShotProfileName) return p.get();
  }
  return fCameraProfiles.front().get();
}

dng_orientation dng_negative::ComputeOrientation(const dng_metadata& metadata) const {
  // Returns the metadata's base orientation as it is.
  return metadata.BaseOrientation();
}
