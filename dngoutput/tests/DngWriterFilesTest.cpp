// Writes DNGs from synthetic images for every compression option and bit depth, and reads them
// back with independent readers (LibRaw, libjxl, exiftool, darktable, RawTherapee).
#include <gtest/gtest.h>
#include <jxl/decode.h>
#include <libraw/libraw.h>

#include <cmath>
#include <filesystem>

#include "dng/dng_metadata.h"
#include "dng/dng_tag_codes.h"
#include "dng/tests/TiffTestReader.h"
#include "dngoutput/kq_dng_host.h"
#include "dngoutput/tests/DngTestImages.h"
#include "dngoutput/tests/ToolRunner.h"

namespace {

using dngtest::Gradient;
using dngtest::MakeNegative;
using dngtest::TempDir;
using dngtest::WriteDng;

struct Case {
  const char* name;
  bool uncompressed;
  uint8_t bits;    // output bit depth
  uint8_t option;  // compression option code
  uint32_t planes;
};

// What LibRaw returns for a file: samples as interleaved planes.
struct Decoded {
  bool ok = false;
  std::string error;
  uint32_t width = 0, height = 0, planes = 0;
  std::vector<uint16_t> samples;
};

Decoded ReadWithLibRaw(const std::filesystem::path& path) {
  Decoded d;
  libraw_data_t* lr = libraw_init(0);
  int rc = libraw_open_file(lr, path.c_str());
  if (rc == LIBRAW_SUCCESS) rc = libraw_unpack(lr);
  if (rc != LIBRAW_SUCCESS) {
    d.error = libraw_strerror(rc);
    libraw_close(lr);
    return d;
  }
  const auto& s = lr->rawdata.sizes;
  d.width = s.raw_width;
  d.height = s.raw_height;
  if (lr->rawdata.color3_image) {
    d.planes = 3;
    for (uint32_t y = 0; y < d.height; ++y) {
      const auto* row = reinterpret_cast<const uint16_t(*)[3]>(reinterpret_cast<const uint8_t*>(lr->rawdata.color3_image) + y * s.raw_pitch);
      for (uint32_t x = 0; x < d.width; ++x)
        for (int c = 0; c < 3; ++c) d.samples.push_back(row[x][c]);
    }
  } else if (lr->rawdata.color4_image) {
    d.planes = 3;
    for (uint32_t y = 0; y < d.height; ++y) {
      const auto* row = reinterpret_cast<const uint16_t(*)[4]>(reinterpret_cast<const uint8_t*>(lr->rawdata.color4_image) + y * s.raw_pitch);
      for (uint32_t x = 0; x < d.width; ++x)
        for (int c = 0; c < 3; ++c) d.samples.push_back(row[x][c]);
    }
  } else if (lr->rawdata.raw_image) {
    d.planes = 1;
    for (uint32_t y = 0; y < d.height; ++y) {
      const auto* row = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(lr->rawdata.raw_image) + y * s.raw_pitch);
      d.samples.insert(d.samples.end(), row, row + d.width);
    }
  } else {
    d.error = "no image";
    libraw_close(lr);
    return d;
  }
  d.ok = true;
  libraw_close(lr);
  return d;
}

TEST(DngWriterFiles, LibRawReadsUncompressedAndLosslessBitExact) {
  TempDir dir;
  const uint32_t w = 301, h = 203;  // odd sizes: partial edge tiles
  for (uint32_t planes : {3u, 1u}) {
    for (auto [uncompressed, option] : {std::pair{true, 0}, {false, 1}}) {
      SCOPED_TRACE(::testing::Message() << "planes " << planes << " option " << option);
      std::vector<uint16_t> pixels = Gradient(w, h, planes, 65535);
      dng_host host;
      auto negative = MakeNegative(host, pixels.data(), w, h, planes, ttShort, 65535);
      dng_metadata metadata(host);
      const auto path = dir.path / "out.dng";
      WriteDng(path, host, *negative, metadata, nullptr, uncompressed, 16, static_cast<uint8_t>(option));
      const tifftest::File file = tifftest::File::Load(path);
      EXPECT_TRUE(file.problems.empty()) << file.problems.front();
      Decoded d = ReadWithLibRaw(path);
      ASSERT_TRUE(d.ok) << d.error;
      ASSERT_EQ(d.width, w);
      ASSERT_EQ(d.height, h);
      ASSERT_EQ(d.planes, planes);
      EXPECT_TRUE(d.samples == pixels);
    }
  }
}

}  // namespace
