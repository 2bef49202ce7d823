#include "dngoutput/UserCameraProfile.h"

#include <new>

#include "dng/dng_camera_profile.h"
#include "dng/dng_camera_profile_info.h"
#include "dng/dng_camera_profile_writer.h"
#include "dng/dng_errors.h"
#include "dng/dng_memory.h"
#include "dng/dng_stream.h"

int ReadUserCameraProfile(std::span<const uint8_t> bytes, std::vector<uint8_t>& dcp, std::string& name) {
  dcp.clear();
  name.clear();
  if (bytes.size() < 8) return -1;
  try {
    dng_read_only_memory_stream stream(bytes.data(), bytes.size());
    const uint16_t order = stream.Get_uint16();
    if (order != 0x4949 && order != 0x4D4D) return -1;
    stream.SetBigEndian(order == 0x4D4D);
    const uint16_t magic = stream.Get_uint16();
    dng_camera_profile profile;
    if (magic == 0x4352) {
      stream.SetReadPosition(0);
      profile.ParseExtended(stream);  // a failure leaves the profile empty, and so invalid
    } else if (magic == 42) {
      dng_camera_profile_info info;
      if (!info.ParseDirectory(stream, 0, stream.Get_uint32())) return -1;
      profile.Parse(stream, info);
    } else {
      return -1;
    }
    if (!profile.IsValid(3)) return -1;
    if (profile.EmbedPolicy() == pepEmbedNever) return -99;
    if (magic == 0x4352) {
      dcp.assign(bytes.begin(), bytes.end());
    } else {
      dng_memory_stream out(gDefaultDNGMemoryAllocator);
      tiff_dng_extended_color_profile(profile).Put(out, true);
      out.Flush();
      dcp = out.AsVector();
    }
    name = profile.Name();
    return 0;
  } catch (const dng_exception&) {
  } catch (const std::bad_alloc&) {
  }
  dcp.clear();
  return -1;
}
