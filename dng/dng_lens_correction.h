#pragma once
// Lens corrections as DNG opcodes: the warp of rectilinear lenses (distortion and lateral
// chromatic aberration, WarpRectilinear) and radial vignetting (FixVignetteRadial), with their
// parameters. In the file each opcode's parameters are big-endian doubles (see PutData).
#include <cstdint>
#include <vector>

#include "dng/dng_matrix.h"
#include "dng/dng_opcode_list.h"
#include "dng/dng_rect.h"

// Parameters shared by the warp opcodes: the plane count (1: one set for every plane) and the
// optical centre as fractions of the image height (v) and width (h).
class dng_warp_params {
 public:
  dng_warp_params() = default;
  dng_warp_params(uint32_t planes, const dng_point_real64& center) : fPlanes(planes), fCenter(center) {}
  virtual ~dng_warp_params() = default;

  // 1 to kMaxColorPlanes planes and a finite centre.
  virtual bool IsValid() const;

  uint32_t fPlanes = 1;
  dng_point_real64 fCenter{0.5, 0.5};
};

// Per plane: radial coefficients k0..k3 of the source radius r (k0 + k1 r^2 + k2 r^4 + k3 r^6)
// and tangential coefficients kt0, kt1. The defaults are the identity.
class dng_warp_params_rectilinear : public dng_warp_params {
 public:
  dng_warp_params_rectilinear();
  dng_warp_params_rectilinear(uint32_t planes, const dng_vector radParams[], const dng_vector tanParams[],
                              const dng_point_real64& center);

  bool IsValid() const override;
  bool IsRadNOP(uint32_t plane) const;
  bool IsTanNOP(uint32_t plane) const;
  bool IsNOP() const;

  dng_vector fRadParams[kMaxColorPlanes];  // 4 entries each
  dng_vector fTanParams[kMaxColorPlanes];  // 2 entries each
};

// Radial vignette gain 1 + k0 r^2 + k1 r^4 + k2 r^6 + k3 r^8 + k4 r^10 about the optical centre,
// r normalised by the largest distance from the centre to an image corner.
class dng_vignette_radial_params {
 public:
  static constexpr uint32_t kNumTerms = 5;

  dng_vignette_radial_params();  // all terms 0, centre (0.5, 0.5)
  dng_vignette_radial_params(const std::vector<real64>& params, const dng_point_real64& center);

  // Five finite terms and a finite centre.
  bool IsValid() const;
  bool IsNOP() const;

  std::vector<real64> fParams;
  dng_point_real64 fCenter{0.5, 0.5};
};

// Resamples `src` into `dst` (the same bounds, planes and pixel type) through the warp of
// `params`: every destination pixel takes the value at its warped source position. The
// resampling filter belongs to the program's lens correction, which installs it here.
using dng_warp_rectilinear_filter = void (*)(dng_host& host, const dng_warp_params_rectilinear& params,
                                             const dng_image& src, dng_image& dst);
void SetWarpRectilinearFilter(dng_warp_rectilinear_filter filter);

// WarpRectilinear (opcode 1, DNG 1.3). Parameters: plane count (LONG), then per plane kr0..kr3,
// kt0, kt1, then the centre as x (horizontal) and y (vertical), all DOUBLE.
class dng_opcode_WarpRectilinear : public dng_opcode {
 public:
  // Invalid parameters throw the library's bad-format error.
  dng_opcode_WarpRectilinear(const dng_warp_params_rectilinear& params, uint32_t flags);

  const dng_warp_params_rectilinear& Params() const { return fWarpParams; }
  void PutData(dng_stream& stream) const override;

  // Replaces the image by its warped copy through the installed filter. Without a filter it
  // throws the not-yet-implemented error (a reader may skip the opcode when it is optional); a
  // plane count other than 1 or the image's throws the bad-format error.
  void Apply(dng_host& host, dng_negative& negative, std::unique_ptr<dng_image>& image) override;

 private:
  dng_warp_params_rectilinear fWarpParams;
};

// FixVignetteRadial (opcode 3, DNG 1.3). Parameters: k0..k4, then the centre as x (horizontal)
// and y (vertical), all DOUBLE. Applied in place on float tiles: every sample is multiplied by the
// gain of its pixel.
class dng_opcode_FixVignetteRadial : public dng_inplace_opcode {
 public:
  // Invalid parameters throw the library's bad-format error.
  dng_opcode_FixVignetteRadial(const dng_vignette_radial_params& params, uint32_t flags);

  const dng_vignette_radial_params& Params() const { return fParams; }
  void PutData(dng_stream& stream) const override;

  uint32_t BufferPixelType(uint32_t) override { return ttFloat; }
  void Prepare(dng_negative& negative, uint32_t threadCount, const dng_point& tileSize, const dng_rect& imageBounds,
               uint32_t imagePlanes, uint32_t bufferPixelType, dng_memory_allocator& allocator) override;
  void ProcessArea(dng_negative& negative, uint32_t threadIndex, dng_pixel_buffer& buffer, const dng_rect& dstArea,
                   const dng_rect& imageBounds) override;

 private:
  dng_vignette_radial_params fParams;
  // Set by Prepare for the image bounds: the centre in pixel coordinates and 1 / the largest
  // centre-to-corner distance squared.
  real64 fCenterRow = 0.0;
  real64 fCenterCol = 0.0;
  real64 fScale2 = 0.0;
};
