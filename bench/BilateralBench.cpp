// The colour stage's three-plane bilateral filter (13 x 13 window) and the luminance stage's
// one-plane filter (7 x 7) on 24-megapixel planes: ours against OpenCV's, on one thread and on all.
// Run: build/test/bench/bench_BilateralBench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "develop/BilateralFilter.h"
#include "develop/NoiseReduction.h"
#include "develop/ParallelOps.h"
#include "platform/ProcessorCounts.h"

namespace {

constexpr int kW = 6000, kH = 4000;

// Smooth gradients and blocks with noise, three planes.
const std::vector<std::vector<float>>& Planes() {
  static const std::vector<std::vector<float>> planes = [] {
    std::vector<std::vector<float>> p(3, std::vector<float>(size_t(kW) * kH));
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          p[c][size_t(y) * kW + x] = 0.2f + 0.1f * c + 0.3f * x / kW + ((x / 64 + y / 64) % 2) * 0.2f + noise(rng);
    return p;
  }();
  return planes;
}

uint32_t Threads(const benchmark::State& state) {
  return state.range(0) > 0 ? static_cast<uint32_t>(state.range(0)) : GetWorkerThreadCount();
}

void BM_Ours(benchmark::State& state) {
  ScopedWorkerThreadCount threads(Threads(state));
  const int channels = static_cast<int>(state.range(1));
  const auto& in = Planes();
  std::vector<std::vector<float>> out(3, std::vector<float>(in[0].size()));
  const float* src[3] = {in[0].data(), in[1].data(), in[2].data()};
  float* dst[3] = {out[0].data(), out[1].data(), out[2].data()};
  const ColorNoiseParameters c = ColorNoiseParametersFor(3, NoiseIsoFactor(400), false);
  const BilateralSettings s = channels == 3 ? BilateralSettings{BilateralRadius(-1, c.bilateralSpaceSigma),
                                                                c.bilateralColorSigma, c.bilateralSpaceSigma}
                                            : BilateralSettings{BilateralRadius(7, 2.0f), 0.0085f, 2.0f};
  for (auto _ : state) BilateralFilterPlanes(kW, kH, kW * 4, channels, src, dst, s);
}

void BM_OpenCv(benchmark::State& state) {
  // OpenCV's parallel loop follows cv::setNumThreads, not our thread count; run it with
  // OPENCV_FOR_THREADS_NUM=1 for its one-thread figure.
  const int channels = static_cast<int>(state.range(1));
  const auto& in = Planes();
  std::vector<float> src(in[0].size() * channels), dst(src.size());
  for (size_t i = 0; i < in[0].size(); ++i)
    for (int c = 0; c < channels; ++c) src[i * channels + c] = in[c][i];
  const ColorNoiseParameters c = ColorNoiseParametersFor(3, NoiseIsoFactor(400), false);
  for (auto _ : state) {
    if (channels == 3)
      Bilateral_32FC3(kW, kH, int64_t{kW} * 12, -1, c.bilateralColorSigma, c.bilateralSpaceSigma, src.data(),
                      dst.data());
    else
      Bilateral_32F(kW, kH, int64_t{kW} * 4, 7, 0.0085f, 2.0f, src.data(), dst.data());
  }
}

}  // namespace

BENCHMARK(BM_Ours)
    ->ArgsProduct({{1, 0}, {3, 1}})
    ->ArgNames({"threads", "planes"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_OpenCv)
    ->ArgsProduct({{0}, {3, 1}})
    ->ArgNames({"threads", "planes"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
