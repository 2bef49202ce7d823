/*
 * Defines the output colour spaces and the default tone curve, and turns a negative's stage-3
 * image into a finished 8- or 16-bit image. The constructor chooses a camera profile, white point,
 * exposure and tone curve from the negative. Render crops to the default crop, area-averages down
 * to the final size, and then, in parallel row strips, maps each pixel through camera-to-ProPhoto
 * conversion, the profile's hue/saturation map, exposure, look table, tone curve, the output
 * matrix and a gamma-encoding table. Settings such as SetWhiteXY must be made before Render, which
 * reads the fields when it starts.
 */
#include "dng/dng_render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "dng/dng_color_spec.h"
#include "dng/dng_errors.h"
#include "dng/dng_host.h"
#include "dng/dng_image.h"
#include "dng/dng_row_task.h"
#include "dng/dng_safe_arithmetic.h"
#include "dng/dng_tag_codes.h"

// ---- colour spaces ----

namespace {

// ROMM (ProPhoto) RGB, the working space of the hue/saturation map, look table and tone curve.
const dng_matrix_3by3 kProPhotoToPCS(0.7976749, 0.1351917, 0.0313534, 0.2880402, 0.7118741, 0.0000857, 0.0, 0.0,
                                     0.8252100);
// The inverse of kProPhotoToPCS. Render applies it after the camera-to-PCS matrix to reach the
// working space, and applies kProPhotoToPCS before the output space's matrix to leave it.
const dng_matrix_3by3 kPCSToProPhoto(1.3459433, -0.2556075, -0.0511118, -0.5445989, 1.5081673, 0.0205351, 0.0, 0.0,
                                     1.2118128);

}  // namespace

// Function-local statics are built once, on first use, and C++11 makes that initialisation
// thread-safe.
const dng_color_space& dng_space_sRGB::Get() {
  static const dng_space_sRGB space;
  return space;
}

const dng_matrix& dng_space_sRGB::MatrixFromPCS() const {
  // XYZ (D50, Bradford-adapted) to linear sRGB.
  static const dng_matrix_3by3 m(3.1338561, -1.6168667, -0.4906146, -0.9787684, 1.9161415, 0.0334540, 0.0719453,
                                 -0.2289914, 1.4052427);
  return m;
}

double dng_space_sRGB::GammaEncode(double x) const {
  x = std::clamp(x, 0.0, 1.0);
  // The standard sRGB curve: linear below 0.0031308 and a 2.4 power above it. Clamping first keeps
  // pow away from negative bases.
  return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

uint32_t dng_space_sRGB::PreviewColorSpace() const { return previewColorSpace_sRGB; }

const dng_color_space& dng_space_GrayGamma22::Get() {
  static const dng_space_GrayGamma22 space;
  return space;
}

// A 1x3 row that keeps only the middle PCS component (Y of XYZ), so grey output is luminance.
const dng_matrix& dng_space_GrayGamma22::MatrixFromPCS() const {
  static const dng_matrix m = [] {
    dng_matrix y(1, 3);
    y[0][1] = 1.0;
    return y;
  }();
  return m;
}

// Clamping first keeps negative inputs from giving NaN in pow.
double dng_space_GrayGamma22::GammaEncode(double x) const { return std::pow(std::clamp(x, 0.0, 1.0), 1.0 / 2.2); }

uint32_t dng_space_GrayGamma22::PreviewColorSpace() const { return previewColorSpace_GrayGamma22; }

const dng_tone_curve& DefaultToneCurve() {
  static const dng_tone_curve curve = [] {
    // The default curve of DNG readers, sampled at the inputs (i / 32)^2, i = 0 ... 32: dense in
    // the shadows, where it bends most. Between the samples the monotone cubic of curve_table
    // follows it to within a quarter of an 8-bit sRGB step.
    static const double outputs[33] = {0.00000, 0.00078, 0.00314, 0.00712, 0.01485, 0.02804, 0.04730, 0.07259, 0.10433,
                                       0.14295, 0.18891, 0.24216, 0.29833, 0.35532, 0.41198, 0.46734, 0.52069, 0.57153,
                                       0.61957, 0.66479, 0.70713, 0.74660, 0.78330, 0.81716, 0.84826, 0.87660, 0.90224,
                                       0.92516, 0.94539, 0.96299, 0.97793, 0.99027, 1.00000};
    dng_tone_curve c;
    // dng_point_real64 stores v before h, so each point is (output, input) and curve_table reads h
    // as the input. For example, i = 16 gives input 0.25 with output 0.52069.
    for (int i = 0; i <= 32; ++i) c.fCoord.push_back(dng_point_real64(outputs[i], (i / 32.0) * (i / 32.0)));
    return c;
  }();
  return curve;
}

// ---- rendering ----

namespace {

// A monotone table of a tone curve over [0, 1] (Fritsch-Carlson cubic between the points).
class curve_table {
 public:
  static constexpr int kSize = 4096;

  // Needs at least two points with strictly increasing inputs, because secants divide by the input
  // gaps. Each interior tangent is the mean of its neighbouring secants, or 0 where the secants
  // change sign. The tangent is scaled down when a² + b² exceeds 9, which keeps each cubic piece
  // monotone. The curve is then sampled at 4097 evenly spaced x values.
  explicit curve_table(const dng_tone_curve& curve) {
    const std::vector<dng_point_real64>& p = curve.fCoord;
    const size_t n = p.size();
    std::vector<double> slope(n, 0.0), secant(n > 1 ? n - 1 : 0, 0.0);
    for (size_t i = 0; i + 1 < n; ++i) secant[i] = (p[i + 1].v - p[i].v) / (p[i + 1].h - p[i].h);
    for (size_t i = 0; i < n; ++i) {
      if (i == 0) {
        slope[i] = secant.empty() ? 1.0 : secant[0];
      } else if (i == n - 1) {
        slope[i] = secant[n - 2];
      } else if (secant[i - 1] * secant[i] <= 0.0) {
        slope[i] = 0.0;
      } else {
        slope[i] = (secant[i - 1] + secant[i]) * 0.5;
        const double a = slope[i] / secant[i - 1], b = slope[i] / secant[i];
        const double r = a * a + b * b;
        // Example: secants 1 and 10 give a mean of 5.5, so a = 5.5, b = 0.55 and r ≈ 30.5. The
        // slope shrinks by 3/√r to about 2.99.
        if (r > 9.0) slope[i] *= 3.0 / std::sqrt(r);
      }
    }
    size_t seg = 0;
    for (int k = 0; k <= kSize; ++k) {
      const double x = static_cast<double>(k) / kSize;
      while (seg + 2 < n && x > p[seg + 1].h) ++seg;
      const double h = p[seg + 1].h - p[seg].h;
      const double t = std::clamp((x - p[seg].h) / h, 0.0, 1.0);
      const double t2 = t * t, t3 = t2 * t;
      const double y = (2 * t3 - 3 * t2 + 1) * p[seg].v + (t3 - 2 * t2 + t) * h * slope[seg] +
                       (-2 * t3 + 3 * t2) * p[seg + 1].v + (t3 - t2) * h * slope[seg + 1];
      fTable[k] = static_cast<float>(std::clamp(y, 0.0, 1.0));
    }
  }

  // Linear interpolation between table entries. i is capped at kSize - 1 so that i + 1 stays in
  // range at x = 1; x = 0.5 gives f = 2048 and returns fTable[2048] exactly.
  float operator()(float x) const {
    const float f = std::clamp(x, 0.0f, 1.0f) * kSize;
    const int i = std::min(static_cast<int>(f), kSize - 1);
    return fTable[i] + (f - i) * (fTable[i + 1] - fTable[i]);
  }

 private:
  std::array<float, kSize + 1> fTable{};
};

// A hue/saturation/value table ready for lookups (the two maps of a profile already blended).
class hsv_table {
 public:
  hsv_table() = default;
  // Copies map a, blended entry by entry with b by weightA when b is given and weightA < 1.
  // Entries are stored value-major, then hue, then saturation. Encoding 1 makes the value
  // divisions index sRGB-encoded brightness instead of linear brightness.
  hsv_table(const dng_hue_sat_map& a, const dng_hue_sat_map* b, double weightA, uint32_t encoding)
      : fSRGBValues(encoding == 1) {
    a.GetDivisions(fHues, fSats, fVals);
    fEntries.resize(static_cast<size_t>(fHues) * fSats * fVals);
    for (uint32_t v = 0; v < fVals; ++v) {
      for (uint32_t h = 0; h < fHues; ++h) {
        for (uint32_t s = 0; s < fSats; ++s) {
          dng_hue_sat_map::HSBModify e = a.Entry(v, h, s);
          if (b && weightA < 1.0) {
            const dng_hue_sat_map::HSBModify& o = b->Entry(v, h, s);
            const float w = static_cast<float>(weightA);
            e.fHueShift = w * e.fHueShift + (1 - w) * o.fHueShift;
            e.fSatScale = w * e.fSatScale + (1 - w) * o.fSatScale;
            e.fValScale = w * e.fValScale + (1 - w) * o.fValScale;
          }
          fEntries[Index(v, h, s)] = e;
        }
      }
    }
  }

  bool Empty() const { return fEntries.empty(); }

  // Modifies one linear RGB triple in place.
  void Apply(float& r, float& g, float& b) const {
    float h, s, v;
    RGBtoHSV(r, g, b, h, s, v);
    float vl = v;
    if (fSRGBValues) vl = EncodeSRGB(std::min(v, 1.0f));
    // Hue is in sextants [0, 6) and is scaled to hue divisions, with the upper hue index wrapping
    // to 0. For example, 6 divisions and h = 5.5 give h0 = 5, h1 = 0 and a weight of 0.5 each.
    const float hf = h * fHues / 6.0f;
    const float sf = std::clamp(s, 0.0f, 1.0f) * static_cast<float>(fSats - 1);
    const float vf = fVals > 1 ? std::clamp(vl, 0.0f, 1.0f) * static_cast<float>(fVals - 1) : 0.0f;
    int h0 = static_cast<int>(hf);
    const float hw = hf - h0;
    h0 %= static_cast<int>(fHues);
    const int h1 = (h0 + 1) % static_cast<int>(fHues);
    // s0 is capped at fSats - 2 so that s0 + 1 is a valid index, which assumes at least two
    // saturation divisions. The same holds for values whenever there is more than one value
    // division.
    const int s0 = std::min(static_cast<int>(sf), static_cast<int>(fSats) - 2);
    const float sw = std::min(sf - s0, 1.0f);
    const int v0 = fVals > 1 ? std::min(static_cast<int>(vf), static_cast<int>(fVals) - 2) : 0;
    const float vw = fVals > 1 ? std::min(vf - v0, 1.0f) : 0.0f;
    float dh = 0, ds = 0, dv = 0;
    // Trilinear blend of the eight surrounding entries. With a single value division, only the
    // four hue/saturation neighbours are used, each at full value weight.
    for (int vi = 0; vi < (fVals > 1 ? 2 : 1); ++vi) {
      const float wv = fVals > 1 ? (vi ? vw : 1 - vw) : 1.0f;
      for (int hi = 0; hi < 2; ++hi) {
        const float wh = hi ? hw : 1 - hw;
        for (int si = 0; si < 2; ++si) {
          const float w = wv * wh * (si ? sw : 1 - sw);
          const auto& e = fEntries[Index(static_cast<uint32_t>(v0 + vi), static_cast<uint32_t>(hi ? h1 : h0),
                                         static_cast<uint32_t>(s0 + si))];
          dh += w * e.fHueShift;
          ds += w * e.fSatScale;
          dv += w * e.fValScale;
        }
      }
    }
    // The hue shift is stored in degrees and converted to sextants; fmod plus the negative
    // correction wraps it back into [0, 6).
    h += dh * (6.0f / 360.0f);
    h = std::fmod(h, 6.0f);
    if (h < 0) h += 6.0f;
    s = std::clamp(s * ds, 0.0f, 1.0f);
    // Saturation is clamped to [0, 1] but value only at 0; Render clamps the RGB result
    // afterwards.
    v = std::max(v * dv, 0.0f);
    HSVtoRGB(h, s, v, r, g, b);
  }

 private:
  size_t Index(uint32_t v, uint32_t h, uint32_t s) const { return (static_cast<size_t>(v) * fHues + h) * fSats + s; }

  static float EncodeSRGB(float x) { return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f; }

  // Hue comes out in [0, 6): red-dominant colours give 0 to 1 or 5 to 6, green gives 1 to 3, blue
  // gives 3 to 5, and greys get hue 0 and saturation 0.
  static void RGBtoHSV(float r, float g, float b, float& h, float& s, float& v) {
    v = std::max({r, g, b});
    const float mn = std::min({r, g, b});
    const float d = v - mn;
    s = v > 0.0f ? d / v : 0.0f;
    if (d <= 0.0f) {
      h = 0.0f;
    } else if (r == v) {
      h = (g - b) / d;
      if (h < 0.0f) h += 6.0f;
    } else if (g == v) {
      h = 2.0f + (b - r) / d;
    } else {
      h = 4.0f + (r - g) / d;
    }
  }

  static void HSVtoRGB(float h, float s, float v, float& r, float& g, float& b) {
    if (s <= 0.0f) {
      r = g = b = v;
      return;
    }
    // The min keeps a hue that rounds to exactly 6 inside sextant 5.
    const int i = std::min(static_cast<int>(h), 5);
    const float f = h - i;
    const float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (i) {
      case 0: r = v, g = t, b = p; break;
      case 1: r = q, g = v, b = p; break;
      case 2: r = p, g = v, b = t; break;
      case 3: r = p, g = q, b = v; break;
      case 4: r = t, g = p, b = v; break;
      default: r = v, g = p, b = q; break;
    }
  }

  uint32_t fHues = 0, fSats = 0, fVals = 0;
  bool fSRGBValues = false;
  std::vector<dng_hue_sat_map::HSBModify> fEntries;
};

// Exposure with a quadratic toe below the black point.
class exposure_ramp {
 public:
  // The gain is 2^ev, so ev = 1 doubles every value. Black is clamped to [0, 0.5], and fScale
  // stretches the range black…1 back to 0…1.
  exposure_ramp(double ev, double black) : fGain(static_cast<float>(std::pow(2.0, ev))) {
    fBlack = static_cast<float>(std::clamp(black, 0.0, 0.5));
    fScale = 1.0f / (1.0f - fBlack);
  }
  float operator()(float x) const {
    const float y = x * fGain;
    if (fBlack <= 0.0f) return y;
    if (y <= 0.0f) return 0.0f;
    // Above 2·black the line (y - black)·scale applies; below it, the parabola y²/(4·black) meets
    // the line with equal value and slope. For black = 0.1, y = 0.2 gives 0.1/0.9 by both
    // formulas.
    if (y >= 2.0f * fBlack) return (y - fBlack) * fScale;
    return y * y / (4.0f * fBlack) * fScale;
  }

 private:
  float fGain, fBlack, fScale;
};

// Area-averaging taps of one output coordinate: source index range and weights.
struct taps {
  std::vector<int32_t> first;
  std::vector<int32_t> count;
  std::vector<float> weight;  // concatenated
  std::vector<size_t> start;
};

// Output index i covers the source interval [i·ratio, (i+1)·ratio), and each source pixel is
// weighted by its overlap, normalised to sum 1. Example, 5 to 2: output 0 covers [0, 2.5), so
// pixels 0, 1 and 2 get weights 0.4, 0.4 and 0.2. When enlarging, each output takes a single
// pixel. dstSize must be at least 1.
taps MakeTaps(uint32_t srcSize, uint32_t dstSize) {
  taps t;
  const double ratio = static_cast<double>(srcSize) / dstSize;
  for (uint32_t i = 0; i < dstSize; ++i) {
    const double a = i * ratio, b = (i + 1) * ratio;
    const int32_t lo = static_cast<int32_t>(std::floor(a));
    const int32_t hi = std::min(static_cast<int32_t>(std::ceil(b)), static_cast<int32_t>(srcSize));
    t.first.push_back(lo);
    t.count.push_back(std::max(hi - lo, 1));
    t.start.push_back(t.weight.size());
    double sum = 0.0;
    std::vector<double> w;
    for (int32_t k = lo; k < lo + t.count.back(); ++k) {
      const double cover = std::min<double>(k + 1, b) - std::max<double>(k, a);
      w.push_back(std::max(cover, 0.0));
      sum += w.back();
    }
    // If every overlap came out 0, the taps share the weight equally so that the row is never
    // dropped.
    for (double x : w) t.weight.push_back(static_cast<float>(sum > 0 ? x / sum : 1.0 / w.size()));
  }
  return t;
}

// Negatives with fewer than two colour channels, or with no profiles, render without a profile.
// Otherwise the first profile whose name matches the as-shot name is used, and failing that the
// first profile.
const dng_camera_profile* ChooseProfile(const dng_negative& negative) {
  if (negative.ColorChannels() < 2 || negative.ProfileCount() == 0) return nullptr;
  for (uint32_t i = 0; i < negative.ProfileCount(); ++i) {
    const dng_camera_profile& p = negative.ProfileByIndex(i);
    if (!negative.AsShotProfileName().empty() && p.Name() == negative.AsShotProfileName()) return &p;
  }
  return &negative.ProfileByIndex(0);
}

}  // namespace

// Defaults are sRGB output at 8 bits. The white comes from the camera neutral through the profile
// for 3-channel negatives, else from an explicit white xy, else D50. Exposure is the baseline
// exposure plus the profile's offset, and a DefaultBlackRender of 1 turns the shadow setting off.
dng_render::dng_render(dng_host& host, const dng_negative& negative)
    : fHost(host), fNegative(negative), fFinalSpace(&dng_space_sRGB::Get()), fFinalPixelType(ttByte) {
  fProfile = ChooseProfile(negative);
  const dng_color_spec spec(negative, fProfile);
  if (negative.ColorChannels() == 3 && negative.HasCameraNeutral()) {
    fWhiteXY = spec.NeutralToXY(negative.CameraNeutral());
  } else if (negative.HasCameraWhiteXY()) {
    fWhiteXY = negative.CameraWhiteXY();
  } else {
    fWhiteXY = D50_xy_coord();
  }
  fExposure = negative.BaselineExposureR().As_real64();
  if (fProfile) fExposure += fProfile->BaselineExposureOffset().As_real64();
  if (fProfile && fProfile->DefaultBlackRender() == 1) fShadows = 0.0;
  if (fProfile && fProfile->ToneCurve().IsValid()) {
    fToneCurve = fProfile->ToneCurve();
  } else {
    fToneCurve = DefaultToneCurve();
  }
}

dng_render::~dng_render() = default;

void dng_render::SetWhiteXY(const dng_xy_coord& white) { fWhiteXY = white; }

// Only 16-bit unsigned stage-3 input and 8- or 16-bit output are handled; anything else throws
// before any allocation.
std::unique_ptr<dng_image> dng_render::Render() {
  const dng_image* stage3 = fNegative.Stage3Image();
  if (!stage3) ThrowProgramError("Rendering needs the stage-3 image");
  if (stage3->PixelType() != ttShort) ThrowNotYetImplemented("Stage 3 pixel type");
  if (fFinalPixelType != ttByte && fFinalPixelType != ttShort) ThrowProgramError("Final pixel type");
  const uint32_t srcPlanes = stage3->Planes();
  const bool colorSource = srcPlanes >= 3 && fNegative.ColorChannels() >= 3;

  // The default crop, in stage-3 coordinates.
  const dng_rect bounds = stage3->Bounds();
  // The crop origin is floored and offset by the image bounds. Sizes are rounded, so a negative or
  // NaN size throws from Round_uint32, then capped at INT32_MAX / 2 before being added. The result
  // is clipped to the bounds, and an empty crop falls back to the whole image.
  dng_rect crop(static_cast<int32_t>(std::floor(fNegative.DefaultCropOriginV().As_real64())) + bounds.t,
                static_cast<int32_t>(std::floor(fNegative.DefaultCropOriginH().As_real64())) + bounds.l, 0, 0);
  crop.b = crop.t + static_cast<int32_t>(
                        std::min<double>(Round_uint32(fNegative.DefaultCropSizeV().As_real64()), INT32_MAX / 2));
  crop.r = crop.l + static_cast<int32_t>(
                        std::min<double>(Round_uint32(fNegative.DefaultCropSizeH().As_real64()), INT32_MAX / 2));
  crop = crop & bounds;
  if (crop.IsEmpty()) crop = bounds;

  // Final size: the crop times the default scale, limited to the maximum size.
  double finalW = crop.W() * std::max(fNegative.DefaultScaleH().As_real64(), 1e-6);
  double finalH = crop.H() * std::max(fNegative.DefaultScaleV().As_real64(), 1e-6);
  // A maximum size of 0 means no limit. Example: a 6000x4000 crop at scale 1 with fMaximumSize
  // 1024 gives s = 1024/6000 and a final size of 1024x683.
  if (fMaximumSize > 0 && std::max(finalW, finalH) > fMaximumSize) {
    const double s = fMaximumSize / std::max(finalW, finalH);
    finalW *= s;
    finalH *= s;
  }
  // At least one pixel each way, so MakeTaps never divides by zero.
  const uint32_t dstW = std::max<uint32_t>(1, Round_uint32(finalW));
  const uint32_t dstH = std::max<uint32_t>(1, Round_uint32(finalH));
  const taps colTaps = MakeTaps(crop.W(), dstW);
  const taps rowTaps = MakeTaps(crop.H(), dstH);

  const bool grayOut = fFinalSpace->IsMonochrome();
  const uint32_t dstPlanes = grayOut ? 1 : 3;
  // A monochrome final space gives a one-plane result, while every other space gives three planes.
  auto result = std::make_unique<dng_simple_image>(dng_rect(dstH, dstW), dstPlanes, fFinalPixelType, fHost.Allocator());
  const dng_pixel_buffer& dst = result->Buffer();

  // Colour set-up.
  dng_color_spec spec(fNegative, fProfile);
  spec.SetWhiteXY(fWhiteXY);
  // Planes beyond the colour spec's camera white keep 1, so they are not clipped below full scale.
  float cameraWhite[kMaxColorPlanes] = {1, 1, 1, 1};
  for (uint32_t c = 0; c < std::min(srcPlanes, kMaxColorPlanes) && c < spec.CameraWhite().Count(); ++c) {
    cameraWhite[c] = static_cast<float>(spec.CameraWhite()[c]);
  }
  float toWorking[3][3] = {};
  if (colorSource) {
    // Camera to PCS and PCS to ProPhoto are fused into one 3x3 matrix. Only the first three source
    // planes take part in the colour path.
    const dng_matrix m = kPCSToProPhoto * spec.CameraToPCS();
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) toWorking[r][c] = static_cast<float>(m[r][c]);
  }
  const dng_matrix outMatrix = fFinalSpace->MatrixFromPCS() * kProPhotoToPCS;
  float toOutput[3][3] = {};
  // outMatrix has three rows for sRGB and one for grey; unused rows of toOutput stay zero.
  for (uint32_t r = 0; r < outMatrix.Rows(); ++r)
    for (int c = 0; c < 3; ++c) toOutput[r][c] = static_cast<float>(outMatrix[r][c]);

  hsv_table hueSat, look;
  if (colorSource && fProfile) {
    const dng_hue_sat_map& m1 = fProfile->HueSatDeltas1();
    const dng_hue_sat_map& m2 = fProfile->HueSatDeltas2();
    // The two maps are blended only when the profile has a second colour matrix and both maps are
    // valid with equal counts. spec.Weight1 supplies the blend weight that SetWhiteXY derived from
    // the white point.
    const bool two =
        fProfile->HasColorMatrix2() && m2.IsValid() && m1.IsValid() && m1.DeltasCount() == m2.DeltasCount();
    if (m1.IsValid()) {
      hueSat = hsv_table(m1, two ? &m2 : nullptr, spec.Weight1(), fProfile->HueSatMapEncoding());
    } else if (m2.IsValid() && fProfile->HasColorMatrix2()) {
      hueSat = hsv_table(m2, nullptr, 1.0, fProfile->HueSatMapEncoding());
    }
    if (fProfile->LookTable().IsValid()) {
      look = hsv_table(fProfile->LookTable(), nullptr, 1.0, fProfile->LookTableEncoding());
    }
  }
  const double shadowScale = fNegative.ShadowScaleR().IsValid() ? fNegative.ShadowScaleR().As_real64() : 1.0;
  // The shadow setting is in thousandths, scaled by the negative's shadow scale. For example,
  // fShadows 5 with scale 1 gives a black point of 0.005.
  const exposure_ramp exposure(fExposure, fShadows * shadowScale * 0.001);
  const curve_table tone(fToneCurve.IsValid() ? fToneCurve : DefaultToneCurve());
  // Encoding table over 16-bit linear input.
  std::vector<uint16_t> encode(65536);
  const double outMax = fFinalPixelType == ttByte ? 255.0 : 65535.0;
  for (uint32_t i = 0; i < encode.size(); ++i) {
    encode[i] = static_cast<uint16_t>(std::lround(fFinalSpace->GammaEncode(i / 65535.0) * outMax));
  }
  auto encodeValue = [&encode](float x) {
    return encode[static_cast<uint32_t>(std::clamp(x, 0.0f, 1.0f) * 65535.0f + 0.5f)];
  };

  // Each strip of output rows reads only the source rows its row taps reach. Taps move forward
  // with the output row, so the first row's start and the last row's end bound the whole strip.
  PerformRowTask(fHost, dng_rect(dstH, dstW), "dng_render_task", [&](const dng_rect& strip) {
    const int32_t srcTop = crop.t + rowTaps.first[static_cast<size_t>(strip.t)];
    const size_t lastRow = static_cast<size_t>(strip.b - 1);
    const int32_t srcBottom = crop.t + rowTaps.first[lastRow] + rowTaps.count[lastRow];
    dng_const_tile_buffer src(*stage3, dng_rect(srcTop, crop.l, srcBottom, crop.r));
    std::vector<float> row(static_cast<size_t>(dstW) * srcPlanes), acc(row.size());
    const float inv = 1.0f / 65535.0f;
    for (int32_t y = strip.t; y < strip.b; ++y) {
      std::fill(acc.begin(), acc.end(), 0.0f);
      const size_t yi = static_cast<size_t>(y);
      // The resampling is separable: each source row is first averaged across the column taps,
      // then added with its row weight, and inv scales 16-bit values to [0, 1].
      for (int32_t k = 0; k < rowTaps.count[yi]; ++k) {
        const int32_t srcRow = crop.t + rowTaps.first[yi] + k;
        const float wy = rowTaps.weight[rowTaps.start[yi] + static_cast<size_t>(k)];
        for (uint32_t p = 0; p < srcPlanes; ++p) {
          // Column taps count from crop.l, so they index the row starting at that column, one
          // fColStep per source column.
          const uint16_t* in = src.ConstPixel_uint16(srcRow, crop.l, p);
          const int32_t step = src.fColStep;
          for (uint32_t x = 0; x < dstW; ++x) {
            const int32_t first = colTaps.first[x];
            const float* w = &colTaps.weight[colTaps.start[x]];
            float sum = 0.0f;
            for (int32_t j = 0; j < colTaps.count[x]; ++j) sum += w[j] * in[static_cast<int64_t>(first + j) * step];
            acc[static_cast<size_t>(x) * srcPlanes + p] += wy * sum * inv;
          }
        }
      }
      for (uint32_t x = 0; x < dstW; ++x) {
        const float* c = &acc[static_cast<size_t>(x) * srcPlanes];
        float out[3];
        if (colorSource) {
          // Each camera channel is clipped at its camera-white level before the matrix, and the
          // working RGB is clamped to [0, 1] before the hue/saturation map.
          const float c0 = std::min(c[0], cameraWhite[0]);
          const float c1 = std::min(c[1], cameraWhite[1]);
          const float c2 = std::min(c[2], cameraWhite[2]);
          float r = std::clamp(toWorking[0][0] * c0 + toWorking[0][1] * c1 + toWorking[0][2] * c2, 0.0f, 1.0f);
          float g = std::clamp(toWorking[1][0] * c0 + toWorking[1][1] * c1 + toWorking[1][2] * c2, 0.0f, 1.0f);
          float b = std::clamp(toWorking[2][0] * c0 + toWorking[2][1] * c1 + toWorking[2][2] * c2, 0.0f, 1.0f);
          if (!hueSat.Empty()) hueSat.Apply(r, g, b);
          r = std::clamp(exposure(r), 0.0f, 1.0f);
          g = std::clamp(exposure(g), 0.0f, 1.0f);
          b = std::clamp(exposure(b), 0.0f, 1.0f);
          if (!look.Empty()) {
            look.Apply(r, g, b);
            r = std::clamp(r, 0.0f, 1.0f), g = std::clamp(g, 0.0f, 1.0f), b = std::clamp(b, 0.0f, 1.0f);
          }
          // Tone curve on the largest and smallest component, the middle one keeping its place
          // between them, so that hues survive the curve.
          float* v[3] = {&r, &g, &b};
          // Sorting pointers keeps each channel's identity, so results are written back to the
          // right component. Example: r = 0.6, g = 0.4, b = 0.2 puts g halfway between tone(0.2)
          // and tone(0.6).
          std::sort(v, v + 3, [](const float* a, const float* bb) { return *a > *bb; });
          const float hi = *v[0], mid = *v[1], lo = *v[2];
          const float hi2 = tone(hi), lo2 = tone(lo);
          const float mid2 = hi > lo ? lo2 + (hi2 - lo2) * (mid - lo) / (hi - lo) : hi2;
          *v[0] = hi2, *v[1] = mid2, *v[2] = lo2;
          // The output matrix maps the toned ProPhoto values to the final space: one row for grey
          // output, three for RGB.
          for (uint32_t o = 0; o < dstPlanes; ++o)
            out[o] = toOutput[o][0] * r + toOutput[o][1] * g + toOutput[o][2] * b;
        } else {
          float mean = 0.0f;
          // Each plane is normalised by its own camera white before averaging, so the result is 1
          // at the white level. The single toned value fills every output plane.
          for (uint32_t p = 0; p < srcPlanes; ++p) mean += std::min(c[p], cameraWhite[p]) / cameraWhite[p];
          mean /= static_cast<float>(srcPlanes);
          const float t = tone(std::clamp(exposure(mean), 0.0f, 1.0f));
          for (uint32_t o = 0; o < dstPlanes; ++o) out[o] = t;
        }
        for (uint32_t o = 0; o < dstPlanes; ++o) {
          const uint16_t e = encodeValue(out[o]);
          // Buffer() gives a const reference, so the pixel address is cast back to writable; each
          // task writes only the rows of its own strip.
          void* d = const_cast<void*>(dst.ConstPixel(y, static_cast<int32_t>(x), o));
          if (fFinalPixelType == ttByte) {
            *static_cast<uint8_t*>(d) = static_cast<uint8_t>(e);
          } else {
            *static_cast<uint16_t*>(d) = e;
          }
        }
      }
    }
  });
  return result;
}
