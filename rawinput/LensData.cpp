#include "rawinput/LensData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "platform/JobLog.h"
#include "platform/LinearSolver.h"
#include "rawinput/LensDataLayouts.h"
#include "rawinput/RawImage.h"

// ---- Reading -------------------------------------------------------------------------------

uint16_t LensRecord::U16(uint64_t offset) const {
  if (!Holds(offset, 2)) return 0;
  const uint8_t* p = data_ + offset;
  return bigEndian_ ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t LensRecord::U32(uint64_t offset) const {
  if (!Holds(offset, 4)) return 0;
  const uint8_t* p = data_ + offset;
  if (bigEndian_) return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

bool LensRecord::ReadU16s(uint64_t offset, uint64_t count, std::vector<uint16_t>& out) const {
  out.clear();
  if (count > size_ / 2 || !Holds(offset, count * 2)) return false;
  out.resize(count);
  for (uint64_t i = 0; i < count; ++i) out[i] = U16(offset + 2 * i);
  return true;
}

// ---- Fits ----------------------------------------------------------------------------------

namespace {

// True when every sample is finite and the radii hold at least `m` distinct non-zero squares (the
// rank of the normal equations of a radial polynomial without constant term is at most that).
bool SamplesCanDetermine(size_t n, const double* r, const double* t, size_t m) {
  std::vector<double> s;
  s.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const double q = r[i] * r[i];
    if (!std::isfinite(q) || !std::isfinite(t[i])) return false;
    if (q != 0.0) s.push_back(q);
  }
  std::sort(s.begin(), s.end());
  return static_cast<size_t>(std::unique(s.begin(), s.end()) - s.begin()) >= m;
}

// Normal equations of the rows produced by `rowOf`, solved for `m` coefficients.
template <int m, typename RowOf>
bool FitNormalEquations(size_t n, const double* r, const double* t, double* k, RowOf rowOf) {
  if (!SamplesCanDetermine(n, r, t, m)) return false;
  double a[m * m] = {};
  double b[m] = {};
  for (size_t i = 0; i < n; ++i) {
    double row[m];
    rowOf(r[i], row);
    for (int j = 0; j < m; ++j) {
      for (int l = 0; l < m; ++l) a[j * m + l] += row[j] * row[l];
      b[j] += row[j] * t[i];
    }
  }
  SolveLinearSystem(m, a, b, k);
  return SolutionIsFinite(m, k);
}

}  // namespace

bool FitOddRadialPolynomial(size_t n, const double* r, const double* t, double k[4]) {
  return FitNormalEquations<4>(n, r, t, k, [](double x, double* row) {
    const double x2 = x * x;
    const double x3 = x * x2;
    const double x4 = x2 * x2;
    row[0] = x;
    row[1] = x3;
    row[2] = x * x4;
    row[3] = x3 * x4;
  });
}

bool FitEvenRadialPolynomial(size_t n, const double* r, const double* t, double k[5]) {
  return FitNormalEquations<5>(n, r, t, k, [](double x, double* row) {
    const double s = x * x;
    const double s2 = s * s;
    row[0] = s;
    row[1] = s2;
    row[2] = s * s2;
    row[3] = s2 * s2;
    row[4] = s * row[3];
  });
}

bool RadialSamples::FitOdd(double k[4]) const { return FitOddRadialPolynomial(r.size(), r.data(), t.data(), k); }
bool RadialSamples::FitEven(double k[5]) const { return FitEvenRadialPolynomial(r.size(), r.data(), t.data(), k); }

double EvalOddPolynomial(const double k[4], double r) {
  const double r2 = r * r;
  const double r3 = r * r2;
  const double r4 = r2 * r2;
  return k[0] * r + k[1] * r3 + k[2] * (r * r4) + k[3] * (r3 * r4);
}

double BoundLinearTerm(const double k[4], double width, double height) {
  if (k[1] == 0.0 && k[2] == 0.0 && k[3] == 0.0) return k[0];
  const double diagonal = std::sqrt(width * width + height * height);
  const double tolerance = 1.0 / diagonal;
  const double edges[2] = {width / diagonal, height / diagonal};
  const double outer = k[1] + k[2] + k[3];
  double lo = 0.001;
  double hi = 2.0;
  do {
    const double m = (lo + hi) * 0.5;
    bool tooLarge = m + outer > 1.0;
    for (double e : edges) {
      const double e2 = e * e;
      const double e3 = e * e2;
      const double e4 = e2 * e2;
      if (m * e + (k[1] * e3 + k[2] * (e * e4) + k[3] * (e3 * e4)) > e) tooLarge = true;
    }
    (tooLarge ? hi : lo) = m;
  } while (hi - lo > tolerance);
  return (lo + hi) * 0.5;
}

// ---- Storing models --------------------------------------------------------------------------

LensWarpModel& NewWarpModel(RawImage& image, const double k[4], unsigned char planeCount, bool allPlanes) {
  image.lensWarpModel = std::make_unique<LensWarpModel>();
  LensWarpModel& model = *image.lensWarpModel;
  model.planeCount = planeCount;
  model.projection = 1;
  for (int p = 0; p < (allPlanes ? 3 : 1); ++p) std::copy(k, k + 4, model.radial[p]);
  model.centerX = 0.5;
  model.centerY = 0.5;
  return model;
}

LensWarpModel& NewIdentityWarpModel(RawImage& image) {
  const double identity[4] = {1.0, 0.0, 0.0, 0.0};
  return NewWarpModel(image, identity, 3, true);
}

const double* DistortionSet(const LensWarpModel& model) {
  // A one-plane record keeps its set in plane 0 (planes 1 and 2 may be empty).
  return model.planeCount == 3 ? model.radial[1] : model.radial[0];
}

void StoreAberration(LensWarpModel& model, int plane, const double k[4]) {
  if (model.planeCount != 3) {
    // Going from one set to three: the green plane (and the untouched colour plane) keep the
    // distortion set the record had.
    std::copy(model.radial[0], model.radial[0] + 4, model.radial[1]);
    std::copy(model.radial[0], model.radial[0] + 4, model.radial[2]);
    model.planeCount = 3;
  }
  std::copy(k, k + 4, model.radial[plane]);
}

void NewVignetteModel(RawImage& image, const double k[5], double centerX, double centerY) {
  image.vignetteModel = std::make_unique<VignetteModel>();
  std::copy(k, k + 5, image.vignetteModel->k);
  image.vignetteModel->centerX = centerX;
  image.vignetteModel->centerY = centerY;
}

void FrameCenter(const RawImage& image, double width, double height, double* centerX, double* centerY) {
  const uint32_t top = image.activeArea[0];
  const uint32_t left = image.activeArea[1];
  if (image.rawWidth != 0 && image.rawHeight != 0 && top != 0 && left != 0) {
    *centerX = (0.5 * width + left) / image.rawWidth;
    *centerY = (0.5 * height + top) / image.rawHeight;
  } else {
    *centerX = 0.5;
    *centerY = 0.5;
  }
}

// ---- Dispatch --------------------------------------------------------------------------------

namespace {

constexpr uint32_t kFirstKeyedModels[] = {0x80000435, 0x80000436, 0x80000437, 0x80000464, 0x80000465, 0x80000468,
                                          0x80000480, 0x80000497, 0x80000498, 0x80000516, 0x811,      0x812};
constexpr uint32_t kSecondKeyedModels[] = {0x80000421, 0x80000424, 0x80000428, 0x80000433, 0x80000450, 0x80000453,
                                           0x80000481, 0x80000487, 0x80000495, 0x80000496, 0x40000218};

template <size_t n>
bool Listed(const uint32_t (&list)[n], uint32_t id) {
  return std::find(list, list + n, id) != list + n;
}

}  // namespace

void ParseLensCorrectionRecord(RawImage& image, const uint8_t* data, size_t size, bool bigEndian) {
  const LensRecord record(data, size, bigEndian);
  const uint32_t id = image.cameraModelId;
  switch (size) {
    case 472: ParsePairLayout472(image, record); return;
    case 66: ParsePairLayout66(image, record); return;
    case 1100:
    case 1334:
    case 1500:
      if (size == 1334 && (id == 0x804 || id == 0x805 || id == 0x808))
        ParseArrayLayout1334(image, record);
      else if (Listed(kFirstKeyedModels, id))
        ParseModelKeyedLayout(image, record, true);
      else if (Listed(kSecondKeyedModels, id))
        ParseModelKeyedLayout(image, record, false);
      else if (size == 1334)
        ParseSixPointLayout(image, record);
      return;
    case 968:
    case 1004:
    case 1012: ParseWordLayout(image, record); return;
    case 632:
      if (id == 0x412 && ParseShiftedFifteenSampleLayout(image, record)) return;
      if (id == 0x80000468 || id == 0x80000498 || id == 0x412)
        ParseSixPointLayout(image, record);
      else
        ParseSharedArrayLayout(image, record);
      return;
    case 116:
    case 452:
    case 456:
    case 458:
    case 460:
    case 612: ParseSharedArrayLayout(image, record); return;
    default: return;
  }
}

namespace {

bool IsLayoutSize(uint32_t count) {
  switch (count) {
    case 66:
    case 116:
    case 452:
    case 456:
    case 458:
    case 460:
    case 472:
    case 612:
    case 632:
    case 968:
    case 1004:
    case 1012:
    case 1100:
    case 1334:
    case 1500: return true;
    default: return false;
  }
}

// Puts the file position back where the maker-note walk left it, on every path.
class FilePositionGuard {
 public:
  explicit FilePositionGuard(FILE* file) : file_(file), position_(ftello(file)) {}
  ~FilePositionGuard() {
    if (position_ >= 0) fseeko(file_, position_, SEEK_SET);
  }
  FilePositionGuard(const FilePositionGuard&) = delete;
  FilePositionGuard& operator=(const FilePositionGuard&) = delete;

 private:
  FILE* file_;
  off_t position_;
};

}  // namespace

void ParseLensCorrectionData(RawImage& image, uint16_t byteOrder, int64_t base, uint16_t type, uint32_t count,
                             uint32_t value) {
  if (type != 7 || count < 5) return;
  if (image.rawFile == nullptr || !IsLayoutSize(count)) return;
  FilePositionGuard keep(image.rawFile);

  // The record must lie wholly inside the file: a cut-off record is not fitted from zeros.
  if (fseeko(image.rawFile, 0, SEEK_END) != 0) return;
  const int64_t fileSize = ftello(image.rawFile);
  if (fileSize < 0 || base < 0 || base > fileSize) return;
  const int64_t start = base + static_cast<int64_t>(value);
  if (start > fileSize || int64_t{count} > fileSize - start) return;

  std::vector<uint8_t> data(count);
  if (fseeko(image.rawFile, static_cast<off_t>(start), SEEK_SET) != 0) return;
  if (fread(data.data(), 1, count, image.rawFile) != count) return;
  ParseLensCorrectionRecord(image, data.data(), data.size(), byteOrder == 0x4D4D);
}

// ---- Plausibility ------------------------------------------------------------------------------

namespace {

constexpr int kPlausibilitySteps = 1024;  // samples of the radius from 0 to 1

bool AllFinite(const double* v, size_t n) {
  return std::all_of(v, v + n, [](double x) { return std::isfinite(x); });
}

bool CentreInsideFrame(double x, double y) { return x >= 0.0 && x <= 1.0 && y >= 0.0 && y <= 1.0; }

// Source radius of destination radius r in one plane, as the lens stage and the opcode map it.
double SourceRadius(const LensWarpModel& model, int plane, double r) {
  const double* k = model.radial[plane];
  if (model.projection == 2) {
    const double theta = std::atan(r);
    const double t2 = theta * theta;
    return theta * (k[0] + t2 * (k[1] + t2 * k[2]));
  }
  return EvalOddPolynomial(k, r);
}

// An upper bound of the length of plane p's tangential offset within the unit circle: neither of
// its components exceeds 3 (|kt0| + |kt1|) there, so its length stays below 3 sqrt(2) (|kt0| + |kt1|).
double TangentialReach(const LensWarpModel& model, int plane) {
  if (model.projection == 2) return 0.0;
  return 3.0 * std::sqrt(2.0) * (std::fabs(model.tangential[plane][0]) + std::fabs(model.tangential[plane][1]));
}

// The resampling kernel reads 3 pixels beyond each source position (4.3 pixels diagonally), and
// the vignetting counts its radius from pixel positions (r = 1 at the last pixel) while the warp
// counts it from pixel edges, less than a pixel apart: a hundredth of the radius covers both on any
// frame whose half-diagonal exceeds 500 pixels.
constexpr double kResamplingReach = 0.01;

}  // namespace

bool LensWarpModelIsPlausible(const LensWarpModel& model) {
  if (model.planeCount != 1 && model.planeCount != 3) return false;
  if (model.projection != 1 && model.projection != 2) return false;
  if (!std::isfinite(model.centerX) || !std::isfinite(model.centerY) ||
      !CentreInsideFrame(model.centerX, model.centerY))
    return false;
  const double maxShift = 2.0 * kMaxLensShiftOfDiagonal;  // in normalised radii
  for (int p = 0; p < model.planeCount; ++p) {
    if (!AllFinite(model.radial[p], 4) || !AllFinite(model.tangential[p], 2)) return false;
    const double tangential = TangentialReach(model, p);
    double previous = SourceRadius(model, p, 0.0);
    if (!(std::fabs(previous) + tangential <= maxShift)) return false;
    for (int i = 1; i <= kPlausibilitySteps; ++i) {
      const double r = static_cast<double>(i) / kPlausibilitySteps;
      const double source = SourceRadius(model, p, r);
      if (!(source > previous)) return false;  // folds back (or is not a number)
      if (!(std::fabs(source - r) + tangential <= maxShift)) return false;
      previous = source;
    }
  }
  return true;
}

double SampledVignetteRadius(const VignetteModel& vignette, const LensWarpModel* warp) {
  if (warp == nullptr || !LensWarpModelIsPlausible(*warp)) return 1.0;
  // A plausible warp's source radius rises steadily, so over the output frame (destination radii
  // 0 to 1) each plane reaches farthest at the corners.
  double reach = 0.0;
  for (int p = 0; p < warp->planeCount; ++p)
    reach = std::max(reach, SourceRadius(*warp, p, 1.0) + TangentialReach(*warp, p));
  // The warp's centre is the model's in the opcode and the frame's middle in the lens stage; the
  // vignetting has a centre of its own. A pixel at distance d from the warp's centre lies within
  // d + c of the vignetting's (c the centres' distance), and each model normalises its radii by
  // its centre's distance to the farthest corner, which is at least half the diagonal and differs
  // between the two by at most c. With the centres' fractions dx, dy apart, c stays within
  // max(|dx|, |dy|) of the diagonal, so within `offset` below of the vignetting's radius.
  double offset = 0.0;
  for (const double x : {warp->centerX, 0.5})
    for (const double y : {warp->centerY, 0.5})
      offset = std::max({offset, 2.0 * std::fabs(x - vignette.centerX), 2.0 * std::fabs(y - vignette.centerY)});
  return std::min(1.0, reach * (1.0 + offset) + offset + kResamplingReach);
}

bool VignetteModelIsPlausible(const VignetteModel& model, double outerRadius) {
  if (!AllFinite(model.k, 5) || !std::isfinite(model.centerX) || !std::isfinite(model.centerY) ||
      !CentreInsideFrame(model.centerX, model.centerY))
    return false;
  const double* k = model.k;
  const double outer = std::clamp(outerRadius, 0.0, 1.0);
  for (int i = 0; i <= kPlausibilitySteps; ++i) {
    const double r = outer * i / kPlausibilitySteps;
    const double r2 = r * r;
    const double gain = 1.0 + r2 * (k[0] + r2 * (k[1] + r2 * (k[2] + r2 * (k[3] + r2 * k[4]))));
    if (!(gain >= kMinVignetteGain && gain <= kMaxVignetteGain)) return false;
  }
  return true;
}

void DropImplausibleLensModels(RawImage& image) {
  const bool dropWarp = image.lensWarpModel && !LensWarpModelIsPlausible(*image.lensWarpModel);
  if (dropWarp) image.lensWarpModel.reset();
  const bool dropVignette =
      image.vignetteModel &&
      !VignetteModelIsPlausible(*image.vignetteModel,
                                SampledVignetteRadius(*image.vignetteModel, image.lensWarpModel.get()));
  if (dropVignette) image.vignetteModel.reset();
  if (!dropWarp && !dropVignette) return;
  if (!image.lensWarpModel && !image.vignetteModel)
    JobLogLine("The lens correction data of this file is not usable; no lens correction was applied.");
  else if (dropWarp)
    JobLogLine(
        "The distortion data of this file is not usable; no distortion or chromatic aberration correction was "
        "applied.");
  else
    JobLogLine("The vignetting data of this file is not usable; no vignetting correction was applied.");
}
