// Demosaicing speed on a 24-megapixel mosaic (6000 x 4000 inside 2-photosite margins) for every
// method with 1, 2 and all threads, and the float-plane conversions around the middle stages.
// Reports megapixels per second and the speed-up over one thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "develop/Demosaic.h"
#include "develop/FloatPlanes.h"
#include "platform/ProcessorCounts.h"
#include "rawinput/RawImage.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000, kMargin = 4;
constexpr int kRawWidth = kWidth + 2 * kMargin, kRawHeight = kHeight + 2 * kMargin;

const std::vector<uint16_t>& Mosaic() {
  static const std::vector<uint16_t> plane = [] {
    std::vector<uint16_t> p(size_t(kRawWidth) * kRawHeight);
    std::mt19937 rng(11);
    for (int y = 0; y < kRawHeight; ++y)
      for (int x = 0; x < kRawWidth; ++x) {
        const double v = 20000 + 12000 * std::sin(x * 0.013) * std::cos(y * 0.021) + ((x / 40 + y / 40) % 2) * 15000;
        p[size_t(y) * kRawWidth + x] = static_cast<uint16_t>(std::clamp<double>(v + double(rng() % 2000), 0, 65535));
      }
    return p;
  }();
  return plane;
}

void Load(RawImage& raw) {
  raw.rawWidth = kRawWidth;
  raw.rawHeight = kRawHeight;
  raw.cfaPattern = kCfaRggb;
  raw.activeArea[0] = kMargin;
  raw.activeArea[1] = kMargin;
  raw.activeArea[2] = kMargin + kHeight;
  raw.activeArea[3] = kMargin + kWidth;
  raw.cfaPlane = AlignedAllocArray<uint16_t>(int64_t{kRawWidth} * kRawHeight);
  std::memcpy(raw.cfaPlane.get(), Mosaic().data(), Mosaic().size() * 2);
}

uint32_t ThreadsFor(int arg) { return arg > 0 ? uint32_t(arg) : GetWorkerThreadCount(); }

// Seconds per run with one thread, by benchmark name, for the speed-up counter.
std::map<std::string, double>& SingleThreadSeconds() {
  static std::map<std::string, double> m;
  return m;
}

void Report(benchmark::State& state, const std::string& name, uint32_t threads, double seconds, int64_t runs) {
  const double perRun = seconds / double(runs);
  if (threads == 1) SingleThreadSeconds()[name] = perRun;
  state.counters["threads"] = threads;
  state.counters["MP/s"] = double(kWidth) * kHeight / 1e6 / perRun;
  const auto it = SingleThreadSeconds().find(name);
  if (it != SingleThreadSeconds().end()) state.counters["speedup"] = it->second / perRun;
}

void BM_Demosaic(benchmark::State& state, int method, std::string name) {
  const uint32_t threads = ThreadsFor(int(state.range(0)));
  ScopedWorkerThreadCount count(threads);
  Mosaic();
  double seconds = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    RawImage raw;
    Load(raw);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    if (Demosaic(raw, method) != 0) state.SkipWithError("demosaic failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++runs;
  }
  Report(state, name, threads, seconds, runs);
}

void BM_FloatRoundTrip(benchmark::State& state) {
  const uint32_t threads = ThreadsFor(int(state.range(0)));
  ScopedWorkerThreadCount count(threads);
  RawImage raw;
  Load(raw);
  if (Demosaic(raw, 10) != 0) state.SkipWithError("demosaic failed");
  double seconds = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (ConvertToFloatPlanes(raw, true, 1.0f) != 0 || ConvertToOutputImage(raw, 10) != 0)
      state.SkipWithError("conversion failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++runs;
  }
  Report(state, "float", threads, seconds, runs);
}

void Threads(benchmark::internal::Benchmark* b) {
  b->Arg(1)
      ->Arg(2)
      ->Arg(0)
      ->ArgName("threads(0=all)")
      ->Unit(benchmark::kMillisecond)
      ->MeasureProcessCPUTime()
      ->UseRealTime();
}

BENCHMARK_CAPTURE(BM_Demosaic, v3_more_detailed, 0, "v3md")->Apply(Threads);
BENCHMARK_CAPTURE(BM_Demosaic, v3_smoother, 1, "v3sm")->Apply(Threads);
BENCHMARK_CAPTURE(BM_Demosaic, v4_hifi, 10, "v4")->Apply(Threads);
BENCHMARK_CAPTURE(BM_Demosaic, v4_hifi_bw_sensor_g, 20, "v4bw20")->Apply(Threads);
BENCHMARK_CAPTURE(BM_Demosaic, v4_hifi_bw_neutral, 22, "v4bw22")->Apply(Threads);
BENCHMARK(BM_FloatRoundTrip)->Apply(Threads);

}  // namespace
