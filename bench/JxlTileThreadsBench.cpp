// JPEG XL encoding of a developed camera file (BRANNOCK_BENCH_FILE, default cr2/canon-eos-700d.cr2
// of the shared test data) as one tile covering the whole image, with the host limited to a
// number of threads: with a single tile the encoder itself runs on the host's threads. The
// argument pairs are (option code, thread limit); every run's codestream is compared with the
// first one of the same option code, and a difference fails the benchmark.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchFiles.h"
#include "dng/dng_ifd.h"
#include "dng/dng_image_writer.h"
#include "dng/dng_stream.h"
#include "dng/dng_tiff_directory.h"
#include "dng/kq_dng_buffer_image.h"
#include "dng/kq_dng_host.h"
#include "rawinput/RawImage.h"

namespace {

using bench::BenchFile;

RawImage* Developed() { return bench::Developed(false); }

class ThreadLimitedHost : public kq_dng_host {
 public:
  explicit ThreadLimitedHost(uint32_t threads) : fThreads(threads) {}

 protected:
  uint32_t LogicalThreadCount() const override { return fThreads; }

 private:
  uint32_t fThreads;
};

// The encoded tile of the first run of each option code.
std::map<int64_t, std::vector<uint8_t>>& Reference() {
  static std::map<int64_t, std::vector<uint8_t>> reference;
  return reference;
}

void BM_JxlOneTile(benchmark::State& state) {
  RawImage* image = Developed();
  if (!image) {
    state.SkipWithError("test file not found or not developed");
    return;
  }
  const int64_t option = state.range(0);
  const uint32_t threads = static_cast<uint32_t>(state.range(1));
  kq_dng_buffer_image pixels(dng_rect(image->height, image->width), 3, ttShort, image->rgbImage.get());

  dng_ifd ifd;
  ifd.fImageWidth = image->width;
  ifd.fImageLength = image->height;
  ifd.fSamplesPerPixel = 3;
  for (uint32_t i = 0; i < 3; ++i) ifd.fBitsPerSample[i] = 16;
  ifd.fPhotometricInterpretation = piLinearRaw;
  ifd.fCompression = ccJXL;
  ifd.fUsesTiles = true;
  ifd.fTileWidth = image->width;
  ifd.fTileLength = image->height;
  ifd.fJXLEncodeSettings.lossless = option < 20;
  ifd.fJXLEncodeSettings.distance = option < 20 ? 0.0f : 0.3f;
  ifd.fJXLEncodeSettings.effort = option == 10 ? 1 : option < 20 ? 3 : 5;

  ThreadLimitedHost host(threads);
  std::vector<uint8_t> tile;
  for (auto _ : state) {
    dng_tiff_directory directory;
    dng_basic_tag_set basic(directory, ifd);
    dng_memory_stream stream(host.Allocator());
    dng_image_writer writer;
    writer.WriteImage(host, ifd, basic, stream, pixels, 1);
    tile = stream.AsVector();
  }
  auto& reference = Reference();
  if (!reference.count(option)) reference[option] = tile;
  if (reference[option] != tile) state.SkipWithError("the codestream differs from the first run's");
  state.counters["MP/s"] =
      benchmark::Counter(double(image->width) * image->height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes"] = double(tile.size());
}

// (option code, thread limit): lossless effort 1 (the default choice), lossless effort 3 and
// lossy distance 0.3, each on one and on eight threads.
BENCHMARK(BM_JxlOneTile)
    ->Args({10, 1})
    ->Args({10, 8})
    ->Args({12, 1})
    ->Args({12, 8})
    ->Args({35, 1})
    ->Args({35, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
