#pragma once
// Test-only access to the sensor data of the CR2 test files without the loader: the raw strip of
// IFD3 and its slice tag (0xC640), and LibRaw's own decode of a file for comparison.
#include <libraw/libraw.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "rawinput/RawImage.h"

namespace cr2test {

struct RawStrip {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint16_t slices[3] = {};  // count, width, last width
};

// Reads the raw strip of IFD3 (the fourth IFD). False when the file is not laid out that way.
inline bool LocateRawStrip(const std::string& path, RawStrip& strip) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<uint8_t> file;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) file.insert(file.end(), chunk, chunk + n);
  std::fclose(f);
  if (file.size() < 8) return false;
  const bool le = file[0] == 'I';
  auto u16 = [&](uint64_t at) -> uint32_t {
    if (at + 2 > file.size()) return 0;
    return le ? file[at] | file[at + 1] << 8 : file[at] << 8 | file[at + 1];
  };
  auto u32 = [&](uint64_t at) -> uint32_t {
    if (at + 4 > file.size()) return 0;
    return le ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  };
  uint64_t ifd = u32(4);
  for (int i = 0; i < 3 && ifd; ++i) ifd = u32(ifd + 2 + 12 * u16(ifd));
  if (!ifd) return false;
  const uint32_t entries = u16(ifd);
  for (uint32_t e = 0; e < entries; ++e) {
    const uint64_t at = ifd + 2 + 12 * e;
    const uint32_t tag = u16(at);
    if (tag == 0x111) strip.offset = u32(at + 8);
    if (tag == 0x117) strip.size = u32(at + 8);
    if (tag == 0xC640 && u32(at + 4) == 3) {
      const uint64_t values = u32(at + 8);
      for (int k = 0; k < 3; ++k) strip.slices[k] = static_cast<uint16_t>(u16(values + 2 * k));
    }
  }
  return strip.offset != 0 && strip.size != 0;
}

// Decodes the file's lossless-JPEG strip with our decoder into `plane` (width x height).
inline int DecodeWithOurDecoder(const std::string& path, uint32_t width, uint32_t height,
                                std::vector<uint16_t>& plane) {
  RawStrip strip;
  if (!LocateRawStrip(path, strip)) return 1;
  RawImage image;
  image.rawWidth = width;
  image.rawHeight = height;
  image.sliceCount = strip.slices[0];
  image.sliceWidth = strip.slices[1];
  image.lastSliceWidth = strip.slices[2];
  image.rawFile = std::fopen(path.c_str(), "rb");
  if (!image.rawFile || std::fseek(image.rawFile, static_cast<long>(strip.offset), SEEK_SET) != 0) return 1;
  plane.assign(static_cast<size_t>(width) * height, 0);
  image.DecodeLosslessJpegRaw(plane.data());
  return image.decodeStatus;
}

// LibRaw's raw_image of the file. False when LibRaw cannot unpack it.
inline bool DecodeWithLibRaw(const std::string& path, uint32_t& width, uint32_t& height, std::vector<uint16_t>& plane) {
  libraw_data_t* raw = libraw_init(0);
  if (!raw) return false;
  bool ok = libraw_open_file(raw, path.c_str()) == 0 && libraw_unpack(raw) == 0 && raw->rawdata.raw_image;
  if (ok) {
    width = raw->rawdata.sizes.raw_width;
    height = raw->rawdata.sizes.raw_height;
    const size_t pitch = raw->rawdata.sizes.raw_pitch / 2;
    plane.resize(static_cast<size_t>(width) * height);
    for (uint32_t r = 0; r < height; ++r) {
      for (uint32_t c = 0; c < width; ++c) plane[r * width + c] = raw->rawdata.raw_image[r * pitch + c];
    }
  }
  libraw_close(raw);
  return ok;
}

}  // namespace cr2test
