#include "dng/dng_camera_profile.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "dng/dng_camera_profile_info.h"
#include "dng/dng_errors.h"
#include "dng/dng_stream.h"

void dng_hue_sat_map::SetDivisions(uint32_t hues, uint32_t sats, uint32_t vals) {
  fHueDivisions = hues;
  fSatDivisions = sats;
  fValDivisions = vals;
  fDeltas.assign(static_cast<size_t>(hues) * sats * vals, HSBModify{});
}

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

bool dng_tone_curve::IsNull() const {
  return fCoord.size() == 2 && fCoord[0].h == 0.0 && fCoord[0].v == 0.0 && fCoord[1].h == 1.0 && fCoord[1].v == 1.0;
}

bool dng_camera_profile::IsValid(uint32_t channels) const {
  if (channels < 1 || channels > kMaxColorPlanes) return false;
  if (fColorMatrix1.Rows() != channels || fColorMatrix1.Cols() != 3) return false;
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
    if (reduction[i]->NotEmpty() &&
        (channels <= 3 || reduction[i]->Rows() != 3 || reduction[i]->Cols() != channels)) {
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
  stream.Get(values, uint64_t{count} * sizeof(real32));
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
  if (count == 0 || hues == 0 || sats == 0 || vals == 0) return false;
  const uint64_t entries = uint64_t{hues} * sats * vals;  // below 2^96 / 2^32: fits after the test
  if (entries > count / 3 || entries * 3 != count) return false;
  dng_hue_sat_map result;
  result.SetDivisions(hues, sats, vals);  // entries in file order: value, hue, saturation
  ReadFloats(stream, offset, count, result.Data());
  for (uint32_t i = 0; i < count; ++i)
    if (!std::isfinite(result.Data()[i])) return false;
  table = std::move(result);
  return true;
}

}  // namespace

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

  dng_hue_sat_map* maps[3] = {&fHueSatDeltas1, &fHueSatDeltas2, &fHueSatDeltas3};
  for (int i = 0; i < 3; ++i) {
    ReadHueSatTable(stream, info.fProfileHues, info.fProfileSats, info.fProfileVals, info.fHueSatDeltasOffset[i],
                    info.fHueSatDeltasCount[i], *maps[i]);
  }
  const auto& look = info.fLookTable;
  ReadHueSatTable(stream, look.hues, look.sats, look.vals, look.offset, look.count, fLookTable);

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
