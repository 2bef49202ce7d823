/*
 * Converts between chromaticities, XYZ and colour temperature, and builds the camera-to-XYZ-D50
 * mapping of a negative. The dng_color_spec constructor picks the profile's matrices, the
 * negative's calibration and analog balance, and drops the second illuminant's set when it cannot
 * be interpolated. SetWhiteXY then derives the blend weight from the white's temperature, blends
 * the matrices, and computes the camera white and CameraToPCS. NeutralToXY runs that blend
 * backwards until the white and its own temperature agree.
 */
#include "dng/dng_color_spec.h"

#include <algorithm>
#include <cmath>

#include "dng/dng_camera_profile.h"
#include "dng/dng_errors.h"
#include "dng/dng_tag_codes.h"

dng_vector_3 XYtoXYZ(const dng_xy_coord& xy) {
  // The clamps keep y away from zero and x + y below one, so the division is defined and Z is not
  // negative; D50 (0.3457, 0.3585) gives about (0.9643, 1, 0.8251).
  const double x = std::clamp(xy.x, 0.000001, 0.999999);
  double y = std::clamp(xy.y, 0.000001, 0.999999);
  if (x + y > 0.999999) y = 0.999999 - x;
  return dng_vector_3(x / y, 1.0, (1.0 - x - y) / y);
}

dng_xy_coord XYZtoXY(const dng_vector& xyz) {
  const double sum = xyz[0] + xyz[1] + xyz[2];
  // A zero, negative or NaN sum has no chromaticity, so D50 stands in.
  if (!(sum > 0.0)) return D50_xy_coord();
  return dng_xy_coord{xyz[0] / sum, xyz[1] / sum};
}

namespace {

// Isotemperature lines of the CIE 1960 UCS (Wyszecki and Stiles): reciprocal megakelvin,
// u, v, slope.
struct Isotherm {
  double mired, u, v, t;
};
// Rows are in rising mired order; TemperatureOfXY relies on that order to find the first sign
// change of the distance.
constexpr Isotherm kIsotherms[] = {
    {0, 0.18006, 0.26352, -0.24341},   {10, 0.18066, 0.26589, -0.25479},  {20, 0.18133, 0.26846, -0.26876},
    {30, 0.18208, 0.27119, -0.28539},  {40, 0.18293, 0.27407, -0.30470},  {50, 0.18388, 0.27709, -0.32675},
    {60, 0.18494, 0.28021, -0.35156},  {70, 0.18611, 0.28342, -0.37915},  {80, 0.18740, 0.28668, -0.40955},
    {90, 0.18880, 0.28997, -0.44278},  {100, 0.19032, 0.29326, -0.47888}, {125, 0.19462, 0.30141, -0.58204},
    {150, 0.19962, 0.30921, -0.70471}, {175, 0.20525, 0.31647, -0.84901}, {200, 0.21142, 0.32312, -1.0182},
    {225, 0.21807, 0.32909, -1.2168},  {250, 0.22511, 0.33439, -1.4512},  {275, 0.23247, 0.33904, -1.7298},
    {300, 0.24010, 0.34308, -2.0637},  {325, 0.24792, 0.34655, -2.4681},  {350, 0.25591, 0.34951, -2.9641},
    {375, 0.26400, 0.35200, -3.5814},  {400, 0.27218, 0.35407, -4.3633},  {425, 0.28039, 0.35577, -5.3762},
    {450, 0.28863, 0.35714, -6.7262},  {475, 0.29685, 0.35823, -8.5955},  {500, 0.30505, 0.35907, -11.324},
    {525, 0.31320, 0.35968, -15.628},  {550, 0.32129, 0.36011, -23.325},  {575, 0.32931, 0.36038, -40.770},
    {600, 0.33724, 0.36051, -116.45}};

constexpr double kMinTemperature = 1667.0;
constexpr double kMaxTemperature = 100000.0;

// An empty side yields the other matrix, so a single-illuminant profile passes through unchanged
// for any weight.
dng_matrix Interpolate(const dng_matrix& a, const dng_matrix& b, double weightA) {
  if (b.IsEmpty() || weightA >= 1.0) return a;
  if (a.IsEmpty() || weightA <= 0.0) return b;
  return weightA * a + (1.0 - weightA) * b;
}

dng_matrix Identity(uint32_t n) {
  dng_matrix m;
  m.SetIdentity(n);
  return m;
}

bool Finite(const dng_matrix& m) {
  for (uint32_t r = 0; r < m.Rows(); ++r)
    for (uint32_t c = 0; c < m.Cols(); ++c)
      if (!std::isfinite(m[r][c])) return false;
  return true;
}

}  // namespace

double TemperatureOfXY(const dng_xy_coord& xy) {
  // Converts xy to CIE 1960 u, v; a near-zero denominator falls back to 5000 K.
  const double denom = -2.0 * xy.x + 12.0 * xy.y + 3.0;
  if (!(std::fabs(denom) > 1e-12)) return 5000.0;
  const double u = 4.0 * xy.x / denom;
  const double v = 6.0 * xy.y / denom;
  const size_t n = sizeof kIsotherms / sizeof kIsotherms[0];
  double first = 0.0, previous = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const Isotherm& k = kIsotherms[i];
    // Signed distance of (u, v) from isotherm i; the point lies between two lines where this sign
    // flips.
    const double d = ((v - k.v) - k.t * (u - k.u)) / std::sqrt(1.0 + k.t * k.t);
    if (i == 0) first = d;
    if (i > 0 && ((d < 0.0) != (previous < 0.0) || d == 0.0)) {
      // Linear in the distances: previous = 0.02 and d = -0.06 give f = 0.25, so the mired value
      // lies a quarter of the way from row i-1 to row i.
      const double f = previous / (previous - d);
      const double mired = kIsotherms[i - 1].mired + f * (k.mired - kIsotherms[i - 1].mired);
      // A crossing at the 0-mired row means no finite temperature, so the upper limit is returned.
      if (!(mired > 0.0)) return kMaxTemperature;
      return std::clamp(1.0e6 / mired, kMinTemperature, kMaxTemperature);
    }
    previous = d;
  }
  // No line crossed: beyond the bluest or the reddest end of the table.
  return std::fabs(first) < std::fabs(previous) ? kMaxTemperature : kMinTemperature;
}

// Fluorescent types return the middle of their range; any code not listed returns 0, which the
// constructor reads as unknown.
double IlluminantTemperature(uint32_t lightSource) {
  switch (lightSource) {
    case lsStandardLightA:
    case lsTungsten: return 2850.0;
    case lsISOStudioTungsten: return 3200.0;
    case lsD50: return 5000.0;
    case lsD55:
    case lsDaylight:
    case lsFineWeather:
    case lsFlash:
    case lsStandardLightB: return 5500.0;
    case lsD65:
    case lsStandardLightC:
    case lsCloudyWeather: return 6500.0;
    case lsD75:
    case lsShade: return 7500.0;
    case lsDaylightFluorescent: return (5700.0 + 7100.0) * 0.5;
    case lsDayWhiteFluorescent: return (4600.0 + 5500.0) * 0.5;
    case lsCoolWhiteFluorescent:
    case lsFluorescent: return (3800.0 + 4500.0) * 0.5;
    case lsWhiteFluorescent: return (3250.0 + 3800.0) * 0.5;
    case 16: return (2600.0 + 3250.0) * 0.5;  // warm white fluorescent
    default: return 0.0;
  }
}

dng_matrix_3by3 MapWhiteMatrix(const dng_xy_coord& from, const dng_xy_coord& to) {
  const dng_matrix_3by3 bradford(0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296);
  const dng_vector w1 = bradford * XYtoXYZ(from);
  const dng_vector w2 = bradford * XYtoXYZ(to);
  dng_matrix scale(3, 3);
  for (uint32_t i = 0; i < 3; ++i) {
    // Negative cone responses are treated as zero; a zero source response gets the largest scale,
    // 10, and the ratio is limited to [0.1, 10] so a degenerate white cannot blow up the matrix.
    const double a = std::max(w1[i], 0.0);
    const double b = std::max(w2[i], 0.0);
    scale[i][i] = a > 0.0 ? std::clamp(b / a, 0.1, 10.0) : 10.0;
  }
  return dng_matrix_3by3(Invert(bradford) * scale * bradford);
}

dng_color_spec::dng_color_spec(const dng_negative& negative, const dng_camera_profile* profile)
    : fChannels(negative.ColorChannels()) {
  if (fChannels < 1) ThrowProgramError("Negative without colour channels");
  // The profile is used only when it is valid for this channel count and has a first colour
  // matrix; otherwise the fallbacks below apply.
  if (profile && profile->IsValid(fChannels) && profile->HasColorMatrix1()) {
    fColorMatrix1 = profile->ColorMatrix1();
    fTemperature1 = IlluminantTemperature(profile->CalibrationIlluminant1());
    if (profile->HasColorMatrix2()) {
      fColorMatrix2 = profile->ColorMatrix2();
      fTemperature2 = IlluminantTemperature(profile->CalibrationIlluminant2());
    }
    // Forward matrices are taken only with 3 rows and one column per channel, and the second only
    // when a second colour matrix exists.
    if (profile->ForwardMatrix1().Rows() == 3 && profile->ForwardMatrix1().Cols() == fChannels) {
      fForwardMatrix1 = profile->ForwardMatrix1();
      if (fColorMatrix2.NotEmpty() && profile->ForwardMatrix2().Rows() == 3 &&
          profile->ForwardMatrix2().Cols() == fChannels) {
        fForwardMatrix2 = profile->ForwardMatrix2();
      }
    }
    // The negative's calibration belongs to profiles that carry the same signature.
    if (negative.CameraCalibrationSignature() == profile->ProfileCalibrationSignature()) {
      // Calibration matrices must be square in the channel count and fully finite, else identity
      // is used below.
      auto usable = [&](const dng_matrix& m) { return m.Rows() == fChannels && m.Cols() == fChannels && Finite(m); };
      if (usable(negative.CameraCalibration1())) fCalibration1 = negative.CameraCalibration1();
      if (fColorMatrix2.NotEmpty() && usable(negative.CameraCalibration2())) {
        fCalibration2 = negative.CameraCalibration2();
      }
    }
  } else if (fChannels == 3) {
    // No profile: linear sRGB primaries (XYZ D65 to RGB).
    fColorMatrix1 = dng_matrix_3by3(3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108, 0.0415560, 0.0556434,
                                    -0.2040259, 1.0572252);
    fTemperature1 = 6500.0;
  } else {
    // Without a profile and with other than three channels, every channel maps to Y alone.
    fColorMatrix1 = dng_matrix(fChannels, 3);
    for (uint32_t r = 0; r < fChannels; ++r) fColorMatrix1[r][1] = 1.0;
  }
  // Identity calibration keeps the products in XYZtoCamera and SetWhiteXY well formed when none
  // was taken.
  if (fCalibration1.IsEmpty()) fCalibration1 = Identity(fChannels);
  if (fColorMatrix2.NotEmpty() && fCalibration2.IsEmpty()) fCalibration2 = Identity(fChannels);
  // Without two distinct known temperatures there is nothing to interpolate.
  if (fColorMatrix2.NotEmpty() && (fTemperature1 <= 0.0 || fTemperature2 <= 0.0 || fTemperature1 == fTemperature2)) {
    fColorMatrix2.Clear();
    fForwardMatrix2.Clear();
    fCalibration2.Clear();
  }
  fAnalogBalance = Identity(fChannels);
  const dng_vector& ab = negative.AnalogBalance();
  // The analog balance is used only when its count matches and every entry is finite and positive;
  // otherwise identity.
  if (ab.Count() == fChannels) {
    bool ok = true;
    for (uint32_t i = 0; i < fChannels; ++i) ok = ok && std::isfinite(ab[i]) && ab[i] > 0.0;
    if (ok) fAnalogBalance = ab.AsDiagonal();
  }
  // Sets a D50 white so every getter holds consistent values straight after construction.
  SetWhiteXY(D50_xy_coord());
}

double dng_color_spec::WeightFor(const dng_xy_coord& white) const {
  if (fColorMatrix2.IsEmpty()) return 1.0;
  const double t = TemperatureOfXY(white);
  const double inv = 1.0 / t, inv1 = 1.0 / fTemperature1, inv2 = 1.0 / fTemperature2;
  // Weight is linear in inverse temperature and clamped to [0, 1]: with 2850 K and 6500 K
  // illuminants, a 5000 K white gives (1/5000 - 1/6500) / (1/2850 - 1/6500), about 0.234.
  return std::clamp((inv - inv2) / (inv1 - inv2), 0.0, 1.0);
}

dng_matrix dng_color_spec::XYZtoCamera(double weight1) const {
  const dng_matrix cm = Interpolate(fColorMatrix1, fColorMatrix2, weight1);
  const dng_matrix cc = Interpolate(fCalibration1, fCalibration2, weight1);
  // Order matters: the colour matrix maps XYZ to the reference camera, calibration adapts it to
  // this camera, analog balance comes last.
  return fAnalogBalance * cc * cm;
}

void dng_color_spec::SetWhiteXY(const dng_xy_coord& white) {
  fWhiteXY = white;
  fWeight1 = WeightFor(white);
  const dng_matrix xyzToCamera = XYZtoCamera(fWeight1);
  fCameraWhite = xyzToCamera * XYtoXYZ(white);
  const double maxEntry = fCameraWhite.MaxEntry();
  // Throws rather than divide by a zero or negative maximum.
  if (!(maxEntry > 0.0)) ThrowMatrixMath("Camera white without a positive entry");
  fCameraWhite.Scale(1.0 / maxEntry);
  // After scaling the largest entry is 1; the lower clamp keeps later divisions by these entries
  // finite.
  for (uint32_t i = 0; i < fChannels; ++i) fCameraWhite[i] = std::clamp(fCameraWhite[i], 0.001, 1.0);

  if (fChannels != 3) {
    // One channel (or more than three without reduction matrices): grey, Y from the mean.
    fCameraToPCS = dng_matrix(3, fChannels);
    const dng_vector d50 = XYtoXYZ(D50_xy_coord());
    for (uint32_t r = 0; r < 3; ++r)
      for (uint32_t c = 0; c < fChannels; ++c) fCameraToPCS[r][c] = d50[r] / (fChannels * fCameraWhite[c]);
    return;
  }
  const dng_matrix abcc = fAnalogBalance * Interpolate(fCalibration1, fCalibration2, fWeight1);
  if (fForwardMatrix1.NotEmpty()) {
    const dng_matrix fm = Interpolate(fForwardMatrix1, fForwardMatrix2, fWeight1);
    // Undoes analog balance and calibration; the diagonal then scales the resulting white to (1,
    // 1, 1) before the forward matrix, and a non-positive entry keeps scale 1.
    const dng_matrix inverse = Invert(abcc);
    const dng_vector reference = inverse * fCameraWhite;
    dng_matrix d(3, 3);
    for (uint32_t i = 0; i < 3; ++i) d[i][i] = reference[i] > 0.0 ? 1.0 / reference[i] : 1.0;
    fCameraToPCS = fm * d * inverse;
  } else {
    // Without forward matrices: back to XYZ under the chosen white, then Bradford adaptation to
    // D50.
    fCameraToPCS = MapWhiteMatrix(white, D50_xy_coord()) * Invert(xyzToCamera);
  }
  // Scale so that the camera white lands exactly on D50 with Y = 1.
  const dng_vector mapped = fCameraToPCS * fCameraWhite;
  if (mapped[1] > 0.0) fCameraToPCS.Scale(1.0 / mapped[1]);
}

dng_xy_coord dng_color_spec::NeutralToXY(const dng_vector& neutral) const {
  // Only three-channel neutrals are solved; anything else answers D50.
  if (fChannels != 3 || neutral.Count() != 3) return D50_xy_coord();
  constexpr int kMaxPasses = 30;
  dng_xy_coord last = D50_xy_coord();
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    const dng_matrix toCamera = XYZtoCamera(WeightFor(last));
    dng_xy_coord next = XYZtoXY(Invert(toCamera) * neutral);
    // Converged when the summed change of x and y falls below 1e-7; otherwise the loop gives up
    // after 30 passes and returns the last estimate.
    if (std::fabs(next.x - last.x) + std::fabs(next.y - last.y) < 1e-7) return next;
    // Damp the last passes so that an oscillation settles between its two ends.
    if (pass == kMaxPasses - 1) next = dng_xy_coord{(last.x + next.x) * 0.5, (last.y + next.y) * 0.5};
    last = next;
  }
  return last;
}
