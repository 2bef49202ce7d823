// Fuzz target of the lossless-JPEG decoder. The first 8 bytes of an input choose the plane and
// the slice layout (width and height 1 to 1024 each, slice count, slice width, last slice
// width); the rest is the stream, decoded through RawImage::DecodeLosslessJpegRaw.
//
// With clang:
//   CC=clang CXX=clang++ scripts/build build/fuzz Debug -DBRANNOCK_SANITIZE=ON
//     -DBRANNOCK_FUZZ=ON -DBRANNOCK_BUILD_GUI=OFF -DBRANNOCK_BUILD_BENCH=OFF
//   build/fuzz/rawinput/fuzz_lossless_jpeg corpus/
// Other compilers build fuzz_lossless_jpeg_files, which runs the target once over each file named.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "rawinput/RawImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(data[at] | data[at + 1] << 8); };
  RawImage image;
  image.rawWidth = 1 + u16(0) % 1024;
  image.rawHeight = 1 + u16(2) % 1024;
  image.sliceCount = data[4] % 8;
  image.sliceWidth = static_cast<uint16_t>(data[5] * 4);
  image.lastSliceWidth = static_cast<uint16_t>(data[6] * 4 + data[7] % 4);
  std::vector<uint8_t> stream(data + 8, data + size);
  stream.push_back(0);  // memory streams need at least one byte
  image.rawFile = fmemopen(stream.data(), size == 8 ? 1 : size - 8, "rb");
  if (!image.rawFile) return 0;
  std::vector<uint16_t> plane(size_t{image.rawWidth} * image.rawHeight);
  image.DecodeLosslessJpegRaw(plane.data());
  switch (image.decodeStatus) {
    case kOk:
    case kErrDecoderNoBuffer:
    case kErrJpegFrameHeader:
    case kErrJpegScanHeader:
    case kErrJpegDecoderSetup:
    case kErrShortRead: break;
    default: __builtin_trap();
  }
  return 0;
}
