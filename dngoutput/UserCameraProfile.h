#pragma once
// A user's camera profile from the bytes of a profile file (DCP) or of a TIFF/DNG file whose first
// directory carries profile tags, as one standalone DCP image for the conversion jobs.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// 0: `dcp` holds the profile as a DCP image (a DCP's own bytes unchanged; a DNG's profile
// rewritten little-endian with its UniqueCameraModel as the camera-model restriction) and `name`
// its ProfileName (UTF-8); -99: a valid profile whose embed policy forbids embedding; -1: anything
// else (no "II"/"MM" order mark, another magic number, no profile valid for three channels).
// The bytes are untrusted: every offset and count is checked against them.
int ReadUserCameraProfile(std::span<const uint8_t> bytes, std::vector<uint8_t>& dcp, std::string& name);
