#include "dng/dng_camera_profile.h"

#include <cmath>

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
