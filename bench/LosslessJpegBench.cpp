// CR2 sensor-data decoding: our lossless-JPEG decoder against LibRaw's unpack of the same file
// (the largest CR2 test file). Throughput is counted in bytes of the compressed strip; after the
// runs the ratio of the two mean times is printed.
#include <benchmark/benchmark.h>
#include <libraw/libraw.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "TestData.h"
#include "platform/AlignedAlloc.h"
#include "rawinput/RawImage.h"
#include "rawinput/tests/Cr2TestFiles.h"

namespace {

constexpr const char* kFile = "cr2/canon-eos-700d.cr2";
constexpr uint32_t kWidth = 5280;
constexpr uint32_t kHeight = 3528;

// state.range(0) == 1: a fresh plane each time, as loading allocates one per file (LibRaw does the
// same with its buffer); 0: one plane reused, which leaves the first-touch page faults out.
void BM_OurDecoder(benchmark::State& state) {
  const auto path = testdata::Find(kFile);
  cr2test::RawStrip strip;
  if (!path || !cr2test::LocateRawStrip(path->string(), strip)) {
    state.SkipWithError("test file not found");
    return;
  }
  const bool freshPlane = state.range(0) == 1;
  auto plane = AlignedAllocArray<uint16_t>(int64_t{kWidth} * kHeight);
  for (auto _ : state) {
    if (freshPlane) plane = AlignedAllocArray<uint16_t>(int64_t{kWidth} * kHeight);
    RawImage image;
    image.rawWidth = kWidth;
    image.rawHeight = kHeight;
    image.sliceCount = strip.slices[0];
    image.sliceWidth = strip.slices[1];
    image.lastSliceWidth = strip.slices[2];
    image.rawFile = std::fopen(path->c_str(), "rb");
    std::fseek(image.rawFile, static_cast<long>(strip.offset), SEEK_SET);
    image.DecodeLosslessJpegRaw(plane.get());
    if (image.decodeStatus != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(plane.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * strip.size));
}

void BM_LibRawUnpack(benchmark::State& state) {
  const auto path = testdata::Find(kFile);
  cr2test::RawStrip strip;
  if (!path || !cr2test::LocateRawStrip(path->string(), strip)) {
    state.SkipWithError("test file not found");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    libraw_data_t* raw = libraw_init(0);
    const int opened = libraw_open_file(raw, path->c_str());
    state.ResumeTiming();
    if (opened != 0 || libraw_unpack(raw) != 0) state.SkipWithError("LibRaw failed");
    state.PauseTiming();
    libraw_close(raw);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * strip.size));
}

BENCHMARK(BM_OurDecoder)->ArgName("freshPlane")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LibRawUnpack)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Console output plus the mean real time of each benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred && run.iterations > 0) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio() const {
    const auto ours = times_.find("BM_OurDecoder/freshPlane:1/min_time:2.000");
    const auto libraw = times_.find("BM_LibRawUnpack/min_time:2.000");
    if (ours == times_.end() || libraw == times_.end()) return;
    std::printf("\nour decoder %.1f ms, LibRaw unpack %.1f ms: LibRaw / ours = %.2f\n", ours->second, libraw->second,
                libraw->second / ours->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  benchmark::Shutdown();
  return 0;
}
