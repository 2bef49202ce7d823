// The lens-correction stage: vignetting, then distortion and lateral chromatic aberration, on the
// demosaiced 16-bit image, chained through one extra buffer.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "develop/LensCorrection.h"
#include "platform/LinearSolver.h"
#include "rawinput/RawImage.h"

namespace {

// Source radius of destination radius r for one plane's terms of the model.
double RadialMap(const LensWarpModel& m, int set, double r) {
  const double* k = m.radial[set];
  if (m.projection == 2) {
    const double theta = std::atan(r);
    const double t2 = theta * theta;
    return theta * (k[0] + t2 * (k[1] + t2 * k[2]));
  }
  const double r2 = r * r;
  return r * (k[0] + r2 * (k[1] + r2 * (k[2] + r2 * k[3])));
}

constexpr double kFitRadius = 1.05;  // corners lie at 1
constexpr int kFitSamples = 64;

// The radius u with RadialMap(green, u) = target, when the green map rises steadily up to it.
bool InvertGreen(const LensWarpModel& m, double target, double& u) {
  double lo = 0.0, hi = 0.0, last = 0.0;
  constexpr double kStep = 1.0 / 256.0;
  for (int i = 1; i <= 1024; ++i) {
    const double x = i * kStep;
    const double f = RadialMap(m, 1, x);
    if (!(f > last)) return false;
    if (f >= target) {
      lo = x - kStep;
      hi = x;
      break;
    }
    last = f;
  }
  if (hi == 0.0) return false;
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (lo + hi);
    (RadialMap(m, 1, mid) < target ? lo : hi) = mid;
  }
  u = 0.5 * (lo + hi);
  return true;
}

// k0..k3 of a rectilinear polynomial that moves plane `set` onto green: at a radius where green
// shows a point, the plane shows it at RadialMap(set, green^-1(radius)).
bool FitRelativeRadial(const LensWarpModel& m, int set, double k[4]) {
  double A[16] = {}, b[4] = {};
  for (int i = 1; i <= kFitSamples; ++i) {
    const double rd = kFitRadius * i / kFitSamples;
    double u;
    if (!InvertGreen(m, rd, u)) return false;
    const double target = RadialMap(m, set, u);
    const double rd2 = rd * rd;
    const double basis[4] = {rd, rd * rd2, rd * rd2 * rd2, rd * rd2 * rd2 * rd2};
    for (int r = 0; r < 4; ++r) {
      b[r] += basis[r] * target;
      for (int c = 0; c < 4; ++c) A[r * 4 + c] += basis[r] * basis[c];
    }
  }
  SolveLinearSystem(4, A, b, k);
  return SolutionIsFinite(4, k);
}

}  // namespace

LensWarpModel WarpForCorrections(const LensWarpModel& model, bool distortion, bool chromaticAberration) {
  if (model.planeCount != 1 && model.planeCount != 3) return model;  // the driver refuses it
  if (distortion && chromaticAberration) return model;
  LensWarpModel m = model;
  if (distortion) {  // every plane follows green: the geometry is corrected, the colour fringes kept
    if (model.planeCount == 3)
      for (int p : {0, 2}) {
        std::copy(model.radial[1], model.radial[1] + 4, m.radial[p]);
        std::copy(model.tangential[1], model.tangential[1] + 2, m.tangential[p]);
      }
    return m;
  }
  // Chromatic aberration alone: green stays where it is, red and blue are moved onto it.
  m.projection = 1;
  m.planeCount = 3;
  for (int p = 0; p < 3; ++p) {
    m.radial[p][0] = 1.0;
    m.radial[p][1] = m.radial[p][2] = m.radial[p][3] = 0.0;
    m.tangential[p][0] = m.tangential[p][1] = 0.0;
  }
  if (model.planeCount == 1) return m;  // one set for all planes: no colour shift to correct
  for (int p : {0, 2}) {
    double k[4];
    if (FitRelativeRadial(model, p, k)) {
      std::copy(k, k + 4, m.radial[p]);
    } else if (model.projection != 2) {  // green's map folds back: first-order difference
      for (int i = 0; i < 4; ++i) m.radial[p][i] = model.radial[p][i] - model.radial[1][i] + (i == 0 ? 1.0 : 0.0);
    }
    if (model.projection != 2)
      for (int i = 0; i < 2; ++i) m.tangential[p][i] = model.tangential[p][i] - model.tangential[1][i];
  }
  return m;
}

int CorrectLens(RawImage& image, bool distortion, bool chromaticAberration, bool vignetting) {
  const bool warp = distortion || chromaticAberration;
  if (!warp && !vignetting) return kOk;
  if (!image.rgbImage || image.width <= 0 || image.height <= 0 || image.rgbRowBytes <= 0) return kErrMissingBuffer;
  AlignedPtr<uint16_t> other = AlignedAllocArray<uint16_t>(static_cast<int64_t>(image.height) * image.rgbRowBytes / 2);
  if (!other) return kErrMissingBuffer;

  Rgb16ImageView source = image.RgbView();
  Rgb16ImageView destination = source;
  destination.data = other.get();
  // The drivers can stop on a flag; this stage runs to its end once started.
  std::atomic<int32_t> cancel{0};
  bool swapped = false;
  int result = kOk;
  bool vignetted = false;
  bool colourShiftsCorrected = false;

  if (vignetting && image.vignetteModel) {
    const int status = ApplyLensVignette(source, destination, image.vignetteModel.get(), &cancel);
    if (status != kOk && status != kErrLensDataAbsent) return status;
    if (status == kOk) {
      std::swap(source.data, destination.data);
      swapped = true;
      vignetted = true;
    }
  }
  if (warp && image.lensWarpModel) {
    const LensWarpModel model = WarpForCorrections(*image.lensWarpModel, distortion, chromaticAberration);
    const int status = ApplyLensWarp(source, destination, &model, &cancel);
    if (status == kOk) {
      swapped = !swapped;
      // Only a model with red and blue sets of their own describes colour shifts.
      colourShiftsCorrected = chromaticAberration && image.lensWarpModel->planeCount == 3;
    } else if (status != kErrLensDataAbsent) {
      result = status;
    }
  }
  if (result != kOk) return result;
  if (swapped) image.rgbImage = std::move(other);
  if (vignetted) image.vignettingOnPixels = true;
  if (colourShiftsCorrected) image.chromaticAberrationOnPixels = true;
  return kOk;
}
