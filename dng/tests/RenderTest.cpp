// Stage 2 and stage 3 images, the colour math of rendering, and the preview renderer.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

#include "dng/dng_color_spec.h"
#include "dng/dng_errors.h"
#include "dng/dng_host.h"
#include "dng/dng_image.h"
#include "dng/dng_negative.h"
#include "dng/dng_opcode_list.h"
#include "dng/dng_render.h"
#include "dng/dng_stream.h"
#include "dng/dng_tag_codes.h"

namespace {

// XYZ (D65 white) to linear sRGB: a camera that sees sRGB primaries under D65.
const dng_matrix_3by3 kXyzToSrgbD65(3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108, 0.0415560, 0.0556434,
                                    -0.2040259, 1.0572252);

double EncodeSRGB(double x) {
  x = std::clamp(x, 0.0, 1.0);
  return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

std::unique_ptr<dng_simple_image> MakeImage(uint32_t width, uint32_t height, uint32_t planes, uint32_t pixelType) {
  return std::make_unique<dng_simple_image>(dng_rect(height, width), planes, pixelType, gDefaultDNGMemoryAllocator);
}

void SetPixel(dng_simple_image& image, int32_t row, int32_t col, std::initializer_list<uint32_t> values) {
  uint32_t p = 0;
  for (uint32_t v : values) {
    void* d = const_cast<void*>(image.Buffer().ConstPixel(row, col, p++));
    if (image.PixelType() == ttByte) {
      *static_cast<uint8_t*>(d) = static_cast<uint8_t>(v);
    } else {
      *static_cast<uint16_t*>(d) = static_cast<uint16_t>(v);
    }
  }
}

uint32_t Pixel(const dng_image& image, int32_t row, int32_t col, uint32_t plane) {
  const auto& buffer = dynamic_cast<const dng_simple_image&>(image).Buffer();
  return image.PixelType() == ttByte ? *buffer.ConstPixel_uint8(row, col, plane)
                                     : *buffer.ConstPixel_uint16(row, col, plane);
}

// A colour negative over a uniform stage-1 image whose camera sees sRGB primaries.
std::unique_ptr<dng_negative> ColorNegative(dng_host& host, uint32_t width, uint32_t height,
                                            std::initializer_list<uint32_t> rgb) {
  auto negative = host.Make_dng_negative();
  negative->SetColorChannels(3);
  auto image = MakeImage(width, height, 3, ttShort);
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t c = 0; c < width; ++c) SetPixel(*image, static_cast<int32_t>(r), static_cast<int32_t>(c), rgb);
  negative->SetStage1Image(std::move(image));
  negative->SetDefaultCropSize(width, height);
  negative->SetCameraNeutral(dng_vector_3(1.0, 1.0, 1.0));
  auto profile = std::make_unique<dng_camera_profile>();
  profile->SetName("sRGB camera");
  profile->SetCalibrationIlluminant1(lsD65);
  profile->SetColorMatrix1(kXyzToSrgbD65);
  negative->AddProfile(std::move(profile));
  return negative;
}

// Renders with neither tone curve nor black point, so the output is the camera's sRGB values.
std::unique_ptr<dng_image> RenderPlain(dng_host& host, dng_negative& negative, uint32_t maxSize = 0) {
  negative.BuildStage2Image(host);
  negative.BuildStage3Image(host);
  dng_render render(host, negative);
  dng_tone_curve identity;
  identity.SetNull();
  render.SetToneCurve(identity);
  render.SetShadows(0.0);
  render.SetExposure(0.0);
  render.SetMaximumSize(maxSize);
  return render.Render();
}

// An opcode that changes nothing, of a chosen version and flags; it cannot be applied.
class test_opcode : public dng_opcode {
 public:
  test_opcode(uint32_t version, uint32_t flags) : dng_opcode(dngOpcode_FixBadPixelsConstant, version, flags) {}
  void PutData(dng_stream& stream) const override { stream.Put_uint32(0); }
};

TEST(Stage2, LinearizationBlackAndWhiteScaleToFullRange) {
  dng_host host;
  auto negative = host.Make_dng_negative();
  negative->SetColorChannels(3);
  auto image = MakeImage(4, 2, 3, ttShort);
  SetPixel(*image, 0, 0, {0, 1, 2});
  SetPixel(*image, 0, 1, {3, 3, 3});
  SetPixel(*image, 1, 3, {9, 9, 9});  // beyond the table: its last entry
  negative->SetStage1Image(std::move(image));
  auto table = host.Allocate(4 * 2);
  const uint16_t entries[4] = {100, 1100, 2100, 60100};
  std::memcpy(table->Buffer(), entries, sizeof entries);
  negative->SetLinearizationTable(std::move(table));
  negative->SetBlackLevel(100.0);
  negative->SetWhiteLevel(60100);
  negative->BuildStage2Image(host);
  const dng_image& s2 = *negative->Stage2Image();
  ASSERT_EQ(s2.PixelType(), ttShort);
  EXPECT_EQ(Pixel(s2, 0, 0, 0), 0u);
  EXPECT_EQ(Pixel(s2, 0, 0, 1), std::lround(1000 * 65535.0 / 60000));
  EXPECT_EQ(Pixel(s2, 0, 0, 2), std::lround(2000 * 65535.0 / 60000));
  EXPECT_EQ(Pixel(s2, 0, 1, 0), 65535u);
  EXPECT_EQ(Pixel(s2, 1, 3, 2), 65535u);
  EXPECT_EQ(negative->RawImageStage(), dng_negative::rawImageStagePreOpcode1);

  negative->BuildStage3Image(host);
  EXPECT_EQ(negative->Stage2Image(), nullptr);  // a linear image moves on as stage 3
  ASSERT_NE(negative->Stage3Image(), nullptr);
  EXPECT_EQ(Pixel(*negative->Stage3Image(), 0, 1, 1), 65535u);
}

// Each plane takes its own levels, whether one black level per plane holds for every pixel or a
// pattern of them (whose four equal values change nothing) does.
TEST(Stage2, PerPlaneLevelsAlikeWithAndWithoutBlackPattern) {
  dng_host host;
  std::unique_ptr<dng_image> results[2];
  for (int pattern = 0; pattern < 2; ++pattern) {
    auto negative = host.Make_dng_negative();
    negative->SetColorChannels(3);
    auto image = MakeImage(5, 3, 3, ttShort);
    for (uint32_t r = 0; r < 3; ++r)
      for (uint32_t c = 0; c < 5; ++c)
        SetPixel(*image, static_cast<int32_t>(r), static_cast<int32_t>(c),
                 {r * 9000 + c * 700, c * 13001, 65535 - r * c * 3000});
    negative->SetStage1Image(std::move(image));
    const double blacks[3] = {512.0, 2048.0, 0.0};
    const uint32_t whites[3] = {16383, 60000, 65535};
    for (int32_t p = 0; p < 3; ++p) {
      if (pattern)
        negative->SetQuadBlacks(blacks[p], blacks[p], blacks[p], blacks[p], p);
      else
        negative->SetBlackLevel(blacks[p], p);
      negative->SetWhiteLevel(whites[p], p);
    }
    negative->BuildStage2Image(host);
    results[pattern] = negative->Stage2Image()->Clone();
  }
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 5; ++c)
      for (uint32_t p = 0; p < 3; ++p)
        EXPECT_EQ(Pixel(*results[0], r, c, p), Pixel(*results[1], r, c, p)) << r << "," << c << " plane " << p;
  // Spot values: the second plane less its black, scaled to its white.
  EXPECT_EQ(Pixel(*results[0], 0, 1, 1), std::lround((13001 - 2048) * 65535.0 / (60000 - 2048)));
  EXPECT_EQ(Pixel(*results[0], 2, 0, 0), 65535u);
}

TEST(Stage2, EightBitSourceActiveAreaAndPerPlaneLevels) {
  dng_host host;
  auto negative = host.Make_dng_negative();
  negative->SetColorChannels(1);
  auto image = MakeImage(6, 5, 1, ttByte);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 6; ++c) SetPixel(*image, r, c, {static_cast<uint32_t>(10 * r + c)});
  negative->SetStage1Image(std::move(image));
  negative->SetActiveArea(dng_rect(1, 2, 4, 5));
  negative->SetBlackLevel(2.0, 0);
  negative->SetWhiteLevel(52, 0);
  negative->BuildStage2Image(host);
  const dng_image& s2 = *negative->Stage2Image();
  EXPECT_EQ(s2.Bounds(), dng_rect(3u, 3u));
  EXPECT_EQ(Pixel(s2, 0, 0, 0), std::lround((12 - 2) * 65535.0 / 50));
  EXPECT_EQ(Pixel(s2, 2, 2, 0), std::lround((34 - 2) * 65535.0 / 50));
}

TEST(Stage2, RequiredOpcodesOfLaterVersionsMoveTheRawStage) {
  struct Case {
    uint32_t list;
    uint32_t version;
    uint32_t flags;
    uint32_t stage;
  };
  const Case cases[] = {
      {2, dngVersion_1_3_0_0, dng_opcode::kFlag_Optional, dng_negative::rawImageStagePreOpcode1},
      {2, dngVersion_1_5_0_0, dng_opcode::kFlag_Optional, dng_negative::rawImageStagePreOpcode1},
      {1, dngVersion_1_5_0_0, dng_opcode::kFlag_None, dng_negative::rawImageStagePostOpcode1},
      {2, dngVersion_1_5_0_0, dng_opcode::kFlag_None, dng_negative::rawImageStagePostOpcode2},
      {3, dngVersion_1_6_0_0, dng_opcode::kFlag_None, dng_negative::rawImageStagePostOpcode3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "list " << c.list << " version " << std::hex << c.version << " flags "
                                    << c.flags);
    dng_host host;
    host.SetSaveDNGVersion(dngVersion_1_4_0_0);
    auto negative = ColorNegative(host, 4, 4, {1000, 1000, 1000});
    dng_opcode_list& list = c.list == 1   ? negative->OpcodeList1()
                            : c.list == 2 ? negative->OpcodeList2()
                                          : negative->OpcodeList3();
    list.Append(std::make_unique<test_opcode>(c.version, c.flags));
    if (c.flags & dng_opcode::kFlag_Optional) {
      negative->BuildStage2Image(host);  // the optional opcode that cannot be applied is skipped
      negative->BuildStage3Image(host);
    } else {
      // A required opcode that cannot be applied fails the build.
      EXPECT_THROW(
          {
            negative->BuildStage2Image(host);
            negative->BuildStage3Image(host);
          },
          dng_exception);
    }
    EXPECT_EQ(negative->RawImageStage(), c.stage);
  }
}

TEST(ColorMath, TemperaturesOfStandardWhites) {
  EXPECT_NEAR(TemperatureOfXY(dng_xy_coord{0.31271, 0.32902}), 6504, 15);  // D65
  EXPECT_NEAR(TemperatureOfXY(dng_xy_coord{0.44757, 0.40745}), 2856, 10);  // A
  EXPECT_NEAR(TemperatureOfXY(D50_xy_coord()), 5003, 15);
  EXPECT_EQ(TemperatureOfXY(dng_xy_coord{0.2, 0.2}), 100000.0);  // far beyond the bluest line
  const dng_vector xyz =
      MapWhiteMatrix(dng_xy_coord{0.31271, 0.32902}, D50_xy_coord()) * XYtoXYZ(dng_xy_coord{0.31271, 0.32902});
  const dng_xy_coord mapped = XYZtoXY(xyz);
  EXPECT_NEAR(mapped.x, D50_xy_coord().x, 1e-6);
  EXPECT_NEAR(mapped.y, D50_xy_coord().y, 1e-6);
}

TEST(ColorMath, NeutralRoundTripsThroughTwoIlluminants) {
  dng_host host;
  auto negative = host.Make_dng_negative();
  negative->SetColorChannels(3);
  dng_camera_profile profile;
  profile.SetCalibrationIlluminant1(lsStandardLightA);
  profile.SetCalibrationIlluminant2(lsD65);
  profile.SetColorMatrix1(dng_matrix_3by3(0.80, -0.10, -0.05, -0.40, 1.20, 0.20, -0.05, 0.25, 0.55));
  profile.SetColorMatrix2(dng_matrix_3by3(0.66, -0.08, -0.09, -0.45, 1.25, 0.22, -0.10, 0.20, 0.61));
  dng_color_spec spec(*negative, &profile);
  for (double x : {0.40, 0.36, 0.33}) {
    const dng_xy_coord white{x, 0.3585 + (x - 0.3457) * 0.3};
    spec.SetWhiteXY(white);
    EXPECT_GT(spec.Weight1(), 0.0);
    EXPECT_LT(spec.Weight1(), 1.0);
    const dng_xy_coord back = spec.NeutralToXY(spec.CameraWhite());
    EXPECT_NEAR(back.x, white.x, 1e-5);
    EXPECT_NEAR(back.y, white.y, 1e-5);
    // The camera's white lands on D50 with Y = 1.
    const dng_vector pcs = spec.CameraToPCS() * spec.CameraWhite();
    EXPECT_NEAR(XYZtoXY(pcs).x, 0.3457, 1e-6);
    EXPECT_NEAR(pcs[1], 1.0, 1e-9);
  }
}

TEST(Render, CameraValuesOfAnSrgbCameraComeBackAsSrgb) {
  // Through the colour matrix, and through a forward matrix with a white-balanced neutral.
  for (bool forward : {false, true}) {
    SCOPED_TRACE(forward ? "forward matrix" : "colour matrix");
    const uint32_t rgb[3] = {30000, 12000, 5000};
    dng_host host;
    auto negative = ColorNegative(host, 8, 6, {rgb[0], rgb[1], rgb[2]});
    if (forward) {
      auto profile = std::make_unique<dng_camera_profile>(negative->ProfileByIndex(0));
      // Linear sRGB to XYZ D50 (Bradford), rows summing to the D50 white.
      profile->SetForwardMatrix1(dng_matrix_3by3(0.4360747, 0.3850649, 0.1430804, 0.2225045, 0.7168786, 0.0606169,
                                                 0.0139322, 0.0971045, 0.7141733));
      negative->ClearProfiles();
      negative->AddProfile(std::move(profile));
      negative->SetCameraNeutral(dng_vector_3(0.5, 1.0, 0.8));  // white balance divides it out
    }
    auto out = RenderPlain(host, *negative);
    ASSERT_EQ(out->Planes(), 3u);
    ASSERT_EQ(out->PixelType(), ttByte);
    const double neutral[3] = {forward ? 0.5 : 1.0, 1.0, forward ? 0.8 : 1.0};
    for (uint32_t p = 0; p < 3; ++p) {
      const double expected = 255.0 * EncodeSRGB(rgb[p] / 65535.0 / neutral[p]);
      EXPECT_NEAR(Pixel(*out, 2, 3, p), expected, 2.0) << "plane " << p;
    }
  }
}

TEST(Render, NeutralStaysNeutralThroughCurveExposureAndTables) {
  dng_host host;
  auto negative = ColorNegative(host, 8, 8, {20000, 10000, 15000});
  negative->SetCameraNeutral(dng_vector_3(1.0, 0.5, 0.75));
  negative->SetBaselineExposure(0.5);
  auto profile = std::make_unique<dng_camera_profile>(negative->ProfileByIndex(0));
  dng_hue_sat_map map;
  map.SetDivisions(6, 3, 1);
  for (uint32_t h = 0; h < 6; ++h)
    for (uint32_t s = 0; s < 3; ++s) map.Entry(0, h, s) = {10.0f * h, 1.0f + 0.1f * s, 1.0f};
  profile->SetHueSatDeltas1(map);
  profile->SetLookTable(map);
  negative->ClearProfiles();
  negative->AddProfile(std::move(profile));
  negative->BuildStage2Image(host);
  negative->BuildStage3Image(host);
  dng_render render(host, *negative);
  auto out = render.Render();
  const uint32_t r = Pixel(*out, 4, 4, 0), g = Pixel(*out, 4, 4, 1), b = Pixel(*out, 4, 4, 2);
  EXPECT_NEAR(r, g, 1.0);
  EXPECT_NEAR(b, g, 1.0);
  EXPECT_GT(g, 128u);  // mid grey pushed up by half a stop and the film curve
  EXPECT_LT(g, 250u);
}

TEST(Render, HueSatMapChangesColour) {
  dng_host host;
  auto negative = ColorNegative(host, 4, 4, {30000, 10000, 10000});
  auto profile = std::make_unique<dng_camera_profile>(negative->ProfileByIndex(0));
  dng_hue_sat_map map;
  map.SetDivisions(6, 2, 1);
  for (uint32_t h = 0; h < 6; ++h)
    for (uint32_t s = 0; s < 2; ++s) map.Entry(0, h, s) = {0.0f, 0.0f, 1.0f};  // all saturation removed
  profile->SetHueSatDeltas1(map);
  negative->ClearProfiles();
  negative->AddProfile(std::move(profile));
  auto out = RenderPlain(host, *negative);
  EXPECT_EQ(Pixel(*out, 1, 1, 0), Pixel(*out, 1, 1, 1));
  EXPECT_EQ(Pixel(*out, 1, 1, 2), Pixel(*out, 1, 1, 1));
}

TEST(Render, CropAndSizeLimit) {
  dng_host host;
  auto negative = ColorNegative(host, 400, 300, {5000, 5000, 5000});
  // A bright block exactly covering the default crop's left half.
  auto& stage1 = dynamic_cast<dng_simple_image&>(*negative->Stage1Image());
  for (int r = 50; r < 250; ++r)
    for (int c = 100; c < 200; ++c) SetPixel(stage1, r, c, {60000, 60000, 60000});
  negative->SetDefaultCropOrigin(100u, 50u);
  negative->SetDefaultCropSize(200u, 200u);
  auto out = RenderPlain(host, *negative, 64);
  EXPECT_EQ(out->Width(), 64u);
  EXPECT_EQ(out->Height(), 64u);
  EXPECT_GT(Pixel(*out, 32, 10, 1), 240u);
  EXPECT_LT(Pixel(*out, 32, 54, 1), 100u);

  auto wide = ColorNegative(host, 1000, 333, {5000, 5000, 5000});
  auto thumb = RenderPlain(host, *wide, 256);
  EXPECT_EQ(thumb->Width(), 256u);
  EXPECT_EQ(thumb->Height(), 85u);
}

TEST(Render, MonochromeToGrayGamma) {
  dng_host host;
  auto negative = host.Make_dng_negative();
  negative->SetColorChannels(1);
  auto image = MakeImage(10, 10, 1, ttShort);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) SetPixel(*image, r, c, {static_cast<uint32_t>(c * 6553)});
  negative->SetStage1Image(std::move(image));
  negative->SetDefaultCropSize(10u, 10u);
  negative->BuildStage2Image(host);
  negative->BuildStage3Image(host);
  dng_render render(host, *negative);
  render.SetFinalSpace(dng_space_GrayGamma22::Get());
  dng_tone_curve identity;
  identity.SetNull();
  render.SetToneCurve(identity);
  render.SetShadows(0.0);
  auto out = render.Render();
  ASSERT_EQ(out->Planes(), 1u);
  for (int c = 0; c < 10; ++c) {
    EXPECT_NEAR(Pixel(*out, 5, c, 0), 255.0 * std::pow(c * 6553 / 65535.0, 1 / 2.2), 1.0) << c;
  }
}

// Without a profile tone curve the render follows the default curve of DNG readers. The expected
// values are Adobe's reference renderer's (dng_validate -tif) for the same linear grey levels at
// the default shadows: 8-bit sRGB.
TEST(Render, WithoutProfileCurveMatchesTheReadersDefault) {
  const struct {
    double input;
    double srgb;
  } cases[] = {{0.01, 12.8}, {0.05, 73.4}, {0.10, 118.8}, {0.18, 165.6}, {0.50, 231.5}, {0.90, 253.0}};
  const int32_t n = static_cast<int32_t>(std::size(cases));
  dng_host host;
  auto negative = host.Make_dng_negative();
  negative->SetColorChannels(1);
  auto image = MakeImage(static_cast<uint32_t>(n), 4, 1, ttShort);
  for (int r = 0; r < 4; ++r)
    for (int32_t c = 0; c < n; ++c) {
      SetPixel(*image, r, c, {static_cast<uint32_t>(std::lround(cases[c].input * 65535))});
    }
  negative->SetStage1Image(std::move(image));
  negative->SetDefaultCropSize(static_cast<uint32_t>(n), 4u);
  negative->BuildStage2Image(host);
  negative->BuildStage3Image(host);
  dng_render render(host, *negative);
  auto out = render.Render();
  ASSERT_EQ(out->Planes(), 3u);
  for (int32_t c = 0; c < n; ++c) {
    for (uint32_t p = 0; p < 3; ++p) EXPECT_NEAR(Pixel(*out, 2, c, p), cases[c].srgb, 1.0) << cases[c].input;
  }
}

}  // namespace
