#include "rawinput/SensorReaders.h"

#include <libraw/libraw.h>

#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "rawinput/RawImage.h"

void ReadRawPixelsLibRaw(RawImage& image, uint16_t* plane) {
  if (!plane) {
    image.decodeStatus = kErrDecoderNoBuffer;
    return;
  }
  libraw_data_t* raw = libraw_init(0);
  if (!raw) {
    image.decodeStatus = kErrLibRawFailed;
    return;
  }
  libraw_set_exifparser_handler(raw, nullptr, nullptr);
  libraw_set_dataerror_handler(raw, nullptr, nullptr);
  libraw_set_progress_handler(raw, nullptr, nullptr);
  int status = kErrLibRawFailed;
  if (libraw_open_file(raw, image.sourcePath.c_str()) == 0 && libraw_unpack(raw) == 0) {
    const libraw_image_sizes_t& sizes = raw->rawdata.sizes;
    // The plane holds exactly the parsers' raw size; LibRaw's buffer must have the same layout.
    // Formats that LibRaw unpacks into a colour buffer leave raw_image null.
    if (sizes.raw_width == image.rawWidth && sizes.raw_height == image.rawHeight &&
        sizes.raw_pitch == 2u * sizes.raw_width && raw->rawdata.raw_image) {
      std::memcpy(plane, raw->rawdata.raw_image, size_t{sizes.raw_pitch} * sizes.raw_height);
      status = kOk;
    }
  }
  image.decodeStatus = status;
  libraw_close(raw);
}

namespace {

// Reads exactly `bytes` bytes at `offset`; false when the file ends first.
bool ReadExactly(FILE* file, uint64_t offset, void* data, size_t bytes) {
  if (!file || offset > static_cast<uint64_t>(INT64_MAX)) return false;
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(data, 1, bytes, file) == bytes;
}

void LittleEndianToHost(uint16_t* samples, size_t count) {
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<uint16_t>((samples[i] >> 8) | (samples[i] << 8));
  }
}

// Bit-packed samples, least significant bits first: with 12 bits, the bytes b0 b1 b2 hold the
// samples b0 + 256 * (b1 & 0x0F) and (b1 >> 4) + 16 * b2. A last sample whose bits run past
// the data is completed with 0-bits.
void UnpackSamples(const uint8_t* data, size_t bytes, int bits, uint16_t* plane, size_t count) {
  const uint32_t mask = (1u << bits) - 1;
  uint64_t acc = 0;
  int held = 0;
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    while (held < bits) {
      acc |= static_cast<uint64_t>(pos < bytes ? data[pos] : 0) << held;
      ++pos;
      held += 8;
    }
    plane[i] = static_cast<uint16_t>(acc & mask);
    acc >>= bits;
    held -= bits;
  }
}

}  // namespace

int ReadUncompressedStrip(RawImage& image, uint16_t* plane) {
  if (!plane) return kErrDecoderNoBuffer;
  const uint64_t samples = uint64_t{image.rawWidth} * image.rawHeight;
  if (samples > (uint64_t{1} << 40)) return kErrShortRead;  // no plane is this large
  const uint64_t planeBytes = 2 * samples;
  const uint64_t stripBytes = image.rawDataSize;
  if (stripBytes == planeBytes) {
    image.packedBits = false;
    if (!ReadExactly(image.rawFile, image.rawDataOffset, plane, planeBytes)) return kErrShortRead;
    LittleEndianToHost(plane, samples);
    return kOk;
  }
  if (stripBytes == samples * image.bitsPerSample / 8) {
    image.packedBits = true;
    const int bits = image.bitsPerSample;
    if (bits != 8 && bits != 12 && bits != 14) return kErrPackedBitDepth;
    // The strip is smaller than the plane, so this buffer is bounded by the plane's size.
    std::vector<uint8_t> packed;
    try {
      packed.resize(stripBytes);
    } catch (const std::bad_alloc&) {
      return kErrMissingBuffer;
    }
    if (!ReadExactly(image.rawFile, image.rawDataOffset, packed.data(), packed.size())) return kErrShortRead;
    UnpackSamples(packed.data(), packed.size(), bits, plane, samples);
    return kOk;
  }
  if (stripBytes > planeBytes) return kErrShortRead;
  // A strip of another size fills the start of the plane; the rest is cleared.
  auto* bytes = reinterpret_cast<uint8_t*>(plane);
  std::memset(bytes + stripBytes, 0, planeBytes - stripBytes);
  if (!ReadExactly(image.rawFile, image.rawDataOffset, bytes, stripBytes)) return kErrShortRead;
  LittleEndianToHost(plane, stripBytes / 2);
  return kOk;
}
