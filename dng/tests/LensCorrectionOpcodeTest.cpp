// The lens-correction opcodes: their bytes in an opcode list, and FixVignetteRadial applied.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "dng/dng_errors.h"
#include "dng/dng_host.h"
#include "dng/dng_image.h"
#include "dng/dng_lens_correction.h"
#include "dng/dng_negative.h"
#include "dng/dng_pixel_buffer.h"

namespace {

std::vector<uint8_t> Spool(const dng_opcode_list& list) {
  dng_host host;
  const auto block = list.Spool(host);
  const uint8_t* p = block->Buffer_uint8();
  return std::vector<uint8_t>(p, p + block->LogicalSize());
}

// Big-endian bytes of the listed 32-bit words and doubles, in order.
struct Bytes {
  std::vector<uint8_t> v;
  Bytes& U32(uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
    return *this;
  }
  Bytes& Hex64(uint64_t bits) {
    for (int s = 56; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(bits >> s));
    return *this;
  }
};

}  // namespace

TEST(LensCorrectionOpcodes, WarpRectilinearBytes) {
  dng_vector rad(4), tan(2);
  rad[0] = 1.0;
  rad[1] = -0.5;
  rad[2] = 0.25;
  tan[1] = 2.0;
  const dng_warp_params_rectilinear params(1, &rad, &tan, dng_point_real64(0.25, 0.5));
  dng_opcode_list list(3);
  list.Append(std::make_unique<dng_opcode_WarpRectilinear>(params, dng_opcode::kFlag_Optional));
  // Count; opcode 1, DNG 1.3.0.0, flags 1, 68 parameter bytes; one plane; kr0..kr3 = 1, -0.5,
  // 0.25, 0; kt0, kt1 = 0, 2; cx (horizontal) 0.5, cy (vertical) 0.25.
  Bytes expected;
  expected.U32(1).U32(1).U32(0x01030000).U32(1).U32(68).U32(1);
  expected.Hex64(0x3FF0000000000000).Hex64(0xBFE0000000000000).Hex64(0x3FD0000000000000).Hex64(0);
  expected.Hex64(0).Hex64(0x4000000000000000);
  expected.Hex64(0x3FE0000000000000).Hex64(0x3FD0000000000000);
  EXPECT_EQ(Spool(list), expected.v);
  EXPECT_EQ(list.MinVersion(false), 0u) << "optional";
  EXPECT_EQ(list.MinVersion(true), 0x01030000u);
}

TEST(LensCorrectionOpcodes, FixVignetteRadialBytes) {
  const dng_vignette_radial_params params({-0.5, 0.25, 0.0, 0.0, 1.0}, dng_point_real64(0.25, 0.5));
  dng_opcode_list list(2);
  list.Append(std::make_unique<dng_opcode_FixVignetteRadial>(params, dng_opcode::kFlag_Optional));
  Bytes expected;
  expected.U32(1).U32(3).U32(0x01030000).U32(1).U32(56);
  expected.Hex64(0xBFE0000000000000).Hex64(0x3FD0000000000000).Hex64(0).Hex64(0).Hex64(0x3FF0000000000000);
  expected.Hex64(0x3FE0000000000000).Hex64(0x3FD0000000000000);
  EXPECT_EQ(Spool(list), expected.v);
}

TEST(LensCorrectionOpcodes, InvalidParametersAreRefused) {
  dng_warp_params_rectilinear warp;
  warp.fRadParams[0][1] = std::nan("");
  EXPECT_THROW(dng_opcode_WarpRectilinear(warp, 1), dng_exception);
  warp = dng_warp_params_rectilinear();
  warp.fPlanes = 5;
  EXPECT_THROW(dng_opcode_WarpRectilinear(warp, 1), dng_exception);
  EXPECT_THROW(dng_opcode_FixVignetteRadial(dng_vignette_radial_params({1, 2, 3}, {0.5, 0.5}), 1), dng_exception);
  EXPECT_TRUE(dng_warp_params_rectilinear().IsNOP());
  EXPECT_TRUE(dng_vignette_radial_params().IsNOP());
}

TEST(LensCorrectionOpcodes, FixVignetteRadialScalesByRadius) {
  // 5 x 5, centre in the middle: r = 1 at the corners, r^2 = 0.5 at the middle of an edge.
  dng_host host;
  auto negative = host.Make_dng_negative();
  std::unique_ptr<dng_image> image = host.Make_dng_image(dng_rect(5, 5), 1, ttShort);
  {
    std::vector<uint16_t> pixels(25, 10000);
    dng_pixel_buffer buffer(dng_rect(5, 5), 0, 1, ttShort, pcInterleaved, pixels.data());
    image->Put(buffer);
  }
  dng_opcode_FixVignetteRadial opcode(dng_vignette_radial_params({0.4, 0.2, 0, 0, 0}, {0.5, 0.5}), 0);
  opcode.Apply(host, *negative, image);
  std::vector<uint16_t> out(25);
  dng_pixel_buffer buffer(dng_rect(5, 5), 0, 1, ttShort, pcInterleaved, out.data());
  image->Get(buffer);
  EXPECT_EQ(out[2 * 5 + 2], 10000);                                      // centre
  EXPECT_EQ(out[0], 16000);                                              // corner: 1 + 0.4 + 0.2
  EXPECT_NEAR(out[2 * 5 + 4], 10000 * (1 + 0.4 * 0.5 + 0.2 * 0.25), 1);  // edge middle
  EXPECT_EQ(out[4 * 5 + 4], out[0]);
}
