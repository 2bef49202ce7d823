// Tiled, band-parallel bilateral filter; the per-tile loop is compiled once per SIMD target and the
// best one for the running processor is picked on first use.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "develop/BilateralFilter.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Included after foreach_target, which re-includes this file once per target.
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "develop/BilateralFilter.h"
#include "platform/BandThreads.h"
#include "platform/ProcessorCounts.h"

HWY_BEFORE_NAMESPACE();
namespace bilateral {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One vector of pixels of up to three planes, held in named registers rather than an array, so
// that the compiler keeps the sums of the tap loop out of memory.
template <class V>
struct Pixels {
  V p0, p1, p2;
};

template <int C, class D>
HWY_INLINE Pixels<hn::Vec<D>> LoadPixels(D df, const float* const* in, size_t o) {
  Pixels<hn::Vec<D>> v;
  v.p0 = hn::LoadU(df, in[0] + o);
  v.p1 = v.p2 = v.p0;
  if constexpr (C == 3) {
    v.p1 = hn::LoadU(df, in[1] + o);
    v.p2 = hn::LoadU(df, in[2] + o);
  }
  return v;
}

template <int C, class D>
HWY_INLINE void StorePixels(D df, const Pixels<hn::Vec<D>>& sum, hn::Vec<D> wsum, float* const* out, size_t o) {
  hn::StoreU(hn::Div(sum.p0, wsum), df, out[0] + o);
  if constexpr (C == 3) {
    hn::StoreU(hn::Div(sum.p1, wsum), df, out[1] + o);
    hn::StoreU(hn::Div(sum.p2, wsum), df, out[2] + o);
  }
}

// Filters one tile buffer. in[c] holds (outHeight + 2 radius) rows of inStride samples, the tile
// starting at row and column `radius`; out[c] receives outHeight rows of outWidth samples (outWidth
// a multiple of every target's lane count). Each output sample starts from its own centre (weight
// 1) and adds the taps in list order, so its value does not depend on where the tile lies.
template <int C>
void FilterTileT(const float* const* in, size_t inStride, size_t outWidth, size_t outHeight, size_t radius,
                 const int64_t* ofs, const float* spaceWeight, size_t taps, const float* table, float scale,
                 float limit, float* const* out, size_t outStride) {
  const hn::ScalableTag<float> df;
  const hn::RebindToSigned<decltype(df)> di;
  using V = hn::Vec<decltype(df)>;
  using P = Pixels<V>;
  const size_t N = hn::Lanes(df);
  const V vScale = hn::Set(df, scale);
  const V vLimit = hn::Set(df, limit);
  // Table index of a distance: the scaled distance, at most `limit` (NaN included: Min returns its
  // second operand then), truncated. Below 2^23, floor(t) + 2^23 is exact and its bits are those
  // of 2^23 plus floor(t).
  const V vTwo23 = hn::Set(df, 8388608.0f);
  const auto vTwo23Bits = hn::BitCast(di, vTwo23);
  // One tap of one vector of pixels: its range weight times the tap's spatial weight, added to
  // the weight sum and, times the neighbour, to each channel's sum.
  auto tap = [&](const P& center, P& sum, V& wsum, size_t o, V spatial) HWY_ATTR {
    const P v = LoadPixels<C>(df, in, o);
    V dist = hn::Abs(hn::Sub(v.p0, center.p0));
    if constexpr (C == 3) {
      dist = hn::Add(dist, hn::Abs(hn::Sub(v.p1, center.p1)));
      dist = hn::Add(dist, hn::Abs(hn::Sub(v.p2, center.p2)));
    }
    const V t = hn::Min(hn::Mul(dist, vScale), vLimit);
    const auto index = hn::Sub(hn::BitCast(di, hn::Add(hn::Floor(t), vTwo23)), vTwo23Bits);
    const V w = hn::Mul(hn::GatherIndex(df, table, index), spatial);
    wsum = hn::Add(wsum, w);
    sum.p0 = hn::MulAdd(w, v.p0, sum.p0);
    if constexpr (C == 3) {
      sum.p1 = hn::MulAdd(w, v.p1, sum.p1);
      sum.p2 = hn::MulAdd(w, v.p2, sum.p2);
    }
  };
  for (size_t y = 0; y < outHeight; ++y) {
    const size_t rowStart = (y + radius) * inStride + radius;
    size_t x = 0;
    // Two vectors at a time keep two independent table reads in flight.
    for (; x + 2 * N <= outWidth; x += 2 * N) {
      const size_t c0 = rowStart + x, c1 = c0 + N;
      const P center0 = LoadPixels<C>(df, in, c0), center1 = LoadPixels<C>(df, in, c1);
      P sum0 = center0, sum1 = center1;
      V wsum0 = hn::Set(df, 1.0f), wsum1 = wsum0;
      for (size_t k = 0; k < taps; ++k) {
        const V spatial = hn::Set(df, spaceWeight[k]);
        tap(center0, sum0, wsum0, static_cast<size_t>(static_cast<int64_t>(c0) + ofs[k]), spatial);
        tap(center1, sum1, wsum1, static_cast<size_t>(static_cast<int64_t>(c1) + ofs[k]), spatial);
      }
      StorePixels<C>(df, sum0, wsum0, out, y * outStride + x);
      StorePixels<C>(df, sum1, wsum1, out, y * outStride + x + N);
    }
    for (; x < outWidth; x += N) {
      const size_t c0 = rowStart + x;
      const P center = LoadPixels<C>(df, in, c0);
      P sum = center;
      V wsum = hn::Set(df, 1.0f);
      for (size_t k = 0; k < taps; ++k)
        tap(center, sum, wsum, static_cast<size_t>(static_cast<int64_t>(c0) + ofs[k]), hn::Set(df, spaceWeight[k]));
      StorePixels<C>(df, sum, wsum, out, y * outStride + x);
    }
  }
}

void FilterTile(int channels, const float* const* in, size_t inStride, size_t outWidth, size_t outHeight, size_t radius,
                const int64_t* ofs, const float* spaceWeight, size_t taps, const float* table, float scale, float limit,
                float* const* out, size_t outStride) {
  if (channels == 3)
    FilterTileT<3>(in, inStride, outWidth, outHeight, radius, ofs, spaceWeight, taps, table, scale, limit, out,
                   outStride);
  else
    FilterTileT<1>(in, inStride, outWidth, outHeight, radius, ofs, spaceWeight, taps, table, scale, limit, out,
                   outStride);
}

}  // namespace HWY_NAMESPACE
}  // namespace bilateral
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace bilateral {
HWY_EXPORT(FilterTile);

namespace {

// Output widths are padded to this many samples, a multiple of every x86 target's float lanes.
constexpr size_t kWidthAlign = 16;
constexpr int kTableSigmas = 6;

// Mirrors p into [0, len) without repeating the edge sample.
int64_t Reflect101(int64_t p, int64_t len) {
  if (len <= 1) return 0;
  while (p < 0 || p >= len) p = p < 0 ? -p : 2 * (len - 1) - p;
  return p;
}

float ValidSigma(float s) { return s > 0.0f && std::isfinite(s) ? s : 1.0f; }

}  // namespace
}  // namespace bilateral

int BilateralRadius(int d, float sigmaSpace) {
  int radius =
      d > 0 ? d / 2 : static_cast<int>(std::lround(static_cast<double>(bilateral::ValidSigma(sigmaSpace)) * 1.5));
  return std::max(radius, 1);
}

void BilateralFilterPlanesTiled(int width, int height, int64_t rowBytes, int channels, const float* const* src,
                                float* const* dst, const BilateralSettings& settings, int tileWidth, int tileHeight) {
  using namespace bilateral;
  if (width <= 0 || height <= 0) return;
  if (channels != 1 && channels != 3) throw std::invalid_argument("bilateral filter: 1 or 3 channels");
  if (rowBytes < int64_t{width} * 4 || rowBytes % 4 != 0) throw std::invalid_argument("bilateral filter: row step");
  const int64_t W = width, H = height, stride = rowBytes / 4;
  const int64_t r = std::clamp<int64_t>(settings.radius, 1, kBilateralMaxRadius);
  const double sigmaColor = ValidSigma(settings.sigmaColor);
  const double sigmaSpace = ValidSigma(settings.sigmaSpace);
  const int64_t tw = std::max<int64_t>(kWidthAlign, tileWidth / kWidthAlign * kWidthAlign);
  const int64_t th = std::max(1, tileHeight);

  // Disc of taps (without the centre) in row order, as offsets into a tile buffer.
  const int64_t bufStride = (tw + 2 * r + kWidthAlign - 1) / kWidthAlign * kWidthAlign;
  std::vector<int64_t> ofs;
  std::vector<float> spaceWeight;
  const double spaceCoeff = -0.5 / (sigmaSpace * sigmaSpace);
  for (int64_t i = -r; i <= r; ++i)
    for (int64_t j = -r; j <= r; ++j) {
      const int64_t rr = i * i + j * j;
      if (rr > r * r || rr == 0) continue;
      ofs.push_back(i * bufStride + j);
      spaceWeight.push_back(static_cast<float>(std::exp(static_cast<double>(rr) * spaceCoeff)));
    }
  // Range weights at the middle of each bin; the last entry (6 sigma and beyond) is 0.
  const size_t entries = static_cast<size_t>(kTableSigmas * kBilateralBinsPerSigma);
  std::vector<float> table(entries + 1, 0.0f);
  for (size_t t = 0; t < entries; ++t) {
    const double u = (static_cast<double>(t) + 0.5) / kBilateralBinsPerSigma;
    table[t] = static_cast<float>(std::exp(-0.5 * u * u));
  }
  const float scale = static_cast<float>(std::min(kBilateralBinsPerSigma / sigmaColor, 1e30));
  const float limit = static_cast<float>(entries);

  const int64_t tilesX = (W + tw - 1) / tw, tilesY = (H + th - 1) / th;
  const size_t tileCount = static_cast<size_t>(tilesX * tilesY);
  RunWorkQueue(tileCount, GetWorkerThreadCount(), [&](size_t i) {
    thread_local std::vector<float> inBuf, outBuf;
    thread_local std::vector<int64_t> columns;
    const int64_t x0 = static_cast<int64_t>(i % tilesX) * tw, y0 = static_cast<int64_t>(i / tilesX) * th;
    const int64_t w = std::min(tw, W - x0), h = std::min(th, H - y0);
    const int64_t pw = (w + kWidthAlign - 1) / kWidthAlign * kWidthAlign;  // padded output width
    const int64_t bw = pw + 2 * r, bh = h + 2 * r;
    const size_t inPlane = static_cast<size_t>(bufStride * bh), outPlane = static_cast<size_t>(pw * h);
    inBuf.resize(inPlane * channels);
    outBuf.resize(outPlane * channels);
    columns.resize(static_cast<size_t>(bw));
    for (int64_t bx = 0; bx < bw; ++bx) columns[bx] = Reflect101(x0 - r + bx, W);
    // Columns whose source is the same column of the image, copied as one run.
    const int64_t runFirst = std::max<int64_t>(0, r - x0), runEnd = std::min<int64_t>(bw, W - x0 + r);
    const float* in[3];
    float* out[3];
    for (int c = 0; c < channels; ++c) {
      float* plane = inBuf.data() + c * inPlane;
      for (int64_t by = 0; by < bh; ++by) {
        const float* from = src[c] + Reflect101(y0 - r + by, H) * stride;
        float* to = plane + by * bufStride;
        for (int64_t bx = 0; bx < runFirst; ++bx) to[bx] = from[columns[bx]];
        if (runEnd > runFirst)
          std::memcpy(to + runFirst, from + (x0 - r + runFirst), static_cast<size_t>(runEnd - runFirst) * 4);
        for (int64_t bx = std::max(runFirst, runEnd); bx < bw; ++bx) to[bx] = from[columns[bx]];
      }
      in[c] = plane;
      out[c] = outBuf.data() + c * outPlane;
    }
    HWY_DYNAMIC_DISPATCH(FilterTile)
    (channels, in, static_cast<size_t>(bufStride), static_cast<size_t>(pw), static_cast<size_t>(h),
     static_cast<size_t>(r), ofs.data(), spaceWeight.data(), ofs.size(), table.data(), scale, limit, out,
     static_cast<size_t>(pw));
    for (int c = 0; c < channels; ++c)
      for (int64_t y = 0; y < h; ++y)
        std::memcpy(dst[c] + (y0 + y) * stride + x0, out[c] + y * pw, static_cast<size_t>(w) * 4);
  });
}

void BilateralFilterPlanes(int width, int height, int64_t rowBytes, int channels, const float* const* src,
                           float* const* dst, const BilateralSettings& settings) {
  // About 150 KB of tile buffer per thread for three planes, so the rows a window spans stay in
  // the first cache levels while the tile is filtered.
  const int tileWidth = channels == 3 ? 128 : 256;
  BilateralFilterPlanesTiled(width, height, rowBytes, channels, src, dst, settings, tileWidth, 64);
}
#endif  // HWY_ONCE
