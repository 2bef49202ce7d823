#pragma once
// Reading a user camera profile from a DCP file or from the profile of a DNG file, as one complete
// standalone DCP image plus the profile's own name.
#include <wx/string.h>

#include <cstdint>
#include <span>
#include <vector>

#include "dngoutput/UserCameraProfile.h"

// Profile files above this size are not read.
inline constexpr uint64_t kMaxCameraProfileFileBytes = 256ull << 20;

// ReadCameraProfileFile's result when the file could not be opened or read (missing, not a
// regular file, empty, too large); its bytes were never looked at.
inline constexpr int kCameraProfileFileUnreadable = -3;

// The results of ReadUserCameraProfile (kUserProfileLoaded, kUserProfileEmbedNever,
// kUserProfileRefused, kUserProfileDamaged), with the name converted from UTF-8.
int ReadCameraProfileBytes(std::span<const uint8_t> bytes, std::vector<uint8_t>& dcp, wxString& name);
// The same for a file (regular files up to kMaxCameraProfileFileBytes), or kCameraProfileFileUnreadable.
int ReadCameraProfileFile(const wxString& path, std::vector<uint8_t>& dcp, wxString& name);
