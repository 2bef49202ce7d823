#pragma once
// The per-model table behind the embedded camera profiles: which profile blocks a Canon camera
// model has, whether it honours a user's profile, and the rendering hints tuned for it
// (baseline noise, sharpness, exposure and shadow scale by ISO band, calibration references).
#include <cstdint>
#include <optional>

// Status of a colour DNG that has no usable camera profile.
inline constexpr int kErrNoCameraProfile = -1193;

// Profile codes of the "Default camera profile:" option.
inline constexpr int kProfileTypeAdobeStandard = 0;
inline constexpr int kProfileTypeSorvanelStandard = 1;
inline constexpr int kProfileTypeAdobeColor = 2;
inline constexpr int kProfileTypeUser = 9910;

struct ProfileTuning {
  double baselineNoise = 1.0;      // BaselineNoise of noise level 1 ("Adobe Default")
  double baselineSharpness = 1.33; // BaselineSharpness of sharpness level 1
  double baselineExposure = 0.0;   // EV, of the ISO band
  std::optional<double> shadowScale;  // of the ISO band
  float calibrationRed = 0.0f;     // calibration references; both 0 without calibration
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
