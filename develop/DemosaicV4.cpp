// v4 HiFi: green from green-to-colour ratios over a 7x7 neighbourhood, an in-place refinement of
// the sensor greens, red and blue from ratio-corrected weighted means; and its monochrome mix.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "develop/Demosaic.h"
#include "develop/DemosaicAccess.h"

using demosaic::BandView;
using demosaic::StoreClamped;
using demosaic::StoreTruncated;

namespace {

// The ratio pedestal. Near black about half the samples are exactly zero after black subtraction,
// and a ratio of raw samples would pin every value reconstructed from such a sample to zero
// whatever its neighbours say. So each sample that enters a ratio is lifted by one pedestal and
// the reconstructed value lowered by it again, in the green estimate and in red and blue alike:
// the same as interpolating ratios of (plane + pedestal). Small against the signal, the ratios
// behave as colour ratios; near black they turn into colour differences.
// 1/64 of white: on mosaics of photographs the error falls as the pedestal grows and on
// saturated colours with one channel near zero it rises again; at 1/64 both lie close to LibRaw's
// AHD (see bench/DemosaicQuality.cpp).
float RatioPedestal(float white) { return std::max(white * (1.0f / 64.0f), 1.0f); }

struct DirectionRatios {
  float qm;  // mean of the one-sided ratios
  float qc;  // ratio over the whole line
  float e;   // edge measure
  float z;   // side-weighted ratio
};

// a1..a3 on the up/left side, b1..b3 on the down/right side (1 and 3 green, 2 the site's colour),
// all lifted by the ratio pedestal, so every denominator is above zero.
DirectionRatios Ratios(float sc, float a1, float a2, float a3, float b1, float b2, float b3) {
  const float q0 = (a1 + b1) / (2.0f * sc);
  const float qa = (2.0f * a1) / (sc + a2);
  const float qb = (2.0f * b1) / (sc + b2);
  const float qaa = (a3 + a1) / (2.0f * a2);
  const float qbb = (b1 + b3) / (2.0f * b2);
  DirectionRatios r;
  r.qc = (a3 + a1 + b1 + b3) / (2.0f * sc + a2 + b2);
  r.qm = (qa + qb) / 2.0f;
  const float h = 0.5f * std::fabs(qa - qb) + 0.00001f;
  const float ea = std::fabs(qa - q0) + std::fabs(qaa - qa) + h;
  const float eb = std::fabs(qbb - qb) + std::fabs(q0 - qb) + h;
  r.e = std::fabs(qaa - qa) + std::fabs(qa - q0) + std::fabs(q0 - qb) + std::fabs(qb - qbb) + h;
  r.z = 0.25f * ((qbb + 3.0f * qb) * ea + (qaa + 3.0f * qa) * eb) / (ea + eb);
  return r;
}

// Weighs the vertical value against the horizontal one by the squared ratio of their measures:
// the direction with the smaller measure gets that ratio squared times the other's weight.
float Blend(float fv, float fh, float valueV, float valueH) {
  if (fv > fh) {
    const float t = (fv / fh) * (fv / fh);
    return (t * valueH + valueV) / (t + 1.0f);
  }
  const float t = (fh / fv) * (fh / fv);
  return (t * valueV + valueH) / (t + 1.0f);
}

// Weighted neighbours of a colour site's diagonals (pass 3) or of a green site's straight
// neighbours (pass 4): normalised weights and the weighted mean of their greens.
struct Neighbours {
  float wn[4];
  float meanG;
};

Neighbours Weigh(float gc, const float gk[4], float floorW) {
  Neighbours n;
  float sum = 0.0f;
  for (int k = 0; k < 4; ++k) {
    n.wn[k] = 1.0f / (std::fabs(gk[k] - gc) + floorW);
    sum += n.wn[k];
  }
  n.meanG = 0.0f;
  for (int k = 0; k < 4; ++k) {
    n.wn[k] /= sum;
    n.meanG += n.wn[k] * gk[k];
  }
  return n;
}

// Position of the neighbour at p (at most one step outside [0, n)), mirrored at the image edge
// without repeating the edge pixel.
int64_t Mirrored(int64_t p, int64_t n) {
  if (p < 0) return std::min<int64_t>(1, n - 1);
  if (p >= n) return std::max<int64_t>(n - 2, 0);
  return p;
}

int RunV4(const uint16_t* cfaPlane, int32_t rawWidth, int32_t rawHeight, uint16_t* rgbImage, int32_t leftMargin,
          int32_t rightMargin, int32_t topMargin, int32_t bottomMargin, uint32_t cfaPattern, uint16_t whiteLevel,
          uint32_t threads, bool mono, int32_t filterCode) {
  auto bands = MakeDemosaicBands(rawWidth, rawHeight, leftMargin, rightMargin, topMargin, bottomMargin, cfaPattern,
                                 whiteLevel, cfaPlane, rgbImage, threads);
  if (bands.empty()) return kErrMissingBuffer;
  // The monochrome mix reads a copy of the colour result, the size of the output image.
  const int64_t pixels = int64_t{bands[0].innerWidth} * bands[0].innerHeight;
  AlignedPtr<uint16_t> scratch;
  if (mono && filterCode != 520) {
    scratch = AlignedAllocArray<uint16_t>(3 * pixels);
    if (!scratch) return kErrMissingBuffer;
  }
  for (auto& b : bands) {
    b.mixScratch = scratch.get();
    b.filterCode = filterCode;
  }
  RunDemosaicPass(bands, DemosaicV4Pass1);
  if (!RunInPlacePass(bands, DemosaicV4Pass2)) return kErrMissingBuffer;
  if (mono && filterCode == 520) {
    RunDemosaicPass(bands, [](DemosaicBand& band) {
      const BandView v(band);
      for (int32_t y = band.firstRow; y < band.endRow; ++y) {
        uint16_t* row = v.OutRow(y);
        for (int64_t i = 0; i < v.outWidth; ++i) row[3 * i] = row[3 * i + 2] = row[3 * i + 1];
      }
    });
    return 0;
  }
  RunDemosaicPass(bands, DemosaicV4Pass3);
  RunDemosaicPass(bands, DemosaicV4Pass4);
  if (!mono) return 0;
  std::memcpy(scratch.get(), rgbImage, static_cast<size_t>(3 * pixels) * sizeof(uint16_t));
  RunDemosaicPass(bands, MonochromeMixPass);
  return 0;
}

}  // namespace

int EstimateGreenV4(int32_t y, int32_t x, int32_t rawWidth, int32_t rawHeight, const uint16_t* cfaPlane,
                    int32_t whiteLevel) {
  const float white = static_cast<float>(whiteLevel);
  const float eps = RatioPedestal(white);
  // Every sample lifted by the pedestal.
  auto S = [&](int32_t yy, int32_t xx) { return static_cast<float>(cfaPlane[int64_t{yy} * rawWidth + xx]) + eps; };
  const float sc = S(y, x);
  const int32_t y3u = y >= 3 ? y - 3 : 1;
  const int32_t y3d = y + 3 < rawHeight ? y + 3 : y + 1;
  const int32_t x3l = x >= 3 ? x - 3 : 1;
  const int32_t x3r = x + 3 < rawWidth ? x + 3 : x + 1;

  const DirectionRatios vr = Ratios(sc, S(y - 1, x), S(y - 2, x), S(y3u, x), S(y + 1, x), S(y + 2, x), S(y3d, x));
  const DirectionRatios hr = Ratios(sc, S(y, x - 1), S(y, x - 2), S(y, x3l), S(y, x + 1), S(y, x + 2), S(y, x3r));

  const float g4 = S(y - 1, x) + S(y + 1, x) + S(y, x - 1) + S(y, x + 1);
  const float k8 = S(y - 2, x - 1) + S(y - 2, x + 1) + S(y + 2, x - 1) + S(y + 2, x + 1) + S(y - 1, x - 2) +
                   S(y - 1, x + 2) + S(y + 1, x - 2) + S(y + 1, x + 2);
  const float d4 = S(y - 1, x - 1) + S(y - 1, x + 1) + S(y + 1, x - 1) + S(y + 1, x + 1);
  const float x4 = S(y3u, x3l) + S(y3u, x3r) + S(y3d, x3l) + S(y3d, x3r);
  const float cd = S(y - 2, x - 2) + S(y - 2, x + 2) + S(y + 2, x - 2) + S(y + 2, x + 2) + 4.0f * sc;
  const float q5 = ((2.0f * g4 + k8) * (x4 + d4) / (4.0f * d4)) / cd;

  const float qrV = (q5 + vr.qc) / 2.0f, qrH = (q5 + hr.qc) / 2.0f;
  const float fV = 4.0f * std::fabs(vr.qc - qrV) + vr.e;
  const float fH = 4.0f * std::fabs(hr.qc - qrH) + hr.e;
  const float qbl = Blend(fV, fH, vr.qm, hr.qm);
  const float f2V = 2.0f * (std::fabs(vr.qm - qbl) + std::fabs(vr.qm - qrV)) + vr.e;
  const float f2H = 2.0f * (std::fabs(hr.qm - qbl) + std::fabs(hr.qm - qrH)) + hr.e;
  const float z = Blend(f2V, f2H, vr.z, hr.z);
  return StoreClamped(sc * z - eps, white);
}

void DemosaicV4Pass1(DemosaicBand& band) {
  const BandView v(band);
  demosaic::SensorSamplesAndGreen(band, v, [&](int32_t y, int32_t x) {
    return static_cast<uint16_t>(EstimateGreenV4(y, x, band.rawWidth, band.rawHeight, band.cfaPlane, band.whiteLevel));
  });
}

void DemosaicV4Pass2(DemosaicBand& band) {
  const BandView v(band);
  demosaic::ForInPlaceRows(band, [&](int32_t y) {
    const int32_t r = y - band.topMargin;
    uint16_t* mid = v.OutRow(y);
    const uint16_t* up = band.seams ? band.seams->Above(band.rgbImage, r) : mid - 3 * v.outWidth;
    const uint16_t* down = band.seams ? band.seams->Below(band.rgbImage, r) : mid + 3 * v.outWidth;
    auto g = [](const uint16_t* row, int64_t i) { return static_cast<float>(row[3 * i + 1]); };
    int32_t x = v.left + 2;
    if (v.Color(y, x) != 1) ++x;
    for (; x < v.left + v.innerWidth - 2; x += 2) {
      const int64_t i = x - v.left;
      const float gc = g(mid, i);
      // Pairs (NE, SW), (L, R), (U, D), (NW, SE).
      const float a[4] = {g(up, i + 1), g(mid, i - 1), g(up, i), g(up, i - 1)};
      const float b[4] = {g(down, i - 1), g(mid, i + 1), g(down, i), g(down, i + 1)};
      float m = std::fabs(a[0] - gc);
      for (int k = 0; k < 4; ++k) m = std::min({m, std::fabs(a[k] - gc), std::fabs(b[k] - gc)});
      const float wc = 1.0f / (0.66f * m + 0.00001f);
      float sw = 0.0f, swv = 0.0f;
      for (int k = 0; k < 4; ++k) {
        const float w = 1.0f / (std::fabs(gc - a[k]) + std::fabs(gc - b[k]) + 0.00001f);
        sw += w;
        swv += w * (a[k] + b[k]);
      }
      mid[3 * i + 1] = StoreTruncated((wc * gc + 0.5f * swv) / (wc + sw));
    }
  });
}

void DemosaicV4Pass3(DemosaicBand& band) {
  const BandView v(band);
  const float floorW = 0.00001f * v.white;
  const float eps = RatioPedestal(v.white);
  demosaic::ForColorSitesWithDiagonals(band, v, [&](uint16_t* o, int c, const float* gk, const float* vk) {
    const float gc = o[1];
    const Neighbours n = Weigh(gc, gk, floorW);
    float value = 0.0f;
    for (int k = 0; k < 4; ++k) value += n.wn[k] * vk[k];
    o[2 - c] = StoreClamped((value + eps) * (gc + eps) / (0.3f * gc + 0.7f * n.meanG + eps) - eps, v.white);
  });
}

void DemosaicV4Pass4(DemosaicBand& band) {
  const BandView v(band);
  const float floorW = 0.00001f * v.white;
  const float eps = RatioPedestal(v.white);
  demosaic::ForGreenSitesWithNeighbours(band, v, [&](uint16_t* o, const float* gk, const float* xr, const float* xb) {
    const float gc = o[1];
    const Neighbours n = Weigh(gc, gk, floorW);
    const float f = (gc + eps) / (0.3f * gc + 0.7f * n.meanG + eps);
    float red = 0.0f, blue = 0.0f;
    for (int k = 0; k < 4; ++k) {
      red += n.wn[k] * xr[k];
      blue += n.wn[k] * xb[k];
    }
    o[0] = StoreClamped((red + eps) * f - eps, v.white);
    o[2] = StoreClamped((blue + eps) * f - eps, v.white);
  });
}

void MonochromeMixPass(DemosaicBand& band) {
  const BandView v(band);
  const int64_t w = v.outWidth;
  const int64_t h = band.innerHeight;
  const int64_t first = band.firstRow - band.topMargin;
  const int64_t last = band.endRow - band.topMargin - 1;
  const uint16_t* copy = band.mixScratch;
  // Every pixel is mixed, the outermost ring too: there the 3 x 3 neighbourhood is mirrored into
  // the image, as every other stage treats the picture's edges.
  for (int64_t r = first; r <= last; ++r) {
    const uint16_t* up = copy + Mirrored(r - 1, h) * w * 3;
    const uint16_t* mid = copy + r * w * 3;
    const uint16_t* down = copy + Mirrored(r + 1, h) * w * 3;
    uint16_t* out = v.out + r * w * 3;
    // The pixel at column c with its left and right neighbours at columns cl and cr.
    auto mix = [&](int64_t c, int64_t cl, int64_t cr) {
      float s[3];
      for (int ch = 0; ch < 3; ++ch) {
        const int64_t l = cl * 3 + ch, m = c * 3 + ch, rr = cr * 3 + ch;
        const int32_t sum = int32_t{up[l]} + 2 * up[m] + up[rr] + 2 * mid[l] + 4 * mid[m] + 2 * mid[rr] + down[l] +
                            2 * down[m] + down[rr];
        s[ch] = static_cast<float>(sum) * 0.0625f + 0.00001f;
      }
      const float rs = s[0], gs = s[1], bs = s[2];
      const float mean = (rs + gs + bs) * 0.33333334f;
      const float graw = mid[c * 3 + 1];
      float grey;
      if (band.filterCode == 515) {
        grey = graw * mean / gs;
      } else {
        float d;
        switch (band.filterCode) {
          case 519: d = 0.3f * rs + 0.6f * gs + 0.1f * bs; break;
          case 513: d = 0.7f * rs + 0.2f * gs + 0.1f * bs; break;
          case 514: d = 0.9f * rs + 0.1f * gs; break;
          case 510: d = rs; break;
          case 522: d = 1.1f * rs + 0.1f * gs - 0.2f * bs; break;
          case 512: d = bs; break;
          case 521: d = -0.4f * rs + 2.0f * gs - 0.6f * bs; break;
          default: d = gs; break;  // 511 and any other code
        }
        d = std::max(d, 0.00001f);
        const float n = 0.1f * (d + rs) + 0.35f * (d + gs) + 0.05f * (bs + d);
        grey = graw * n / mean;
      }
      const uint16_t value = StoreClamped(grey, v.white);
      out[c * 3] = out[c * 3 + 1] = out[c * 3 + 2] = value;
    };
    mix(0, Mirrored(-1, w), Mirrored(1, w));
    for (int64_t c = 1; c < w - 1; ++c) mix(c, c - 1, c + 1);
    if (w > 1) mix(w - 1, w - 2, Mirrored(w, w));
  }
}

int DemosaicV4HiFi(const uint16_t* cfaPlane, int32_t rawWidth, int32_t rawHeight, uint16_t* rgbImage,
                   int32_t leftMargin, int32_t rightMargin, int32_t topMargin, int32_t bottomMargin,
                   uint32_t cfaPattern, uint16_t whiteLevel, uint32_t threads) {
  return RunV4(cfaPlane, rawWidth, rawHeight, rgbImage, leftMargin, rightMargin, topMargin, bottomMargin, cfaPattern,
               whiteLevel, threads, false, 0);
}

int DemosaicV4HiFiMono(const uint16_t* cfaPlane, int32_t rawWidth, int32_t rawHeight, uint16_t* rgbImage,
                       int32_t leftMargin, int32_t rightMargin, int32_t topMargin, int32_t bottomMargin,
                       uint32_t cfaPattern, uint16_t whiteLevel, uint32_t threads, int32_t filterCode) {
  return RunV4(cfaPlane, rawWidth, rawHeight, rgbImage, leftMargin, rightMargin, topMargin, bottomMargin, cfaPattern,
               whiteLevel, threads, true, filterCode);
}
