/*
 * Checks, serialises and applies two lens-correction opcodes: a rectilinear warp, whose resampling
 * is handed to a filter installed at run time, and a radial vignette gain applied in place.
 * Constructors reject invalid parameters, so PutData can write fixed counts without checking
 * again. For the vignette opcode, Prepare must run before ProcessArea, since it turns the
 * fractional centre and image bounds into the pixel centre and radius scale that ProcessArea
 * reads.
 */
#include "dng/dng_lens_correction.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "dng/dng_errors.h"
#include "dng/dng_host.h"
#include "dng/dng_image.h"
#include "dng/dng_pixel_buffer.h"
#include "dng/dng_stream.h"

namespace {

// Held atomically so that a filter installed on one thread is seen whole by opcodes applied on
// others; null means no filter is installed.
std::atomic<dng_warp_rectilinear_filter> gWarpFilter{nullptr};

// NaN or an infinite coordinate makes the centre invalid.
bool CenterIsValid(const dng_point_real64& c) { return std::isfinite(c.v) && std::isfinite(c.h); }

bool AllFinite(const dng_vector& v) {
  for (uint32_t i = 0; i < v.Count(); ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

}  // namespace

// Keeping fPlanes within 1..kMaxColorPlanes keeps every per-plane loop below inside the fixed
// arrays.
bool dng_warp_params::IsValid() const { return fPlanes >= 1 && fPlanes <= kMaxColorPlanes && CenterIsValid(fCenter); }

dng_warp_params_rectilinear::dng_warp_params_rectilinear() {
  for (uint32_t p = 0; p < kMaxColorPlanes; ++p) {
    fRadParams[p] = dng_vector(4);
    fRadParams[p][0] = 1.0;
    fTanParams[p] = dng_vector(2);
  }
}

// Delegating to the default constructor leaves every plane past `planes` at the identity values.
dng_warp_params_rectilinear::dng_warp_params_rectilinear(uint32_t planes, const dng_vector radParams[],
                                                         const dng_vector tanParams[], const dng_point_real64& center)
    : dng_warp_params_rectilinear() {
  fPlanes = planes;
  fCenter = center;
  // min() keeps the copy inside the arrays even when `planes` is too large; fPlanes still takes
  // the given count, so IsValid rejects it.
  for (uint32_t p = 0; p < std::min(planes, kMaxColorPlanes); ++p) {
    fRadParams[p] = radParams[p];
    fTanParams[p] = tanParams[p];
  }
}

bool dng_warp_params_rectilinear::IsValid() const {
  if (!dng_warp_params::IsValid()) return false;
  for (uint32_t p = 0; p < fPlanes; ++p) {
    // These counts keep PutData's fixed reads (radial 0..3, tangential 0..1) in range; extra
    // tangential entries are allowed but never written.
    if (fRadParams[p].Count() != 4 || fTanParams[p].Count() < 2) return false;
    if (!AllFinite(fRadParams[p]) || !AllFinite(fTanParams[p])) return false;
  }
  return true;
}

bool dng_warp_params_rectilinear::IsRadNOP(uint32_t plane) const {
  const dng_vector& r = fRadParams[plane];
  // Exact comparisons, so only the identity values themselves count as a no-op.
  return r.Count() == 4 && r[0] == 1.0 && r[1] == 0.0 && r[2] == 0.0 && r[3] == 0.0;
}

bool dng_warp_params_rectilinear::IsTanNOP(uint32_t plane) const {
  const dng_vector& t = fTanParams[plane];
  return t.Count() >= 2 && t[0] == 0.0 && t[1] == 0.0;
}

bool dng_warp_params_rectilinear::IsNOP() const {
  for (uint32_t p = 0; p < fPlanes; ++p)
    if (!IsRadNOP(p) || !IsTanNOP(p)) return false;
  return true;
}

dng_vignette_radial_params::dng_vignette_radial_params() : fParams(kNumTerms, 0.0) {}

dng_vignette_radial_params::dng_vignette_radial_params(const std::vector<real64>& params,
                                                       const dng_point_real64& center)
    : fParams(params), fCenter(center) {}

bool dng_vignette_radial_params::IsValid() const {
  return fParams.size() == kNumTerms &&
         std::all_of(fParams.begin(), fParams.end(), [](real64 k) { return std::isfinite(k); }) &&
         CenterIsValid(fCenter);
}

bool dng_vignette_radial_params::IsNOP() const {
  return std::all_of(fParams.begin(), fParams.end(), [](real64 k) { return k == 0.0; });
}

// ---- WarpRectilinear ----

dng_opcode_WarpRectilinear::dng_opcode_WarpRectilinear(const dng_warp_params_rectilinear& params, uint32_t flags)
    : dng_opcode(dngOpcode_WarpRectilinear, dngVersion_1_3_0_0, flags), fWarpParams(params) {
  // Throwing here means every constructed opcode holds valid parameters, which PutData and Apply
  // rely on.
  if (!fWarpParams.IsValid()) ThrowBadFormat("Bad WarpRectilinear parameters");
}

void dng_opcode_WarpRectilinear::PutData(dng_stream& stream) const {
  stream.Put_uint32(fWarpParams.fPlanes);
  for (uint32_t p = 0; p < fWarpParams.fPlanes; ++p) {
    for (uint32_t i = 0; i < 4; ++i) stream.Put_real64(fWarpParams.fRadParams[p][i]);
    for (uint32_t i = 0; i < 2; ++i) stream.Put_real64(fWarpParams.fTanParams[p][i]);
  }
  // Horizontal before vertical, matching the file's x, y order.
  stream.Put_real64(fWarpParams.fCenter.h);
  stream.Put_real64(fWarpParams.fCenter.v);
}

void SetWarpRectilinearFilter(dng_warp_rectilinear_filter filter) { gWarpFilter.store(filter); }

void dng_opcode_WarpRectilinear::Apply(dng_host& host, dng_negative&, std::unique_ptr<dng_image>& image) {
  if (!image) ThrowProgramError("No image");
  if (fWarpParams.fPlanes != 1 && fWarpParams.fPlanes != image->Planes()) {
    ThrowBadFormat("WarpRectilinear plane count does not match the image");
  }
  // A no-op warp returns before the filter check, so an identity warp works even when no filter is
  // installed.
  if (fWarpParams.IsNOP()) return;
  const dng_warp_rectilinear_filter filter = gWarpFilter.load();
  if (!filter) ThrowNotYetImplemented("WarpRectilinear has no resampling filter");
  // The filter writes into a new image with the same bounds, planes and pixel type.
  std::unique_ptr<dng_image> warped = host.Make_dng_image(image->Bounds(), image->Planes(), image->PixelType());
  filter(host, fWarpParams, *image, *warped);
  // The caller's image is replaced only after the filter returns, so if the filter throws, the
  // original image is left as it was.
  image = std::move(warped);
}

// ---- FixVignetteRadial ----

dng_opcode_FixVignetteRadial::dng_opcode_FixVignetteRadial(const dng_vignette_radial_params& params, uint32_t flags)
    : dng_inplace_opcode(dngOpcode_FixVignetteRadial, dngVersion_1_3_0_0, flags), fParams(params) {
  if (!fParams.IsValid()) ThrowBadFormat("Bad FixVignetteRadial parameters");
}

void dng_opcode_FixVignetteRadial::PutData(dng_stream& stream) const {
  for (real64 k : fParams.fParams) stream.Put_real64(k);
  stream.Put_real64(fParams.fCenter.h);
  stream.Put_real64(fParams.fCenter.v);
}

void dng_opcode_FixVignetteRadial::Prepare(dng_negative&, uint32_t, const dng_point&, const dng_rect& imageBounds,
                                           uint32_t, uint32_t bufferPixelType, dng_memory_allocator&) {
  if (bufferPixelType != ttFloat) ThrowProgramError("FixVignetteRadial works on float buffers");
  // Pixel coordinates run from the first to the last pixel of the image; the centre lies at the
  // given fractions of that span.
  const real64 top = imageBounds.t, left = imageBounds.l;
  const real64 bottom = imageBounds.b - 1.0, right = imageBounds.r - 1.0;
  // Example: bounds t=0, l=0, b=101, r=201 with centre (0.5, 0.5) give bottom 100, right 200,
  // centre row 50 and column 100.
  fCenterRow = top + fParams.fCenter.v * (bottom - top);
  fCenterCol = left + fParams.fCenter.h * (right - left);
  const real64 dv = std::max(fCenterRow - top, bottom - fCenterRow);
  const real64 dh = std::max(fCenterCol - left, right - fCenterCol);
  // Continuing the example: dv=50 and dh=100 give max2=12500, so corner pixel (0,0) gets r2 =
  // 12500/12500 = 1.
  const real64 max2 = dv * dv + dh * dh;
  // A one-pixel image has max2 = 0; a zero scale then makes r2 zero and every gain 1.
  fScale2 = max2 > 0.0 ? 1.0 / max2 : 0.0;
}

void dng_opcode_FixVignetteRadial::ProcessArea(dng_negative&, uint32_t, dng_pixel_buffer& buffer,
                                               const dng_rect& dstArea, const dng_rect&) {
  // Only pixels present in the buffer are touched.
  const dng_rect area = dstArea & buffer.fArea;
  const real64* k = fParams.fParams.data();
  for (int32_t row = area.t; row < area.b; ++row) {
    const real64 dv = row - fCenterRow;
    for (int32_t col = area.l; col < area.r; ++col) {
      const real64 dh = col - fCenterCol;
      const real64 r2 = (dv * dv + dh * dh) * fScale2;
      // Horner form of 1 + k0 r^2 + k1 r^4 + k2 r^6 + k3 r^8 + k4 r^10, where r2 is r^2.
      const real64 gain = 1.0 + r2 * (k[0] + r2 * (k[1] + r2 * (k[2] + r2 * (k[3] + r2 * k[4]))));
      for (uint32_t p = 0; p < buffer.fPlanes; ++p) {
        float* sample = buffer.DirtyPixel_real32(row, col, buffer.fPlane + p);
        *sample = static_cast<float>(*sample * gain);
      }
    }
  }
}
