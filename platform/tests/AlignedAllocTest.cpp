#include <gtest/gtest.h>

#include <cstdint>

#include "platform/AlignedAlloc.h"

TEST(AlignedAlloc, RefusesNonPositiveAndHugeRequests) {
  for (int64_t bytes : {int64_t{0}, int64_t{-5}, kAlignedAllocLimit, kAlignedAllocLimit + 1}) {
    EXPECT_EQ(AlignedAlloc(bytes), nullptr) << bytes;
  }
  EXPECT_FALSE(AlignedAllocArray<uint16_t>(kAlignedAllocLimit / 2 + 1));
}

TEST(AlignedAlloc, BlocksAre64ByteAligned) {
  for (int64_t bytes : {1, 63, 64, 65, 100000}) {
    void* p = AlignedAlloc(bytes);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    AlignedFree(p);
  }
}

TEST(AlignedAlloc, FloatPlaneRowStepIsPaddedTo64Bytes) {
  int64_t step = 0;
  FloatPlanePtr plane(AllocFloatPlane(17, 3, &step));
  ASSERT_TRUE(plane);
  EXPECT_EQ(step, 128);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(plane.get()) % 64, 0u);
  EXPECT_EQ(FloatPlaneRowBytes(16), 64);
  EXPECT_EQ(AllocFloatPlane(0, 3, &step), nullptr);
}
