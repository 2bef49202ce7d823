#pragma once
// Camera profiles and per-model tuning of the DNG output: the per-model table (which profile
// blocks a Canon camera model has, whether it honours a user's profile, and the rendering hints
// tuned for it: baseline noise, sharpness, exposure and shadow scale by ISO band, calibration
// references), and the steps the DNG builder takes with them, in this order:
// SelectProfileBytes and LookUpProfileTuning (Canon files only), ApplyProfileTuning,
// EmbedCameraProfile, and after the XMP packet is in the metadata, AdjustXmpCameraProfile.
#include <cstdint>
#include <optional>
#include <span>

class dng_negative;
class dng_stream;
class dng_xmp;

// Status of a colour DNG that has no usable camera profile.
inline constexpr int kErrNoCameraProfile = -1193;

// Profile codes of the "Default camera profile:" option.
inline constexpr int kProfileTypeAdobeStandard = 0;
inline constexpr int kProfileTypeSorvanelStandard = 1;
inline constexpr int kProfileTypeAdobeColor = 2;
inline constexpr int kProfileTypeUser = 9910;

struct ProfileTuning {
  double baselineNoise = 1.0;         // BaselineNoise of noise level 1 ("Adobe Default")
  double baselineSharpness = 1.33;    // BaselineSharpness of sharpness level 1
  double baselineExposure = 0.0;      // EV, of the ISO band
  std::optional<double> shadowScale;  // of the ISO band
  float calibrationRed = 0.0f;        // calibration references; both 0 without calibration
  float calibrationBlue = 0.0f;
};

// One ISO band: from `firstIso` up to the next band's first ISO. shadowScale 0 means none;
// firstIso 0 marks an unused entry (a row's bands are the entries before the first unused one).
struct ProfileIsoBand {
  uint32_t firstIso = 0;
  double baselineExposure = 0.0;
  double shadowScale = 0.0;
};

struct ProfileModelRow {
  uint32_t modelId = 0;
  double baselineNoise = 1.0;
  double baselineSharpness = 1.33;
  float calibrationRed = 0.0f;
  float calibrationBlue = 0.0f;
  ProfileIsoBand bands[10] = {};
};

// The row of a model ID, or null for a model outside the table.
const ProfileModelRow* FindProfileModelRow(uint32_t modelId);

// The model's constants with exposure and shadow scale of the band that holds `iso`; defaults
// for an unknown model ID.
ProfileTuning LookUpProfileTuning(uint32_t modelId, uint32_t iso);

// The model's row honours a user profile (code 9910): every row with a block but 0x80000286.
bool HonoursUserProfile(uint32_t modelId);

// Where the bytes appended by SelectProfileBytes came from.
enum class ProfileSource { kNone, kBuiltIn, kUser };

// Appends the DCP bytes of the profile chosen by `profileType` for the model to `stream`: the
// user's bytes for 9910 where the model honours them, else the model's Adobe Standard block
// (types 0 and 2) or its Sorvanel Standard block (any other type; a model with only one block
// gives it for every type). A model outside the table, or without blocks, appends nothing.
ProfileSource SelectProfileBytes(uint32_t modelId, int profileType, std::span<const uint8_t> userProfileBytes,
                                 dng_stream& stream);

// Sets CameraCalibration1/2 and CameraCalibrationSignature (when the tuning has references and
// every wbSetC entry is positive), BaselineExposure, ShadowScale, BaselineSharpness and
// BaselineNoise (by level 0..6), AntiAliasStrength and NoiseReductionApplied.
void ApplyProfileTuning(dng_negative& negative, const ProfileTuning& tuning, const float wbSetC[3], int sharpnessLevel,
                        int noiseLevel, int lightroomNrOff);

// BaselineSharpness and BaselineNoise of a level (0 "Do Not Include" ... 6 and above the
// strongest; negative levels 0); level 1 is the model's own value.
double BaselineSharpnessForLevel(int level, double modelValue);
double BaselineNoiseForLevel(int level, double modelValue);

// Monochrome: removes every profile, returns 0. Colour: parses the DCP in `stream` (read from
// position 0) and, when it is valid for three channels, makes it the negative's only profile
// and its name the AsShotProfileName; returns 0, or kErrNoCameraProfile. A built-in profile
// gets the calibration signature "com.adobe" that ApplyProfileTuning gives the calibration; a
// user's profile keeps its own.
int EmbedCameraProfile(dng_negative& negative, dng_stream& stream, bool monochrome,
                       ProfileSource source = ProfileSource::kBuiltIn);

// Unless the type is 2 (Adobe Color, the packet stays as composed) or the packet already names a
// profile in crs:CameraProfile (kept with its digest): drops crs:CameraProfileDigest and names
// the negative's first profile, when it has one with a name.
void AdjustXmpCameraProfile(dng_xmp& xmp, const dng_negative& negative, int profileType);
