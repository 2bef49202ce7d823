// Demosaic quality: PSNR of each method against a known image that was mosaicked. The floor test
// runs always; the report (disabled by default) compares every method with LibRaw's AHD and DCB
// on the synthetic scene and on the photographs embedded in the shared raw files, develops the
// raw files' own sensor data, and writes a table and PNGs:
//
//   BRANNOCK_DEMOSAIC_REPORT=/tmp/report develop_tests --gtest_also_run_disabled_tests
//       --gtest_filter='DemosaicQuality.DISABLED_Report'
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "develop/tests/DemosaicHarness.h"
#include "rawinput/RawImage.h"
#include "TestData.h"

namespace {

struct Method {
  const char* name;
  int value;
};
constexpr Method kColourMethods[] = {{"v3 More Detailed", 0}, {"v3 Smoother", 1}, {"v4 HiFi", 10}};
constexpr int kMargin = 4;
constexpr int kBorder = 8;  // pixels left out of the PSNR on every side

harness::Rgb16 DevelopMosaic(const harness::Rgb16& truth, uint32_t cfa, int method) {
  RawImage raw;
  harness::Mosaic(truth, cfa, kMargin, raw);
  EXPECT_EQ(raw.Demosaic(method), 0);
  return harness::FromRecord(raw);
}

TEST(DemosaicQuality, SyntheticSceneAboveFloor) {
  // Measured: about 38.7, 39.5 and 42.0 dB; the floors catch a broken pass, not small changes.
  const double floors[] = {35.0, 35.0, 38.0};
  const auto truth = harness::SyntheticScene(400, 300);
  for (uint32_t cfa : {kCfaRggb, kCfaGbrg}) {
    for (size_t m = 0; m < std::size(kColourMethods); ++m) {
      const double psnr = harness::Psnr(truth, DevelopMosaic(truth, cfa, kColourMethods[m].value), kBorder, 65535.0);
      EXPECT_GT(psnr, floors[m]) << kColourMethods[m].name << ", pattern " << std::hex << cfa;
    }
  }
}

// ---- The report ----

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

// Downscales by an integer factor (box filter) for an overview PNG.
harness::Rgb16 Shrink(const harness::Rgb16& img, int f) {
  harness::Rgb16 out{img.width / f, img.height / f, {}};
  out.px.resize(size_t(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      for (int c = 0; c < 3; ++c) {
        uint32_t sum = 0;
        for (int dy = 0; dy < f; ++dy)
          for (int dx = 0; dx < f; ++dx) sum += img.at(x * f + dx, y * f + dy)[c];
        out.at(x, y)[c] = static_cast<uint16_t>(sum / (f * f));
      }
  return out;
}

// Camera RGB to sRGB for viewing: white balance, LibRaw's camera matrix, a fixed exposure.
harness::Rgb16 ToDisplay(const harness::Rgb16& cam, const float wb[3], const float rgbCam[3][4]) {
  harness::Rgb16 out{cam.width, cam.height, std::vector<uint16_t>(cam.px.size())};
  for (size_t i = 0; i < cam.px.size(); i += 3) {
    float v[3];
    for (int c = 0; c < 3; ++c) v[c] = cam.px[i + c] * wb[c];
    for (int r = 0; r < 3; ++r) {
      const float s = rgbCam[r][0] * v[0] + rgbCam[r][1] * v[1] + rgbCam[r][2] * v[2];
      out.px[i + r] = static_cast<uint16_t>(std::clamp(s, 0.0f, 65535.0f));
    }
  }
  return out;
}

TEST(DemosaicQuality, DISABLED_Report) {
  const char* dirEnv = std::getenv("BRANNOCK_DEMOSAIC_REPORT");
  const std::filesystem::path dir = dirEnv && *dirEnv ? dirEnv : "demosaic-report";
  std::filesystem::create_directories(dir);
  std::ostringstream table;
  table << "| image | size | v3 More Detailed | v3 Smoother | v4 HiFi | LibRaw AHD | LibRaw DCB |\n"
        << "|---|---|---|---|---|---|---|\n";
  const float unit[3] = {1, 1, 1};
  const float identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

  auto compare = [&](const std::string& label, const harness::Rgb16& truth) {
    table << "| " << label << " | " << truth.width << " x " << truth.height;
    harness::Rgb16 firstOut;
    for (const auto& m : kColourMethods) {
      const auto out = DevelopMosaic(truth, kCfaRggb, m.value);
      char cell[32];
      std::snprintf(cell, sizeof cell, " | %.2f", harness::Psnr(truth, out, kBorder, 65535.0));
      table << cell;
      const int cw = std::min(truth.width, 480), ch = std::min(truth.height, 320);
      const int x0 = (truth.width - cw) / 2, y0 = (truth.height - ch) / 2;
      harness::WritePng((dir / (Slug(label) + "-" + Slug(m.name) + "-crop.png")).string(),
                        harness::Crop(out, x0, y0, cw, ch), 65535.0f, unit);
      if (m.value == 0)
        harness::WritePng((dir / (Slug(label) + "-original-crop.png")).string(), harness::Crop(truth, x0, y0, cw, ch),
                          65535.0f, unit);
    }
    RawImage raw;
    harness::Mosaic(truth, kCfaRggb, kMargin, raw);
    for (int q : {1, 4}) {
      auto lr = harness::LibRawDemosaic(harness::CopyPlane(raw), raw.rawWidth, raw.rawHeight, kMargin, kMargin,
                                        kMargin, kMargin, kCfaRggb, q);
      char cell[32];
      std::snprintf(cell, sizeof cell, " | %.2f", lr ? harness::Psnr(truth, *lr, kBorder, 65535.0) : -1.0);
      table << cell;
    }
    table << " |\n";
    std::fprintf(stderr, "%s done\n", label.c_str());
  };

  compare("synthetic scene", harness::SyntheticScene(1200, 800));
  for (const auto& f : kFixtures) {
    const auto path = testdata::Find(f.file);
    if (!path) continue;
    const auto jpeg = harness::EmbeddedJpeg(path->string());
    auto photo = harness::DecodeJpegLinear(jpeg, 1, 60000.0f);
    if (!photo) continue;
    compare(std::string(f.label) + " preview photo", *photo);
    // The same photo lifted by 1.5 % of white: no colour sample near zero.
    for (auto& v : photo->px) v = static_cast<uint16_t>(v * 60000 / 61000 + 1000);
    compare(std::string(f.label) + " preview photo + pedestal", *photo);
  }

  // Each fixture's own sensor data, developed by every method; overview and centre crop PNGs.
  std::ostringstream timing;
  for (const auto& f : kFixtures) {
    const auto path = testdata::Find(f.file);
    if (!path) continue;
    LibRaw lr;
    ASSERT_EQ(lr.open_file(path->string().c_str()), LIBRAW_SUCCESS);
    ASSERT_EQ(lr.unpack(), LIBRAW_SUCCESS);
    const auto& s = lr.imgdata.sizes;
    const auto& col = lr.imgdata.color;
    float wb[3] = {col.cam_mul[0], col.cam_mul[1], col.cam_mul[2]};
    if (wb[0] <= 0 || wb[2] <= 0) wb[0] = col.pre_mul[0], wb[1] = col.pre_mul[1], wb[2] = col.pre_mul[2];
    const float wbGreen = wb[1] > 0 ? wb[1] : 1.0f;
    for (float& v : wb) v /= wbGreen;
    float rgbCam[3][4];
    std::memcpy(rgbCam, col.rgb_cam, sizeof rgbCam);
    const bool matrix = rgbCam[0][0] != 0;
    // Normalise as raw input does: black 0, white 65535 (one black and white per file here).
    const float black = static_cast<float>(col.black + col.cblack[0]);
    const float white = static_cast<float>(col.maximum);
    for (int method : {0, 1, 10, 20, 21, 22, 25, 29}) {
      RawImage raw;
      raw.rawWidth = s.raw_width;
      raw.rawHeight = s.raw_height;
      raw.cfaPattern = kCfaRggb;
      // LibRaw's visible area, kept 2 photosites inside the sensor at least.
      raw.activeArea[0] = std::max<int>(s.top_margin, 2);
      raw.activeArea[1] = std::max<int>(s.left_margin, 2);
      raw.activeArea[2] = std::min<int>(s.top_margin + s.height, s.raw_height - 2);
      raw.activeArea[3] = std::min<int>(s.left_margin + s.width, s.raw_width - 2);
      raw.cfaPlane = AlignedAllocArray<uint16_t>(int64_t{s.raw_width} * s.raw_height);
      const float scale = 65535.0f / (white - black);
      for (size_t i = 0; i < size_t(s.raw_width) * s.raw_height; ++i)
        raw.cfaPlane[i] = static_cast<uint16_t>(
            std::clamp((float(lr.imgdata.rawdata.raw_image[i]) - black) * scale, 0.0f, 65535.0f));
      const auto t0 = std::chrono::steady_clock::now();
      ASSERT_EQ(raw.Demosaic(method), 0);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      timing << f.label << " method " << method << ": " << ms << " ms\n";
      const auto cam = harness::FromRecord(raw);
      const bool mono = method >= 20;
      const float ones[3] = {1, 1, 1};
      const auto shown = ToDisplay(cam, mono ? ones : wb, (matrix && !mono) ? rgbCam : identity);
      const std::string base = Slug(f.label) + "-sensor-m" + std::to_string(method);
      harness::WritePng((dir / (base + "-overview.png")).string(), Shrink(shown, 8), 65535.0f * 0.8f, unit);
      harness::WritePng((dir / (base + "-crop.png")).string(),
                        harness::Crop(shown, shown.width / 2 - 240, shown.height / 2 - 160, 480, 320),
                        65535.0f * 0.8f, unit);
    }
  }
  std::ofstream(dir / "psnr.md") << table.str();
  std::ofstream(dir / "timing.txt") << timing.str();
  std::printf("%s\n%s", table.str().c_str(), timing.str().c_str());
}

}  // namespace
