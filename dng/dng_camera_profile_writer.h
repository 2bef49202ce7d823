#pragma once
// A camera profile as a standalone profile file (DCP): byte order mark, the magic 0x4352, the
// offset 8 and one TIFF directory with the profile's tags, in the stream's byte order.
#include "dng/dng_camera_profile.h"

class dng_stream;

class tiff_dng_extended_color_profile {
 public:
  explicit tiff_dng_extended_color_profile(const dng_camera_profile& profile) : fProfile(profile) {}

  // Writes the file at the stream's position (which must be even); offsets count from there.
  // With `includeModelRestriction` the profile's camera model restriction is written as
  // UniqueCameraModel.
  void Put(dng_stream& stream, bool includeModelRestriction = true);

 private:
  const dng_camera_profile& fProfile;
};
