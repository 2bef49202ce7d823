#pragma once
// Colour math of rendering a negative: chromaticity coordinates, correlated colour temperature,
// white adaptation, and the mapping from camera values to CIE XYZ with a D50 white that a
// camera profile defines together with the negative's camera calibration, analog balance and
// white balance (colour matrices and forward matrices interpolated by inverse temperature
// between the profile's two calibration illuminants).
#include <cstdint>

#include "dng/dng_matrix.h"
#include "dng/dng_negative.h"

class dng_camera_profile;

// The D50 white of the profile connection space.
inline dng_xy_coord D50_xy_coord() { return dng_xy_coord{0.3457, 0.3585}; }

// XYZ with Y = 1 of a chromaticity, and the chromaticity of an XYZ triple (D50 for black).
dng_vector_3 XYtoXYZ(const dng_xy_coord& xy);
dng_xy_coord XYZtoXY(const dng_vector& xyz);

// Correlated colour temperature in kelvin of a chromaticity (Robertson's method), limited to
// [1667, 100000] K.
double TemperatureOfXY(const dng_xy_coord& xy);

// Approximate colour temperature of an EXIF light-source code; 0 for unknown or "other".
double IlluminantTemperature(uint32_t lightSource);

// Linear Bradford adaptation from one white to another (XYZ to XYZ).
dng_matrix_3by3 MapWhiteMatrix(const dng_xy_coord& from, const dng_xy_coord& to);

class dng_color_spec {
 public:
  // `profile` may be null (then the camera is taken to see linear sRGB primaries).
  dng_color_spec(const dng_negative& negative, const dng_camera_profile* profile);

  uint32_t Channels() const { return fChannels; }

  // Chooses the white: the matrices are interpolated for its temperature.
  void SetWhiteXY(const dng_xy_coord& white);
  const dng_xy_coord& WhiteXY() const { return fWhiteXY; }
  // Camera values of that white, the largest entry 1.
  const dng_vector& CameraWhite() const { return fCameraWhite; }
  // Camera values (white balanced by this mapping) to XYZ D50; CameraWhite maps to D50, Y = 1.
  const dng_matrix& CameraToPCS() const { return fCameraToPCS; }
  // Weight of the first calibration illuminant at the chosen white (1 with a single one).
  double Weight1() const { return fWeight1; }

  // The white whose camera values are `neutral` (iterated until the interpolated matrices agree
  // with the white's own temperature).
  dng_xy_coord NeutralToXY(const dng_vector& neutral) const;

 private:
  double WeightFor(const dng_xy_coord& white) const;
  dng_matrix XYZtoCamera(double weight1) const;

  uint32_t fChannels;
  double fTemperature1 = 0.0, fTemperature2 = 0.0;
  dng_matrix fColorMatrix1, fColorMatrix2;
  dng_matrix fForwardMatrix1, fForwardMatrix2;
  dng_matrix fCalibration1, fCalibration2;
  dng_matrix fAnalogBalance;
  dng_xy_coord fWhiteXY;
  dng_vector fCameraWhite;
  dng_matrix fCameraToPCS;
  double fWeight1 = 1.0;
};
