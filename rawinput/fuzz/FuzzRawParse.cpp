// Fuzz target of the parsing steps of loading (container, CR3 boxes, TIFF/Exif IFDs, Canon maker
// notes, model and geometry checks) on one input held in memory.
//
// With clang:
//   CC=clang CXX=clang++ scripts/build build/fuzz Debug -DBRANNOCK_SANITIZE=ON
//     -DBRANNOCK_FUZZ=ON -DBRANNOCK_BUILD_GUI=OFF -DBRANNOCK_BUILD_BENCH=OFF
//   build/fuzz/rawinput/fuzz_raw_parse corpus/ ../shared/testdata/truncated/
// Other compilers build fuzz_raw_parse_files, which runs the target once over each file named.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "rawinput/RawImage.h"
#include "rawinput/RawLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  copy.push_back(0);  // memory streams need at least one byte
  RawImage image;
  image.keepMakerNote = true;
  image.rawFile = fmemopen(copy.data(), size == 0 ? 1 : size, "rb");
  if (!image.rawFile) return 0;
  const int status = ParseOpenRawFile(image);
  std::fclose(image.rawFile);
  image.rawFile = nullptr;
  if (status != kOk && status != kErrUnsupportedFormat) __builtin_trap();
  if (image.makerNote.size() != image.makerNoteSize || image.makerNote.size() > size) __builtin_trap();
  if (status == kOk && (image.width <= 0 || image.height <= 0 || image.defaultCrop[2] <= 0 ||
                        int64_t{image.defaultCrop[0]} + image.defaultCrop[2] > image.width))
    __builtin_trap();
  return 0;
}
