// The two lens-correction drivers and the in-place vignette task.
#include "develop/LensCorrection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "dng/dng_errors.h"
#include "dng/dng_image.h"
#include "dng/dng_lens_correction.h"
#include "dng/dng_negative.h"
#include "dng/dng_pixel_buffer.h"
#include "dng/kq_dng_abort_sniffer.h"
#include "dng/kq_dng_buffer_image.h"
#include "dng/kq_dng_host.h"
#include "platform/ProcessorCounts.h"
#include "rawinput/StatusCodes.h"

namespace {

// The negative the vignette opcode is handed: one for the whole process, made on first use.
dng_negative& SharedNegative(dng_host& host) {
  static std::mutex mutex;
  static std::unique_ptr<dng_negative> negative;
  std::lock_guard<std::mutex> lock(mutex);
  if (!negative) negative = host.Make_dng_negative();
  return *negative;
}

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

// ---- kq_lcp_inplace_vignette ----

kq_lcp_inplace_vignette::kq_lcp_inplace_vignette(const char* name, dng_inplace_opcode& opcode, dng_negative& negative,
                                                 dng_image& image)
    : dng_area_task(name), fOpcode(opcode), fNegative(negative), fImage(image) {
  fBufferPixelType = opcode.BufferPixelType(image.PixelType());
  fMaxThreads = std::min<uint32_t>(GetWorkerThreadCount(), kMaxMPThreads);
  fMinTaskArea = 4096;
  fMaxTileSize = dng_point(128, 128);
}

kq_lcp_inplace_vignette::~kq_lcp_inplace_vignette() = default;

void kq_lcp_inplace_vignette::Start(uint32_t threadCount, const dng_rect&, const dng_point& tileSize,
                                    dng_memory_allocator* allocator, dng_abort_sniffer*) {
  if (threadCount > kMaxMPThreads) ThrowProgramError("Too many threads");
  dng_memory_allocator& a = allocator ? *allocator : gDefaultDNGMemoryAllocator;
  const uint32_t bytes =
      dng_pixel_buffer::BufferSize(tileSize, fImage.Planes(), fBufferPixelType, pcRowInterleavedAlign16);
  for (uint32_t i = 0; i < threadCount; ++i) {
    fBuffers[i].reset();
    fBuffers[i] = a.Allocate(bytes);
  }
  fOpcode.Prepare(fNegative, threadCount, tileSize, fImage.Bounds(), fImage.Planes(), fBufferPixelType, a);
}

void kq_lcp_inplace_vignette::Process(uint32_t threadIndex, const dng_rect& tile, dng_abort_sniffer*) {
  if (threadIndex >= kMaxMPThreads || !fBuffers[threadIndex])
    ThrowProgramError("Thread index beyond the task's thread count");
  dng_pixel_buffer buffer(tile, 0, fImage.Planes(), fBufferPixelType, pcRowInterleavedAlign16,
                          fBuffers[threadIndex]->Buffer());
  fImage.Get(buffer, edge_none, 1, 1);
  fOpcode.ProcessArea(fNegative, threadIndex, buffer, tile, fImage.Bounds());
  fImage.Put(buffer);
}

// ---- Drivers ----

int ApplyLensVignette(const Rgb16ImageView& source, const Rgb16ImageView& destination, const VignetteModel* model,
                      const std::atomic<int32_t>* cancelFlag) {
  if (!model) return kErrLensFailed;
  try {
    kq_dng_host host;
    ScopedSniffer sniffer(host, cancelFlag);
    if (std::all_of(model->k, model->k + 5, [](double k) { return k == 0.0; })) return kErrLensDataAbsent;
    const dng_vignette_radial_params params(std::vector<real64>(model->k, model->k + 5),
                                            dng_point_real64(model->centerY, model->centerX));
    dng_opcode_FixVignetteRadial opcode(params, 0);
    if (!ViewsMatch(source, destination)) return kErrLensFailed;

    std::memcpy(destination.data, source.data, static_cast<size_t>(destination.height * destination.rowBytes));
    std::unique_ptr<kq_dng_buffer_image> image = WrapView(destination);
    kq_lcp_inplace_vignette task("kq_lcp_inplace_vignette", opcode, SharedNegative(host), *image);
    host.PerformAreaTask(task, image->Bounds());
    return kOk;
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
