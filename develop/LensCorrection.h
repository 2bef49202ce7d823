#pragma once
// Lens correction on the developed pixels: vignetting through a radial gain in one pass from
// source to destination, distortion and lateral chromatic aberration through a tiled warp
// filter that resamples every destination pixel at its warped source position with a 6 x 6
// windowed-sinc kernel, run on a kq_dng_host over the caller's own pixels.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "dng/dng_area_task.h"
#include "dng/dng_filter_task.h"
#include "dng/dng_matrix.h"
#include "dng/dng_memory.h"
#include "dng/dng_opcode_list.h"
#include "dng/dng_rect.h"
#include "rawinput/ImageViews.h"
#include "rawinput/LensModels.h"

class dng_host;
class dng_image;
struct RawImage;

// ---- Warp functions ----

// The warp functions the filter needs, per plane, in normalised radii (r = 1 at the filter's
// normalisation radius) and (v, h) offsets from the optical centre.
class kq_warp_params {
 public:
  kq_warp_params(uint32_t planes, const dng_point_real64& center) : fPlanes(planes), fCenter(center) {}
  virtual ~kq_warp_params() = default;

  virtual bool IsRadNOP(uint32_t plane) const = 0;
  virtual bool IsTanNOP(uint32_t plane) const = 0;
  virtual bool IsValid() const = 0;
  virtual void PropagateToAllPlanes(uint32_t totalPlanes) = 0;
  // Source radius of destination radius r.
  virtual real64 Evaluate(uint32_t plane, real64 r) const = 0;
  // Evaluate(sqrt(r2)) / sqrt(r2).
  virtual real64 EvaluateRatio(uint32_t plane, real64 r2) const = 0;
  // Tangential offset at the normalised offset d (d2 its element-wise square, r2 = d2.v + d2.h).
  virtual dng_point_real64 EvaluateTangential(uint32_t plane, real64 r2, const dng_point_real64& d,
                                              const dng_point_real64& d2) const = 0;
  // Largest growth of the source radius over a destination step of `maxDstGap`.
  virtual real64 MaxSrcRadiusGap(real64 maxDstGap) const = 0;
  // Largest spread of the tangential offset over the rectangle minDst..maxDst, per axis.
  virtual dng_point_real64 MaxSrcTanGap(dng_point_real64 minDst, dng_point_real64 maxDst) const = 0;
  virtual real64 ScaleSearchMin() const = 0;
  virtual real64 ScaleSearchMax() const = 0;

  bool IsRadNOPAll() const;
  bool IsTanNOPAll() const;

  uint32_t fPlanes;
  dng_point_real64 fCenter;  // fractions of the image height (v) and width (h)
};

// The WarpRectilinear model: per plane the radial polynomial k0..k3 and the tangential kt0, kt1.
class kq_dng_warp_params_rectilinear : public kq_warp_params {
 public:
  kq_dng_warp_params_rectilinear(uint32_t planes, const dng_vector radParams[], const dng_vector tanParams[],
                                 const dng_point_real64& center);

  bool IsRadNOP(uint32_t plane) const override;
  bool IsTanNOP(uint32_t plane) const override;
  bool IsValid() const override;
  void PropagateToAllPlanes(uint32_t totalPlanes) override;
  real64 Evaluate(uint32_t plane, real64 r) const override;
  real64 EvaluateRatio(uint32_t plane, real64 r2) const override;
  dng_point_real64 EvaluateTangential(uint32_t plane, real64 r2, const dng_point_real64& d,
                                      const dng_point_real64& d2) const override;
  real64 MaxSrcRadiusGap(real64 maxDstGap) const override;
  dng_point_real64 MaxSrcTanGap(dng_point_real64 minDst, dng_point_real64 maxDst) const override;
  real64 ScaleSearchMin() const override { return 0.5; }
  real64 ScaleSearchMax() const override { return 2.0; }

  dng_vector fRadParams[kMaxColorPlanes];
  dng_vector fTanParams[kMaxColorPlanes];
};

// A fisheye model in the angle theta = atan(r): source radius theta (k0 + k1 theta^2 + k2 theta^4).
class kq_lcp_warp_params_fisheye : public kq_warp_params {
 public:
  kq_lcp_warp_params_fisheye(uint32_t planes, const dng_vector radParams[], const dng_point_real64& center);

  bool IsRadNOP(uint32_t) const override { return false; }
  bool IsTanNOP(uint32_t) const override { return true; }
  bool IsValid() const override;
  void PropagateToAllPlanes(uint32_t totalPlanes) override;
  real64 Evaluate(uint32_t plane, real64 r) const override;
  real64 EvaluateRatio(uint32_t plane, real64 r2) const override;
  // Throws the library's program error: the model has no tangential terms.
  dng_point_real64 EvaluateTangential(uint32_t plane, real64 r2, const dng_point_real64& d,
                                      const dng_point_real64& d2) const override;
  // maxDstGap <= 0 throws "maxDstGap must be positive.".
  real64 MaxSrcRadiusGap(real64 maxDstGap) const override;
  dng_point_real64 MaxSrcTanGap(dng_point_real64, dng_point_real64) const override { return {}; }
  real64 ScaleSearchMin() const override { return 0.2; }
  real64 ScaleSearchMax() const override { return 5.0; }

  dng_vector fRadParams[kMaxColorPlanes];
};

// ---- Resampling kernel and weights ----

class kq_resample_function {
 public:
  virtual ~kq_resample_function() = default;
  virtual real64 Extent() const = 0;
  virtual real64 Evaluate(real64 x) const = 0;
};

// Windowed sinc of support 3 whose window is the Jinc function J1(pi t) / t.
class kq_dng_resample_ginseng : public kq_resample_function {
 public:
  real64 Extent() const override { return 3.0; }
  real64 Evaluate(real64 x) const override;
  // The window W(t) for 0 <= t <= 1 (pi / 2 at 0).
  static real64 Window(real64 t);
  // The one process-wide instance.
  static const kq_dng_resample_ginseng& Get();
};

// Two-dimensional weights of a kernel for 32 x 32 sub-pixel phases: for phase (fv, fh) the
// 2R x 2R taps at offsets 1 - R .. R from the floor of the position, each phase summing to 1.
class kq_resample_weights_2d {
 public:
  static constexpr uint32_t kPhases = 32;

  void Initialize(const kq_resample_function& kernel);

  uint32_t Radius() const { return fRadius; }
  uint32_t Width() const { return 2 * fRadius; }
  // Width() x Width() weights of phase (fv, fh), row by row.
  const float* Weights32(uint32_t fv, uint32_t fh) const {
    return fWeights.get() + (static_cast<size_t>(fv) * kPhases + fh) * fTapCount;
  }

 private:
  uint32_t fRadius = 0;
  uint32_t fTapCount = 0;
  std::unique_ptr<float[]> fWeights;
};

// ---- Tasks ----

// The warp filter: every destination pixel resampled from its warped source position.
class kq_lcp_filter_warp : public dng_filter_task {
 public:
  // Takes over `params` (left empty). normRadius (v, h): both positive, or the largest distance
  // from the centre to a corner. The vectors serve only to tell whether all planes are equal.
  kq_lcp_filter_warp(const dng_image& srcImage, dng_image& dstImage, std::unique_ptr<kq_warp_params>& params,
                     const dng_point_real64& normRadius, const dng_vector radParams[3], const dng_vector tanParams[3]);
  ~kq_lcp_filter_warp() override;

  void Initialize(dng_host& host);

  // The source rectangle of a destination area: the bounding box of the source positions of all
  // its pixels over every plane, widened by the kernel's taps, and kept within a margin of the
  // source image (positions beyond it read repeated edge pixels anyway).
  dng_rect SrcArea(const dng_rect& dstArea) override;
  dng_point SrcTileSize(const dng_point& dstTileSize) override;
  void Start(uint32_t threadCount, const dng_rect& dstArea, const dng_point& tileSize, dng_memory_allocator* allocator,
             dng_abort_sniffer* sniffer) override;
  // Works out the tile's source positions once, for its source area and its resampling alike.
  void Process(uint32_t threadIndex, const dng_rect& tile, dng_abort_sniffer* sniffer) override;
  void ProcessArea(uint32_t threadIndex, dng_pixel_buffer& srcBuffer, dng_pixel_buffer& dstBuffer) override;

  // Source position of destination pixel (row, col) in plane p.
  dng_point_real64 SourcePosition(uint32_t plane, real64 row, real64 col) const;

  const dng_point_real64& Center() const { return fCenter; }
  const dng_point_real64& NormRadius() const { return fNormRadius; }
  bool PlanesEqual() const { return fPlanesEqual; }

 private:
  bool PlaneIsIdentity(uint32_t plane) const;
  // The planes whose positions differ: 1 when all planes share one model, else 3.
  uint32_t PositionPlanes() const { return fPlanesEqual ? 1 : 3; }
  // Source positions (v, h pairs, row by row) of every pixel of `area` in each non-identity
  // plane into `positions` (PositionPlanes() blocks of 2 * area pixels), and the source area
  // they need.
  dng_rect ComputePositions(const dng_rect& area, double* positions) const;
  // SourcePosition with the plane's model `model` (see LensCorrectionWarp.cpp).
  template <class Plane>
  dng_point_real64 SourcePositionIn(const Plane& model, real64 row, real64 col) const;
  // One plane's positions of `area` into `out`, widening bounds (minV, maxV, minH, maxH).
  template <class Plane>
  void PlanePositions(const Plane& model, const dng_rect& area, double* out, real64 bounds[4]) const;
  void ResamplePlanes(dng_pixel_buffer& src, dng_pixel_buffer& dst, uint32_t firstPlane, uint32_t planeCount,
                      const double* positions);

  std::unique_ptr<kq_warp_params> fParams;
  dng_point_real64 fCenter;
  kq_resample_weights_2d fWeights;
  dng_point_real64 fNormRadius;
  dng_point_real64 fInvNormRadius;
  bool fIsRadNOP;
  bool fIsTanNOP;
  bool fPlanesEqual;
  dng_rect fSrcLimit;  // source areas are kept inside this rectangle
  struct TilePositions {
    dng_rect area;
    std::vector<double> positions;
  };
  std::vector<TilePositions> fPositions;  // per thread index: the current tile's positions
};

// ---- Drivers ----

// Copies source into destination and applies the radial vignette gain of `model` to it.
// 0 done; -9900 all coefficients 0 (destination untouched); -9999 null model or any failure
// (also a cancel: *cancelFlag non-zero). The views are width x height RGB 16-bit pixels.
int ApplyLensVignette(const Rgb16ImageView& source, const Rgb16ImageView& destination, const VignetteModel* model,
                      const std::atomic<int32_t>* cancelFlag);

// Resamples source into destination through the model's warp about the image centre.
// 0 done; -9900 identity warp (destination untouched); -9901 planeCount not 1 or 3; -9999 null
// model or any failure (also a cancel).
int ApplyLensWarp(const Rgb16ImageView& source, const Rgb16ImageView& destination, const LensWarpModel* model,
                  const std::atomic<int32_t>* cancelFlag);

// The lens stage: vignetting, then distortion and chromatic aberration as chosen, on the record's
// RGB image, from its lens models; sets the record's flags of what was applied to the pixels.
// 0, kErrMissingBuffer, or a driver's failure.
int CorrectLens(RawImage& image, bool distortion, bool chromaticAberration, bool vignetting);

// The model the lens stage hands the warp driver for the chosen corrections (defined with the
// stage): both, the model as it is; distortion alone, every plane with green's terms;
// chromatic aberration alone, green unchanged and red and blue moved onto green (their shift
// relative to green, without the distortion). A plane count other than 1 or 3 is kept.
LensWarpModel WarpForCorrections(const LensWarpModel& model, bool distortion, bool chromaticAberration);
