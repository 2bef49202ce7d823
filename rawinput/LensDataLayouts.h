#pragma once
// Internals of the 0x4015 lens-data parser: bounded reading of one record, the helpers that store
// fitted models on the raw image record, and the layouts (LensData*.cpp).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rawinput/RawImage.h"

// One record in memory. Every read is bounded by the record: a word that does not lie wholly
// inside it reads as 0.
class LensRecord {
 public:
  LensRecord(const uint8_t* data, size_t size, bool bigEndian) : data_(data), size_(size), bigEndian_(bigEndian) {}

  size_t Size() const { return size_; }
  // True when `bytes` bytes from `offset` lie inside the record.
  bool Holds(uint64_t offset, uint64_t bytes) const { return offset <= size_ && bytes <= size_ - offset; }
  uint16_t U16(uint64_t offset) const;
  uint32_t U32(uint64_t offset) const;
  // `count` consecutive words from `offset`; false (and `out` empty) when they run past the end.
  bool ReadU16s(uint64_t offset, uint64_t count, std::vector<uint16_t>& out) const;

 private:
  const uint8_t* data_;
  size_t size_;
  bool bigEndian_;
};

// The samples of one fit: radius r (already normalised) and target t.
struct RadialSamples {
  std::vector<double> r;
  std::vector<double> t;
  void Add(double radius, double target) {
    r.push_back(radius);
    t.push_back(target);
  }
  bool FitOdd(double k[4]) const;
  bool FitEven(double k[5]) const;
};

// k0 r + k1 r^3 + k2 r^5 + k3 r^7.
double EvalOddPolynomial(const double k[4], double r);

// A new warp record (projection 1, centre 0.5/0.5) replacing the image's: `k` in plane 0, and in
// planes 1 and 2 as well when `allPlanes`.
LensWarpModel& NewWarpModel(RawImage& image, const double k[4], unsigned char planeCount, bool allPlanes);
// A new identity warp record: planeCount 3, every plane (1, 0, 0, 0).
LensWarpModel& NewIdentityWarpModel(RawImage& image);
// The distortion set an aberration fit builds on (the green plane of a three-plane record).
const double* DistortionSet(const LensWarpModel& model);
// Stores an aberration fit into plane 0 (red) or 2 (blue); the record then has three planes.
void StoreAberration(LensWarpModel& model, int plane, const double k[4]);
// A new vignetting record replacing the image's.
void NewVignetteModel(RawImage& image, const double k[5], double centerX, double centerY);
// Vignetting centre of a frame W x H placed at the active area's top-left corner inside the raw
// frame; 0.5/0.5 when any of the raw size, active top and active left is 0.
void FrameCenter(const RawImage& image, double width, double height, double* centerX, double* centerY);

// The seven sample arrays of the array layouts, and their frame size.
struct LensArrays {
  std::vector<uint16_t> vignetteValue, vignetteRadius, red, blue, aberrationRadius, distortionValue, distortionRadius;
  double frameWidth = 0.0;
  double frameHeight = 0.0;
};

// How one array layout turns its arrays into models (vignetting, distortion, red, blue in order).
struct ArrayFitConstants {
  double vignetteScale = 0.0;  // radius scale R of each fit
  double distortionScale = 0.0;
  double aberrationScale = 0.0;
  double vignetteStrength = 0.0;       // c
  double distortionWeight = 1.0;       // w_d
  double aberrationWeight = 0.0;       // w_c
  bool repeatOnes = false;             // a vignette value of 1 repeats the value before it
  bool boundLinearTerm = false;        // k0 of the distortion fit through BoundLinearTerm
  bool unitLinearTerm = false;         // ...and then 1.0 whenever the bound was computed
  bool identityForAberration = false;  // make an identity warp record when there is none
};

void FitLensArrays(RawImage& image, LensArrays& arrays, const ArrayFitConstants& constants);

// The layouts, one per record form.
void ParsePairLayout66(RawImage& image, const LensRecord& record);
void ParsePairLayout472(RawImage& image, const LensRecord& record);
void ParseWordLayout(RawImage& image, const LensRecord& record);  // 968, 1004 and 1012 bytes
void ParseArrayLayout1334(RawImage& image, const LensRecord& record);
void ParseModelKeyedLayout(RawImage& image, const LensRecord& record, bool firstList);
void ParseSixPointLayout(RawImage& image, const LensRecord& record);
void ParseSharedArrayLayout(RawImage& image, const LensRecord& record);
// The EOS M50's 632-byte record: the shared layout's fifteen-sample form, every offset 12 bytes
// later (its three count words of 15 at 128), or 4 bytes later in a record read from 8 bytes
// past the start of its data. False, with nothing read or stored, when no count words say 15.
bool ParseShiftedFifteenSampleLayout(RawImage& image, const LensRecord& record);
