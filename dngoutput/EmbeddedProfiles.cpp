#include "dngoutput/EmbeddedProfiles.h"

#include <algorithm>

std::span<const uint8_t> FindEmbeddedProfile(ProfileFamily family, uint32_t modelId) {
  const auto entries = EmbeddedProfileEntries();
  const auto it = std::lower_bound(entries.begin(), entries.end(), std::pair{family, modelId},
                                   [](const EmbeddedProfileEntry& e, const std::pair<ProfileFamily, uint32_t>& key) {
                                     return e.family != key.first ? e.family < key.first : e.modelId < key.second;
                                   });
  if (it == entries.end() || it->family != family || it->modelId != modelId) return {};
  return EmbeddedProfileBytes(*it);
}
