// Fuzz target of the CR3 metadata boxes CMT1 (a TIFF file), CMT2 (Exif IFD) and CMT4 (GPS IFD):
// reframing, the toolkit's read of each block and the merge of their XMP. The input starts with
// three 16-bit little-endian payload lengths; the payloads follow in that order (what is missing
// is cut off), each becoming one box of a file.
//
// With clang:
//   CC=clang CXX=clang++ scripts/build build/fuzz Debug -DBRANNOCK_SANITIZE=ON
//     -DBRANNOCK_FUZZ=ON -DBRANNOCK_BUILD_GUI=OFF -DBRANNOCK_BUILD_BENCH=OFF
//   build/fuzz/dngoutput/fuzz_cr3_metadata corpus/ dngoutput/fuzz/cr3-metadata-seeds/
// Other compilers build fuzz_cr3_metadata_files, which runs the target once over each file named.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/JobLog.h"
#include "rawinput/StatusCodes.h"
#include "rawinput/XmpFileAccess.h"
#include "rawinput/XmpToolkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6 || !EnsureXmpToolkit()) return 0;
  SetJobLogSink([](const std::string&) {});
  // The boxes lie in a file, each with its 8-byte header in front.
  FILE* raw = std::tmpfile();
  if (!raw) return 0;
  uint64_t offset[3] = {}, boxSize[3] = {};
  size_t at = 6;
  uint64_t filePos = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t length = std::min<size_t>(data[2 * i] | data[2 * i + 1] << 8, size - at);
    const uint8_t header[8] = {};
    std::fwrite(header, 1, 8, raw);
    std::fwrite(data + at, 1, length, raw);
    offset[i] = filePos + 8;
    boxSize[i] = length == 0 ? 0 : length + 8;
    filePos += 8 + length;
    at += length;
  }
  std::fflush(raw);
  try {
    XmpMeta working = NewXmpMeta();
    const int status = ReadCr3MetadataBoxes(raw, offset, boxSize, working.get());
    if (status != 0 && status != kErrXmpBuffer && status != kErrXmpFailed) __builtin_trap();
    if (status == 0) SerializeXmpPacket(working.get());
  } catch (const XmpFailure&) {
  }
  std::fclose(raw);
  SetJobLogSink(nullptr);
  return 0;
}
