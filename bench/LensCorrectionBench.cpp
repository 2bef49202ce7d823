// Lens correction speed on a 24-megapixel RGB image (6000 x 4000): the warp with one model for
// all planes, with per-plane models (lateral chromatic aberration), and the vignette gain, with
// 1 and all threads. Reports megapixels per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "develop/LensCorrection.h"
#include "platform/ProcessorCounts.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

std::vector<uint16_t>& Source() {
  // Built once on first call and shared by every benchmark; values lie in 30000 ± 20000, i.e.
  // 10000 to 50000, within uint16_t.
  static std::vector<uint16_t> pixels = [] {
    std::vector<uint16_t> p(size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        for (int c = 0; c < 3; ++c)
          p[(size_t(y) * kWidth + x) * 3 + c] =
              static_cast<uint16_t>(30000 + 20000 * std::sin(x * 0.011 + c) * std::cos(y * 0.017));
    return p;
  }();
  return pixels;
}

// Row step is 6 bytes per pixel (three 16-bit channels), 36000 bytes for 6000 columns.
Rgb16ImageView View(std::vector<uint16_t>& p) { return {p.data(), kWidth, kHeight, int64_t{kWidth} * 6}; }

// An argument of 0 means every worker thread.
uint32_t ThreadsFor(int64_t arg) { return arg > 0 ? uint32_t(arg) : GetWorkerThreadCount(); }

LensWarpModel Model(bool perPlane) {
  LensWarpModel m;
  m.planeCount = perPlane ? 3 : 1;
  m.projection = 1;
  for (int p = 0; p < 3; ++p) {
    // With per-plane models the planes are scaled by 0.998, 1.0 and 1.002, so each plane warps
    // slightly differently; one model uses scale 1 and planeCount 1.
    const double scale = perPlane ? 1.0 + 0.002 * (p - 1) : 1.0;
    m.radial[p][0] = 0.98 * scale;
    m.radial[p][1] = 0.03 * scale;
    m.radial[p][2] = -0.01 * scale;
  }
  return m;
}

void BM_Warp(benchmark::State& state, bool perPlane) {
  std::vector<uint16_t> dst(Source().size());
  const LensWarpModel m = Model(perPlane);
  // Never set, so no run is cancelled.
  std::atomic<int32_t> cancel{0};
  // Holds the thread count for the whole benchmark and restores it on exit.
  ScopedWorkerThreadCount threads(ThreadsFor(state.range(0)));
  for (auto _ : state) {
    if (ApplyLensWarp(View(Source()), View(dst), &m, &cancel) != 0) state.SkipWithError("warp failed");
  }
  // The counter is 24 megapixels per iteration, divided by the time taken.
  state.counters["MP/s"] =
      benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Vignette(benchmark::State& state) {
  std::vector<uint16_t> dst(Source().size());
  const VignetteModel v{{0.4, -0.1, 0.05, 0, 0}, 0.5, 0.5};
  std::atomic<int32_t> cancel{0};
  ScopedWorkerThreadCount threads(ThreadsFor(state.range(0)));
  for (auto _ : state) {
    if (ApplyLensVignette(View(Source()), View(dst), &v, &cancel) != 0) state.SkipWithError("vignette failed");
  }
  state.counters["MP/s"] =
      benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void Threads(benchmark::internal::Benchmark* b) {
  // Real time is measured because the work runs on other threads than the timing one.
  b->Arg(1)->Arg(0)->ArgName("threads(0=all)")->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK_CAPTURE(BM_Warp, one_model, false)->Apply(Threads);
BENCHMARK_CAPTURE(BM_Warp, per_plane, true)->Apply(Threads);
BENCHMARK(BM_Vignette)->Apply(Threads);
