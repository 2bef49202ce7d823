#pragma once
// Canon maker-note tag 0x4015: the camera's lens-correction tables, fitted into the record's
// LensWarpModel and VignetteModel.
#include <cstddef>
#include <cstdint>

struct LensWarpModel;
struct RawImage;
struct VignetteModel;

// Handler of one 0x4015 entry met by the maker-note walk: `byteOrder` is the maker note's
// (0x4949 or 0x4D4D), `base` the offset base of its values, then the entry's type, count and
// value (or offset) as read. Reads through image.rawFile; restores the file position on return.
// A record whose bytes do not lie wholly inside the file changes nothing.
void ParseLensCorrectionData(RawImage& image, uint16_t byteOrder, int64_t base, uint16_t type, uint32_t count,
                             uint32_t value);

// The same for a record already in memory (`size` bytes, the tag's count): chooses the layout by
// the size and image.cameraModelId and fits what the record holds into the image's models (and,
// for the shared array layout, its cropFactor). Nothing outside data[0, size) is read.
void ParseLensCorrectionRecord(RawImage& image, const uint8_t* data, size_t size, bool bigEndian);

// Least-squares fit of t = k0 r + k1 r^3 + k2 r^5 + k3 r^7 over n samples. Returns false (k is
// then not to be used) when the system is singular or the inputs are not finite.
bool FitOddRadialPolynomial(size_t n, const double* r, const double* t, double k[4]);

// Least-squares fit of t = k0 r^2 + k1 r^4 + k2 r^6 + k3 r^8 + k4 r^10 over n samples (r is the
// radius, not its square). Returns false as above.
bool FitEvenRadialPolynomial(size_t n, const double* r, const double* t, double k[5]);

// Largest k0 (bisection in [0.001, 2], to within 1/diagonal) for which the distortion polynomial
// k0 r + k1 r^3 + k2 r^5 + k3 r^7 maps neither the frame corners nor its edge midpoints outside
// the frame; k[0] itself when k1 = k2 = k3 = 0.
double BoundLinearTerm(const double k[4], double width, double height);

// ---- Plausibility of the fitted models ----
// Radii are normalised: 1 is the frame's farthest corner from the model's centre.

// The largest distance any point of the frame may move under a warp model, as a share of the
// frame's diagonal (2 in normalised radii). Strong barrel distortion of a wide-angle lens moves
// the corners by a few per cent; the shared sample files' models stay below 3 %.
inline constexpr double kMaxLensShiftOfDiagonal = 0.2;
// The vignetting gain must stay within [kMinVignetteGain, kMaxVignetteGain] wherever it
// reaches an output pixel. Lenses built to be corrected by the camera or the converter need far
// more than a few stops at the edge of their image circle: published calibrations of uncorrected
// raws ask at the frame's corner, wide open, for about 7.6 (RF-S 18-45mm at 18 mm), 25 (RF 16mm),
// 99 (RF 24-105mm F4-7.1 at 24 mm), and the RF 24-240mm's image circle ends before the corner.
// Where an image circle ends a gain of about 128 (seven stops) is the most a correction asks for;
// the upper bound leaves three stops above that for a camera's fit that overshoots at the corner,
// while a damaged coefficient (a wrong byte of a double, a scale word gone wrong) lands orders of
// magnitude past it. A gain falls below 1 only by the ripple of a fit: a model that darkens to an
// eighth is not a lens's.
inline constexpr double kMaxVignetteGain = 1024.0;
inline constexpr double kMinVignetteGain = 1.0 / 8.0;

// True when the warp model can come from a real lens: a plane count of 1 or 3, a known projection,
// every coefficient finite, its centre inside the frame, and in each plane the source radius
// rising steadily with the destination radius (the picture never folds) while no point moves by
// more than kMaxLensShiftOfDiagonal of the diagonal (radial and tangential shift together), over
// destination radii 0 to 1.
bool LensWarpModelIsPlausible(const LensWarpModel& model);

// The largest radius of the vignetting model whose gain reaches an output pixel. Both the lens
// stage and the DNG opcodes apply the vignetting first, to the uncorrected frame, and the warp
// then resamples it: each output pixel reads the source at the warp's source radius of its own
// radius (up to 1 at the corners), so with a distortion correction that crops the frame's corners
// away the gain there is never seen. `warp` is the distortion model applied after the vignetting;
// null, or one that is not plausible (it is dropped), leaves the whole frame, radius 1.
double SampledVignetteRadius(const VignetteModel& vignette, const LensWarpModel* warp);

// True when the vignetting model's coefficients are finite, its centre lies inside the frame and
// its gain stays within the bounds above at every radius from 0 to `outerRadius` (at most 1).
bool VignetteModelIsPlausible(const VignetteModel& model, double outerRadius = 1.0);

// Drops each of the image's lens models that is not plausible, on its own (distortion and
// chromatic aberration share one model, vignetting has the other; the vignetting is judged over
// the radii its kept warp samples), and says so in the job log.
void DropImplausibleLensModels(RawImage& image);
