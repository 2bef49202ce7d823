// The two lens-correction drivers.
#include "develop/LensCorrection.h"

#include <algorithm>
#include <cmath>

#include "dng/dng_errors.h"
#include "dng/dng_image.h"
#include "dng/dng_lens_correction.h"
#include "dng/dng_pixel_buffer.h"
#include "dng/kq_dng_abort_sniffer.h"
#include "dng/kq_dng_buffer_image.h"
#include "dng/kq_dng_host.h"
#include "platform/BandThreads.h"
#include "platform/ProcessorCounts.h"
#include "rawinput/StatusCodes.h"

namespace {

// A view of width x height RGB 16-bit pixels that a DNG image can wrap: rows of at least
// width * 6 bytes, an even row step, sizes within the image's 32-bit limits.
bool ViewIsUsable(const Rgb16ImageView& view) {
  if (!view.data || view.width == 0 || view.height == 0) return false;
  if (view.width > 0x7FFFFFFFu / 3 || view.height > 0x7FFFFFFFu) return false;
  if (view.rowBytes % 2 != 0 || view.rowBytes < static_cast<int64_t>(view.width) * 6) return false;
  return view.rowBytes / 2 <= 0x7FFFFFFF;
}

bool ViewsMatch(const Rgb16ImageView& a, const Rgb16ImageView& b) {
  return ViewIsUsable(a) && ViewIsUsable(b) && a.width == b.width && a.height == b.height && a.rowBytes == b.rowBytes;
}

std::unique_ptr<kq_dng_buffer_image> WrapView(const Rgb16ImageView& view) {
  const dng_rect bounds(static_cast<uint32_t>(view.height), static_cast<uint32_t>(view.width));
  return std::make_unique<kq_dng_buffer_image>(bounds, 3, ttShort, view.data, static_cast<int32_t>(view.rowBytes / 2));
}

// Installs a sniffer on the cancel flag for the life of a driver call, removed on every path.
class ScopedSniffer {
 public:
  ScopedSniffer(dng_host& host, const std::atomic<int32_t>* cancelFlag) : fHost(host), fSniffer(cancelFlag) {
    fHost.SetSniffer(&fSniffer);
  }
  ~ScopedSniffer() { fHost.SetSniffer(nullptr); }

 private:
  dng_host& fHost;
  kq_dng_abort_sniffer fSniffer;
};

}  // namespace

// ---- Drivers ----

int ApplyLensVignette(const Rgb16ImageView& source, const Rgb16ImageView& destination, const VignetteModel* model,
                      const std::atomic<int32_t>* cancelFlag) {
  if (!model) return kErrLensFailed;
  try {
    if (std::all_of(model->k, model->k + 5, [](double k) { return k == 0.0; })) return kErrLensDataAbsent;
    const dng_vignette_radial_params params(std::vector<real64>(model->k, model->k + 5),
                                            dng_point_real64(model->centerY, model->centerX));
    if (!params.IsValid()) return kErrLensFailed;
    if (!ViewsMatch(source, destination)) return kErrLensFailed;

    // Pixel coordinates run from the first to the last pixel; the centre lies at the given
    // fractions of that span, and r = 1 at the farthest corner.
    const real64 last[2] = {static_cast<real64>(source.height) - 1.0, static_cast<real64>(source.width) - 1.0};
    const real64 centerRow = model->centerY * last[0], centerCol = model->centerX * last[1];
    const real64 dv = std::max(centerRow, last[0] - centerRow), dh = std::max(centerCol, last[1] - centerCol);
    const real64 scale2 = dv * dv + dh * dh > 0.0 ? 1.0 / (dv * dv + dh * dh) : 0.0;
    const real64* k = model->k;
    const uint32_t width = static_cast<uint32_t>(source.width);
    // One pass from source to destination, rows in chunks: per pixel the gain in double, per
    // sample the 16-bit value scaled as a float in [0, 1] and rounded back.
    constexpr uint64_t kRowsPerItem = 16;
    const uint64_t items = (source.height + kRowsPerItem - 1) / kRowsPerItem;
    std::atomic<bool> cancelled{false};
    RunWorkQueue(items, GetWorkerThreadCount(), [&](size_t item) {
      if (cancelFlag && cancelFlag->load(std::memory_order_relaxed) != 0) cancelled = true;
      if (cancelled) return;
      const uint64_t end = std::min<uint64_t>(source.height, (item + 1) * kRowsPerItem);
      for (uint64_t row = item * kRowsPerItem; row < end; ++row) {
        const uint16_t* in = source.data + static_cast<int64_t>(row) * (source.rowBytes / 2);
        uint16_t* out = destination.data + static_cast<int64_t>(row) * (destination.rowBytes / 2);
        const real64 v = static_cast<real64>(row) - centerRow;
        for (uint32_t col = 0; col < width; ++col) {
          const real64 h = static_cast<real64>(col) - centerCol;
          const real64 r2 = (v * v + h * h) * scale2;
          const real64 gain = 1.0 + r2 * (k[0] + r2 * (k[1] + r2 * (k[2] + r2 * (k[3] + r2 * k[4]))));
          for (uint32_t c = 0; c < 3; ++c) {
            const float f = static_cast<float>(in[col * 3 + c] * (1.0f / 65535.0f) * gain);
            out[col * 3 + c] = static_cast<uint16_t>(std::clamp(f, 0.0f, 1.0f) * 65535.0f + 0.5f);
          }
        }
      }
    });
    return cancelled ? kErrLensFailed : kOk;
  } catch (...) {
    return kErrLensFailed;
  }
}

int ApplyLensWarp(const Rgb16ImageView& source, const Rgb16ImageView& destination, const LensWarpModel* model,
                  const std::atomic<int32_t>* cancelFlag) {
  if (!model) return kErrLensFailed;
  try {
    kq_dng_host host;
    ScopedSniffer sniffer(host, cancelFlag);
    dng_vector radial[3], tangential[3];
    if (model->planeCount != 1 && model->planeCount != 3) return kErrLensPlaneCount;
    for (uint32_t p = 0; p < 3; ++p) {
      const uint32_t set = model->planeCount == 3 ? p : 0;
      radial[p] = dng_vector(4);
      tangential[p] = dng_vector(2);
      for (uint32_t i = 0; i < 4; ++i) radial[p][i] = model->radial[set][i];
      for (uint32_t i = 0; i < 2; ++i) tangential[p][i] = model->tangential[set][i];
    }
    // Coefficients from the file that are not numbers would make every position undefined.
    for (uint32_t p = 0; p < 3; ++p) {
      for (uint32_t i = 0; i < 4; ++i)
        if (!std::isfinite(radial[p][i])) return kErrLensFailed;
      for (uint32_t i = 0; i < 2; ++i)
        if (!std::isfinite(tangential[p][i])) return kErrLensFailed;
    }

    const dng_point_real64 center(0.5, 0.5);
    const real64 radius = 0.5 * std::hypot(static_cast<real64>(source.height), static_cast<real64>(source.width));
    std::unique_ptr<kq_warp_params> params;
    if (model->projection == 2) {
      params = std::make_unique<kq_lcp_warp_params_fisheye>(3, radial, center);
      if (params->IsRadNOPAll()) return kErrLensDataAbsent;
    } else {
      params = std::make_unique<kq_dng_warp_params_rectilinear>(3, radial, tangential, center);
      if (params->IsRadNOPAll() && params->IsTanNOPAll()) return kErrLensDataAbsent;
    }

    if (!ViewsMatch(source, destination)) return kErrLensFailed;
    std::unique_ptr<kq_dng_buffer_image> srcImage = WrapView(source);
    std::unique_ptr<kq_dng_buffer_image> dstImage = WrapView(destination);
    kq_lcp_filter_warp filter(*srcImage, *dstImage, params, dng_point_real64(radius, radius), radial, tangential);
    filter.Initialize(host);
    host.PerformAreaTask(filter, dstImage->Bounds());
    return kOk;
  } catch (...) {
    return kErrLensFailed;
  }
}
