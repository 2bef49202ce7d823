#include "dngoutput/CameraProfiles.h"

#include <exempi/xmpconsts.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "dng/dng_camera_profile.h"
#include "dng/dng_negative.h"
#include "dng/dng_stream.h"
#include "dng/dng_xmp.h"
#include "dngoutput/EmbeddedProfiles.h"

namespace {

constexpr uint32_t kModelWithoutUserProfile = 0x80000286;
const char* const kAdobeCalibrationSignature = "com.adobe";

}  // namespace

bool HonoursUserProfile(uint32_t modelId) {
  return modelId != kModelWithoutUserProfile && FindProfileModelRow(modelId) != nullptr &&
         !FindEmbeddedProfile(ProfileFamily::kAdobeStandard, modelId).empty();
}

ProfileSource SelectProfileBytes(uint32_t modelId, int profileType, std::span<const uint8_t> userProfileBytes,
                                 dng_stream& stream) {
  if (FindProfileModelRow(modelId) == nullptr) return ProfileSource::kNone;
  const auto adobe = FindEmbeddedProfile(ProfileFamily::kAdobeStandard, modelId);
  const auto sorvanel = FindEmbeddedProfile(ProfileFamily::kSorvanelStandard, modelId);
  if (adobe.empty() && sorvanel.empty()) return ProfileSource::kNone;
  if (profileType == kProfileTypeUser && HonoursUserProfile(modelId)) {
    if (userProfileBytes.empty()) return ProfileSource::kNone;
    stream.Put(userProfileBytes.data(), userProfileBytes.size());
    return ProfileSource::kUser;
  }
  std::span<const uint8_t> block;
  if (!adobe.empty() && !sorvanel.empty()) {
    const bool adobeType = profileType == kProfileTypeAdobeStandard || profileType == kProfileTypeAdobeColor;
    block = adobeType ? adobe : sorvanel;
  } else {
    block = adobe.empty() ? sorvanel : adobe;
  }
  stream.Put(block.data(), block.size());
  return ProfileSource::kBuiltIn;
}

namespace {

// Level 0 (and below): 0; level 1: the model's value; levels 2 to 6 (and above): the table.
double ValueForLevel(int level, double modelValue, const double (&levels2to6)[5]) {
  if (level <= 0) return 0.0;
  if (level == 1) return modelValue;
  return levels2to6[std::min(level, 6) - 2];
}

}  // namespace

double BaselineSharpnessForLevel(int level, double modelValue) {
  return ValueForLevel(level, modelValue, {1.0, 1.25, 1.5, 1.75, 2.0});
}

double BaselineNoiseForLevel(int level, double modelValue) {
  return ValueForLevel(level, modelValue, {0.5, 0.75, 1.0, 2.0, 3.0});
}

void ApplyProfileTuning(dng_negative& negative, const ProfileTuning& tuning, const float wbSetC[3], int sharpnessLevel,
                        int noiseLevel, int lightroomNrOff) {
  if (tuning.calibrationRed > 0.0f && tuning.calibrationBlue > 0.0f && wbSetC[0] > 0.0f && wbSetC[1] > 0.0f &&
      wbSetC[2] > 0.0f) {
    const float d[3] = {tuning.calibrationRed / wbSetC[0], 1.0f / wbSetC[1], tuning.calibrationBlue / wbSetC[2]};
    const dng_matrix_3by3 calibration(d[0], 0, 0, 0, d[1], 0, 0, 0, d[2]);
    negative.SetCameraCalibrationSignature(kAdobeCalibrationSignature);
    negative.SetCameraCalibration1(calibration);
    negative.SetCameraCalibration2(calibration);
  }
  negative.SetBaselineExposure(tuning.baselineExposure);
  if (tuning.shadowScale) {
    const double n = std::round(*tuning.shadowScale * 1073741824.0);
    if (n >= 0.0 && n <= 4294967295.0) negative.SetShadowScale(dng_urational(static_cast<uint32_t>(n), 1u << 30));
  }
  negative.SetBaselineSharpness(BaselineSharpnessForLevel(sharpnessLevel, tuning.baselineSharpness));
  negative.SetBaselineNoise(BaselineNoiseForLevel(noiseLevel, tuning.baselineNoise));
  negative.SetAntiAliasStrength(dng_urational(1, 1));
  negative.SetNoiseReductionApplied(dng_urational(lightroomNrOff != 0 ? 1 : 0, 100));
}

int EmbedCameraProfile(dng_negative& negative, dng_stream& stream, bool monochrome, ProfileSource source) {
  if (monochrome) {
    negative.ClearProfiles();
    return 0;
  }
  auto profile = std::make_unique<dng_camera_profile>();
  stream.SetReadPosition(0);
  if (!profile->ParseExtended(stream) || !profile->IsValid(3)) return kErrNoCameraProfile;
  if (source != ProfileSource::kUser) profile->SetProfileCalibrationSignature(kAdobeCalibrationSignature);
  negative.ClearProfiles();
  negative.AddProfile(std::move(profile));
  negative.SetAsShotProfileName(negative.ProfileByIndex(0).Name());
  return 0;
}

void AdjustXmpCameraProfile(dng_xmp& xmp, const dng_negative& negative, int profileType) {
  if (profileType == kProfileTypeAdobeColor) return;
  if (xmp.Exists(NS_CAMERA_RAW_SETTINGS, "CameraProfile")) return;
  if (xmp.Exists(NS_CAMERA_RAW_SETTINGS, "CameraProfileDigest"))
    xmp.Remove(NS_CAMERA_RAW_SETTINGS, "CameraProfileDigest");
  // A profile without a name has nothing to be named by.
  if (negative.ProfileCount() == 0 || negative.ProfileByIndex(0).Name().empty()) return;
  xmp.SetString(NS_CAMERA_RAW_SETTINGS, "CameraProfile", negative.ProfileByIndex(0).Name());
}
