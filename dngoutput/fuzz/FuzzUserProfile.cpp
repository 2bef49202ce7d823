// Fuzz target of the user camera-profile loader: the bytes of a profile file (DCP) or of a
// TIFF/DNG file whose first directory carries profile tags, as the window and presets hand them in.
//
// With clang:
//   CC=clang CXX=clang++ scripts/build build/fuzz Debug -DBRANNOCK_SANITIZE=ON
//     -DBRANNOCK_FUZZ=ON -DBRANNOCK_BUILD_GUI=OFF -DBRANNOCK_BUILD_BENCH=OFF
//   build/fuzz/dngoutput/fuzz_user_profile corpus/ dngoutput/fuzz/user-profile-seeds/
// Other compilers build fuzz_user_profile_files, which runs the target once over each file named.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dngoutput/UserCameraProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  std::vector<uint8_t> dcp;
  std::string name;
  const int result = ReadUserCameraProfile(bytes, dcp, name);
  switch (result) {
    case kUserProfileLoaded:
      // What is held must be accepted again as it is (presets carry it back in).
      if (dcp.empty() || !IsUserCameraProfileImage(dcp)) __builtin_trap();
      break;
    case kUserProfileEmbedNever:
    case kUserProfileRefused:
    case kUserProfileDamaged:
      if (!dcp.empty() || !name.empty()) __builtin_trap();
      break;
    default: __builtin_trap();
  }
  IsUserCameraProfileImage(bytes);
  return 0;
}
