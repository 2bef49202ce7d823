#include "dngoutput/LensOpcodes.h"

#include <memory>

#include "dng/dng_negative.h"
#include "platform/LinearSolver.h"

namespace {

double RadialDisplacement(const double k[4], double r) {
  const double r2 = r * r;
  return r * (k[0] + r2 * (k[1] + r2 * (k[2] + r2 * k[3])));
}

dng_vector Vector(std::initializer_list<double> values) {
  dng_vector v(static_cast<uint32_t>(values.size()));
  uint32_t i = 0;
  for (double x : values) v[i++] = x;
  return v;
}

dng_vector Radial(const double k[4]) { return Vector({k[0], k[1], k[2], k[3]}); }

}  // namespace

bool FitLateralColorShift(const LensWarpModel& model, int plane, double k[4]) {
  double ata[16] = {};
  double aty[4] = {};
  for (int s = 1; s <= 20; ++s) {
    const double r = 0.05 * s;
    const double row[4] = {r, r * r * r, r * r * r * r * r, r * r * r * r * r * r * r};
    const double y = r + RadialDisplacement(model.radial[plane], r) - RadialDisplacement(model.radial[1], r);
    for (int i = 0; i < 4; ++i) {
      aty[i] += row[i] * y;
      for (int j = 0; j < 4; ++j) ata[i * 4 + j] += row[i] * row[j];
    }
  }
  double solution[4];
  SolveLinearSystem(4, ata, aty, solution);
  if (!SolutionIsFinite(4, solution)) return false;
  for (int i = 0; i < 4; ++i) k[i] = solution[i];
  return true;
}

std::optional<dng_warp_params_rectilinear> LensOpcodeWarpParams(const LensWarpModel& model, bool distortion,
                                                                bool chromaticAberration, bool monochrome) {
  const int modelPlanes = model.planeCount;
  if (modelPlanes < 1 || modelPlanes > 3 || (!distortion && !chromaticAberration)) return std::nullopt;
  dng_warp_params_rectilinear params;
  params.fCenter = dng_point_real64(model.centerY, model.centerX);
  const auto takePlane = [&](uint32_t into, int from) {
    params.fRadParams[into] = Radial(model.radial[from]);
    params.fTanParams[into] = Vector({model.tangential[from][0], model.tangential[from][1]});
  };
  if (monochrome) {
    if (!distortion) return std::nullopt;  // a single plane has no colour fringes
    params.fPlanes = 1;
    takePlane(0, modelPlanes >= 2 ? 1 : 0);
  } else if (chromaticAberration && !distortion) {
    // Only the shifts of red and blue relative to green; the common distortion stays.
    if (modelPlanes != 3) return std::nullopt;
    double red[4], blue[4];
    if (!FitLateralColorShift(model, 0, red) || !FitLateralColorShift(model, 2, blue)) return std::nullopt;
    params.fPlanes = 3;
    params.fRadParams[0] = Radial(red);
    params.fRadParams[1] = Vector({1.0, 0.0, 0.0, 0.0});
    params.fRadParams[2] = Radial(blue);
    const double* green = model.tangential[1];
    params.fTanParams[0] = Vector({model.tangential[0][0] - green[0], model.tangential[0][1] - green[1]});
    params.fTanParams[1] = Vector({0.0, 0.0});
    params.fTanParams[2] = Vector({model.tangential[2][0] - green[0], model.tangential[2][1] - green[1]});
  } else {
    params.fPlanes = static_cast<uint32_t>(modelPlanes);
    for (int i = 0; i < modelPlanes; ++i)
      takePlane(static_cast<uint32_t>(i), (chromaticAberration || modelPlanes < 2) ? i : 1);
  }
  return params;
}

LensOpcodesAdded AddLensOpcodes(dng_negative& negative, const LensWarpModel* lensWarpModel,
                                const VignetteModel* vignetteModel, bool distortionAsOpcode, bool caAsOpcode,
                                bool vignetteAsOpcode, bool monochrome) {
  LensOpcodesAdded added;
  if (vignetteAsOpcode && vignetteModel != nullptr) {
    const std::vector<double> k(vignetteModel->k, vignetteModel->k + 5);
    const dng_vignette_radial_params params(k, dng_point_real64(vignetteModel->centerY, vignetteModel->centerX));
    negative.OpcodeList2().Append(std::make_unique<dng_opcode_FixVignetteRadial>(params, dng_opcode::kFlag_Optional));
    added.vignetting = true;
  }
  if ((distortionAsOpcode || caAsOpcode) && lensWarpModel != nullptr) {
    if (auto params = LensOpcodeWarpParams(*lensWarpModel, distortionAsOpcode, caAsOpcode, monochrome)) {
      negative.OpcodeList3().Append(std::make_unique<dng_opcode_WarpRectilinear>(*params, dng_opcode::kFlag_Optional));
      added.chromaticAberration = caAsOpcode && !monochrome && params->fPlanes == 3;
    }
  }
  return added;
}
