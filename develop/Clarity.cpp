/*
 * Applies clarity (local contrast) to the luminance plane. Y is box-blurred over the active area,
 * and the high-pass difference (Y − blur for positive levels, blur − Y for negative ones) is
 * offset by 0.5. That layer is overlay-blended with Y into plane 3 and mixed back towards Y by
 * Blend_32F. Planes 0 and 3 are then swapped. BlendLayers spreads its per-sample blend over worker
 * threads in fixed-size items.
 */
#include "develop/Clarity.h"

#include <algorithm>
#include <cmath>

#include "develop/ParallelOps.h"
#include "platform/BandThreads.h"
#include "platform/ProcessorCounts.h"
#include "rawinput/RawImage.h"

namespace {

// Samples per work item; with fewer than two items the blend runs on the calling thread.
constexpr uint64_t kBlendItem = 65536;

// For b = 0.5 and l = 0.5, soft light gives (0.5 − 0.25) · 2 · 0.5 + 0.25 = 0.5, overlay takes its
// first branch and gives 0.5 too.
void BlendItem(int mode, const float* base, const float* layer, float* out, uint64_t count) {
  switch (mode) {
    case kBlendSoftLight:
      for (uint64_t i = 0; i < count; ++i) {
        const float b = base[i], l = layer[i], b2 = b * b;
        out[i] = (b - b2) * 2.0f * l + b2;
      }
      break;
    case kBlendHardLight:
      for (uint64_t i = 0; i < count; ++i) {
        const float b = base[i], l = layer[i];
        out[i] = l <= 0.5f ? 2.0f * l * b : 1.0f + (2.0f * l - 2.0f) * (1.0f - b);
      }
      break;
    default:  // overlay
      for (uint64_t i = 0; i < count; ++i) {
        const float b = base[i], l = layer[i];
        out[i] = b <= 0.5f ? 2.0f * b * l : 1.0f + (2.0f * b - 2.0f) * (1.0f - l);
      }
      break;
  }
}

}  // namespace

int32_t GaussianKernelSize(float spread) {
  // Odd size of about 3.72 spreads, at least 3: spread 31.2 gives ceil(115.97) = 116, already
  // even, plus 1 = 117.
  int64_t n = static_cast<int64_t>(std::ceil(static_cast<double>(spread) * 3.7169221888498383));
  n += n & 1;
  n += 1;
  return n >= 4 ? static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX - 1)) : 3;
}

float ClarityStrength(int level) {
  static const float kStrength[10] = {0.03f, 0.1f, 0.2f, 0.35f, 0.5f, -0.03f, -0.1f, -0.2f, -0.35f, -0.5f};
  // Levels 1–5 strengthen, 6–10 soften; anything else gives 0, which ApplyClarity treats as no
  // change.
  return level >= 1 && level <= 10 ? kStrength[level - 1] : 0.0f;
}

int32_t BlendLayers(const FloatPlaneView& output, const FloatPlaneView& base, const FloatPlaneView& layer, float amount,
                    float t1, float t2, float t3, float t4, int32_t mode) {
  // The planes are blended as flat arrays, the padding at the row ends along with the samples.
  const uint64_t N = static_cast<uint64_t>(output.rowBytes) / 4 * output.height;
  const uint64_t items = N / kBlendItem;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(GetWorkerThreadCount(), items));
  if (n < 2) {
    BlendItem(mode, base.data, layer.data, output.data, N);
  } else {
    RunWorkQueue(items, n, [&](size_t i) {
      const uint64_t start = i * kBlendItem;
      const uint64_t count = i + 1 == items ? N - start : kBlendItem;
      BlendItem(mode, base.data + start, layer.data + start, output.data + start, count);
    });
  }
  // Mixes the blended result back with base by amount, in place, shaped by the four thresholds.
  Blend_32F(static_cast<int>(output.width), static_cast<int>(output.height), output.rowBytes, base.data, output.data,
            output.data, amount, t1, t2, t3, t4);
  return 0;
}

int ApplyClarity(RawImage& image, int level) {
  if (!image.floatPlane[0] || !image.floatPlane[3]) return kErrMissingBuffer;
  const float c = ClarityStrength(level);
  if (c == 0.0f) return 0;
  const double cd = c;
  // The mix amount is symmetric in sign: level 1 (0.03) and level 6 (−0.03) both give 0.109.
  const float t = static_cast<float>(c > 0 ? cd * 0.3 + 0.1 : -(cd * 0.3 - 0.1));
  const double g = c > 0 ? cd * 40.0 : cd * -40.0;
  int64_t step = 0;
  FloatPlanePtr blur(AllocFloatPlane(image.width, image.height, &step));
  // The blur must share the image's row step, since the Sub_32F, AddC_32F and blend calls use one
  // rb for all planes.
  if (!blur || step != image.floatRowBytes) return kErrMissingBuffer;
  // Level 1: g = 1.2, size of 31.2 gives 117, within the clamp to [3, 301].
  const int k = std::clamp(GaussianKernelSize(static_cast<float>(g + 30.0)), 3, 301);
  const int W = image.width, H = image.height;
  const int64_t rb = image.floatRowBytes;
  float* Y = image.floatPlane[0].get();
  const int ax = static_cast<int>(image.activeArea[1]), ay = static_cast<int>(image.activeArea[0]);
  const int aw = static_cast<int>(image.activeArea[3] - image.activeArea[1]),
            ah = static_cast<int>(image.activeArea[2] - image.activeArea[0]);
  // An empty or out-of-bounds active area falls back to filtering the whole image.
  const bool whole = aw <= 0 || ah <= 0 || ax < 0 || ay < 0 || ax + aw > W || ay + ah > H;
  BoxFilter_32F(W, H, rb, k, Y, blur.get(), image.floatPlane[3].get(), whole ? 0 : ax, whole ? 0 : ay, whole ? W : aw,
                whole ? H : ah);
  if (c > 0)
    Sub_32F(W, H, rb, blur.get(), Y, blur.get());  // Y - blur
  else
    Sub_32F(W, H, rb, Y, blur.get(), blur.get());  // blur - Y
  AddC_32F(W, H, rb, blur.get(), 0.5f, blur.get());
  const FloatPlaneView out = image.PlaneView(3), base = image.PlaneView(0);
  const FloatPlaneView layer{blur.get(), base.width, base.height, rb};
  if (c > 0)
    BlendLayers(out, base, layer, t, 0.16f, 0.32f, 0.68f, 0.84f, kBlendOverlay);
  else
    BlendLayers(out, base, layer, t, 0.08f, 0.4f, 0.6f, 0.92f, kBlendOverlay);
  // The blended plane becomes plane 0; the old luminance moves to plane 3.
  std::swap(image.floatPlane[0], image.floatPlane[3]);
  return 0;
}
