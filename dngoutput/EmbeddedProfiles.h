#pragma once
// The camera profiles the program carries: complete DCP files generated at build time from
// dngoutput/profiledata (see the profile generator), looked up by family and camera model ID.
#include <cstdint>
#include <span>

enum class ProfileFamily : uint8_t { kAdobeStandard = 0, kSorvanelStandard = 1 };

// One (family, model ID) served by a block; several entries may share a block.
struct EmbeddedProfileEntry {
  ProfileFamily family;
  uint32_t modelId;
  uint32_t block;   // index of the distinct block
  uint32_t offset;  // of the block's bytes in the program's profile data
  uint32_t size;
};

// Every entry, sorted by family, then model ID.
std::span<const EmbeddedProfileEntry> EmbeddedProfileEntries();
// Number of distinct blocks.
uint32_t EmbeddedProfileBlockCount();
// The DCP bytes of an entry.
std::span<const uint8_t> EmbeddedProfileBytes(const EmbeddedProfileEntry& entry);
// The DCP bytes of the family's block for a model, or an empty span when the model has none.
std::span<const uint8_t> FindEmbeddedProfile(ProfileFamily family, uint32_t modelId);
