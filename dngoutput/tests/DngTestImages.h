#pragma once
// Synthetic images and negatives for the writer's tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "dng/dng_camera_profile.h"
#include "dng/dng_camera_profile_writer.h"
#include "dng/dng_host.h"
#include "dng/dng_metadata.h"
#include "dng/dng_negative.h"
#include "dng/dng_stream.h"
#include "dng/dng_tiff_directory.h"
#include "dng/kq_dng_buffer_image.h"
#include "dng/kq_dng_file_stream.h"
#include "dng/kq_dng_host.h"
#include "dng/kq_dng_image_writer.h"
#include "dngoutput/EmbeddedProfiles.h"
#include "platform/AlignedAlloc.h"
#include "platform/BandThreads.h"
#include "rawinput/RawImage.h"

namespace dngtest {

// A host with a fixed logical processor count and, optionally, one thread start of its area
// tasks that fails (counted from 0 over the host's life).
class TestHost : public kq_dng_host {
 public:
  explicit TestHost(uint32_t threads, int failStartAt = -1) : fThreads(threads), fFailStartAt(failStartAt) {}
  int startCalls = 0;  // thread starts asked for on the calling thread

  void PerformAreaTask(dng_area_task& task, const dng_rect& area, dng_area_task_progress* progress = nullptr) override {
    ScopedThreadStartHook hook([this] { return startCalls++ != fFailStartAt; });
    kq_dng_host::PerformAreaTask(task, area, progress);
  }

 protected:
  uint32_t LogicalThreadCount() const override { return fThreads; }

 private:
  uint32_t fThreads;
  int fFailStartAt;
};

// A 16-bit gradient with noise, interleaved, values within [0, maxValue].
inline std::vector<uint16_t> Gradient(uint32_t width, uint32_t height, uint32_t planes, uint32_t maxValue,
                                      uint32_t seed = 7) {
  std::vector<uint16_t> v(static_cast<size_t>(width) * height * planes);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, maxValue / 200.0);
  size_t k = 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (uint32_t c = 0; c < planes; ++c, ++k) {
        const double t = (static_cast<double>(x) / std::max(width - 1, 1u) * (c + 1) +
                          static_cast<double>(y) / std::max(height - 1, 1u) * (planes - c)) /
                         (planes + 1);
        const double value = t * maxValue + noise(rng);
        v[k] = static_cast<uint16_t>(std::clamp(value, 0.0, static_cast<double>(maxValue)) + 0.5);
      }
    }
  }
  return v;
}

// A profile whose colour matrix maps XYZ to a camera with sRGB-like primaries.
inline std::unique_ptr<dng_camera_profile> TestProfile() {
  auto p = std::make_unique<dng_camera_profile>();
  p->SetName("Brannock Test Profile");
  p->SetCalibrationIlluminant1(lsD65);
  p->SetColorMatrix1(dng_matrix_3by3(3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570));
  p->SetEmbedPolicy(pepNoRestrictions);
  p->SetCopyright("Copyright Sorvanel Digital");
  return p;
}

// A negative over `pixels` (kept alive by the caller) as the builder makes them.
inline std::unique_ptr<dng_negative> MakeNegative(dng_host& host, void* pixels, uint32_t width, uint32_t height,
                                                  uint32_t planes, uint32_t pixelType, uint32_t whiteLevel) {
  auto negative = host.Make_dng_negative();
  negative->SetColorChannels(planes);
  if (planes == 3) negative->SetColorKeys(colorKeyRed, colorKeyGreen, colorKeyBlue);
  negative->SetStage1Image(std::make_unique<kq_dng_buffer_image>(dng_rect(height, width), planes, pixelType, pixels));
  negative->SetModelName("Canon EOS Test");
  negative->SetOriginalRawFileName("IMG_0001.CR3");
  negative->SetDefaultScale(dng_urational(1, 1), dng_urational(1, 1));
  negative->SetDefaultCropOrigin(0u, 0u);
  negative->SetDefaultCropSize(width, height);
  negative->SetDefaultOriginalSizes();
  negative->SetBlackLevel(0.0);
  negative->SetWhiteLevel(whiteLevel);
  if (planes == 3) {
    negative->SetCameraNeutral(dng_vector_3(0.5, 1.0, 0.7));
    negative->SetAnalogBalance(dng_vector_3(1.0, 1.0, 1.0));
    negative->AddProfile(TestProfile());
  }
  negative->SetBaselineExposure(0.0);
  return negative;
}

// Writes a DNG file through the program's writer; returns the path.
inline void WriteDng(const std::filesystem::path& path, dng_host& host, const dng_negative& negative,
                     const dng_metadata& metadata, const dng_preview_list* previews, bool uncompressed, uint8_t bits,
                     uint8_t option) {
  FILE* f = std::fopen(path.c_str(), "wb");
  kq_dng_file_stream stream(f, true);
  kq_dng_image_writer writer;
  writer.WriteDNGWithOptions(host, stream, negative, metadata, previews, uncompressed, bits, option);
}

using TempDir = testsupport::TempFolder;

// The program's own standard profile of the EOS R5.
inline dng_camera_profile R5Profile() {
  const auto block = FindEmbeddedProfile(ProfileFamily::kSorvanelStandard, 0x80000421);
  dng_read_only_memory_stream stream(block.data(), block.size());
  dng_camera_profile profile;
  EXPECT_TRUE(profile.ParseExtended(stream));
  return profile;
}

// `profile` as a DCP file in either byte order.
inline std::vector<uint8_t> Dcp(const dng_camera_profile& profile, bool bigEndian = false) {
  dng_memory_stream stream(gDefaultDNGMemoryAllocator);
  stream.SetBigEndian(bigEndian);
  tiff_dng_extended_color_profile(profile).Put(stream);
  stream.Flush();
  return stream.AsVector();
}

// A file holding `directory` as its one IFD at offset 8, in either byte order, under `magic`
// (42 for a TIFF).
inline std::vector<uint8_t> SingleDirectoryFile(const dng_tiff_directory& directory, bool bigEndian, uint16_t magic) {
  dng_memory_stream stream(gDefaultDNGMemoryAllocator);
  stream.SetBigEndian(bigEndian);
  stream.Put_uint16(bigEndian ? 0x4D4D : 0x4949);
  stream.Put_uint16(magic);
  stream.Put_uint32(8);
  directory.Put(stream);
  stream.Flush();
  return stream.AsVector();
}

// A small developed record of an EOS R5 (16 x 12 pixels, 14 bits, as-shot white balance), its
// samples rising by `step` from 1000, ready for the builder.
inline void SmallR5Record(RawImage& image, int step = 1) {
  image.width = 16;
  image.height = 12;
  image.rgbRowBytes = image.width * 6;
  image.rgbImage = AlignedAllocArray<uint16_t>(int64_t{image.width} * image.height * 3);
  for (int64_t i = 0; i < int64_t{image.width} * image.height * 3; ++i) image.rgbImage[i] = uint16_t(1000 + step * i);
  image.bitsPerSample = 14;
  std::strcpy(image.cameraMake, "Canon");
  std::strcpy(image.cameraModel, "Canon EOS R5");
  image.cameraModelId = 0x80000421;
  image.iso = 100;
  image.orientation = 1;
  image.defaultCrop[2] = image.width, image.defaultCrop[3] = image.height;
  for (float* wb : {image.wbAsShot, image.wbSetC}) wb[0] = 2.0f, wb[1] = 1.0f, wb[2] = 1.5f;
  for (uint16_t& w : image.whiteLevel) w = 16383;
}

}  // namespace dngtest
