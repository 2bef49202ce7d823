#pragma once
// Reading a user camera profile from a DCP file or from the profile of a DNG file, as one complete
// standalone DCP image plus the profile's own name.
#include <wx/string.h>

#include <cstdint>
#include <span>
#include <vector>

// Profile files above this size are not read.
inline constexpr uint64_t kMaxCameraProfileFileBytes = 256ull << 20;

// 0: `dcp` holds the profile as a DCP image and `name` its name; -99: a valid profile whose embed
// policy forbids copying; -1: any other failure.
int ReadCameraProfileBytes(std::span<const uint8_t> bytes, std::vector<uint8_t>& dcp, wxString& name);
// The same for a file (regular files up to kMaxCameraProfileFileBytes).
int ReadCameraProfileFile(const wxString& path, std::vector<uint8_t>& dcp, wxString& name);
