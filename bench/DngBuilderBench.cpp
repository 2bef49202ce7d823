// The DNG builder on a camera file (BRANNOCK_BENCH_FILE, default cr2/canon-eos-700d.cr2 of the
// shared test data), against loading and developing the same file with the default options:
// BuildAndWriteDng without previews and with the large preview, with the lens corrections as
// opcodes (the preview then shows the warp) or without them, and the load and development it
// follows. The file is developed
// once; each build writes to a temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/BenchFiles.h"
#include "dngoutput/DngBuilder.h"
#include "rawinput/RawImage.h"
#include "settings/ConversionSettings.h"

namespace {

using bench::BenchFile;

RawImage* Developed() { return bench::Developed(true); }

void BM_LoadAndDevelop(benchmark::State& state) {
  const std::string path = BenchFile();
  if (path.empty()) {
    state.SkipWithError("test file not found");
    return;
  }
  for (auto _ : state) {
    RawImage image;
    if (dngtest::LoadAndDevelop(path, image, true) != 0) state.SkipWithError("load or development failed");
  }
}

void BM_BuildAndWriteDng(benchmark::State& state) {
  RawImage* image = Developed();
  if (!image) {
    state.SkipWithError("test file not found or not developed");
    return;
  }
  const int previewSize = static_cast<int>(state.range(0));
  const bool lensOpcodes = state.range(1) != 0;
  const std::string xmp = image->outputXmp;  // the builder empties it
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("dngbuilderbench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const ConversionSettings s;
  for (auto _ : state) {
    image->outputXmp = xmp;
    std::string output = (dir / "bench.dng").string();
    const int status = BuildAndWriteDng(BenchFile(), output, *image, s.cameraProfileTypeV3, nullptr, 0,
                                        image->bitsPerSample, s.compressionType, lensOpcodes, lensOpcodes, lensOpcodes,
                                        s.baselineSharpnessFlag, s.baselineNoiseFlag, 1, s.preserveExif,
                                        s.preserveMakernote, true, previewSize, s.previewQuality, true, false);
    if (status != 0) state.SkipWithError("build failed");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_LoadAndDevelop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BuildAndWriteDng)
    ->ArgNames({"preview", "opcodes"})
    ->Args({0, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
