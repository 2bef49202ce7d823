#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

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

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

// Under AddressSanitizer the allocator takes every block from the heap and keeps none.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepsBlocks = false;
#else
constexpr bool kKeepsBlocks = true;
#endif

// Writes `seed` into one word of every page of the block, and checks them.
void Stamp(void* block, int64_t bytes, uint32_t seed) {
  auto* p = static_cast<uint8_t*>(block);
  for (int64_t at = 0; at + 4 <= bytes; at += 4096) std::memcpy(p + at, &seed, 4);
  std::memcpy(p + bytes - 4, &seed, 4);
}
bool HasStamp(const void* block, int64_t bytes, uint32_t seed) {
  const auto* p = static_cast<const uint8_t*>(block);
  uint32_t v;
  for (int64_t at = 0; at + 4 <= bytes; at += 4096)
    if (std::memcpy(&v, p + at, 4), v != seed) return false;
  return std::memcpy(&v, p + bytes - 4, 4), v == seed;
}
bool Mapped(const void* block) {
  unsigned char resident;
  return mincore(const_cast<void*>(block), 4096, &resident) == 0;
}

}  // namespace

// A freed plane is handed to the next large request, shortened or lengthened to the size asked,
// and the whole new length is usable.
TEST(AlignedAlloc, FreedLargeBlocksServeTheNextRequest) {
  if (!kKeepsBlocks) GTEST_SKIP() << "no blocks are kept under AddressSanitizer";
  struct Case {
    int64_t first, second;
  };
  for (const Case c : {Case{100 * kMiB, 60 * kMiB}, Case{60 * kMiB, 100 * kMiB}, Case{30 * kMiB, 30 * kMiB},
                       Case{9 * kMiB, 9 * kMiB + 1}}) {
    ReleaseKeptBlocks();
    void* a = AlignedAlloc(c.first);
    ASSERT_NE(a, nullptr);
    Stamp(a, c.first, 1);
    AlignedFree(a);
    void* b = AlignedAlloc(c.second);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
    if (c.second <= c.first) EXPECT_EQ(b, a) << c.first << " -> " << c.second;
    Stamp(b, c.second, 2);
    EXPECT_TRUE(HasStamp(b, c.second, 2));
    AlignedFree(b);
  }
  ReleaseKeptBlocks();
}

// Kept planes stay mapped until the program releases them; live ones never go.
TEST(AlignedAlloc, ReleaseUnmapsOnlyKeptBlocks) {
  if (!kKeepsBlocks) GTEST_SKIP() << "no blocks are kept under AddressSanitizer";
  ReleaseKeptBlocks();
  int64_t step = 0;
  FloatPlanePtr live(AllocFloatPlane(4000, 3000, &step));
  float* freed = AllocFloatPlane(3000, 3000, &step);
  ASSERT_TRUE(live && freed);
  FreeFloatPlane(freed);
  EXPECT_TRUE(Mapped(freed));
  ReleaseKeptBlocks();
  EXPECT_FALSE(Mapped(freed));
  EXPECT_TRUE(Mapped(live.get()));
  Stamp(live.get(), 4000 * 4 * 3000, 3);
  EXPECT_TRUE(HasStamp(live.get(), 4000 * 4 * 3000, 3));
}

// Threads taking and freeing planes of different sizes at once never share one.
TEST(AlignedAlloc, ConcurrentLargeBlocksNeverOverlap) {
  const int64_t sizes[] = {9 * kMiB, 24 * kMiB, 40 * kMiB, 17 * kMiB};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (uint32_t i = 0; i < 12; ++i) {
        const int64_t bytes = sizes[(t + i) % 4];
        const uint32_t seed = t * 100 + i + 1;
        void* p = AlignedAlloc(bytes);
        if (!p) {
          ++failures;
          return;
        }
        Stamp(p, bytes, seed);
        std::this_thread::yield();
        if (!HasStamp(p, bytes, seed)) ++failures;
        AlignedFree(p);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  ReleaseKeptBlocks();
}
