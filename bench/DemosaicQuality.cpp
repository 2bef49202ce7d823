// Demosaicing quality table: every method of ours beside LibRaw's AHD and DCB, as PSNR (dB, peak
// 65535, 8 pixels left out on every side) against the original that was mosaicked:
//   - a synthetic scene (gradients, disks, fine lines, a zone plate);
//   - each shared raw file's own photograph (its largest embedded JPEG, halved, in linear light);
//   - a saturated-colour chart whose raw values skip the camera matrix, so that in every patch one
//     channel is near zero, with the shared files' sensor noise clipped at black.
// "B&W Sensor G" is the green of the monochrome method against the original's green. For the chart
// the share of grain pixels (some channel off by more than 1/16 of white) is listed too.
//
//   build/test/bench/bench_DemosaicQuality [--benchmark_filter=...]
// Set BRANNOCK_DEMOSAIC_REPORT to a folder to get the table as psnr.md and 400 % crops of the
// chart's saturated patches from every method.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "develop/Demosaic.h"
#include "develop/tests/DemosaicHarness.h"
#include "rawinput/RawImage.h"
#include "tests/support/TestData.h"

namespace {

constexpr int kMargin = 4;
constexpr int kBorder = 8;
constexpr float kNoiseScale = 4.5f;  // normalised DN per raw DN of a 14-bit file
constexpr int kGrainLimit = 4096;

struct Method {
  const char* name;
  int value;
};
constexpr Method kMethods[] = {
    {"v3 More Detailed", 0}, {"v3 Smoother", 1}, {"v4 HiFi", 10}, {"v4 HiFi B&W Sensor G", 20}};

struct Fixture {
  const char* file;
  const char* label;
};
constexpr Fixture kFixtures[] = {{"cr2/canon-eos-700d.cr2", "700D"},
                                 {"cr2/canon-powershot-s90.cr2", "S90"},
                                 {"cr3/canon-eos-m50.cr3", "M50"},
                                 {"cr3/canon-eos-r6.cr3", "R6"},
                                 {"cr3/canon-eos-r6-crop.cr3", "R6 crop"}};

std::string Slug(std::string s) {
  for (char& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  return s;
}

// PSNR of the green channels only (the monochrome method's grey is its green estimate).
double GreenPsnr(const harness::Rgb16& truth, const harness::Rgb16& out) {
  harness::Rgb16 a = truth, b = out;
  for (size_t i = 0; i < a.px.size(); i += 3) {
    a.px[i] = a.px[i + 2] = a.px[i + 1];
    b.px[i] = b.px[i + 2] = b.px[i + 1];
  }
  return harness::Psnr(a, b, kBorder, 65535.0);
}

struct Row {
  std::string label;
  int width = 0, height = 0;
  double psnr[6] = {};
  double grain[6] = {-1, -1, -1, -1, -1, -1};
};

// Mosaics `truth` (RGGB), optionally adds sensor noise, develops it with every method and LibRaw.
Row Measure(const std::string& label, const harness::Rgb16& truth, bool noisy, const std::filesystem::path* crops) {
  Row row{label, truth.width, truth.height};
  RawImage mosaic;
  harness::Mosaic(truth, kCfaRggb, kMargin, mosaic);
  if (noisy) harness::AddSensorNoise(mosaic.cfaPlane.get(), size_t(mosaic.rawWidth) * mosaic.rawHeight, kNoiseScale, 7);
  const std::vector<uint16_t> plane = harness::CopyPlane(mosaic);
  std::vector<std::pair<std::string, harness::Rgb16>> outputs;
  for (size_t m = 0; m < std::size(kMethods); ++m) {
    RawImage raw;
    harness::Mosaic(truth, kCfaRggb, kMargin, raw);
    std::copy(plane.begin(), plane.end(), raw.cfaPlane.get());
    if (Demosaic(raw, kMethods[m].value) != 0) continue;
    const harness::Rgb16 out = harness::FromRecord(raw);
    const bool mono = kMethods[m].value >= 20;
    row.psnr[m] = mono ? GreenPsnr(truth, out) : harness::Psnr(truth, out, kBorder, 65535.0);
    if (!mono) row.grain[m] = harness::GrainFraction(truth, out, kBorder, kGrainLimit);
    outputs.emplace_back(kMethods[m].name, out);
  }
  for (int q = 0; q < 2; ++q) {
    auto lr = harness::LibRawDemosaic(plane, mosaic.rawWidth, mosaic.rawHeight, kMargin, kMargin, kMargin, kMargin,
                                      kCfaRggb, q == 0 ? 1 : 4);
    row.psnr[4 + q] = lr ? harness::Psnr(truth, *lr, kBorder, 65535.0) : -1.0;
    if (lr) {
      row.grain[4 + q] = harness::GrainFraction(truth, *lr, kBorder, kGrainLimit);
      outputs.emplace_back(q == 0 ? "LibRaw AHD" : "LibRaw DCB", *lr);
    }
  }
  if (crops) {
    // The chart's top row: red, orange, amber and green patches; 96 x 64 pixels from the middle of
    // the red and orange patches, shown at 400 %.
    const int x0 = truth.width / 8 + truth.width / 16, y0 = truth.height / 6 - 32;
    const float unit[3] = {1, 1, 1};
    outputs.emplace_back("original", truth);
    for (const auto& [name, img] : outputs)
      harness::WritePng((*crops / ("chart-400pct-" + Slug(name) + ".png")).string(),
                        harness::Enlarge(harness::Crop(img, x0, y0, 96, 64), 4), 65535.0f, unit);
  }
  std::fprintf(stderr, "%s done\n", label.c_str());
  return row;
}

void BM_DemosaicQuality(benchmark::State& state) {
  std::filesystem::path dir;
  if (const char* env = std::getenv("BRANNOCK_DEMOSAIC_REPORT"); env && *env) {
    dir = env;
    std::filesystem::create_directories(dir);
  }
  std::vector<Row> rows;
  for (auto _ : state) {
    rows.clear();
    rows.push_back(Measure("synthetic scene", harness::SyntheticScene(1200, 800), false, nullptr));
    for (const auto& f : kFixtures) {
      const auto path = testdata::Find(f.file);
      if (!path) continue;
      auto photo = harness::DecodeJpegLinear(harness::EmbeddedJpeg(path->string()), 1, 60000.0f);
      if (photo) rows.push_back(Measure(std::string(f.label) + " photo", *photo, false, nullptr));
    }
    rows.push_back(Measure("saturated chart", harness::SaturatedChart(1200, 800), true, dir.empty() ? nullptr : &dir));
  }
  std::ostringstream table;
  table << "| image | size |";
  for (const auto& m : kMethods) table << " " << m.name << " |";
  table << " LibRaw AHD | LibRaw DCB |\n|---|---|---|---|---|---|---|---|\n";
  char cell[64];
  for (const Row& r : rows) {
    table << "| " << r.label << " | " << r.width << " x " << r.height;
    for (double p : r.psnr) {
      std::snprintf(cell, sizeof cell, " | %.2f", p);
      table << cell;
    }
    table << " |\n";
  }
  const Row& chart = rows.back();
  table << "| saturated chart, grain pixels (%) | |";
  for (double g : chart.grain) {
    if (g < 0)
      table << " |";
    else {
      std::snprintf(cell, sizeof cell, " %.3f |", 100.0 * g);
      table << cell;
    }
  }
  table << "\n";
  std::printf("\n%s\n", table.str().c_str());
  if (!dir.empty()) std::ofstream(dir / "psnr.md") << table.str();
  state.counters["v4 HiFi chart dB"] = chart.psnr[2];
  state.counters["AHD chart dB"] = chart.psnr[4];
}

BENCHMARK(BM_DemosaicQuality)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
