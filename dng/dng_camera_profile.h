#pragma once
// Camera profiles: the colour matrices, calibration illuminants, hue/saturation maps, look table,
// tone curve and the descriptive fields of a DNG camera profile, as the writer puts them into
// IFD0 (or a profile file). Parsing and writing profile files build on this record.
#include <cstdint>
#include <string>
#include <vector>

#include "dng/dng_matrix.h"
#include "dng/dng_rational.h"
#include "dng/dng_rect.h"
#include "dng/dng_tag_codes.h"

class dng_camera_profile_info;
class dng_stream;

// A three-dimensional table of hue shift (degrees), saturation scale and value scale, indexed by
// hue, saturation and value division.
class dng_hue_sat_map {
 public:
  struct HSBModify {
    real32 fHueShift = 0.0f;
    real32 fSatScale = 1.0f;
    real32 fValScale = 1.0f;
  };

  void SetDivisions(uint32_t hues, uint32_t sats, uint32_t vals = 1);  // identity entries
  void GetDivisions(uint32_t& hues, uint32_t& sats, uint32_t& vals) const {
    hues = fHueDivisions;
    sats = fSatDivisions;
    vals = fValDivisions;
  }
  uint32_t DeltasCount() const { return static_cast<uint32_t>(fDeltas.size()); }
  // A table counts when it has hue and value divisions, more than one saturation division and data.
  bool IsValid() const { return fHueDivisions > 0 && fValDivisions > 0 && fSatDivisions > 1 && !fDeltas.empty(); }
  bool IsNull() const { return !IsValid(); }

  HSBModify& Entry(uint32_t val, uint32_t hue, uint32_t sat) {
    return fDeltas.at((static_cast<size_t>(val) * fHueDivisions + hue) * fSatDivisions + sat);
  }
  const HSBModify& Entry(uint32_t val, uint32_t hue, uint32_t sat) const {
    return fDeltas.at((static_cast<size_t>(val) * fHueDivisions + hue) * fSatDivisions + sat);
  }
  // The entries as FLOAT triples in file order (value, hue, saturation; saturation fastest).
  const real32* Data() const { return reinterpret_cast<const real32*>(fDeltas.data()); }
  real32* Data() { return reinterpret_cast<real32*>(fDeltas.data()); }
  bool operator==(const dng_hue_sat_map& o) const;

 private:
  uint32_t fHueDivisions = 0;
  uint32_t fSatDivisions = 0;
  uint32_t fValDivisions = 0;
  std::vector<HSBModify> fDeltas;
};
static_assert(sizeof(dng_hue_sat_map::HSBModify) == 3 * sizeof(real32));

// A tone curve through points in [0, 1]: h is the input, v the output of each point.
class dng_tone_curve {
 public:
  std::vector<dng_point_real64> fCoord;

  // Valid: at least two points, inputs strictly increasing from 0 to 1, outputs in [0, 1].
  bool IsValid() const;
  bool IsNull() const;  // the identity (0,0)-(1,1)
  void SetNull() { fCoord = {{0.0, 0.0}, {1.0, 1.0}}; }
  bool operator==(const dng_tone_curve& o) const { return fCoord == o.fCoord; }
};

// The illuminant data of a calibration illuminant "other" (255): a white point as x-y
// chromaticity, or a spectral power distribution sampled at equally spaced wavelengths. In a
// file the block is in the file's byte order: the kind (SHORT), then x and y (RATIONAL) or the
// sample count (LONG), the first wavelength and the spacing (RATIONAL, nm) and the samples
// (RATIONAL).
class dng_illuminant_data {
 public:
  enum : uint16_t { kWhiteXY = 0, kSpectrum = 1 };

  uint16_t fKind = kWhiteXY;
  dng_urational fWhiteX, fWhiteY;
  dng_urational fMinLambda, fLambdaSpacing;
  std::vector<dng_urational> fSpectrum;

  // A chromaticity inside the unit triangle, or at least two samples with a positive first
  // wavelength and spacing, no negative or undefined sample and one above zero.
  bool IsValid() const;
  // Bytes of the block.
  uint32_t Size() const;
  void Put(dng_stream& stream) const;
  // Reads a block of `count` bytes at the stream's position. False (data untouched) when it is
  // shorter than its contents say or does not hold valid data.
  bool Get(dng_stream& stream, uint32_t count);
  bool operator==(const dng_illuminant_data& o) const = default;
};

// A gain table map of the second kind: gains over a grid of image positions and a number of
// input levels, with the input weights, the sample type of the gains (0 8-bit, 1 16-bit
// unsigned, 2 half float, 3 float), a gamma and the gain range that integer samples span. In a
// file the block is in the file's byte order.
class dng_gain_table_map {
 public:
  uint32_t fPointsV = 0, fPointsH = 0;
  real64 fSpacingV = 0.0, fSpacingH = 0.0, fOriginV = 0.0, fOriginH = 0.0;
  uint32_t fPointsN = 0;
  real32 fInputWeights[5] = {};
  uint32_t fDataType = 3;
  real32 fGamma = 1.0f, fGainMin = 1.0f, fGainMax = 1.0f;
  std::vector<uint32_t> fEntries;  // one per sample, widened (float samples as their bits)

  static constexpr uint32_t kHeaderBytes = 80;
  static uint32_t SampleBytes(uint32_t dataType) { return dataType == 0 ? 1 : dataType == 3 ? 4 : 2; }
  bool IsValid() const;
  uint32_t Size() const { return kHeaderBytes + static_cast<uint32_t>(fEntries.size()) * SampleBytes(fDataType); }
  void Put(dng_stream& stream) const;
  // Reads a block of `count` bytes at the stream's position. False (map untouched) when the
  // samples the grid needs do not fit the block or a value is out of range.
  bool Get(dng_stream& stream, uint32_t count);
  bool operator==(const dng_gain_table_map& o) const = default;
};

// The dynamic range a profile is meant for: version 1, range 0 (standard) or 1 (high) and the
// largest output value it expects (0: no hint). In a file: SHORT, SHORT, FLOAT in the file's
// byte order.
struct dng_profile_dynamic_range {
  uint16_t fVersion = 1;
  uint16_t fDynamicRange = 0;
  real32 fHintMaxOutputValue = 0.0f;

  static constexpr uint32_t kBytes = 8;

  bool IsValid() const;
  bool IsPlain() const { return fVersion == 1 && fDynamicRange == 0 && fHintMaxOutputValue == 0.0f; }
  // Bytes of the block.
  uint32_t Size() const { return kBytes; }
  void Put(dng_stream& stream) const;
  // Reads a block of `count` bytes at the stream's position. False (range untouched) when it is
  // shorter than a range or does not hold a valid one.
  bool Get(dng_stream& stream, uint32_t count);
  bool operator==(const dng_profile_dynamic_range& o) const = default;
};

// Colour lookup tables for masked image regions. Each table maps RGB to RGB on a cube of
// `fDivisions` points per axis and is tied to the semantic mask of its name; a table without a
// name is the background table (at most one). In a file the block is in the file's byte order:
// the table count (LONG, 1 to 20) and how the tables combine (LONG: 0 weighted sum, 1 one after
// the other), then for each table the name's length (SHORT), the name (ASCII, not terminated),
// the divisions (BYTE, 2 to 32), the sample type (BYTE: 0 8-bit, 1 16-bit unsigned, 2 float),
// the gamma encoding (BYTE: 0 linear, 1 sRGB, 2 1.8, 3 2.2, 4 Rec. 2020), the primaries (BYTE:
// 0 sRGB, 1 Adobe RGB, 2 Display P3, 3 Rec. 2020, 4 ProPhoto), gamut extension (BYTE, 0 or 1)
// and the red, green and blue value of every entry, red index outermost and blue innermost.
class dng_masked_rgb_tables {
 public:
  struct table {
    std::string fSemanticName;  // empty: the background table
    uint8_t fDivisions = 2;
    uint8_t fPixelType = 1;
    uint8_t fGammaEncoding = 0;
    uint8_t fColorPrimaries = 0;
    uint8_t fGamutExtension = 1;
    std::vector<uint32_t> fSamples;  // divisions^3 x 3, widened (float samples as their bits)
    bool operator==(const table& o) const = default;
  };
  static constexpr uint32_t kMaxTables = 20;
  static constexpr uint8_t kMinDivisions = 2, kMaxDivisions = 32;
  static uint32_t SampleBytes(uint8_t pixelType) { return pixelType == 0 ? 1 : pixelType == 1 ? 2 : 4; }

  uint32_t fCompositeMethod = 0;
  std::vector<table> fTables;

  bool IsEmpty() const { return fTables.empty(); }
  // Every count, size and value in range, at most one background table, float samples finite.
  bool IsValid() const;
  // Bytes of the block.
  uint64_t Size() const;
  void Put(dng_stream& stream) const;
  // Reads a block of exactly `count` bytes at the stream's position. False (tables untouched)
  // when the block's size does not match what its fields say or a field is out of range.
  bool Get(dng_stream& stream, uint32_t count);
  bool operator==(const dng_masked_rgb_tables& o) const = default;
};

class dng_camera_profile {
 public:
  dng_camera_profile() = default;
  virtual ~dng_camera_profile() = default;
  dng_camera_profile(const dng_camera_profile&) = default;
  dng_camera_profile(dng_camera_profile&&) = default;
  dng_camera_profile& operator=(const dng_camera_profile&) = default;
  dng_camera_profile& operator=(dng_camera_profile&&) = default;

  // Fills the profile from collected tags; tables are read from `stream` (in its byte order).
  // A table whose dimensions and value count disagree, or that holds a non-finite value, is
  // left out.
  void Parse(dng_stream& stream, const dng_camera_profile_info& info);
  // Reads a standalone profile file (DCP) from the stream's position. False, with the profile
  // unchanged, when the bytes are not a profile file; the stream's errors are caught.
  bool ParseExtended(dng_stream& stream);

  // Same contents.
  bool operator==(const dng_camera_profile& o) const = default;

  const std::string& Name() const { return fName; }
  void SetName(const std::string& name) { fName = name; }
  bool NameIsEmbedded() const { return !fName.empty(); }

  uint32_t CalibrationIlluminant1() const { return fCalibrationIlluminant1; }
  uint32_t CalibrationIlluminant2() const { return fCalibrationIlluminant2; }
  uint32_t CalibrationIlluminant3() const { return fCalibrationIlluminant3; }
  void SetCalibrationIlluminant1(uint32_t v) { fCalibrationIlluminant1 = v; }
  void SetCalibrationIlluminant2(uint32_t v) { fCalibrationIlluminant2 = v; }
  void SetCalibrationIlluminant3(uint32_t v) { fCalibrationIlluminant3 = v; }

  // Colour channels of the profile (rows of the first colour matrix; 0 without one).
  uint32_t Channels() const { return fColorMatrix1.Rows(); }

  const dng_matrix& ColorMatrix1() const { return fColorMatrix1; }
  const dng_matrix& ColorMatrix2() const { return fColorMatrix2; }
  const dng_matrix& ColorMatrix3() const { return fColorMatrix3; }
  void SetColorMatrix1(const dng_matrix& m) { fColorMatrix1 = m; }
  void SetColorMatrix2(const dng_matrix& m) { fColorMatrix2 = m; }
  void SetColorMatrix3(const dng_matrix& m) { fColorMatrix3 = m; }
  bool HasColorMatrix1() const { return fColorMatrix1.Cols() == 3 && fColorMatrix1.Rows() > 0; }
  // A second matrix counts when it has three columns and as many rows as the first.
  bool HasColorMatrix2() const {
    return fColorMatrix2.Cols() == 3 && fColorMatrix2.Rows() == fColorMatrix1.Rows() && HasColorMatrix1();
  }
  bool HasColorMatrix3() const {
    return fColorMatrix3.Cols() == 3 && fColorMatrix3.Rows() == fColorMatrix1.Rows() && HasColorMatrix2();
  }
  // Three illuminants: a third colour matrix and illuminant.
  bool IsTripleIlluminant() const { return HasColorMatrix3() && fCalibrationIlluminant3 != 0; }

  const dng_matrix& ForwardMatrix1() const { return fForwardMatrix1; }
  const dng_matrix& ForwardMatrix2() const { return fForwardMatrix2; }
  const dng_matrix& ForwardMatrix3() const { return fForwardMatrix3; }
  void SetForwardMatrix1(const dng_matrix& m) { fForwardMatrix1 = m; }
  void SetForwardMatrix2(const dng_matrix& m) { fForwardMatrix2 = m; }
  void SetForwardMatrix3(const dng_matrix& m) { fForwardMatrix3 = m; }

  const dng_matrix& ReductionMatrix1() const { return fReductionMatrix1; }
  const dng_matrix& ReductionMatrix2() const { return fReductionMatrix2; }
  const dng_matrix& ReductionMatrix3() const { return fReductionMatrix3; }
  void SetReductionMatrix1(const dng_matrix& m) { fReductionMatrix1 = m; }
  void SetReductionMatrix2(const dng_matrix& m) { fReductionMatrix2 = m; }
  void SetReductionMatrix3(const dng_matrix& m) { fReductionMatrix3 = m; }

  // The camera model the profile is meant for (UniqueCameraModel of a profile file); empty
  // when it is not restricted.
  const std::string& UniqueCameraModelRestriction() const { return fUniqueCameraModelRestriction; }
  void SetUniqueCameraModelRestriction(const std::string& s) { fUniqueCameraModelRestriction = s; }

  const std::string& ProfileCalibrationSignature() const { return fProfileCalibrationSignature; }
  void SetProfileCalibrationSignature(const std::string& s) { fProfileCalibrationSignature = s; }
  const std::string& GroupName() const { return fGroupName; }
  void SetGroupName(const std::string& s) { fGroupName = s; }
  const std::string& Copyright() const { return fCopyright; }
  void SetCopyright(const std::string& s) { fCopyright = s; }
  uint32_t EmbedPolicy() const { return fEmbedPolicy; }
  void SetEmbedPolicy(uint32_t p) { fEmbedPolicy = p; }

  const dng_hue_sat_map& HueSatDeltas1() const { return fHueSatDeltas1; }
  const dng_hue_sat_map& HueSatDeltas2() const { return fHueSatDeltas2; }
  const dng_hue_sat_map& HueSatDeltas3() const { return fHueSatDeltas3; }
  void SetHueSatDeltas1(const dng_hue_sat_map& m) { fHueSatDeltas1 = m; }
  void SetHueSatDeltas2(const dng_hue_sat_map& m) { fHueSatDeltas2 = m; }
  void SetHueSatDeltas3(const dng_hue_sat_map& m) { fHueSatDeltas3 = m; }
  uint32_t HueSatMapEncoding() const { return fHueSatMapEncoding; }
  void SetHueSatMapEncoding(uint32_t e) { fHueSatMapEncoding = e; }

  const dng_hue_sat_map& LookTable() const { return fLookTable; }
  void SetLookTable(const dng_hue_sat_map& m) { fLookTable = m; }
  uint32_t LookTableEncoding() const { return fLookTableEncoding; }
  void SetLookTableEncoding(uint32_t e) { fLookTableEncoding = e; }

  const dng_tone_curve& ToneCurve() const { return fToneCurve; }
  void SetToneCurve(const dng_tone_curve& c) { fToneCurve = c; }

  const dng_srational& BaselineExposureOffset() const { return fBaselineExposureOffset; }
  void SetBaselineExposureOffset(real64 ev) { fBaselineExposureOffset.Set_real64(ev, 100); }
  uint32_t DefaultBlackRender() const { return fDefaultBlackRender; }
  void SetDefaultBlackRender(uint32_t v) { fDefaultBlackRender = v; }

  // True when the profile came from a DNG's own profile tags (then it may be kept as an extra
  // profile when another one is embedded).
  bool WasReadFromDNG() const { return fWasReadFromDNG; }
  void SetWasReadFromDNG(bool v = true) { fWasReadFromDNG = v; }

  const dng_illuminant_data& IlluminantData1() const { return fIlluminantData1; }
  const dng_illuminant_data& IlluminantData2() const { return fIlluminantData2; }
  const dng_illuminant_data& IlluminantData3() const { return fIlluminantData3; }
  void SetIlluminantData1(const dng_illuminant_data& d) { fIlluminantData1 = d; }
  void SetIlluminantData2(const dng_illuminant_data& d) { fIlluminantData2 = d; }
  void SetIlluminantData3(const dng_illuminant_data& d) { fIlluminantData3 = d; }

  // Tag 52549: how the profile's tone is meant to be applied (0: not said).
  uint32_t ToneMethod() const { return fToneMethod; }
  void SetToneMethod(uint32_t v) { fToneMethod = v; }

  bool HasGainTableMap() const { return fGainTableMap.IsValid(); }
  const dng_gain_table_map& GainTableMap() const { return fGainTableMap; }
  void SetGainTableMap(const dng_gain_table_map& m) { fGainTableMap = m; }

  const dng_profile_dynamic_range& DynamicRange() const { return fDynamicRange; }
  void SetDynamicRange(const dng_profile_dynamic_range& d) { fDynamicRange = d; }

  // The masked RGB tables, decoded: written in the byte order of the file they go to.
  const dng_masked_rgb_tables& MaskedRGBTables() const { return fMaskedRGBTables; }
  void SetMaskedRGBTables(const dng_masked_rgb_tables& tables) { fMaskedRGBTables = tables; }

  // Illuminant slots that are written (the first with a first colour matrix, the second with a
  // second, the third for a triple-illuminant profile) and whose illuminant is 255 "other".
  // Such a slot is complete only with valid illuminant data.
  bool IlluminantIsOther(int slot) const;
  const dng_illuminant_data& IlluminantDataOf(int slot) const;

  // Features that need DNG 1.6 or 1.7 readers: illuminant data of a written "other" illuminant;
  // a gain table map, a dynamic range other than the plain one, a tone method or a profile
  // group (1.7); masked RGB tables.
  bool UsesIlluminantData() const;
  bool NeedsDNG17() const;
  bool HasMaskedRGBTables() const { return !fMaskedRGBTables.IsEmpty(); }

  // False when the profile's tags promised data that could not be taken: a hue/saturation map,
  // look table, gain table map or masked RGB tables whose sizes do not match their data, or a
  // written illuminant 255 without valid illuminant data. Such a profile is incomplete and is
  // not to be used as a user's profile.
  bool IsComplete() const;

  // Valid for `channels` colour channels: a first colour matrix of channels x 3 and, when
  // present, consistent second/third matrices, forward matrices of 3 x channels, reduction
  // matrices of 3 x channels (only with more than three channels) and a valid tone curve.
  bool IsValid(uint32_t channels) const;

 protected:
  std::string fName;
  uint32_t fCalibrationIlluminant1 = lsUnknown;
  uint32_t fCalibrationIlluminant2 = lsUnknown;
  uint32_t fCalibrationIlluminant3 = lsUnknown;
  dng_matrix fColorMatrix1, fColorMatrix2, fColorMatrix3;
  dng_matrix fForwardMatrix1, fForwardMatrix2, fForwardMatrix3;
  dng_matrix fReductionMatrix1, fReductionMatrix2, fReductionMatrix3;
  std::string fUniqueCameraModelRestriction;
  std::string fProfileCalibrationSignature;
  std::string fGroupName;
  std::string fCopyright;
  uint32_t fEmbedPolicy = pepAllowCopying;
  dng_hue_sat_map fHueSatDeltas1, fHueSatDeltas2, fHueSatDeltas3;
  uint32_t fHueSatMapEncoding = 0;
  dng_hue_sat_map fLookTable;
  uint32_t fLookTableEncoding = 0;
  dng_tone_curve fToneCurve;
  dng_srational fBaselineExposureOffset{0, 100};
  uint32_t fDefaultBlackRender = 0;
  bool fWasReadFromDNG = false;
  dng_illuminant_data fIlluminantData1, fIlluminantData2, fIlluminantData3;
  uint32_t fToneMethod = 0;
  dng_gain_table_map fGainTableMap;
  dng_profile_dynamic_range fDynamicRange;
  dng_masked_rgb_tables fMaskedRGBTables;
  bool fDroppedData = false;  // Parse left out a table or block that was present
};
