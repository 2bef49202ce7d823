// Fuzz target of the sidecar merge and the XMP composition: the input is the sidecar of a raw
// file; it is merged into metadata as a raw file gives it, composed and serialised as for a DNG.
//
// With clang:
//   CC=clang CXX=clang++ scripts/build build/fuzz Debug -DBRANNOCK_SANITIZE=ON
//     -DBRANNOCK_FUZZ=ON -DBRANNOCK_BUILD_GUI=OFF -DBRANNOCK_BUILD_BENCH=OFF
//   build/fuzz/dngoutput/fuzz_xmp_sidecar corpus/ dngoutput/fuzz/xmp-sidecar-seeds/
// Other compilers build fuzz_xmp_sidecar_files, which runs the target once over each file named.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/JobLog.h"
#include "rawinput/RawImage.h"
#include "rawinput/XmpCompose.h"
#include "rawinput/XmpSidecar.h"
#include "rawinput/XmpToolkit.h"

namespace {

// A private folder for the raw file's name and its sidecar, made once.
const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/brannock-fuzz-sidecar-XXXXXX";
    return std::string(mkdtemp(pattern) ? pattern : "/tmp");
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!EnsureXmpToolkit()) return 0;
  SetJobLogSink([](const std::string&) {});
  const std::string sidecar = Folder() + "/IMG_0001.CR2.xmp";
  FILE* f = std::fopen(sidecar.c_str(), "wb");
  if (!f) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return 0;

  RawImage image;
  image.sourcePath = Folder() + "/IMG_0001.CR2";
  image.iso = 6400;
  image.pictureStyle = 0x84;
  XmpOptions options;
  options.appendKeywords = size > 0 && (data[0] & 1);
  options.keywords = "a,,b";
  options.stripCameraRawSettings = size > 0 && (data[0] & 2);
  options.translateFilmSimulationToCameraProfile = true;
  try {
    XmpMeta working = NewXmpMeta();
    xmp_set_property(working.get(), xmpns::kTiff, "Model", "Canon EOS 700D", 0);
    MergeSidecarXmp(image, working.get());
    ComposeOutputXmp(working.get(), image, options);
    const std::string packet = SerializeXmpPacket(working.get());
    if (packet.empty()) __builtin_trap();
  } catch (const XmpFailure&) {
    // A refused write is a status for the job, not a fault.
  }
  ::unlink(sidecar.c_str());
  SetJobLogSink(nullptr);
  return 0;
}
