#include "dngoutput/LensOpcodeWarp.h"

#include <memory>

#include "develop/LensCorrection.h"
#include "dng/dng_errors.h"
#include "dng/dng_host.h"
#include "dng/dng_image.h"
#include "dng/dng_lens_correction.h"

namespace {

// Warps a three-plane image with the warp filter; the centre is the opcode's and the radius is
// normalised by the largest distance from the centre to a corner.
void WarpThreePlanes(dng_host& host, const dng_warp_params_rectilinear& params, const dng_image& src, dng_image& dst) {
  dng_vector radial[3], tangential[3];
  for (uint32_t p = 0; p < 3; ++p) {
    const uint32_t set = params.fPlanes == 1 ? 0 : p;
    radial[p] = params.fRadParams[set];
    tangential[p] = params.fTanParams[set];
  }
  std::unique_ptr<kq_warp_params> warp =
      std::make_unique<kq_dng_warp_params_rectilinear>(3, radial, tangential, params.fCenter);
  if (warp->IsRadNOPAll() && warp->IsTanNOPAll()) {
    dst.CopyArea(src, src.Bounds(), 0, 3);
    return;
  }
  kq_lcp_filter_warp filter(src, dst, warp, dng_point_real64(-1.0, -1.0), radial, tangential);
  filter.Initialize(host);
  host.PerformAreaTask(filter, dst.Bounds());
}

void WarpRectilinearFilter(dng_host& host, const dng_warp_params_rectilinear& params, const dng_image& src,
                           dng_image& dst) {
  if (src.Planes() == 3) {
    WarpThreePlanes(host, params, src, dst);
    return;
  }
  if (src.Planes() != 1) ThrowNotYetImplemented("WarpRectilinear on this plane count");
  // The filter works on three planes: a grey image goes through as three equal planes.
  const dng_rect& bounds = src.Bounds();
  std::unique_ptr<dng_image> grey = host.Make_dng_image(bounds, 3, src.PixelType());
  for (uint32_t p = 0; p < 3; ++p) grey->CopyArea(src, bounds, 0, p, 1);
  std::unique_ptr<dng_image> warped = host.Make_dng_image(bounds, 3, src.PixelType());
  WarpThreePlanes(host, params, *grey, *warped);
  dst.CopyArea(*warped, bounds, 0, 0, 1);
}

}  // namespace

void InstallLensOpcodeWarp() { SetWarpRectilinearFilter(&WarpRectilinearFilter); }
