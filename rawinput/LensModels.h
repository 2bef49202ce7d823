#pragma once
// Lens distortion / lateral chromatic aberration and vignetting models from the maker note.

struct LensWarpModel {
  unsigned char planeCount = 0;  // 1: plane 0 serves all colours; 3: red, green, blue sets
  unsigned char projection = 0;  // 1 rectilinear, 2 fisheye
  double radial[3][4] = {};      // k0..k3 per plane
  double tangential[3][2] = {};
  double centerX = 0.0;  // fraction of the image width
  double centerY = 0.0;  // fraction of the image height
};

struct VignetteModel {
  double k[5] = {};  // gain(r) = 1 + k0 r^2 + k1 r^4 + k2 r^6 + k3 r^8 + k4 r^10
  double centerX = 0.0;
  double centerY = 0.0;
};
