// WarpRectilinear applied through the installed resampling filter: the image is replaced by the
// filter's result; without a filter the opcode cannot be applied and stage building skips it
// when it is optional; a plane count that does not fit the image is a format error.
#include <gtest/gtest.h>

#include <vector>

#include "dng/dng_errors.h"
#include "dng/dng_host.h"
#include "dng/dng_image.h"
#include "dng/dng_lens_correction.h"
#include "dng/dng_negative.h"
#include "dng/dng_pixel_buffer.h"

namespace {

// Records its call and writes the source value + 1 into every destination sample.
struct Recorded {
  int calls = 0;
  uint32_t planes = 0;
  double k1 = 0.0;
} gRecorded;

void PlusOneFilter(dng_host&, const dng_warp_params_rectilinear& params, const dng_image& src, dng_image& dst) {
  ++gRecorded.calls;
  gRecorded.planes = params.fPlanes;
  gRecorded.k1 = params.fRadParams[0][1];
  std::vector<uint16_t> v(size_t{src.Bounds().W()} * src.Bounds().H() * src.Planes());
  dng_pixel_buffer buffer(src.Bounds(), 0, src.Planes(), ttShort, pcInterleaved, v.data());
  src.Get(buffer);
  for (uint16_t& x : v) ++x;
  dst.Put(buffer);
}

std::unique_ptr<dng_image> Image(dng_host& host, uint32_t planes, uint16_t value) {
  std::unique_ptr<dng_image> image = host.Make_dng_image(dng_rect(4, 6), planes, ttShort);
  std::vector<uint16_t> v(4 * 6 * planes, value);
  dng_pixel_buffer buffer(dng_rect(4, 6), 0, planes, ttShort, pcInterleaved, v.data());
  image->Put(buffer);
  return image;
}

uint16_t FirstSample(const dng_image& image) {
  std::vector<uint16_t> v(4 * 6 * image.Planes());
  dng_pixel_buffer buffer(dng_rect(4, 6), 0, image.Planes(), ttShort, pcInterleaved, v.data());
  image.Get(buffer);
  return v[0];
}

dng_warp_params_rectilinear Params(uint32_t planes, double k1) {
  dng_warp_params_rectilinear p;
  p.fPlanes = planes;
  for (uint32_t i = 0; i < planes; ++i) p.fRadParams[i][1] = k1;
  return p;
}

struct FilterScope {
  explicit FilterScope(dng_warp_rectilinear_filter f) { SetWarpRectilinearFilter(f); }
  ~FilterScope() { SetWarpRectilinearFilter(nullptr); }
};

}  // namespace

TEST(WarpRectilinearApply, ThroughTheInstalledFilter) {
  dng_host host;
  auto negative = host.Make_dng_negative();
  struct Case {
    const char* name;
    uint32_t imagePlanes, opcodePlanes;
    double k1;
    bool filter;
    dng_error_code error;  // 0: applied (or nothing to do)
    uint16_t first;        // the first sample afterwards
    int calls;
  };
  const Case cases[] = {
      {"three planes", 3, 3, -0.1, true, 0, 101, 1},
      {"one set for three planes", 3, 1, -0.1, true, 0, 101, 1},
      {"grey image", 1, 1, -0.1, true, 0, 101, 1},
      {"identity", 3, 3, 0.0, true, 0, 100, 0},
      {"no filter", 3, 3, -0.1, false, dng_error_not_yet_implemented, 100, 0},
      {"three sets for a grey image", 1, 3, -0.1, true, dng_error_bad_format, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gRecorded = {};
    FilterScope scope(c.filter ? &PlusOneFilter : nullptr);
    std::unique_ptr<dng_image> image = Image(host, c.imagePlanes, 100);
    dng_opcode_WarpRectilinear opcode(Params(c.opcodePlanes, c.k1), dng_opcode::kFlag_Optional);
    dng_error_code error = 0;
    try {
      opcode.Apply(host, *negative, image);
    } catch (const dng_exception& e) {
      error = e.ErrorCode();
    }
    EXPECT_EQ(error, c.error);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Planes(), c.imagePlanes);
    EXPECT_EQ(FirstSample(*image), c.first);
    EXPECT_EQ(gRecorded.calls, c.calls);
    if (c.calls) {
      EXPECT_EQ(gRecorded.planes, c.opcodePlanes);
      EXPECT_EQ(gRecorded.k1, c.k1);
    }
  }
}

TEST(WarpRectilinearApply, StageThreeSkipsTheOptionalWarpOnlyWithoutAFilter) {
  for (const bool filter : {false, true}) {
    SCOPED_TRACE(filter ? "filter" : "no filter");
    FilterScope scope(filter ? &PlusOneFilter : nullptr);
    dng_host host;
    auto negative = host.Make_dng_negative();
    negative->SetColorChannels(3);
    negative->SetStage1Image(Image(host, 3, 100));
    negative->OpcodeList3().Append(
        std::make_unique<dng_opcode_WarpRectilinear>(Params(3, -0.1), dng_opcode::kFlag_Optional));
    negative->BuildStage2Image(host);
    const uint16_t stage2 = FirstSample(*negative->Stage2Image());
    negative->BuildStage3Image(host);
    EXPECT_EQ(FirstSample(*negative->Stage3Image()), filter ? stage2 + 1 : stage2);
  }
}
