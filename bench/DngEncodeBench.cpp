// Encoding a 24-megapixel 3-channel 16-bit image into a DNG with all threads: lossless JPEG and
// JPEG XL (lossless, effort 1). Reports megapixels per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "dng/dng_metadata.h"
#include "dng/dng_negative.h"
#include "dng/dng_stream.h"
#include "dng/kq_dng_buffer_image.h"
#include "dng/kq_dng_host.h"
#include "dng/kq_dng_image_writer.h"

namespace {

constexpr uint32_t kWidth = 6000;
constexpr uint32_t kHeight = 4000;

// Smooth image content with sensor-like noise.
const std::vector<uint16_t>& Pixels() {
  static const std::vector<uint16_t> pixels = [] {
    std::vector<uint16_t> v(size_t{kWidth} * kHeight * 3);
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 120.0f);
    size_t k = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x)
        for (uint32_t c = 0; c < 3; ++c, ++k) {
          const float base = 8000.0f + 20000.0f * (x + (c + 1) * y) / (kWidth + 3.0f * kHeight);
          v[k] = static_cast<uint16_t>(std::clamp(base + noise(rng), 0.0f, 65535.0f));
        }
    return v;
  }();
  return pixels;
}

// Counts bytes and throws them away.
class NullStream : public dng_stream {
 public:
  NullStream() : dng_stream(nullptr, 1 << 20) {}

 protected:
  uint64_t DoGetLength() override { return fLength; }
  void DoWrite(const void*, uint32_t count, uint64_t offset) override { fLength = std::max(fLength, offset + count); }

 private:
  uint64_t fLength = 0;
};

// A host limited to a number of threads (0: all logical processors).
class BenchHost : public kq_dng_host {
 public:
  explicit BenchHost(uint32_t threads) : fThreads(threads) {}

 protected:
  uint32_t LogicalThreadCount() const override { return fThreads ? fThreads : kq_dng_host::LogicalThreadCount(); }

 private:
  uint32_t fThreads;
};

void Encode(benchmark::State& state, uint8_t option) {
  std::vector<uint16_t>& pixels = const_cast<std::vector<uint16_t>&>(Pixels());
  BenchHost host(static_cast<uint32_t>(state.range(0)));
  auto negative = host.Make_dng_negative();
  negative->SetColorChannels(3);
  negative->SetStage1Image(std::make_unique<kq_dng_buffer_image>(dng_rect(kHeight, kWidth), 3, ttShort, pixels.data()));
  negative->SetModelName("Canon EOS Bench");
  negative->SetDefaultCropSize(kWidth, kHeight);
  negative->SetDefaultOriginalSizes();
  dng_metadata metadata(host);
  uint64_t bytes = 0;
  for (auto _ : state) {
    NullStream stream;
    kq_dng_image_writer writer;
    writer.WriteDNGWithOptions(host, stream, *negative, metadata, nullptr, false, 16, option);
    bytes = stream.Length();
  }
  state.counters["MP/s"] =
      benchmark::Counter(kWidth * double(kHeight) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ratio"] = double(bytes) / (pixels.size() * 2.0);
  state.counters["threads"] = host.PerformAreaTaskThreads();
}

void BM_LosslessJpeg(benchmark::State& state) { Encode(state, 1); }
void BM_JxlLosslessEffort1(benchmark::State& state) { Encode(state, 10); }

// Argument: thread limit (0: all threads, 1: one thread for comparison).
BENCHMARK(BM_LosslessJpeg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_JxlLosslessEffort1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
