// The two v3 methods: a directional green estimate with edge-weighted neighbour differences, two
// in-place green refinements, then colour-difference interpolation of red and blue.
#include <algorithm>
#include <cmath>

#include "develop/Demosaic.h"
#include "develop/DemosaicAccess.h"

using demosaic::BandView;
using demosaic::StoreClamped;
using demosaic::StoreTruncated;

namespace {

struct GreenTuning {
  float k;  // E_d = N_d + k * Sc + v * (NN_d + Sc)
  float v;
};
constexpr GreenTuning kMoreDetailed{-0.25f, -0.375f};
constexpr GreenTuning kSmoother{-0.5f, -0.25f};

// Green estimate at the red or blue photosite (y, x). Directions in the order left, right, down, up.
uint16_t GreenAtColorSite(const BandView& v, int32_t y, int32_t x, GreenTuning tune) {
  // Both tunings keep k + 2v = -1. On flat input every sample is S, so each e[d] = S + k*S + 2v*S
  // = 0. The estimate then returns sc unchanged, and a = sc, b = sc, s = 1.
  const float sc = v.S(y, x);
  const float n[4] = {v.S(y, x - 1), v.S(y, x + 1), v.S(y + 1, x), v.S(y - 1, x)};
  const float nn[4] = {v.S(y, x - 2), v.S(y, x + 2), v.S(y + 2, x), v.S(y - 2, x)};
  float e[4];
  for (int d = 0; d < 4; ++d) e[d] = n[d] + tune.k * sc + tune.v * (nn[d] + sc);

  // a is the centre plus the mean directional estimate; b is the mean of the centre and its four
  // same-colour sites two photosites away. Their ratio s scales colour-site values to the green
  // level in the comparisons below.
  const float a = sc + 0.25f * (e[0] + e[1] + e[2] + e[3]);
  const float b = 0.2f * (sc + nn[0] + nn[1] + nn[2] + nn[3]);
  // A ratio is only formed from two positive values. Otherwise the result is a truncated to 16
  // bits when only b is not positive, and 0 when a is not positive.
  if (a <= 0.0f || b <= 0.0f) return a > 0.0f ? StoreTruncated(a) : 0;

  const float s = a / b;
  float ad[4], bd[4];
  for (int d = 0; d < 4; ++d) {
    ad[d] = std::fabs(s * sc - n[d]);
    bd[d] = std::fabs(s * sc - s * nn[d]);
  }
  // m is the same for every direction, so it moves all g[d] alike. Since ad + bd is at least the
  // sum of the two minima, each g[d] stays at least 0.34 times that sum, so it is never negative.
  const float m = -0.66f * (std::min({ad[0], ad[1], ad[2], ad[3]}) + std::min({bd[0], bd[1], bd[2], bd[3]}));
  float xh = std::fabs(n[0] - n[1]);
  float xv = std::fabs(n[3] - n[2]);
  const float mx = std::min(xh, xv);
  float g[4];
  for (int d = 0; d < 4; ++d) g[d] = 0.66f * (ad[d] + bd[d] + m) + mx;
  const float hh = g[0] + g[1];
  const float hv = g[2] + g[3];
  // When the gradient across the adjacent greens and the directional sums g disagree on the
  // smoother axis, both gradients become their mean so neither decides. For example, xh = 10 and
  // xv = 30 with hv < hh gives xh = xv = 20.
  if ((xh < xv && hv < hh) || (xh > xv && hv > hh)) xh = xv = (xh + xv) / 2.0f;

  const float dh = hh + xh;
  const float dv = hv + xv;
  const float eps = 0.0005f * v.white;
  float t[4];
  if (dv == dh) {
    t[0] = g[0] + xh, t[1] = g[1] + xh, t[2] = g[2] + xv, t[3] = g[3] + xv;
  } else {
    // r > 1 means the vertical cost is higher, so the vertical t grow by r; r < 1 makes the
    // horizontal t grow by 1 / r. eps keeps r finite when dh is 0.
    float r = (dv + eps) / (dh + eps);
    const float delta = std::fabs(xv - xh);
    // Close gradients soften the decision. Take white 4000, xh = 20, xv = 70: delta 50 < 100, tw =
    // 0.5, r = 3 becomes 2, xh becomes 45 and xv stays 70.
    if (delta < 0.025f * v.white) {
      const float tw = 40.0f * delta / v.white;
      r = (1.0f - tw) + tw * r;
      const float big = std::max(xh, xv);
      xh = tw * xh + (1.0f - tw) * big;
      xv = tw * xv + (1.0f - tw) * big;
    }
    t[0] = g[0] + xh, t[1] = g[1] + xh, t[2] = g[2] + xv, t[3] = g[3] + xv;
    if (r > 1.0f) {
      t[2] *= r;
      t[3] *= r;
    } else if (r < 1.0f) {
      t[0] /= r;
      t[1] /= r;
    }
  }
  // Each weight eps / (t + eps) lies in (0, 1], since every t is at least 0. The cheapest
  // direction weighs most, and sw stays positive. The weighted mean of e is added back to sc.
  float sw = 0.0f, swe = 0.0f;
  for (int d = 0; d < 4; ++d) {
    const float w = eps / (t[d] + eps);
    sw += w;
    swe += w * e[d];
  }
  return StoreClamped(sc + swe / sw, v.white);
}

// This is the first pass: sensor samples go to their own channel and red or blue sites get this
// green estimate.
void GreenPass(DemosaicBand& band, GreenTuning tune) {
  const BandView v(band);
  demosaic::SensorSamplesAndGreen(band, v, [&](int32_t y, int32_t x) { return GreenAtColorSite(v, y, x, tune); });
}

// Rows of an in-place pass: the pixel rows read above and below sensor row y.
struct InPlaceRows {
  const uint16_t* up;
  uint16_t* mid;
  const uint16_t* down;
};

// Without a seam copy the neighbours are simply the adjacent output rows. With one, rows at block
// boundaries come from the copy taken before the pass, so the result does not depend on which band
// ran first.
InPlaceRows RowsFor(const DemosaicBand& band, const BandView& v, int32_t y) {
  const int32_t r = y - band.topMargin;
  uint16_t* mid = v.OutRow(y);
  if (!band.seams) return {mid - 3 * v.outWidth, mid, mid + 3 * v.outWidth};
  return {band.seams->Above(band.rgbImage, r), mid, band.seams->Below(band.rgbImage, r)};
}

// Green of column x in one of the rows (index of the pixel times 3, plus 1).
inline float Gr(const uint16_t* row, int64_t i) { return row[i * 3 + 1]; }

// The result lies between a and b, closer to whichever is nearer gc. With gc = 100, a = 90, b =
// 130: da = 10, db = 30, result 90 + 40 * 0.25 = 100. Equal distances (both zero included) give
// the mean instead of 0 / 0.
float DiagonalInterpolation(float gc, float a, float b) {
  const float da = std::fabs(gc - a), db = std::fabs(gc - b);
  if (da == db) return (a + b) / 2.0f;
  return a + (b - a) * da / (da + db);
}

// The score is low when a pair agrees with the centre and with itself.
float PairScore(float gc, float a, float b) {
  return 0.175f * (std::fabs(gc - a) + std::fabs(gc - b) + std::fabs(a - b)) + std::fabs(gc - (a + b) / 2.0f);
}

// First column of the narrow interior in row y holding a site of colour class `wantGreen`.
int32_t FirstSite(const BandView& v, int32_t y, bool wantGreen) {
  // The search starts at the narrow interior; on a Bayer row the classes alternate, so one step
  // finds the other class.
  int32_t x = v.left + 2;
  if ((v.Color(y, x) == 1) != wantGreen) ++x;
  return x;
}

// Green sites are refined in place, top row first. rows.up is already refined unless it lies
// across a block boundary.
void Pass3(DemosaicBand& band, bool moreDetailed) {
  const BandView v(band);
  const float eps = 0.0005f * v.white;
  const float wcNum = (moreDetailed ? 0.00075f : 0.0005f) * v.white;
  demosaic::ForInPlaceRows(band, [&](int32_t y) {
    const InPlaceRows rows = RowsFor(band, v, y);
    for (int32_t x = FirstSite(v, y, true); x < v.left + v.innerWidth - 2; x += 2) {
      const int64_t i = x - v.left;
      const float gc = Gr(rows.mid, i);
      const float u = Gr(rows.up, i), d = Gr(rows.down, i), l = Gr(rows.mid, i - 1), r = Gr(rows.mid, i + 1);
      const float nb[8] = {Gr(rows.up, i - 1),   u, Gr(rows.up, i + 1),  l, r,
                           Gr(rows.down, i - 1), d, Gr(rows.down, i + 1)};
      // m8 is the closest of the eight neighbour greens to gc. It shrinks the centre weight wc
      // when gc stands apart. For white 4000 in the detailed method, m8 = 0 gives wc = 1.5 and m8
      // = 10 gives 3 / 12 = 0.25.
      float m8 = std::fabs(nb[0] - gc);
      for (int k = 1; k < 8; ++k) m8 = std::min(m8, std::fabs(nb[k] - gc));
      const float mv = (u + d) / 2.0f, mh = (l + r) / 2.0f;
      const float ev = std::fabs(gc - mv), eh = std::fabs(gc - mh);
      // Only the axis whose mean lies further from gc is penalised, by the excess. ev = 8, eh = 3
      // gives pv = 5, ph = 0, lowering wu and wd.
      const float pv = ev >= eh ? ev - eh : 0.0f;
      const float ph = ev >= eh ? 0.0f : eh - ev;
      float cand;
      if (moreDetailed) {
        // The candidate takes gc with the closer axis mean; a tie averages the vertical blend with
        // the horizontal mean.
        cand = ev < eh ? (gc + mv) / 2.0f : ev > eh ? (gc + mh) / 2.0f : ((gc + mv) / 2.0f + mh) / 2.0f;
      } else {
        cand = ev < eh   ? (gc + u + d) * 0.3333f
               : ev > eh ? (gc + l + r) * 0.3333f
                         : ((gc + u + d) * 0.3333f + l + r) * 0.3333f;
      }
      const float wc = wcNum / (0.0005f * v.white + m8);
      const float wu = eps / (std::fabs(gc - u) + pv + eps);
      const float wd = eps / (std::fabs(gc - d) + pv + eps);
      const float wl = eps / (std::fabs(gc - l) + ph + eps);
      const float wr = eps / (std::fabs(gc - r) + ph + eps);
      // This write is what the next row reads as its upper neighbour within the same block.
      rows.mid[i * 3 + 1] = StoreTruncated((wc * cand + wu * u + wd * d + wl * l + wr * r) / (wc + wu + wd + wl + wr));
    }
  });
}

int RunV3(int32_t rawWidth, int32_t rawHeight, int32_t top, int32_t left, int32_t bottom, int32_t right,
          uint32_t cfaPattern, uint16_t whiteLevel, const uint16_t* cfaPlane, uint16_t* rgbImage, uint32_t threads,
          bool moreDetailed) {
  // Bottom and right are end coordinates here and become margins for the band layout.
  auto bands = MakeDemosaicBands(rawWidth, rawHeight, left, rawWidth - right, top, rawHeight - bottom, cfaPattern,
                                 whiteLevel, cfaPlane, rgbImage, threads);
  // No bands means fewer than 32 rows inside the margins or no memory for the band table.
  if (bands.empty()) return kErrMissingBuffer;
  // Each pass finishes on all bands before the next starts, because passes read neighbours that
  // other bands write. Pass 5 needs pass 4's opposite colour at the colour sites, and pass 6 needs
  // both.
  RunDemosaicPass(bands, moreDetailed ? GreenPassV3MoreDetailed : GreenPassV3Smoother);
  // RunInPlacePass fails only when the seam rows cannot be allocated.
  if (!RunInPlacePass(bands, DemosaicV3Pass2)) return kErrMissingBuffer;
  if (!RunInPlacePass(bands, moreDetailed ? DemosaicV3Pass3MoreDetailed : DemosaicV3Pass3Smoother))
    return kErrMissingBuffer;
  RunDemosaicPass(bands, DemosaicV3Pass4);
  RunDemosaicPass(bands, DemosaicV3Pass5);
  RunDemosaicPass(bands, DemosaicV3Pass6);
  return 0;
}

}  // namespace

void GreenPassV3MoreDetailed(DemosaicBand& band) { GreenPass(band, kMoreDetailed); }
void GreenPassV3Smoother(DemosaicBand& band) { GreenPass(band, kSmoother); }

// Green at red and blue sites is refined in place. The pair with the lowest score gets weight 1;
// for eps = 2, scores 4, 10, 4 give wq = 1, w1 = 0.25, w2 = 1.
void DemosaicV3Pass2(DemosaicBand& band) {
  const BandView v(band);
  const float eps = 0.0005f * v.white;
  demosaic::ForInPlaceRows(band, [&](int32_t y) {
    const InPlaceRows rows = RowsFor(band, v, y);
    for (int32_t x = FirstSite(v, y, false); x < v.left + v.innerWidth - 2; x += 2) {
      const int64_t i = x - v.left;
      const float gc = Gr(rows.mid, i);
      const float ne = Gr(rows.up, i + 1), nw = Gr(rows.up, i - 1);
      const float sw = Gr(rows.down, i - 1), se = Gr(rows.down, i + 1);
      const float l = Gr(rows.mid, i - 1), r = Gr(rows.mid, i + 1);
      const float u = Gr(rows.up, i), d = Gr(rows.down, i);
      const float x1 = DiagonalInterpolation(gc, sw, ne);
      const float x2 = DiagonalInterpolation(gc, se, nw);
      const float qh = PairScore(gc, l, r), qv = PairScore(gc, u, d);
      const float p1 = PairScore(gc, ne, sw), p2 = PairScore(gc, nw, se);
      const float m = std::min({qh, qv, p1, p2});
      const float wq = eps / (std::min(qh, qv) - m + eps);
      const float w1 = eps / (p1 - m + eps);
      const float w2 = eps / (p2 - m + eps);
      rows.mid[i * 3 + 1] = StoreTruncated((wq * gc + w1 * (gc + x1) / 2.0f + w2 * (gc + x2) / 2.0f) / (wq + w1 + w2));
    }
  });
}

void DemosaicV3Pass3MoreDetailed(DemosaicBand& band) { Pass3(band, true); }
void DemosaicV3Pass3Smoother(DemosaicBand& band) { Pass3(band, false); }

// The colour opposite to the site's own is filled from the four diagonal sensor samples, weighted
// by how close their greens are to gc. Half the weighted green difference is then added. floorW
// keeps each weight finite; equal greens give the plain mean.
void DemosaicV3Pass4(DemosaicBand& band) {
  const BandView v(band);
  const float floorW = v.white / 2048.0f;
  demosaic::ForColorSitesWithDiagonals(band, v, [&](uint16_t* o, int c, const float* gk, const float* vk) {
    const float gc = o[1];
    float w[4], sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
      w[k] = 1.0f / (std::fabs(gk[k] - gc) + floorW);
      sum += w[k];
    }
    float value = 0.0f, corr = 0.0f;
    for (int k = 0; k < 4; ++k) {
      const float wn = w[k] / sum;
      value += wn * vk[k];
      corr += wn * (gc - gk[k]);
    }
    // 2 - c selects the other colour: a red site (0) gets blue (2).
    o[2 - c] = StoreClamped(value + 0.5f * corr, v.white);
  });
}

// Red and blue at green sites are the green-weighted means of the four neighbours. Each neighbour
// supplies its sensor sample or the value pass 4 left there, plus half the green correction.
void DemosaicV3Pass5(DemosaicBand& band) {
  const BandView v(band);
  const float floorW = v.white / 2048.0f;
  demosaic::ForGreenSitesWithNeighbours(band, v, [&](uint16_t* o, const float* gk, const float* xr, const float* xb) {
    const float gc = o[1];
    float w[4], sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
      w[k] = 1.0f / (std::fabs(gk[k] - gc) + floorW);
      sum += w[k];
    }
    float red = 0.0f, blue = 0.0f, corr = 0.0f;
    for (int k = 0; k < 4; ++k) {
      const float wn = w[k] / sum;
      red += wn * xr[k];
      blue += wn * xb[k];
      corr += wn * (gc - gk[k]);
    }
    corr *= 0.5f;
    o[0] = StoreClamped(red + corr, v.white);
    o[2] = StoreClamped(blue + corr, v.white);
  });
}

// Each red or blue site's own colour is re-estimated. The pass reads channel c only at green and
// opposite-colour sites, which it never writes, so the order of sites does not matter. In the
// frame the sensor sample is restored.
void DemosaicV3Pass6(DemosaicBand& band) {
  const BandView v(band);
  const float eps = v.white / 2048.0f;
  for (int32_t y = band.firstRow; y < band.endRow; ++y) {
    const demosaic::RowSites sites = demosaic::SitesOf(v, y, band.firstColumn);
    const int c = sites.color;
    for (int32_t x = sites.firstColor; x < band.endColumn; x += 2) {
      uint16_t* o = v.O(y, x);
      if (!v.Wide(y, x)) {
        o[c] = v.S16(y, x);
        continue;
      }
      auto p = [&](int32_t yy, int32_t xx) { return static_cast<float>(v.O(yy, xx)[c]); };
      const float pc = o[c];
      const float vm = (p(y - 1, x) + p(y + 1, x)) / 2.0f;
      const float hm = (p(y, x - 1) + p(y, x + 1)) / 2.0f;
      const float dm = (p(y - 1, x - 1) + p(y + 1, x + 1)) / 2.0f;
      const float am = (p(y - 1, x + 1) + p(y + 1, x - 1)) / 2.0f;
      const float dv = std::fabs(pc - vm) + eps, dh = std::fabs(pc - hm) + eps;
      const float dd = std::fabs(pc - dm) + eps, da = std::fabs(pc - am) + eps;
      const float m = std::min({dv, dh, dd, da});
      // k > 1 when the vertical difference is the larger. It lowers wv and raises wh; dv = dh
      // gives k = 1.
      const float k = 0.5f * dv / dh + 0.5f;
      float a = m;
      // When a straight axis beats both diagonals, the centre's cost is scaled by k toward that
      // axis; otherwise it stays at the smallest difference.
      if (std::min(dv, dh) <= dd && std::min({dv, dh, dd}) <= da) a = dv <= dh ? m * k : m / k;
      const float wv = eps / (k * dv), wh = k * eps / dh, wc = eps / a;
      o[c] = StoreTruncated((wv * vm + wh * hm + wc * pc) / (wv + wh + wc));
    }
  }
}

// Top and left are margins; bottom and right are the end row and end column of the active area.
int DemosaicV3MoreDetailed(int32_t rawWidth, int32_t rawHeight, int32_t top, int32_t left, int32_t bottom,
                           int32_t right, uint32_t cfaPattern, uint16_t whiteLevel, const uint16_t* cfaPlane,
                           uint16_t* rgbImage, uint32_t threads) {
  return RunV3(rawWidth, rawHeight, top, left, bottom, right, cfaPattern, whiteLevel, cfaPlane, rgbImage, threads,
               true);
}

int DemosaicV3Smoother(int32_t rawWidth, int32_t rawHeight, int32_t top, int32_t left, int32_t bottom, int32_t right,
                       uint32_t cfaPattern, uint16_t whiteLevel, const uint16_t* cfaPlane, uint16_t* rgbImage,
                       uint32_t threads) {
  return RunV3(rawWidth, rawHeight, top, left, bottom, right, cfaPattern, whiteLevel, cfaPlane, rgbImage, threads,
               false);
}
