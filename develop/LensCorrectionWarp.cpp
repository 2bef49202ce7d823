// Warp functions, the resampling kernel and its weights, and the warp filter.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "develop/LensCorrection.h"
#include "develop/LensResampleRows.h"
#include "dng/dng_errors.h"
#include "dng/dng_host.h"
#include "dng/dng_image.h"
#include "platform/ProcessorCounts.h"

namespace {

// a == b, where a comparison with a NaN counts as equal.
bool SameOrNaN(real64 a, real64 b) { return !(a < b || a > b); }

// The centre is given as fractions of the image height and width, so it must lie in [0, 1] on both
// axes; a NaN coordinate fails every comparison and so fails the check.
bool CenterInRange(const dng_point_real64& c) { return c.v >= 0.0 && c.v <= 1.0 && c.h >= 0.0 && c.h <= 1.0; }

// Source positions further than this outside the source image are read at this distance: every
// tap there lies beyond the edge and sees the repeated edge pixels, whatever the distance.
constexpr int32_t kSrcMargin = 8;

// The rectilinear model's radial ratio and tangential offset, shared by its member functions and
// the warp's position loop (which must give the same positions to the last bit).
inline real64 RectilinearRatio(const real64 k[4], real64 r2) { return k[0] + r2 * (k[1] + r2 * (k[2] + r2 * k[3])); }

inline dng_point_real64 RectilinearTangential(real64 kt0, real64 kt1, real64 r2, const dng_point_real64& d,
                                              const dng_point_real64& d2) {
  const real64 dvdh = d.v * d.h;
  return dng_point_real64(kt0 * (r2 + 2.0 * d2.v) + 2.0 * kt1 * dvdh, kt1 * (r2 + 2.0 * d2.h) + 2.0 * kt0 * dvdh);
}

// One plane of the rectilinear model with its coefficients at hand.
struct RectilinearPlane {
  // The coefficients are held as plain numbers, so the filter's inner loop makes no virtual call
  // and reads no dng_vector. kt0 and kt1 are zero when the whole warp has no tangential part.
  real64 k[4], kt0, kt1;
  real64 Ratio(real64 r2) const { return RectilinearRatio(k, r2); }
  dng_point_real64 Tangential(real64 r2, const dng_point_real64& d, const dng_point_real64& d2) const {
    return RectilinearTangential(kt0, kt1, r2, d, d2);
  }
};

// One plane of any model, through its virtual functions.
struct AnyModelPlane {
  // Holds a reference to the model, so it must not outlive the kq_warp_params it was made from.
  const kq_warp_params& params;
  uint32_t plane;
  real64 Ratio(real64 r2) const { return params.EvaluateRatio(plane, r2); }
  dng_point_real64 Tangential(real64 r2, const dng_point_real64& d, const dng_point_real64& d2) const {
    return params.EvaluateTangential(plane, r2, d, d2);
  }
};

}  // namespace

// ---- kq_warp_params ----

bool kq_warp_params::IsRadNOPAll() const {
  // Checks only the planes below fPlanes. With fPlanes == 0 the loop does not run and the result
  // is true.
  for (uint32_t p = 0; p < fPlanes; ++p)
    if (!IsRadNOP(p)) return false;
  return true;
}

bool kq_warp_params::IsTanNOPAll() const {
  for (uint32_t p = 0; p < fPlanes; ++p)
    if (!IsTanNOP(p)) return false;
  return true;
}

// ---- Rectilinear ----

kq_dng_warp_params_rectilinear::kq_dng_warp_params_rectilinear(uint32_t planes, const dng_vector radParams[],
                                                               const dng_vector tanParams[],
                                                               const dng_point_real64& center)
    : kq_warp_params(planes, center) {
  // At most kMaxColorPlanes planes are copied; planes past `planes` keep default vectors until
  // PropagateToAllPlanes fills them.
  for (uint32_t p = 0; p < std::min(planes, kMaxColorPlanes); ++p) {
    fRadParams[p] = radParams[p];
    fTanParams[p] = tanParams[p];
  }
}

// A plane is radial no-op when it is exactly r -> r. Because SameOrNaN is used, a NaN coefficient
// counts as matching.
bool kq_dng_warp_params_rectilinear::IsRadNOP(uint32_t p) const {
  const dng_vector& k = fRadParams[p];
  return SameOrNaN(k[0], 1.0) && SameOrNaN(k[1], 0.0) && SameOrNaN(k[2], 0.0) && SameOrNaN(k[3], 0.0);
}

bool kq_dng_warp_params_rectilinear::IsTanNOP(uint32_t p) const {
  const dng_vector& k = fTanParams[p];
  return SameOrNaN(k[0], 0.0) && SameOrNaN(k[1], 0.0);
}

// Every plane in use needs exactly four radial terms and at least two tangential ones, and the
// centre must lie within the image.
bool kq_dng_warp_params_rectilinear::IsValid() const {
  if (fPlanes < 1 || fPlanes > kMaxColorPlanes || !CenterInRange(fCenter)) return false;
  for (uint32_t p = 0; p < fPlanes; ++p)
    if (fRadParams[p].Count() != 4 || fTanParams[p].Count() < 2) return false;
  return true;
}

// Copies plane 0 into planes fPlanes .. totalPlanes - 1. fPlanes itself is unchanged, so IsValid
// and the NOP checks still look only at the original planes.
void kq_dng_warp_params_rectilinear::PropagateToAllPlanes(uint32_t totalPlanes) {
  for (uint32_t p = fPlanes; p < std::min(totalPlanes, kMaxColorPlanes); ++p) {
    fRadParams[p] = fRadParams[0];
    fTanParams[p] = fTanParams[0];
  }
}

// r * (k0 + k1 r^2 + k2 r^4 + k3 r^6). For example, k0 = 1, k1 = 0.1 and r = 0.5 give 0.5 * (1 +
// 0.1 * 0.25) = 0.5125.
real64 kq_dng_warp_params_rectilinear::Evaluate(uint32_t p, real64 r) const {
  const dng_vector& k = fRadParams[p];
  const real64 r2 = r * r;
  return r * (k[0] + r2 * (k[1] + r2 * (k[2] + r2 * k[3])));
}

// Goes through RectilinearRatio, so the virtual path and the filter's RectilinearPlane path
// produce bit-identical ratios. At r2 = 0 the result is k0.
real64 kq_dng_warp_params_rectilinear::EvaluateRatio(uint32_t p, real64 r2) const {
  const dng_vector& k = fRadParams[p];
  const real64 c[4] = {k[0], k[1], k[2], k[3]};
  return RectilinearRatio(c, r2);
}

dng_point_real64 kq_dng_warp_params_rectilinear::EvaluateTangential(uint32_t p, real64 r2, const dng_point_real64& d,
                                                                    const dng_point_real64& d2) const {
  return RectilinearTangential(fTanParams[p][0], fTanParams[p][1], r2, d, d2);
}

// The largest Evaluate(c + g) - Evaluate(c) over starts c in [0, 1 - g]. It checks both ends of
// that range, plus the interior points found in closed form below, and keeps the largest value
// over all planes.
real64 kq_dng_warp_params_rectilinear::MaxSrcRadiusGap(real64 g) const {
  real64 result = 0.0;
  for (uint32_t p = 0; p < fPlanes; ++p) {
    const real64 k1 = fRadParams[p][1];
    const real64 k2 = fRadParams[p][2];
    const real64 k3 = fRadParams[p][3];
    real64 candidates[4];
    int count = 0;
    // With k3 = k2 = 0 the difference is k0 g + k1((c + g)^3 - c^3). Its slope in c has one sign
    // for c >= 0, so the ends of the range suffice and no candidates are added.
    if (k3 == 0.0) {
      if (k2 != 0.0) {
        const real64 D = 25.0 * k2 * (-6.0 * k1 - 5.0 * g * g);
        if (D >= 0.0) {
          candidates[count++] = (-5.0 * g * k2 + std::sqrt(D)) * 0.1 * k2;
          candidates[count++] = (-5.0 * g * k2 - std::sqrt(D)) * 0.1 * k2;
        }
      }
    } else {
      const real64 g2 = g * g;
      const real64 D = 49.0 * g2 * g2 * k3 * k3 - 63.0 * k1 * k3 + (35.0 * g2 * k3 + 25.0 * k2) * k2;
      if (D >= 0.0) {
        const real64 s = 4.0 * k3 * std::sqrt(D);
        const real64 u = -20.0 * k3 * k2 - 35.0 * g2 * k3 * k3;
        const real64 q = 0.10910894511799618 / k3;
        if (u - s >= 0.0) {
          candidates[count++] = -g / 2.0 + std::sqrt(u - s) * q;
          candidates[count++] = -g / 2.0 - std::sqrt(u - s) * q;
        }
        if (u + s >= 0.0) {
          candidates[count++] = -g / 2.0 + std::sqrt(u + s) * q;
          candidates[count++] = -g / 2.0 - std::sqrt(u + s) * q;
        }
      }
    }
    // This is the gap at c = 0, since Evaluate(p, 0) is 0. The max with 0 keeps the result from
    // going negative.
    real64 gap = std::max(0.0, Evaluate(p, g));
    gap = std::max(gap, Evaluate(p, 1.0) - Evaluate(p, 1.0 - g));
    for (int i = 0; i < count; ++i) {
      const real64 c = candidates[i];
      // Candidates outside the open range (0, 1 - g) are skipped. A NaN candidate fails c > 0 and
      // is skipped as well.
      if (c > 0.0 && c < 1.0 - g) gap = std::max(gap, Evaluate(p, c + g) - Evaluate(p, c));
    }
    result = std::max(result, gap);
  }
  return result;
}

// Samples the tangential offset at nine points: the four corners, the centre (0, 0), and the
// points where the axes cross the rectangle's edges. It returns, per axis, the largest max - min
// spread over all planes; the result starts at (0, 0).
dng_point_real64 kq_dng_warp_params_rectilinear::MaxSrcTanGap(dng_point_real64 minDst, dng_point_real64 maxDst) const {
  dng_point_real64 result;
  const real64 vs[3] = {minDst.v, maxDst.v, 0.0};
  const real64 hs[3] = {minDst.h, maxDst.h, 0.0};
  for (uint32_t p = 0; p < fPlanes; ++p) {
    // minV starts at the largest double and maxV at its negative, so the first sample sets both
    // bounds.
    real64 minV = std::numeric_limits<real64>::max(), maxV = -minV, minH = minV, maxH = -minV;
    for (real64 v : vs) {
      for (real64 h : hs) {
        const dng_point_real64 t =
            EvaluateTangential(p, v * v + h * h, dng_point_real64(v, h), dng_point_real64(v * v, h * h));
        minV = std::min(minV, t.v);
        maxV = std::max(maxV, t.v);
        minH = std::min(minH, t.h);
        maxH = std::max(maxH, t.h);
      }
    }
    result.v = std::max(result.v, maxV - minV);
    result.h = std::max(result.h, maxH - minH);
  }
  return result;
}

// ---- Fisheye ----

kq_lcp_warp_params_fisheye::kq_lcp_warp_params_fisheye(uint32_t planes, const dng_vector radParams[],
                                                       const dng_point_real64& center)
    : kq_warp_params(planes, center) {
  for (uint32_t p = 0; p < std::min(planes, kMaxColorPlanes); ++p) fRadParams[p] = radParams[p];
}

// There is no tangential check here, because this model has no tangential terms.
bool kq_lcp_warp_params_fisheye::IsValid() const {
  if (fPlanes < 1 || fPlanes > kMaxColorPlanes || !CenterInRange(fCenter)) return false;
  for (uint32_t p = 0; p < fPlanes; ++p)
    if (fRadParams[p].Count() != 4) return false;
  return true;
}

void kq_lcp_warp_params_fisheye::PropagateToAllPlanes(uint32_t totalPlanes) {
  for (uint32_t p = fPlanes; p < std::min(totalPlanes, kMaxColorPlanes); ++p) fRadParams[p] = fRadParams[0];
}

// For example, r = 1 gives theta = atan(1) ≈ 0.785; with k0 = 1 and k1 = k2 = 0 the source radius
// is 0.785.
real64 kq_lcp_warp_params_fisheye::Evaluate(uint32_t p, real64 r) const {
  const dng_vector& k = fRadParams[p];
  const real64 theta = std::atan(r);
  const real64 t2 = theta * theta;
  return theta * (k[0] + t2 * (k[1] + t2 * k[2]));
}

// Radii below 1e-6, and a NaN r2, return 1.0, so there is no division by a near-zero radius at the
// optical centre.
real64 kq_lcp_warp_params_fisheye::EvaluateRatio(uint32_t p, real64 r2) const {
  if (!(r2 >= 1e-12)) return 1.0;
  const real64 r = std::sqrt(r2);
  return Evaluate(p, r) / r;
}

// The warp filter never reaches this function for this model: IsTanNOP is true for every plane, so
// fIsTanNOP is set and the tangential paths are skipped.
dng_point_real64 kq_lcp_warp_params_fisheye::EvaluateTangential(uint32_t, real64, const dng_point_real64&,
                                                                const dng_point_real64&) const {
  ThrowProgramError("The fisheye model has no tangential terms");
}

// Rejects a NaN gap as well as a gap <= 0. The gap is sampled rather than solved: 128 evenly
// spaced starts from 0 to 1 - g, e.g. a step of 0.9 / 127 when g = 0.1.
real64 kq_lcp_warp_params_fisheye::MaxSrcRadiusGap(real64 g) const {
  if (!(g > 0.0)) ThrowProgramError("maxDstGap must be positive.");
  real64 result = 0.0;
  for (uint32_t p = 0; p < fPlanes; ++p) {
    for (int k = 0; k < 128; ++k) {
      const real64 r = k * (1.0 - g) / 127.0;
      result = std::max(result, Evaluate(p, r + g) - Evaluate(p, r));
    }
  }
  return result;
}

// ---- Kernel ----

real64 kq_dng_resample_ginseng::Window(real64 t) {
  // The general formula below divides by t, so the limit at t = 0 is returned directly.
  if (t == 0.0) return 1.5707963267948966;
  // J1(a) = a N(a^2) / D(a^2), valid for |a| < 8.
  static constexpr real64 kN[9] = {2701.1227108923235,    -4695753.530642996,    3413234182.3017006,
                                   -1322983480332.1265,   290879526383477.56,    -3.588817569910106e16,
                                   2.3164335806340024e18, -6.672106568924916e19, 5.811993540016061e20};
  static constexpr real64 kD[9] = {1.0,
                                   1606.9315734814877,
                                   1501793.5949985855,
                                   1013863514.358674,
                                   524371026216.76495,
                                   208166122130760.75,
                                   6.092061398917522e16,
                                   1.185770712190321e19,
                                   1.1623987080032122e21};
  // The numerator and denominator are evaluated by Horner's scheme in c = a^2. Within the kernel's
  // support t <= 1, so a <= pi, inside the range the approximation covers.
  const real64 a = std::numbers::pi * t;
  const real64 c = a * a;
  real64 n = 0.0, d = 0.0;
  for (int i = 0; i < 9; ++i) {
    n = n * c + kN[i];
    d = d * c + kD[i];
  }
  return a * n / d / t;
}

// Returns 1 at x = 0, avoiding 0 / 0. At whole-number offsets sin(pi |x|) is about 0, so the
// kernel is near zero there. Evaluate does not cut off |x| > 3; the weight table only asks for |x|
// <= 3.
real64 kq_dng_resample_ginseng::Evaluate(real64 x) const {
  if (x == 0.0) return 1.0;
  const real64 ax = std::fabs(x);
  const real64 px = std::numbers::pi * ax;
  return std::sin(px) / px * Window(ax / 3.0);
}

// A function-local static: it is built on the first call, and every later call returns the same
// object.
const kq_dng_resample_ginseng& kq_dng_resample_ginseng::Get() {
  static const kq_dng_resample_ginseng instance;  // thread-safe one-time initialisation
  return instance;
}

// ---- Weights ----

void kq_resample_weights_2d::Initialize(const kq_resample_function& kernel) {
  // For this kernel the extent is 3, so the radius is 3, the width is 6 and each phase has 36
  // taps.
  fRadius = static_cast<uint32_t>(std::ceil(kernel.Extent()));
  const uint32_t width = 2 * fRadius;
  fTapCount = width * width;
  // 8 zeros past the end: the resampling reads whole vectors.
  fWeights = std::make_unique<float[]>(static_cast<size_t>(kPhases) * kPhases * fTapCount + 8);
  // Per axis and phase the kernel at the taps' distances from the position.
  std::vector<real64> axis(static_cast<size_t>(kPhases) * width);
  // The one-dimensional kernel for each phase. Tap i sits at offset i + 1 - R from the floor of
  // the position, and the position lies fract beyond that floor. For phase 16 (fract 0.5), tap 0
  // is at x = -2.5 and tap 5 at x = 2.5.
  for (uint32_t f = 0; f < kPhases; ++f) {
    const real64 fract = f / static_cast<real64>(kPhases);
    for (uint32_t i = 0; i < width; ++i) {
      const real64 x = static_cast<int32_t>(i) + 1 - static_cast<int32_t>(fRadius) - fract;
      axis[f * width + i] = kernel.Evaluate(x);
    }
  }
  // The separable product is divided by its own sum, so every phase's 36 weights add up to 1 and a
  // flat area keeps its level after resampling.
  for (uint32_t fv = 0; fv < kPhases; ++fv) {
    for (uint32_t fh = 0; fh < kPhases; ++fh) {
      real64 sum = 0.0;
      for (uint32_t i = 0; i < width; ++i)
        for (uint32_t j = 0; j < width; ++j) sum += axis[fv * width + i] * axis[fh * width + j];
      // Phases are stored with fv as the outer index and fh as the inner one, and taps row by row.
      // This matches Weights32.
      float* w = fWeights.get() + (static_cast<size_t>(fv) * kPhases + fh) * fTapCount;
      for (uint32_t i = 0; i < width; ++i)
        for (uint32_t j = 0; j < width; ++j)
          w[i * width + j] = static_cast<float>(axis[fv * width + i] * axis[fh * width + j] / sum);
    }
  }
}

// ---- Warp filter ----

kq_lcp_filter_warp::kq_lcp_filter_warp(const dng_image& srcImage, dng_image& dstImage,
                                       std::unique_ptr<kq_warp_params>& params, const dng_point_real64& normRadius,
                                       const dng_vector radParams[3], const dng_vector tanParams[3])
    : dng_filter_task("kq_lcp_filter_warp", srcImage, dstImage), fParams(std::move(params)) {
  // The constructor refuses a null model and a warp that is the identity in every plane, so
  // callers must check for these cases before building the filter.
  if (!fParams) ThrowProgramError("No warp parameters");
  fIsRadNOP = fParams->IsRadNOPAll();
  fIsTanNOP = fParams->IsTanNOPAll();
  if (fIsRadNOP && fIsTanNOP) ThrowProgramError("Warp is the identity");

  const dng_rect& b = srcImage.Bounds();
  // Converts the fractional centre to pixel coordinates. For example, bounds of 4000 x 6000 from
  // the origin with centre (0.5, 0.5) give (2000, 3000).
  fCenter = dng_point_real64(b.t + (b.b - b.t) * fParams->fCenter.v, b.l + (b.r - b.l) * fParams->fCenter.h);
  if (normRadius.v > 0.0 && normRadius.h > 0.0) {
    fNormRadius = normRadius;
  } else {
    // The default radius is the distance to the farthest corner. For a centre at (2000, 3000) in a
    // 4000 x 6000 image, dv = 2000 and dh = 3000, so both radii are hypot = 3605.55.
    const real64 dv = std::max(fCenter.v - b.t, b.b - fCenter.v);
    const real64 dh = std::max(fCenter.h - b.l, b.r - fCenter.h);
    const real64 radius = std::hypot(dv, dh);
    fNormRadius = dng_point_real64(radius, radius);
  }
  // The inverse is cached, so the per-pixel loop multiplies instead of dividing.
  fInvNormRadius = dng_point_real64(1.0 / fNormRadius.v, 1.0 / fNormRadius.h);

  // Compares planes 0, 1 and 2 of the passed arrays, four radial and two tangential terms each,
  // whatever fPlanes is. The arrays must therefore hold three vectors of at least that length. NaN
  // terms count as equal.
  fPlanesEqual = true;
  for (uint32_t i = 0; i < 4; ++i)
    if (!SameOrNaN(radParams[0][i], radParams[2][i]) || !SameOrNaN(radParams[2][i], radParams[1][i]))
      fPlanesEqual = false;
  for (uint32_t i = 0; i < 2; ++i)
    if (!SameOrNaN(tanParams[0][i], tanParams[2][i]) || !SameOrNaN(tanParams[2][i], tanParams[1][i]))
      fPlanesEqual = false;

  // Source areas may reach kSrcMargin = 8 pixels past each side of the image and no further.
  fSrcLimit = dng_rect(b.t - kSrcMargin, b.l - kSrcMargin, b.b + kSrcMargin, b.r + kSrcMargin);
  fSrcPixelType = ttFloat;
  fDstPixelType = ttFloat;
  // The thread count follows the machine's worker count, capped at the library's maximum.
  fMaxThreads = std::min<uint32_t>(GetWorkerThreadCount(), kMaxMPThreads);
  fMinTaskArea = 4096;
  fMaxTileSize = dng_point(128, 128);
  fSrcSlack = 64;  // the resampling reads whole vectors
}

kq_lcp_filter_warp::~kq_lcp_filter_warp() = default;

// Must run before SrcTileSize and any resampling: until then fWeights.Width() is 0, and
// ResamplePlanes throws on a width other than 6.
void kq_lcp_filter_warp::Initialize(dng_host&) { fWeights.Initialize(kq_dng_resample_ginseng::Get()); }

// A plane is the identity only when both its radial and its tangential parts are no-ops.
bool kq_lcp_filter_warp::PlaneIsIdentity(uint32_t plane) const {
  return fParams->IsRadNOP(plane) && fParams->IsTanNOP(plane);
}

template <class Plane>
dng_point_real64 kq_lcp_filter_warp::SourcePositionIn(const Plane& model, real64 row, real64 col) const {
  // d is the pixel offset from the centre, n is the same offset in normalised units, and r2 is the
  // squared normalised radius.
  const dng_point_real64 d(row - fCenter.v, col - fCenter.h);
  const dng_point_real64 n(d.v * fInvNormRadius.v, d.h * fInvNormRadius.h);
  const real64 r2 = n.v * n.v + n.h * n.h;
  // Purely radial case. For example, a ratio of 1.02 at d = (100, 0) puts the source 102 rows from
  // the centre.
  if (fIsTanNOP) {
    const real64 ratio = model.Ratio(r2);
    return dng_point_real64(fCenter.v + ratio * d.v, fCenter.h + ratio * d.h);
  }
  const dng_point_real64 t = model.Tangential(r2, n, dng_point_real64(n.v * n.v, n.h * n.h));
  // Tangential only: the normalised offset t is scaled back to pixels separately on each axis.
  if (fIsRadNOP) return dng_point_real64(fCenter.v + d.v + t.v * fNormRadius.v, fCenter.h + d.h + t.h * fNormRadius.h);
  const real64 ratio = model.Ratio(r2);
  return dng_point_real64(fCenter.v + (ratio * n.v + t.v) * fNormRadius.v,
                          fCenter.h + (ratio * n.h + t.h) * fNormRadius.h);
}

// Takes the virtual path and gives the same positions as the rectilinear fast path, since both
// share RectilinearRatio and RectilinearTangential.
dng_point_real64 kq_lcp_filter_warp::SourcePosition(uint32_t p, real64 row, real64 col) const {
  return SourcePositionIn(AnyModelPlane{*fParams, p}, row, col);
}

template <class Plane>
void kq_lcp_filter_warp::PlanePositions(const Plane& model, const dng_rect& area, double* out, real64 bounds[4]) const {
  // The bounds are passed in and out, so successive planes widen one shared bounding box.
  real64 minV = bounds[0], maxV = bounds[1], minH = bounds[2], maxH = bounds[3];
  for (int32_t row = area.t; row < area.b; ++row)
    for (int32_t col = area.l; col < area.r; ++col) {
      const dng_point_real64 s = SourcePositionIn(model, row, col);
      // Written so that a NaN position leaves the bounds as they are.
      minV = s.v < minV ? s.v : minV;
      maxV = maxV < s.v ? s.v : maxV;
      minH = s.h < minH ? s.h : minH;
      maxH = maxH < s.h ? s.h : maxH;
      *out++ = s.v;
      *out++ = s.h;
    }
  bounds[0] = minV;
  bounds[1] = maxV;
  bounds[2] = minH;
  bounds[3] = maxH;
}

dng_rect kq_lcp_filter_warp::ComputePositions(const dng_rect& area, double* positions) const {
  if (area.IsEmpty()) return area;
  // minV, maxV, minH, maxH of the positions; the whole pixels around them are taken at the end
  // (the floor of the least position is the least floor).
  real64 bounds[4] = {std::numeric_limits<real64>::infinity(), -std::numeric_limits<real64>::infinity(),
                      std::numeric_limits<real64>::infinity(), -std::numeric_limits<real64>::infinity()};
  // Plane p writes its block at offset 2 * pixels * p. An identity plane leaves its block
  // unwritten; ProcessArea copies those planes instead of resampling them.
  const size_t pixels = static_cast<size_t>(area.H()) * area.W();
  // Rectilinear models take the inlined RectilinearPlane path; any other model goes through its
  // virtual functions.
  const auto* rectilinear = dynamic_cast<const kq_dng_warp_params_rectilinear*>(fParams.get());
  // When the planes are equal only plane 0 is computed, and all three planes use its positions.
  for (uint32_t p = 0; p < PositionPlanes(); ++p) {
    // An identity plane reads each pixel at its own place, so the destination area itself goes
    // into the bounds.
    if (PlaneIsIdentity(p)) {
      bounds[0] = std::min<real64>(bounds[0], area.t);
      bounds[1] = std::max<real64>(bounds[1], area.b - 1);
      bounds[2] = std::min<real64>(bounds[2], area.l);
      bounds[3] = std::max<real64>(bounds[3], area.r - 1);
      continue;
    }
    // Every pixel, not only the border: a strong or folding model need not take its extremes
    // on the border of the tile.
    double* out = positions + 2 * pixels * p;
    if (rectilinear) {
      const dng_vector& k = rectilinear->fRadParams[p];
      const dng_vector& kt = rectilinear->fTanParams[p];
      const RectilinearPlane plane{{k[0], k[1], k[2], k[3]}, fIsTanNOP ? 0.0 : kt[0], fIsTanNOP ? 0.0 : kt[1]};
      PlanePositions(plane, area, out, bounds);
    } else {
      PlanePositions(AnyModelPlane{*fParams, p}, area, out, bounds);
    }
  }
  // Each bound is clamped into fSrcLimit and then widened by the full tap width. For example, rows
  // 10.3 .. 140.7 floor and ceil to 10 and 141, giving source rows 4 .. 147.
  auto limit = [](real64 x, int32_t lo, int32_t hi) { return static_cast<int32_t>(std::clamp<real64>(x, lo, hi)); };
  const int32_t R2 = static_cast<int32_t>(fWeights.Width());
  return dng_rect(limit(std::floor(bounds[0]), fSrcLimit.t, fSrcLimit.b) - R2,
                  limit(std::floor(bounds[2]), fSrcLimit.l, fSrcLimit.r) - R2,
                  limit(std::ceil(bounds[1]), fSrcLimit.t, fSrcLimit.b) + R2,
                  limit(std::ceil(bounds[3]), fSrcLimit.l, fSrcLimit.r) + R2);
}

// The positions are worked out only to get the area and are then dropped; Process works them out
// again and keeps them for its tile.
dng_rect kq_lcp_filter_warp::SrcArea(const dng_rect& dstArea) {
  std::vector<double> positions(2 * static_cast<size_t>(dstArea.H()) * dstArea.W() * PositionPlanes());
  return ComputePositions(dstArea, positions.data());
}

void kq_lcp_filter_warp::Start(uint32_t threadCount, const dng_rect& dstArea, const dng_point& tileSize,
                               dng_memory_allocator* allocator, dng_abort_sniffer* sniffer) {
  dng_filter_task::Start(threadCount, dstArea, tileSize, allocator, sniffer);
  // One cache per thread index, so threads never write to the same vector.
  fPositions.assign(threadCount, TilePositions());
}

void kq_lcp_filter_warp::Process(uint32_t threadIndex, const dng_rect& tile, dng_abort_sniffer*) {
  // Guards the indexing of both fSrcBuffer and fPositions below.
  if (threadIndex >= fSrcBuffer.size() || threadIndex >= fPositions.size())
    ThrowProgramError("Thread index beyond the task's thread count");
  TilePositions& cache = fPositions[threadIndex];
  cache.positions.resize(2 * static_cast<size_t>(tile.H()) * tile.W() * PositionPlanes());
  cache.area = tile;
  // The cached area is what ProcessArea matches against to reuse these positions instead of
  // computing them again.
  ProcessTile(threadIndex, tile, ComputePositions(tile, cache.positions.data()));
}

// An estimate of a thread's source buffer. It is the radial spread across one tile diagonal, plus
// the largest tangential spread over the whole image, plus 2 * 6 + 1 = 13 pixels for the taps,
// capped at the largest possible area.
dng_point kq_lcp_filter_warp::SrcTileSize(const dng_point& dstTileSize) {
  if (dstTileSize.v < 1) ThrowProgramError("Invalid tile height.");
  if (dstTileSize.h <= 0) ThrowProgramError("Invalid tile width.");
  const int32_t R2 = static_cast<int32_t>(fWeights.Width());
  // The largest source area any tile can have.
  const dng_point full(static_cast<int32_t>(fSrcLimit.H()) + 2 * R2 + 1,
                       static_cast<int32_t>(fSrcLimit.W()) + 2 * R2 + 1);
  // The tile diagonal in normalised units. For example, a 128 x 128 tile with a radius of 3605.55
  // gives 181.02 / 3605.55 ≈ 0.050.
  const real64 gap =
      std::hypot(static_cast<real64>(dstTileSize.h), static_cast<real64>(dstTileSize.v)) * fInvNormRadius.h;
  real64 baseV = full.v, baseH = full.h;
  // A diagonal of a whole radius or more, or a span that is not finite, keeps the full area.
  if (gap < 1.0) {
    const real64 span = std::ceil(fParams->MaxSrcRadiusGap(gap) * fNormRadius.h);
    if (std::isfinite(span)) {
      baseV = std::min<real64>(full.v, std::max<real64>(span, dstTileSize.v));
      baseH = std::min<real64>(full.h, std::max<real64>(span, dstTileSize.h));
    }
  }
  dng_point_real64 tanGap;
  if (!fIsTanNOP) {
    const dng_rect& b = fSrcImage.Bounds();
    // The normalised offsets of the image's first and last rows and columns: the rectangle that
    // every destination pixel lies in.
    const dng_point_real64 minDst((b.t - fCenter.v) * fInvNormRadius.v, (b.l - fCenter.h) * fInvNormRadius.h);
    const dng_point_real64 maxDst((b.b - 1 - fCenter.v) * fInvNormRadius.v, (b.r - 1 - fCenter.h) * fInvNormRadius.h);
    tanGap = fParams->MaxSrcTanGap(minDst, maxDst);
  }
  const real64 v = baseV + 2 * R2 + 1 + std::ceil(fNormRadius.v * tanGap.v);
  const real64 h = baseH + 2 * R2 + 1 + std::ceil(fNormRadius.h * tanGap.h);
  // An estimate: Process enlarges a thread's buffer when a tile's real source area is larger.
  return dng_point(static_cast<int32_t>(std::isfinite(v) ? std::min<real64>(v, full.v) : full.v),
                   static_cast<int32_t>(std::isfinite(h) ? std::min<real64>(h, full.h) : full.h));
}

namespace {

// Where the tap window of a position starts in one axis, and its phase; positions whose window
// would leave [lo, hi] are pinned to that end with phase 0.
inline void TapStart(real64 s, int32_t lo, int32_t hi, int32_t& start, uint32_t& phase) {
  // The phase is the fraction times 32, truncated. For example, s = 10.4 gives base 10, fraction
  // 12.8, phase 12 and a first tap at 8, so the taps cover 8 .. 13.
  real64 base = std::floor(s);
  real64 fraction = 32.0 * (s - base);
  // For a finite s the fraction lies in [0, 32], so only NaN or infinite positions reach this
  // throw.
  if (!(fraction >= 0.0)) ThrowBadFormat("Bad resampling phase");
  if (fraction >= 32.0) {  // s a hair below an integer: the fraction rounds up to a whole pixel
    base += 1.0;
    fraction = 0.0;
  }
  // The 2 is R - 1 for the radius-3 kernel; ResamplePlanes refuses any other width.
  const real64 first = base - 2.0;  // offset 1 - R
  if (first < lo) {
    start = lo;
    phase = 0;
  } else if (first > hi) {
    start = hi;
    phase = 0;
  } else {
    start = static_cast<int32_t>(first);
    phase = static_cast<uint32_t>(fraction);
  }
}

}  // namespace

void kq_lcp_filter_warp::ResamplePlanes(dng_pixel_buffer& src, dng_pixel_buffer& dst, uint32_t firstPlane,
                                        uint32_t planeCount, const double* positions) {
  const dng_rect& sa = src.fArea;
  const int32_t W = static_cast<int32_t>(fWeights.Width());
  if (W != 6) ThrowProgramError("Unexpected kernel width");
  // The last allowed start keeps all six taps, plus one further row or column, inside the source
  // area.
  const int32_t hMin = sa.l, hMax = sa.r - W - 1, vMin = sa.t, vMax = sa.b - W - 1;
  if (hMax < hMin || vMax < vMin) ThrowProgramError("Source area too small for the kernel");
  const dng_rect& da = dst.fArea;
  const uint32_t width = da.W();
  std::vector<int32_t> offsets(width);
  std::vector<uint32_t> phases(width);
  // The base of the whole weight table; each pixel's phase index picks its 36 weights from it.
  const float* weights = fWeights.Weights32(0, 0);
  for (int32_t row = da.t; row < da.b; ++row) {
    // Where each pixel's taps start (relative to the source area's origin) and their phase.
    for (uint32_t i = 0; i < width; ++i, positions += 2) {
      const int32_t col = da.l + static_cast<int32_t>(i);
      const dng_point_real64 s(positions[0], positions[1]);
      // A position that lands exactly on an in-area pixel is copied, marked with kLensCopySample
      // instead of a phase.
      if (s.v == row && s.h == col && sa.t <= row && row < sa.b && sa.l <= col && col < sa.r) {
        offsets[i] = (row - sa.t) * src.fRowStep + (col - sa.l);
        phases[i] = kLensCopySample;
        continue;
      }
      int32_t iv, ih;
      uint32_t fv, fh;
      TapStart(s.v, vMin, vMax, iv, fv);
      TapStart(s.h, hMin, hMax, ih, fh);
      // The offset is counted in buffer elements from the source area's origin, with rows advanced
      // by fRowStep.
      offsets[i] = (iv - sa.t) * src.fRowStep + (ih - sa.l);
      phases[i] = fv * kq_resample_weights_2d::kPhases + fh;
    }
    // One row of offsets and phases serves every plane in the block: all three planes when they
    // are equal.
    for (uint32_t p = firstPlane; p < firstPlane + planeCount; ++p)
      ResampleLensRow(src.ConstPixel_real32(sa.t, sa.l, p), src.fRowStep, offsets.data(), phases.data(), weights,
                      dst.DirtyPixel_real32(row, da.l, p), width);
  }
}

void kq_lcp_filter_warp::ProcessArea(uint32_t threadIndex, dng_pixel_buffer& src, dng_pixel_buffer& dst) {
  const dng_rect& da = dst.fArea;
  const size_t pixels = static_cast<size_t>(da.H()) * da.W();
  // Positions come from Process; a caller of its own gets them worked out here.
  std::vector<double> own;
  const double* positions;
  // The positions cached by Process are reused only when the cached area matches this exact
  // destination area.
  if (threadIndex < fPositions.size() && fPositions[threadIndex].area == da) {
    positions = fPositions[threadIndex].positions.data();
  } else {
    own.resize(2 * pixels * PositionPlanes());
    ComputePositions(da, own.data());
    positions = own.data();
  }
  // Equal planes share one block of positions and are resampled together, or copied together when
  // plane 0 is the identity.
  if (fPlanesEqual) {
    if (PlaneIsIdentity(0)) {
      dst.CopyArea(src, da, 0, 3);
      return;
    }
    ResamplePlanes(src, dst, 0, 3, positions);
    return;
  }
  // Unequal planes are handled one at a time: identity planes are copied, and each other plane
  // uses its own block of positions.
  for (uint32_t p = 0; p < 3; ++p) {
    if (PlaneIsIdentity(p))
      dst.CopyArea(src, da, p, 1);
    else
      ResamplePlanes(src, dst, p, 1, positions + 2 * pixels * p);
  }
}
