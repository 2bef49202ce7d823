/*
 * Writes a camera profile as a standalone profile file: an 8-byte header in the stream's byte
 * order, then one directory holding the profile's tags, with the camera-model restriction added on
 * request.
 */
#include "dng/dng_camera_profile_writer.h"

#include <memory>

#include "dng/dng_stream.h"
#include "dng/dng_tiff_directory.h"
#include "dng/kq_tag_sets.h"

void tiff_dng_extended_color_profile::Put(dng_stream& stream, bool includeModelRestriction) {
  const uint64_t start = stream.Position();
  dng_tiff_directory directory;
  kq_profile_tag_set profileTags(directory, fProfile);
  // Declared at function scope so the tag object outlives directory.Put below.
  std::unique_ptr<tag_string> cameraModel;
  if (includeModelRestriction && !fProfile.UniqueCameraModelRestriction().empty()) {
    cameraModel = std::make_unique<tag_string>(tcUniqueCameraModel, fProfile.UniqueCameraModelRestriction(), false);
    directory.Add(cameraModel.get());
  }
  stream.Put_uint16(stream.BigEndian() ? 0x4D4D : 0x4949);
  stream.Put_uint16(0x4352);
  // The directory follows the 8-byte header, counted from start.
  stream.Put_uint32(8);
  directory.Put(stream, start);
}
