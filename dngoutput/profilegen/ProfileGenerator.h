#pragma once
// Build-time generator of the embedded camera profiles: reads the colour-matrix table and the
// block table (dngoutput/profiledata), builds one complete DCP file per block and writes them as
// one binary blob plus a C++ source with the index the program looks blocks up in.
// Stands alone (standard library only) so that it can run before the program's libraries exist.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace profilegen {

using Mat3 = std::array<double, 9>;  // row-major
using Vec3 = std::array<double, 3>;

Mat3 Multiply(const Mat3& a, const Mat3& b);
Vec3 Multiply(const Mat3& m, const Vec3& v);
// Inverse of m; throws std::runtime_error for a singular matrix.
Mat3 Invert(const Mat3& m);

// XYZ (Y = 1) of a chromaticity.
Vec3 XyToXyz(double x, double y);
// White points of the two calibration illuminants and of the profile connection space.
Vec3 StandardLightAWhite();
Vec3 D65White();
Vec3 D50White();  // (0.9642, 1, 0.8249)

// Bradford adaptation from white `from` to white `to` (XYZ).
Mat3 BradfordAdaptation(const Vec3& from, const Vec3& to);

// Forward matrix derived from a colour matrix (XYZ to camera) for an illuminant of white `white`:
// white-balanced camera RGB to XYZ D50, so camera (1, 1, 1) maps onto the D50 white.
Mat3 ForwardMatrixFromColorMatrix(const Mat3& colorMatrix, const Vec3& white);

// Rounds every entry to 1/10000 (the profile's SRATIONAL denominator) and then corrects the
// largest entry of each row so that the rounded row sums equal the rounded D50 white exactly.
Mat3 RoundForwardMatrix(const Mat3& forward);

// The profile tone curve: `points` (input, output) pairs at inputs i / (points - 1); monotone,
// from (0, 0) to (1, 1), a gentle S in a gamma 2.2 domain (darker toe, soft shoulder).
std::vector<std::pair<float, float>> FilmToneCurve(int points);

// One row of the colour-matrix table.
struct ModelMatrices {
  std::optional<Mat3> colorMatrixA;
  Mat3 colorMatrixD65{};
  std::optional<Mat3> forwardMatrixA;
  std::optional<Mat3> forwardMatrixD65;
};

enum class Family : uint8_t { kAdobeStandard = 0, kSorvanelStandard = 1 };

// One row of the block table.
struct BlockSpec {
  Family family = Family::kAdobeStandard;
  uint32_t matrices = 0;         // model ID whose matrices the block uses
  std::vector<uint32_t> models;  // model IDs served
  std::string name;
  std::string camera;  // UniqueCameraModel, empty: not written
  uint32_t embedPolicy = 0;
  bool hueSatMap = false;
  bool lookTable = false;
  int tonePoints = 0;
  std::string signature;  // empty: not written
};

// Parsers of the two tab-separated tables ('#' lines are comments, the first other line is the
// header). They throw std::runtime_error naming the line of any malformed entry.
std::map<uint32_t, ModelMatrices> ParseMatrixTable(const std::string& text);
std::vector<BlockSpec> ParseBlockTable(const std::string& text);

inline constexpr const char* kProfileCopyright = "Copyright Sorvanel Digital";

// The complete DCP file of one block (little-endian TIFF, magic 0x4352, one directory).
std::vector<uint8_t> BuildProfileBlock(const BlockSpec& spec, const ModelMatrices& matrices);

// Builds every block, writes the blob and the index source. Throws std::runtime_error.
void GenerateProfiles(const std::string& matrixTablePath, const std::string& blockTablePath,
                      const std::string& blobPath, const std::string& sourcePath);

}  // namespace profilegen
