// Full development of a 24-megapixel mosaic with the default options (v4 HiFi demosaicing,
// colour noise reduction Medium, luminance noise reduction Low, sharpening Medium), with the
// share of each stage and its speed-up from one thread to all of them (the one-thread run comes
// first). Run: build/test/bench/bench_DevelopmentBench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "develop/Demosaic.h"
#include "develop/FloatPlanes.h"
#include "develop/NoiseReduction.h"
#include "develop/Sharpening.h"
#include "develop/ToneCurve.h"
#include "platform/ProcessorCounts.h"
#include "rawinput/RawImage.h"

namespace {

constexpr int kW = 6024, kH = 4020;  // sensor plane with a 2-pixel frame around 6000 x 4000 (+ margin)

const std::vector<uint16_t>& Mosaic() {
  static const std::vector<uint16_t> mosaic = [] {
    std::vector<uint16_t> m(size_t(kW) * kH);
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 600.0f);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int c = CfaColorAt(kCfaRggb, y, x);
        float v = 8000.0f + 20000.0f * x / kW + 6000.0f * c + ((x / 64 + y / 64) % 2) * 9000.0f + noise(rng);
        m[size_t(y) * kW + x] = static_cast<uint16_t>(std::clamp(v, 0.0f, 65535.0f));
      }
    return m;
  }();
  return mosaic;
}

void Prepare(RawImage& raw) {
  raw.rawWidth = kW;
  raw.rawHeight = kH;
  raw.rawRowBytes = kW * 2;
  raw.cfaPattern = kCfaRggb;
  raw.activeArea[0] = 2;
  raw.activeArea[1] = 2;
  raw.activeArea[2] = kH - 2;
  raw.activeArea[3] = kW - 2;
  raw.iso = 400;
  raw.wbAsShot[0] = 2.0f;
  raw.wbAsShot[1] = 1.0f;
  raw.wbAsShot[2] = 1.5f;
  raw.cfaPlane = AlignedAllocArray<uint16_t>(int64_t{kW} * kH);
  std::memcpy(raw.cfaPlane.get(), Mosaic().data(), Mosaic().size() * 2);
}

// FNV-1a of the developed 16-bit image.
uint64_t Checksum(const RawImage& raw) {
  if (!raw.rgbImage) return 0;
  uint64_t h = 1469598103934665603ull;
  const auto* p = reinterpret_cast<const unsigned char*>(raw.rgbImage.get());
  for (size_t i = 0, n = size_t{3} * raw.width * raw.height * 2; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

constexpr int kStages = 7;
const char* const kStageNames[kStages] = {"demosaic",   "to_float", "colour_nr", "luminance_nr",
                                          "sharpening", "to_rgb",   "encode"};
// Seconds per stage of the one-thread run, for the scaling of the all-threads run.
double g_oneThread[kStages] = {};

void BM_FullDevelopment(benchmark::State& state) {
  // Argument 0: every processor the machine offers.
  const uint32_t count = state.range(0) > 0 ? static_cast<uint32_t>(state.range(0)) : GetWorkerThreadCount();
  ScopedWorkerThreadCount threads(count);
  std::vector<uint16_t> fwd(65536), inv(65536);
  BuildToneCurveLuts(2.0f, 0.0f, 0.41666666f, 65536, fwd.data(), inv.data());
  double totals[kStages] = {};
  uint64_t checksum = 0;
  for (auto _ : state) {
    state.PauseTiming();
    RawImage raw;
    Prepare(raw);
    state.ResumeTiming();
    auto t = std::chrono::steady_clock::now();
    auto lap = [&](int i) {
      const auto now = std::chrono::steady_clock::now();
      totals[i] += std::chrono::duration<double>(now - t).count();
      t = now;
    };
    Demosaic(raw, 10);
    lap(0);
    ConvertToFloatPlanes(raw, true, 1.0f);
    lap(1);
    ReduceColorNoise(raw, raw.wbAsShot[0], raw.wbAsShot[1], raw.wbAsShot[2], fwd.data(), 2, 3);
    lap(2);
    ReduceLuminanceNoise(raw, 2.0f, static_cast<int>(raw.iso));
    lap(3);
    ApplySharpening(raw, 3, 0, false, static_cast<int>(raw.iso));
    lap(4);
    ConvertLumaChromaToRgb(raw, 1.0f, raw.wbAsShot[0], raw.wbAsShot[1], raw.wbAsShot[2], inv.data());
    lap(5);
    ConvertToOutputImage(raw, 16);
    lap(6);
    checksum = Checksum(raw);
  }
  const double megapixels = 6020.0 * 4016.0 / 1e6;
  state.counters["MP/s"] = benchmark::Counter(megapixels * state.iterations(), benchmark::Counter::kIsRate);
  double sum = 0;
  for (double t : totals) sum += t;
  for (int i = 0; i < kStages; ++i) state.counters[kStageNames[i]] = totals[i] / state.iterations();
  // Share of each stage and, after the one-thread run, its speed-up on `count` threads; the
  // checksum of the output image is the same for every thread count.
  std::fprintf(stderr, "\n%u thread(s), output checksum %016llx\n", count, static_cast<unsigned long long>(checksum));
  std::fprintf(stderr, "  stage           seconds   share%s\n", count > 1 ? "  speed-up over 1 thread" : "");
  for (int i = 0; i < kStages; ++i) {
    const double s = totals[i] / state.iterations();
    if (count == 1) g_oneThread[i] = s;
    std::fprintf(stderr, "  %-14s %8.3f  %5.1f %%", kStageNames[i], s, sum > 0 ? 100.0 * totals[i] / sum : 0.0);
    if (count > 1 && g_oneThread[i] > 0 && s > 0) std::fprintf(stderr, "  %5.2fx", g_oneThread[i] / s);
    std::fprintf(stderr, "\n");
  }
}

}  // namespace

BENCHMARK(BM_FullDevelopment)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
