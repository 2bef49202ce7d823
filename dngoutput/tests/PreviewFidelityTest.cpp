// The camera files converted and judged by Adobe's reference renderer (dng_validate): the embedded
// preview and thumbnail must look like the reader's own render of the same DNG, and the edges of
// the picture must be as smooth as the photograph's when nothing resamples the image. Set
// BRANNOCK_KEEP_DNG to a folder to keep the files and renders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "develop/ToneCurve.h"
#include "dng/tests/TiffTestReader.h"
#include "dngoutput/DngBuilder.h"
#include "dngoutput/tests/DngTestImages.h"
#include "dngoutput/tests/JpegTestDecode.h"
#include "dngoutput/tests/LoadAndDevelop.h"
#include "dngoutput/tests/RenderedImage.h"
#include "dngoutput/tests/ToolRunner.h"
#include "rawinput/RawImage.h"
#include "rawinput/RawLoader.h"
#include "settings/ConversionSettings.h"
#include "tests/support/TestData.h"

namespace {

using rendertest::Image;

constexpr const char* kFixtures[] = {"cr2/canon-eos-700d.cr2", "cr2/canon-powershot-s90.cr2", "cr3/canon-eos-m50.cr3",
                                     "cr3/canon-eos-r6.cr3", "cr3/canon-eos-r6-crop.cr3"};

// Cuts the middle out of the picture so that `keep` x `keep` photosites of it remain, with all four
// of its real edges and every margin around them: the edges develop as in the whole file, in a
// fraction of the time. The middle rows and columns removed are an even number, so the colour
// filter pattern stays in step.
void KeepEdges(RawImage& image, int64_t keep) {
  const int64_t rw = image.rawWidth, rh = image.rawHeight;
  const int64_t top = int64_t{image.activeArea[0]} + image.defaultCrop[1];
  const int64_t left = int64_t{image.activeArea[1]} + image.defaultCrop[0];
  const int64_t cutRows = std::max<int64_t>(0, image.defaultCrop[3] - keep) & ~int64_t{1};
  const int64_t cutColumns = std::max<int64_t>(0, image.defaultCrop[2] - keep) & ~int64_t{1};
  const int64_t rowFrom = top + (image.defaultCrop[3] - cutRows) / 2 / 2 * 2;
  const int64_t columnFrom = left + (image.defaultCrop[2] - cutColumns) / 2 / 2 * 2;
  const int64_t w = rw - cutColumns, h = rh - cutRows;
  AlignedPtr<uint16_t> plane = AlignedAllocArray<uint16_t>(w * h);
  for (int64_t y = 0; y < h; ++y) {
    const uint16_t* from = image.cfaPlane.get() + (y < rowFrom ? y : y + cutRows) * rw;
    uint16_t* to = plane.get() + y * w;
    std::copy(from, from + columnFrom, to);
    std::copy(from + columnFrom + cutColumns, from + rw, to + columnFrom);
  }
  image.cfaPlane = std::move(plane);
  image.rawWidth = static_cast<uint32_t>(w);
  image.rawHeight = static_cast<uint32_t>(h);
  image.rawRowBytes = static_cast<int32_t>(2 * w);
  image.activeArea[2] -= static_cast<uint32_t>(cutRows);
  image.activeArea[3] -= static_cast<uint32_t>(cutColumns);
  image.width -= static_cast<int32_t>(cutColumns);
  image.height -= static_cast<int32_t>(cutRows);
  image.defaultCrop[2] -= static_cast<int32_t>(cutColumns);
  image.defaultCrop[3] -= static_cast<int32_t>(cutRows);
  std::fill(std::begin(image.defaultUserCrop), std::end(image.defaultUserCrop), 0u);
}

// Loads, keeps the picture's edges (KeepEdges) and develops with `method` and the other default
// options, as a job does (a monochrome method develops without colour noise reduction).
int Develop(const std::string& path, int method, RawImage& image) {
  const int status = LoadRawFile(path, image, true, true, XmpOptions());
  if (status != 0) return status;
  KeepEdges(image, 640);
  return dngtest::DevelopLoaded(image, method, true);
}

struct Conversion {
  std::filesystem::path dng;
  Image preview, thumbnail;
};

// Converts `raw` into `folder` with uncompressed output; `lensOpcodes` writes the lens corrections
// of the file as opcodes. Previews: `previewSize` as in the settings, at maximum quality.
Conversion Convert(const std::string& raw, const std::filesystem::path& folder, int method, bool lensOpcodes,
                   int previewSize) {
  Conversion c;
  RawImage image;
  const bool monochrome = method >= 20 && method <= 29;
  if (Develop(raw, method, image) != 0) return c;
  std::string output =
      (folder / (std::filesystem::path(raw).stem().string() + (monochrome ? "-mono" : "") + ".dng")).string();
  std::filesystem::remove(output);
  if (BuildAndWriteDng(raw, output, image, 0, nullptr, 0, image.bitsPerSample, 0, lensOpcodes,
                       lensOpcodes && !monochrome, lensOpcodes, 1, 1, 1, true, true, false, previewSize, 2, false,
                       monochrome) != 0) {
    return c;
  }
  c.dng = output;
  const tifftest::File file = tifftest::File::Load(output);
  c.thumbnail = rendertest::FromDirectory(file, file.ifd0);
  if (file.ifd0.subIfds.size() >= 2) {
    const std::vector<uint8_t> jpeg = file.Segment(file.ifd0.subIfds[1], 0);
    uint32_t w = 0, h = 0, p = 0;
    c.preview.samples = jpegtest::DecodeJpeg(jpeg, &w, &h, &p);
    if (!c.preview.samples.empty()) c.preview.width = w, c.preview.height = h, c.preview.planes = p;
  }
  return c;
}

// dng_validate's render of a DNG (8-bit; sRGB, or Gray Gamma 2.2 for a monochrome file).
Image ReferenceRender(const std::string& tool, const std::filesystem::path& dng, bool monochrome) {
  const std::filesystem::path out = dng.parent_path() / (dng.stem().string() + "-reference");
  const tooltest::Result r = tooltest::Run({tool, monochrome ? "-cs6" : "-cs1", "-tif", out.string(), dng.string()});
  if (r.exitCode != 0) return {};
  return rendertest::ReadTiff(out.string() + ".tif");
}

// The photograph a test file was made from: the raw file's own full-size JPEG.
Image Photograph(const std::string& raw) {
  const std::string exiftool = tooltest::FindTool("exiftool");
  if (exiftool.empty()) return {};
  auto extract = [&](const char* tag) {
    const tooltest::Result r = tooltest::Run({exiftool, "-m", "-q", "-q", "-b", tag, raw});
    return r.exitCode == 0 ? std::vector<uint8_t>(r.output.begin(), r.output.end()) : std::vector<uint8_t>{};
  };
  std::vector<uint8_t> jpeg = extract("-JpgFromRaw");
  if (jpeg.size() < 1000) jpeg = extract("-PreviewImage");
  Image photo;
  uint32_t w = 0, h = 0, p = 0;
  photo.samples = jpegtest::DecodeJpeg(jpeg, &w, &h, &p);
  if (!photo.samples.empty()) photo.width = w, photo.height = h, photo.planes = p;
  return photo;
}

// Grey of an RGB image (Rec. 601 weights), to compare a monochrome render with a colour photograph.
Image Grey(const Image& rgb) {
  if (rgb.planes != 3) return rgb;
  Image grey;
  grey.width = rgb.width, grey.height = rgb.height, grey.planes = 1;
  for (size_t i = 0; i < rgb.samples.size(); i += 3) {
    grey.samples.push_back(static_cast<uint16_t>(
        std::lround(0.299 * rgb.samples[i] + 0.587 * rgb.samples[i + 1] + 0.114 * rgb.samples[i + 2])));
  }
  return grey;
}

class PreviewFidelity : public testing::TestWithParam<const char*> {};

// With lens corrections off nothing resamples the image: the reader shows the developed pixels.
// In colour and in monochrome, the embedded previews must agree with the reader's render, and
// the picture's outermost rows and columns must differ from their neighbours no more than the
// photograph's do.
TEST_P(PreviewFidelity, PreviewsAndEdgesMatchTheReaderRender) {
  REQUIRE_TESTDATA(raw, GetParam());
  const std::string tool = tooltest::FindDngValidate();
  if (tool.empty()) GTEST_SKIP() << "dng_validate not found (../shared/tools/dng_validate): previews not judged";
  dngtest::TempDir dir;
  std::filesystem::path folder = dir.path();
  if (const char* keep = std::getenv("BRANNOCK_KEEP_DNG"); keep && *keep) folder = keep;
  const Image photo = Photograph(raw);
  const std::vector<double> photoSteps = rendertest::EdgeSteps(photo);
  const std::vector<double> photoGreySteps = rendertest::EdgeSteps(Grey(photo));

  for (const int method : {0, 21}) {
    const bool monochrome = method != 0;
    const char* kind = monochrome ? " (monochrome)" : "";
    const Conversion c = Convert(raw, folder, method, false, 1);
    ASSERT_FALSE(c.dng.empty());
    const Image reference = ReferenceRender(tool, c.dng, monochrome);
    ASSERT_GT(reference.planes, 0u) << "no reference render of " << c.dng;
    for (const Image* preview : {&c.thumbnail, &c.preview}) {
      const char* name = preview == &c.thumbnail ? "thumbnail" : "preview";
      ASSERT_GT(preview->planes, 0u) << name;
      const double psnr = rendertest::Psnr(*preview, rendertest::Resize(reference, preview->width, preview->height));
      std::printf("%s%s: %s %ux%u against the reader's render: %.1f dB\n", GetParam(), kind, name, preview->width,
                  preview->height, psnr);
      EXPECT_GE(psnr, 35.0) << name;
    }

    if (photo.planes == 0) {
      std::printf("%s: edges not judged (exiftool is needed for the photograph)\n", GetParam());
      continue;
    }
    const std::vector<double> steps = rendertest::EdgeSteps(reference);
    const std::vector<double>& expected = monochrome ? photoGreySteps : photoSteps;
    const char* edges[4] = {"top", "bottom", "left", "right"};
    for (int e = 0; e < 4; ++e) {
      std::printf("%s%s: %s edge step %.2f, photograph %.2f\n", GetParam(), kind, edges[e], steps[e], expected[e]);
      EXPECT_LE(steps[e], std::max(expected[e], 1.0) + 1.0) << edges[e] << " edge";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CameraFiles, PreviewFidelity, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = std::filesystem::path(info.param).stem().string();
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
