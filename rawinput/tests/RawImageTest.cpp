/*
 * Checks the RawImage record on its own: the values a new record starts with, that buffers
 * attached to it are released when an exception unwinds its scope, that its RGB and float-plane
 * views point into its buffers at the given strides, and the colour index returned for each Bayer
 * pattern code.
 */
#include <gtest/gtest.h>

#include "rawinput/RawImage.h"

TEST(RawImage, DefaultsOfANewJob) {
  RawImage img;
  EXPECT_FLOAT_EQ(img.cropFactor, 1.0f);
  for (float a : img.analogBalance) EXPECT_FLOAT_EQ(a, 1.0f);
  for (uint16_t w : img.whiteLevel) EXPECT_EQ(w, 0xFFFF);
  for (uint16_t b : img.blackLevel) EXPECT_EQ(b, 0);
  EXPECT_EQ(img.cfaPlane, nullptr);
  EXPECT_EQ(img.RgbView().data, nullptr);
  EXPECT_EQ(img.PlaneView(0).data, nullptr);
}

TEST(RawImage, OwnsItsBuffersAlsoWhenAnExceptionEndsTheJob) {
  // Run under the sanitizers: every buffer attached to the record is released by its destructor.
  try {
    RawImage img;
    img.cfaPlane = AlignedAllocArray<uint16_t>(64 * 64);
    img.rgbImage = AlignedAllocArray<uint16_t>(64 * 64 * 3);
    int64_t step = 0;
    img.floatPlane[2].reset(AllocFloatPlane(64, 64, &step));
    img.lensWarpModel = std::make_unique<LensWarpModel>();
    img.ifd[0] = std::make_unique<IfdInfo>();
    img.ifd[0]->stripOffsets = {1, 2, 3};
    img.rawFile = std::tmpfile();
    // The throw leaves the try block with every buffer and the open file still attached, so only
    // the record's destructor can release them; the test passes by not leaking or crashing.
    throw std::runtime_error("stage failed");
  } catch (const std::runtime_error&) {
  }
  SUCCEED();
}

TEST(RawImage, ViewsDescribeTheRecordsBuffers) {
  RawImage img;
  img.width = 10;
  img.height = 4;
  img.rgbRowBytes = 60;
  img.rgbImage = AlignedAllocArray<uint16_t>(10 * 4 * 3);
  int64_t step = 0;
  img.floatPlane[1].reset(AllocFloatPlane(10, 4, &step));
  img.floatRowBytes = static_cast<int32_t>(step);
  const Rgb16ImageView v = img.RgbView();
  EXPECT_EQ(v.width, 10u);
  // 60 row bytes are 30 samples (10 pixels x 3), so the expected start is 2 x 30 samples in.
  EXPECT_EQ(v.Band(2, 2).data, img.rgbImage.get() + 2 * 30);
  const FloatPlaneView p = img.PlaneView(1);
  // AllocFloatPlane rounds the 40 bytes of 10 floats up to a 64-byte step, so Row(3) lies 3 x 16
  // floats in.
  EXPECT_EQ(p.rowBytes, 64);
  EXPECT_EQ(p.Row(3), img.floatPlane[1].get() + 3 * 16);
}

TEST(RawImage, CfaColourLookup) {
  // RGGB: (0,0) red, (0,1) green, (1,0) green, (1,1) blue.
  EXPECT_EQ(CfaColorAt(kCfaRggb, 0, 0), 0);
  EXPECT_EQ(CfaColorAt(kCfaRggb, 0, 1), 1);
  EXPECT_EQ(CfaColorAt(kCfaRggb, 1, 0), 1);
  EXPECT_EQ(CfaColorAt(kCfaRggb, 1, 1), 2);
  // The other codes place the same colours elsewhere: BGGR has blue at (0,0), GRBG red at (0,1),
  // GBRG red at (1,0).
  EXPECT_EQ(CfaColorAt(kCfaBggr, 0, 0), 2);
  EXPECT_EQ(CfaColorAt(kCfaGrbg, 0, 1), 0);
  EXPECT_EQ(CfaColorAt(kCfaGbrg, 1, 0), 0);
  EXPECT_EQ(CfaColorAt(kCfaGbrg, 9, 0), 0);  // the cell repeats every 2 rows for Bayer codes
}
