// Fuzz target of preset loading: the bytes of a preset file applied to a configuration store held
// in memory, with the program's own camera-profile check. Every integer option the preset wrote
// must lie in its valid set afterwards, and a held profile must pass the check.
//
// With clang:
//   CC=clang CXX=clang++ scripts/build build/fuzz Debug -DBRANNOCK_SANITIZE=ON
//     -DBRANNOCK_FUZZ=ON -DBRANNOCK_BUILD_GUI=OFF -DBRANNOCK_BUILD_BENCH=OFF
//   build/fuzz/settings/fuzz_preset corpus/ settings/fuzz/preset-seeds/
// Other compilers build fuzz_preset_files, which runs the target once over each file named.
#include <wx/fileconf.h>
#include <wx/init.h>
#include <wx/mstream.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "dngoutput/UserCameraProfile.h"
#include "settings/ConfigStore.h"
#include "settings/OptionKeys.h"
#include "settings/Presets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static wxInitializer toolkit;
  wxMemoryInputStream empty("", 0);
  wxFileConfig config(empty);
  ConfigStore store(&config);
  UserCameraProfile profile;
  ApplyPresetBytes(store, std::span<const uint8_t>(data, size), profile, IsUserCameraProfileImage);
  for (const OptionKey& k : PresetOptionKeys()) {
    long value = 0;
    if (!k.key || k.type != OptionType::Int || !k.isValid || !config.Read(k.key, &value)) continue;
    if (!k.isValid(value)) __builtin_trap();
  }
  if (!profile.data.empty() && !IsUserCameraProfileImage(profile.data)) __builtin_trap();
  return 0;
}
