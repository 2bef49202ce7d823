#pragma once
// Lens corrections recorded in the DNG as opcodes for the raw converter to apply: vignetting as
// FixVignetteRadial in opcode list 2, distortion and lateral chromatic aberration as
// WarpRectilinear in opcode list 3. Both opcodes are optional (flag 1).
#include <optional>

#include "dng/dng_lens_correction.h"
#include "rawinput/LensModels.h"

class dng_negative;

// The warp an opcode carries for these choices, or none: monochrome output takes model plane 1
// (green) for distortion and has no colour fringes to correct; chromatic aberration alone keeps
// only the red and blue shifts relative to green (radial terms refitted, tangential terms as
// differences to green's) and needs a three-plane model; otherwise every plane takes its own
// coefficients when chromatic aberration is corrected, else green's.
std::optional<dng_warp_params_rectilinear> LensOpcodeWarpParams(const LensWarpModel& model, bool distortion,
                                                                bool chromaticAberration, bool monochrome);

// The least-squares fit, at radii 0.05 .. 1.0, of the radial polynomial k0 r + k1 r^3 + k2 r^5 +
// k3 r^7 to r + P_plane(r) - P_green(r) (P_c: the model's radial polynomial of plane c). False
// when the model's coefficients give no finite solution.
bool FitLateralColorShift(const LensWarpModel& model, int plane, double k[4]);

// The corrections that AddLensOpcodes recorded: vignetting, and lateral chromatic aberration
// (a warp with red and blue planes of their own).
struct LensOpcodesAdded {
  bool vignetting = false;
  bool chromaticAberration = false;
};

// Appends at most one FixVignetteRadial (opcode list 2) and one WarpRectilinear (opcode list 3).
// A missing model, or a choice that asks for nothing, adds nothing.
LensOpcodesAdded AddLensOpcodes(dng_negative& negative, const LensWarpModel* lensWarpModel,
                                const VignetteModel* vignetteModel, bool distortionAsOpcode, bool caAsOpcode,
                                bool vignetteAsOpcode, bool monochrome);
