/*
 * Fills a camera profile from parsed tag info and the stream, and reads, checks and writes the
 * profile's binary blocks. Parse copies the matrices and names, then reads each hue/saturation
 * table, the look table, the illuminant data, the gain table map, the dynamic range, the masked
 * RGB tables and the tone curve. A present block that fails its checks sets fDroppedData, which
 * IsComplete reports. Each block reader parses into a temporary and assigns it only after its
 * checks pass, so a failed read leaves the member as it was. Each Put writes the same field order
 * its Get reads.
 */
#include "dng/dng_camera_profile.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "dng/dng_camera_profile_info.h"
#include "dng/dng_errors.h"
#include "dng/dng_stream.h"

// Replaces every delta with a default HSBModify. The count is the product of the three divisions,
// computed in size_t.
void dng_hue_sat_map::SetDivisions(uint32_t hues, uint32_t sats, uint32_t vals) {
  fHueDivisions = hues;
  fSatDivisions = sats;
  fValDivisions = vals;
  fDeltas.assign(static_cast<size_t>(hues) * sats * vals, HSBModify{});
}

// Equal only when the divisions match and every hue shift, saturation scale and value scale
// compares exactly equal.
bool dng_hue_sat_map::operator==(const dng_hue_sat_map& o) const {
  if (fHueDivisions != o.fHueDivisions || fSatDivisions != o.fSatDivisions || fValDivisions != o.fValDivisions ||
      fDeltas.size() != o.fDeltas.size()) {
    return false;
  }
  for (size_t i = 0; i < fDeltas.size(); ++i) {
    const HSBModify& a = fDeltas[i];
    const HSBModify& b = o.fDeltas[i];
    if (a.fHueShift != b.fHueShift || a.fSatScale != b.fSatScale || a.fValScale != b.fValScale) return false;
  }
  return true;
}

// A valid curve has at least two points, starts at h 0 and ends at h 1. Every coordinate lies in
// [0, 1] and h strictly increases. The negated comparisons also reject NaN. Example:
// {(0,0),(0.5,0.6),(0.5,0.7),(1,1)} fails on the repeated h.
bool dng_tone_curve::IsValid() const {
  if (fCoord.size() < 2) return false;
  if (fCoord.front().h != 0.0 || fCoord.back().h != 1.0) return false;
  for (size_t i = 0; i < fCoord.size(); ++i) {
    const auto& p = fCoord[i];
    if (!(p.v >= 0.0 && p.v <= 1.0) || !(p.h >= 0.0 && p.h <= 1.0)) return false;
    if (i > 0 && !(p.h > fCoord[i - 1].h)) return false;
  }
  return true;
}

// True only for exactly the two points (0,0) and (1,1), the identity curve.
bool dng_tone_curve::IsNull() const {
  return fCoord.size() == 2 && fCoord[0].h == 0.0 && fCoord[0].v == 0.0 && fCoord[1].h == 1.0 && fCoord[1].v == 1.0;
}

// Color matrix 1 is required, with one row per channel and three columns. The other color, forward
// and reduction matrices are optional but must have the right shape when present. Reduction
// matrices are allowed only with more than three channels. An empty tone curve passes.
bool dng_camera_profile::IsValid(uint32_t channels) const {
  if (channels < 1 || channels > kMaxColorPlanes) return false;
  if (fColorMatrix1.Rows() != channels || fColorMatrix1.Cols() != 3) return false;
  // Rejects a matrix holding any NaN or infinity.
  auto finite = [](const dng_matrix& m) {
    for (uint32_t r = 0; r < m.Rows(); ++r)
      for (uint32_t c = 0; c < m.Cols(); ++c)
        if (!std::isfinite(m[r][c])) return false;
    return true;
  };
  const dng_matrix* color[3] = {&fColorMatrix1, &fColorMatrix2, &fColorMatrix3};
  const dng_matrix* forward[3] = {&fForwardMatrix1, &fForwardMatrix2, &fForwardMatrix3};
  const dng_matrix* reduction[3] = {&fReductionMatrix1, &fReductionMatrix2, &fReductionMatrix3};
  for (int i = 0; i < 3; ++i) {
    if (color[i]->NotEmpty() && (color[i]->Rows() != channels || color[i]->Cols() != 3 || !finite(*color[i]))) {
      return false;
    }
    if (forward[i]->NotEmpty() && (forward[i]->Rows() != 3 || forward[i]->Cols() != channels || !finite(*forward[i]))) {
      return false;
    }
    if (reduction[i]->NotEmpty() && (channels <= 3 || reduction[i]->Rows() != 3 || reduction[i]->Cols() != channels)) {
      return false;
    }
  }
  if (!fToneCurve.fCoord.empty() && !fToneCurve.IsValid()) return false;
  return true;
}

namespace {

// `count` FLOATs at `offset` into `values`, read in one piece and put into host order.
void ReadFloats(dng_stream& stream, uint64_t offset, uint32_t count, real32* values) {
  stream.SetReadPosition(offset);
  // The byte count is formed in 64 bits so count * 4 cannot wrap.
  stream.Get(values, uint64_t{count} * sizeof(real32));
  // Swaps each 32-bit word when the stream's byte order differs from the host's. Example: the
  // bytes of 1.0f read in the other order give 0x0000803F, which the swap turns back into
  // 0x3F800000.
  if (stream.BigEndian() != (std::endian::native == std::endian::big)) {
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t bits;
      std::memcpy(&bits, values + i, 4);
      bits = (bits >> 24) | ((bits >> 8) & 0xFF00u) | ((bits << 8) & 0xFF0000u) | (bits << 24);
      std::memcpy(values + i, &bits, 4);
    }
  }
}

// A hue/saturation or look table of the given dimensions from `count` FLOATs at `offset`; the
// value range has been checked against the stream by the tag parser. False (table untouched)
// when the count does not match the dimensions or a value is not finite.
bool ReadHueSatTable(dng_stream& stream, uint32_t hues, uint32_t sats, uint32_t vals, uint64_t offset, uint32_t count,
                     dng_hue_sat_map& table) {
  // A zero count or dimension means no table.
  if (count == 0 || hues == 0 || sats == 0 || vals == 0) return false;
  const uint64_t entries = uint64_t{hues} * sats * vals;  // below 2^96 / 2^32: fits after the test
  // Three floats per entry, exactly. Example: 90 x 16 x 1 entries need count 4320. Testing entries
  // against count / 3 first keeps entries * 3 below 2^32.
  if (entries > count / 3 || entries * 3 != count) return false;
  dng_hue_sat_map result;
  result.SetDivisions(hues, sats, vals);  // entries in file order: value, hue, saturation
  ReadFloats(stream, offset, count, result.Data());
  // Any non-finite value drops the whole table. The caller's table is untouched because result is
  // still a local.
  for (uint32_t i = 0; i < count; ++i)
    if (!std::isfinite(result.Data()[i])) return false;
  table = std::move(result);
  return true;
}

}  // namespace

// Copies the scalar and matrix fields from the parsed info, then reads the blocks. fDroppedData is
// cleared first so only failures in this call set it.
void dng_camera_profile::Parse(dng_stream& stream, const dng_camera_profile_info& info) {
  fName = info.fProfileName;
  fUniqueCameraModelRestriction = info.fUniqueCameraModel;
  fCalibrationIlluminant1 = info.fCalibrationIlluminant1;
  fCalibrationIlluminant2 = info.fCalibrationIlluminant2;
  fCalibrationIlluminant3 = info.fCalibrationIlluminant3;
  fColorMatrix1 = info.fColorMatrix1;
  fColorMatrix2 = info.fColorMatrix2;
  fColorMatrix3 = info.fColorMatrix3;
  fForwardMatrix1 = info.fForwardMatrix1;
  fForwardMatrix2 = info.fForwardMatrix2;
  fForwardMatrix3 = info.fForwardMatrix3;
  fReductionMatrix1 = info.fReductionMatrix1;
  fReductionMatrix2 = info.fReductionMatrix2;
  fReductionMatrix3 = info.fReductionMatrix3;
  fProfileCalibrationSignature = info.fProfileCalibrationSignature;
  fGroupName = info.fProfileGroupName;
  fCopyright = info.fProfileCopyright;
  fEmbedPolicy = info.fEmbedPolicy;
  fHueSatMapEncoding = info.fHueSatMapEncoding;
  fLookTableEncoding = info.fLookTableEncoding;
  fBaselineExposureOffset = info.fBaselineExposureOffset;
  fDefaultBlackRender = info.fDefaultBlackRender;

  fToneMethod = info.fToneMethod;
  fDroppedData = false;

  dng_hue_sat_map* maps[3] = {&fHueSatDeltas1, &fHueSatDeltas2, &fHueSatDeltas3};
  for (int i = 0; i < 3; ++i) {
    // A table that fails with a nonzero count counts as dropped; a zero count means the tag was
    // absent.
    if (!ReadHueSatTable(stream, info.fProfileHues, info.fProfileSats, info.fProfileVals, info.fHueSatDeltasOffset[i],
                         info.fHueSatDeltasCount[i], *maps[i]) &&
        info.fHueSatDeltasCount[i] != 0) {
      fDroppedData = true;
    }
  }
  const auto& look = info.fLookTable;
  if (!ReadHueSatTable(stream, look.hues, look.sats, look.vals, look.offset, look.count, fLookTable) &&
      look.count != 0) {
    fDroppedData = true;
  }

  // The blocks were checked to lie inside the stream by the tag parser; their contents are
  // checked as they are read.
  dng_illuminant_data* data[3] = {&fIlluminantData1, &fIlluminantData2, &fIlluminantData3};
  // Illuminant data failures do not set fDroppedData. IsComplete catches them instead, when the
  // slot's illuminant is Other and its data is not valid.
  for (int i = 0; i < 3; ++i) {
    const auto& block = info.fIlluminantData[i];
    if (block.count == 0) continue;
    stream.SetReadPosition(block.offset);
    data[i]->Get(stream, block.count);  // invalid data count as none
  }
  if (info.fGainTableMap.count != 0) {
    stream.SetReadPosition(info.fGainTableMap.offset);
    // A gain table map that is present but fails to read marks the profile as having dropped data.
    if (!fGainTableMap.Get(stream, info.fGainTableMap.count)) fDroppedData = true;
  }
  if (info.fDynamicRange.count != 0) {
    stream.SetReadPosition(info.fDynamicRange.offset);
    fDynamicRange.Get(stream, info.fDynamicRange.count);  // a short or invalid range counts as none
  }
  if (info.fMaskedRGBTables.count != 0) {
    stream.SetReadPosition(info.fMaskedRGBTables.offset);
    // As with the gain table map, masked RGB tables that fail to read mark dropped data.
    if (!fMaskedRGBTables.Get(stream, info.fMaskedRGBTables.count)) fDroppedData = true;
  }

  // Four floats are the minimum for two (h, v) points. An odd count leaves the last float unused:
  // 7 floats give 3 points. The curve is only checked later, by IsValid.
  if (info.fToneCurveCount >= 4) {
    std::vector<real32> values(info.fToneCurveCount);
    ReadFloats(stream, info.fToneCurveOffset, info.fToneCurveCount, values.data());
    dng_tone_curve curve;
    curve.fCoord.resize(values.size() / 2);
    for (size_t i = 0; i < curve.fCoord.size(); ++i) {
      curve.fCoord[i].h = values[2 * i];
      curve.fCoord[i].v = values[2 * i + 1];
    }
    fToneCurve = std::move(curve);
  }
}

// Parses into a fresh info and profile and moves the result into *this only on success.
// dng_exception and bad_alloc turn into false with *this unchanged; other exceptions pass through.
bool dng_camera_profile::ParseExtended(dng_stream& stream) {
  try {
    dng_camera_profile_info info;
    if (!info.ParseExtended(stream)) return false;
    dng_camera_profile profile;
    profile.Parse(stream, info);
    *this = std::move(profile);
    return true;
  } catch (const dng_exception&) {
  } catch (const std::bad_alloc&) {
  }
  return false;
}

// ---- illuminant data ----

bool dng_illuminant_data::IsValid() const {
  // For a white point both denominators must be nonzero, both coordinates positive and their sum
  // below 1. x = 0.6 with y = 0.5 fails because the sum is 1.1.
  if (fKind == kWhiteXY) {
    if (fWhiteX.d == 0 || fWhiteY.d == 0) return false;
    const real64 x = fWhiteX.As_real64();
    const real64 y = fWhiteY.As_real64();
    return x > 0.0 && y > 0.0 && x + y < 1.0;
  }
  // A spectrum needs at least two samples and a nonzero start and spacing. Every sample needs a
  // nonzero denominator, and at least one sample must be nonzero.
  if (fKind != kSpectrum || fSpectrum.size() < 2) return false;
  if (fMinLambda.d == 0 || fLambdaSpacing.d == 0 || fMinLambda.n == 0 || fLambdaSpacing.n == 0) return false;
  bool positive = false;
  for (const dng_urational& v : fSpectrum) {
    if (v.d == 0) return false;
    positive = positive || v.n != 0;
  }
  return positive;
}

uint32_t dng_illuminant_data::Size() const {
  // A white point takes 2 bytes of kind plus two 8-byte rationals, 18 in all. A spectrum adds a
  // 4-byte count and 8 bytes per sample: 3 samples give 46. These match the minimums Get checks.
  if (fKind == kWhiteXY) return 2 + 2 * 8;
  return 2 + 4 + 2 * 8 + 8 * static_cast<uint32_t>(fSpectrum.size());
}

void dng_illuminant_data::Put(dng_stream& stream) const {
  stream.Put_uint16(fKind);
  if (fKind == kWhiteXY) {
    stream.Put_urational(fWhiteX);
    stream.Put_urational(fWhiteY);
    return;
  }
  stream.Put_uint32(static_cast<uint32_t>(fSpectrum.size()));
  stream.Put_urational(fMinLambda);
  stream.Put_urational(fLambdaSpacing);
  for (const dng_urational& v : fSpectrum) stream.Put_urational(v);
}

// count is the block's size in bytes. Each minimum is checked before the fields it covers are
// read. The result is assigned only after IsValid passes.
bool dng_illuminant_data::Get(dng_stream& stream, uint32_t count) {
  if (count < 2) return false;
  dng_illuminant_data d;
  d.fKind = stream.Get_uint16();
  if (d.fKind == kWhiteXY) {
    if (count < 18) return false;
    d.fWhiteX = stream.Get_urational();
    d.fWhiteY = stream.Get_urational();
  } else if (d.fKind == kSpectrum) {
    if (count < 22) return false;
    const uint32_t samples = stream.Get_uint32();
    // The sample count is bounded by the bytes after the 22-byte header. Example: count 46 allows
    // at most (46 - 22) / 8 = 3 samples.
    if (samples > (count - 22) / 8) return false;  // the samples must lie inside the block
    d.fMinLambda = stream.Get_urational();
    d.fLambdaSpacing = stream.Get_urational();
    d.fSpectrum.resize(samples);
    for (dng_urational& v : d.fSpectrum) v = stream.Get_urational();
  } else {
    return false;
  }
  if (!d.IsValid()) return false;
  *this = std::move(d);
  return true;
}

// ---- gain table map ----

namespace {

// Table samples of 1, 2 or 4 bytes each, in the stream's byte order.
void PutSamples(dng_stream& stream, uint32_t bytes, const std::vector<uint32_t>& samples) {
  // Each sample is cast down to the chosen width, so only its low bytes are written.
  for (uint32_t v : samples) {
    if (bytes == 1) {
      stream.Put_uint8(static_cast<uint8_t>(v));
    } else if (bytes == 2) {
      stream.Put_uint16(static_cast<uint16_t>(v));
    } else {
      stream.Put_uint32(v);
    }
  }
}

void GetSamples(dng_stream& stream, uint32_t bytes, std::vector<uint32_t>& samples) {
  for (uint32_t& v : samples)
    v = bytes == 1 ? stream.Get_uint8() : bytes == 2 ? stream.Get_uint16() : stream.Get_uint32();
}

// An all-ones half exponent means infinity or NaN.
bool HalfIsFinite(uint32_t bits) { return (bits & 0x7C00u) != 0x7C00u; }

// An all-ones float exponent means infinity or NaN.
bool FloatBitsAreFinite(uint32_t bits) { return (bits & 0x7F800000u) != 0x7F800000u; }

}  // namespace

// Every dimension must be nonzero, the data type 0 to 3, and the entry count the product of the
// three dimensions. Origins, spacings, weights and gains must be finite, and gamma positive.
// Entries of type 2 or 3 are checked as half or float bit patterns.
bool dng_gain_table_map::IsValid() const {
  if (fPointsV == 0 || fPointsH == 0 || fPointsN == 0 || fDataType > 3) return false;
  if (fEntries.size() != uint64_t{fPointsV} * fPointsH * fPointsN) return false;
  for (real64 v : {fSpacingV, fSpacingH, fOriginV, fOriginH})
    if (!std::isfinite(v)) return false;
  // Spacing must be positive only in a direction with more than one point; a single row or column
  // needs none.
  if ((fPointsV > 1 && !(fSpacingV > 0.0)) || (fPointsH > 1 && !(fSpacingH > 0.0))) return false;
  for (real32 w : fInputWeights)
    if (!std::isfinite(w)) return false;
  if (!std::isfinite(fGamma) || !(fGamma > 0.0f) || !std::isfinite(fGainMin) || !std::isfinite(fGainMax)) return false;
  if (fDataType == 2) {
    for (uint32_t e : fEntries)
      if (!HalfIsFinite(e)) return false;
  } else if (fDataType == 3) {
    for (uint32_t e : fEntries)
      if (!FloatBitsAreFinite(e)) return false;
  }
  return true;
}

void dng_gain_table_map::Put(dng_stream& stream) const {
  stream.Put_uint32(fPointsV);
  stream.Put_uint32(fPointsH);
  stream.Put_real64(fSpacingV);
  stream.Put_real64(fSpacingH);
  stream.Put_real64(fOriginV);
  stream.Put_real64(fOriginH);
  stream.Put_uint32(fPointsN);
  for (real32 w : fInputWeights) stream.Put_real32(w);
  stream.Put_uint32(fDataType);
  stream.Put_real32(fGamma);
  stream.Put_real32(fGainMin);
  stream.Put_real32(fGainMax);
  PutSamples(stream, SampleBytes(fDataType), fEntries);
}

bool dng_gain_table_map::Get(dng_stream& stream, uint32_t count) {
  if (count < kHeaderBytes) return false;
  dng_gain_table_map m;
  m.fPointsV = stream.Get_uint32();
  m.fPointsH = stream.Get_uint32();
  m.fSpacingV = stream.Get_real64();
  m.fSpacingH = stream.Get_real64();
  m.fOriginV = stream.Get_real64();
  m.fOriginH = stream.Get_real64();
  m.fPointsN = stream.Get_uint32();
  for (real32& w : m.fInputWeights) w = stream.Get_real32();
  m.fDataType = stream.Get_uint32();
  m.fGamma = stream.Get_real32();
  m.fGainMin = stream.Get_real32();
  m.fGainMax = stream.Get_real32();
  // The dimensions and data type are checked before SampleBytes and the size checks below use
  // them.
  if (m.fDataType > 3 || m.fPointsV == 0 || m.fPointsH == 0 || m.fPointsN == 0) return false;
  // The samples the grid needs must lie inside the block (64-bit: three 32-bit factors are
  // checked one at a time against the block's sample room).
  const uint64_t room = (count - kHeaderBytes) / SampleBytes(m.fDataType);
  uint64_t samples = m.fPointsV;
  if (samples > room) return false;
  samples *= m.fPointsH;
  if (samples > room) return false;
  samples *= m.fPointsN;
  if (samples > room) return false;
  m.fEntries.resize(static_cast<size_t>(samples));
  GetSamples(stream, SampleBytes(m.fDataType), m.fEntries);
  // The grid's entries are read before validation, and the member is replaced only when the whole
  // map passes.
  if (!m.IsValid()) return false;
  *this = std::move(m);
  return true;
}

// ---- dynamic range ----

bool dng_profile_dynamic_range::IsValid() const {
  // Only version 1 with a range of 0 or 1 and a finite, non-negative hint is accepted.
  return fVersion == 1 && fDynamicRange <= 1 && std::isfinite(fHintMaxOutputValue) && fHintMaxOutputValue >= 0.0f;
}

void dng_profile_dynamic_range::Put(dng_stream& stream) const {
  stream.Put_uint16(fVersion);
  stream.Put_uint16(fDynamicRange);
  stream.Put_real32(fHintMaxOutputValue);
}

// Short blocks are rejected before reading; the member changes only when the values read pass
// IsValid.
bool dng_profile_dynamic_range::Get(dng_stream& stream, uint32_t count) {
  if (count < kBytes) return false;
  dng_profile_dynamic_range r;
  r.fVersion = stream.Get_uint16();
  r.fDynamicRange = stream.Get_uint16();
  r.fHintMaxOutputValue = stream.Get_real32();
  if (!r.IsValid()) return false;
  *this = r;
  return true;
}

// ---- masked RGB tables ----

namespace {

constexpr uint64_t kRgbTablesHeaderBytes = 8;    // table count, composite method
constexpr uint64_t kRgbTableFieldBytes = 2 + 5;  // name length; divisions and four enums

// Three values per lattice point. Example: 32 divisions give 32^3 * 3 = 98304 samples.
uint64_t RgbTableSamples(uint8_t divisions) { return uint64_t{divisions} * divisions * divisions * 3; }

// Divisions must lie within the class bounds and each enum in its range: pixel type up to 2, gamma
// and primaries up to 4, extension up to 1.
bool RgbTableFieldsValid(uint8_t divisions, uint8_t pixelType, uint8_t gamma, uint8_t primaries, uint8_t extension) {
  return divisions >= dng_masked_rgb_tables::kMinDivisions && divisions <= dng_masked_rgb_tables::kMaxDivisions &&
         pixelType <= 2 && gamma <= 4 && primaries <= 4 && extension <= 1;
}

}  // namespace

// Requires 1 to kMaxTables tables, a known composite method and at most one table with an empty
// name. Each table needs exactly divisions^3 * 3 samples. Pixel type 0 samples must fit in 8 bits,
// type 1 in 16 bits, and type 2 must be finite float bit patterns.
bool dng_masked_rgb_tables::IsValid() const {
  if (fTables.empty() || fTables.size() > kMaxTables || fCompositeMethod > 1) return false;
  int backgrounds = 0;
  for (const table& t : fTables) {
    // Names longer than 0xFFFF would not fit the 16-bit length Put writes.
    if (t.fSemanticName.size() > 0xFFFF) return false;
    if (t.fSemanticName.empty() && ++backgrounds > 1) return false;
    if (!RgbTableFieldsValid(t.fDivisions, t.fPixelType, t.fGammaEncoding, t.fColorPrimaries, t.fGamutExtension)) {
      return false;
    }
    if (t.fSamples.size() != RgbTableSamples(t.fDivisions)) return false;
    if (t.fPixelType == 2) {
      for (uint32_t v : t.fSamples)
        if (!FloatBitsAreFinite(v)) return false;
    } else {
      const uint32_t max = t.fPixelType == 0 ? 0xFFu : 0xFFFFu;
      for (uint32_t v : t.fSamples)
        if (v > max) return false;
    }
  }
  return true;
}

// The 8-byte header, then per table 7 bytes of fields plus the name plus the samples at their
// pixel type's width.
uint64_t dng_masked_rgb_tables::Size() const {
  uint64_t size = kRgbTablesHeaderBytes;
  for (const table& t : fTables) {
    size += kRgbTableFieldBytes + t.fSemanticName.size() + uint64_t{t.fSamples.size()} * SampleBytes(t.fPixelType);
  }
  return size;
}

void dng_masked_rgb_tables::Put(dng_stream& stream) const {
  stream.Put_uint32(static_cast<uint32_t>(fTables.size()));
  stream.Put_uint32(fCompositeMethod);
  for (const table& t : fTables) {
    stream.Put_uint16(static_cast<uint16_t>(t.fSemanticName.size()));
    stream.Put(t.fSemanticName.data(), t.fSemanticName.size());
    for (uint8_t v : {t.fDivisions, t.fPixelType, t.fGammaEncoding, t.fColorPrimaries, t.fGamutExtension}) {
      stream.Put_uint8(v);
    }
    PutSamples(stream, SampleBytes(t.fPixelType), t.fSamples);
  }
}

// left counts the bytes of the block not yet read and is reduced after each field.
bool dng_masked_rgb_tables::Get(dng_stream& stream, uint32_t count) {
  // Every field is checked against the bytes left in the block before it is read; the block
  // must end exactly after the last table.
  uint64_t left = count;
  if (left < kRgbTablesHeaderBytes) return false;
  left -= kRgbTablesHeaderBytes;
  dng_masked_rgb_tables m;
  const uint32_t tables = stream.Get_uint32();
  m.fCompositeMethod = stream.Get_uint32();
  if (tables == 0 || tables > kMaxTables || m.fCompositeMethod > 1) return false;
  int backgrounds = 0;
  for (uint32_t i = 0; i < tables; ++i) {
    // Each table needs room for its 2-byte name length before that length is read.
    if (left < 2) return false;
    const uint16_t nameLength = stream.Get_uint16();
    left -= 2;
    if (nameLength == 0 && ++backgrounds > 1) return false;
    // The name and the five one-byte fields must fit in what is left.
    if (left < uint64_t{nameLength} + 5) return false;
    table t;
    t.fSemanticName.resize(nameLength);
    stream.Get(t.fSemanticName.data(), nameLength);
    t.fDivisions = stream.Get_uint8();
    t.fPixelType = stream.Get_uint8();
    t.fGammaEncoding = stream.Get_uint8();
    t.fColorPrimaries = stream.Get_uint8();
    t.fGamutExtension = stream.Get_uint8();
    left -= uint64_t{nameLength} + 5;
    if (!RgbTableFieldsValid(t.fDivisions, t.fPixelType, t.fGammaEncoding, t.fColorPrimaries, t.fGamutExtension)) {
      return false;
    }
    const uint64_t samples = RgbTableSamples(t.fDivisions);
    const uint64_t bytes = samples * SampleBytes(t.fPixelType);
    // Checked in 64 bits; with 255 divisions and 4-byte samples the table alone is about 199
    // million bytes.
    if (bytes > left) return false;
    left -= bytes;
    t.fSamples.resize(static_cast<size_t>(samples));
    GetSamples(stream, SampleBytes(t.fPixelType), t.fSamples);
    m.fTables.push_back(std::move(t));
  }
  // Any bytes left over after the last table reject the block.
  if (left != 0 || !m.IsValid()) return false;
  *this = std::move(m);
  return true;
}

// ---- features ----

bool dng_camera_profile::IlluminantIsOther(int slot) const {
  // Slot 1 counts only with color matrix 1 present, slot 2 with color matrix 2, and slot 3 only
  // for a triple-illuminant profile. Any other slot gives false.
  switch (slot) {
    case 1: return HasColorMatrix1() && fCalibrationIlluminant1 == lsOther;
    case 2: return HasColorMatrix2() && fCalibrationIlluminant2 == lsOther;
    case 3: return IsTripleIlluminant() && fCalibrationIlluminant3 == lsOther;
    default: return false;
  }
}

// Any slot other than 1 or 2 returns the third block.
const dng_illuminant_data& dng_camera_profile::IlluminantDataOf(int slot) const {
  return slot == 1 ? fIlluminantData1 : slot == 2 ? fIlluminantData2 : fIlluminantData3;
}

// Incomplete when a block was dropped during Parse, or when a slot whose illuminant is Other has
// no valid illuminant data.
bool dng_camera_profile::IsComplete() const {
  if (fDroppedData) return false;
  for (int slot = 1; slot <= 3; ++slot)
    if (IlluminantIsOther(slot) && !IlluminantDataOf(slot).IsValid()) return false;
  return true;
}

// True when at least one slot with an Other illuminant has valid data to use.
bool dng_camera_profile::UsesIlluminantData() const {
  for (int slot = 1; slot <= 3; ++slot)
    if (IlluminantIsOther(slot) && IlluminantDataOf(slot).IsValid()) return true;
  return false;
}

// True when the profile has a gain table map, a valid dynamic range that is not plain, a nonzero
// tone method or a group name.
bool dng_camera_profile::NeedsDNG17() const {
  return HasGainTableMap() || (fDynamicRange.IsValid() && !fDynamicRange.IsPlain()) || fToneMethod != 0 ||
         !fGroupName.empty();
}
