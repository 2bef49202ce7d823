#include "develop/Demosaic.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/BandThreads.h"
#include "platform/ProcessorCounts.h"
#include "rawinput/RawImage.h"

namespace {

constexpr int32_t kMinBandRows = 32;

int32_t Margin(int64_t m) { return m < 3 ? 2 : static_cast<int32_t>(m); }

bool IsBayer(uint32_t cfa) { return cfa == kCfaRggb || cfa == kCfaBggr || cfa == kCfaGrbg || cfa == kCfaGbrg; }

// The photosites around the picture (rows [top, bottom) and columns [left, right) of the sensor
// plane) are masked border or margin, not image: an interpolation or a filter that reached into
// them would tint the picture's outermost rows and columns. They are replaced by the picture's
// own samples, reflected across its edges, out to the edges of the sensor plane (or as far as
// the picture reaches). The reflection moves every sample by an even number of photosites, so
// each site keeps its colour and every stage sees the picture continue.
void ReflectAroundPicture(uint16_t* plane, int64_t rawWidth, int64_t rawHeight, int64_t top, int64_t left,
                          int64_t bottom, int64_t right) {
  const int64_t across = std::max(left, rawWidth - right);
  const int64_t down = std::max(top, rawHeight - bottom);
  for (int64_t y = top; y < bottom; ++y) {
    uint16_t* row = plane + y * rawWidth;
    for (int64_t k = 1; k <= across; ++k) {
      if (left - k >= 0 && left + k < right) row[left - k] = row[left + k];
      if (right - 1 + k < rawWidth && right - 1 - k >= left) row[right - 1 + k] = row[right - 1 - k];
    }
  }
  const size_t rowBytes = static_cast<size_t>(rawWidth) * sizeof(uint16_t);
  for (int64_t k = 1; k <= down; ++k) {
    if (top - k >= 0 && top + k < bottom) {
      std::memcpy(plane + (top - k) * rawWidth, plane + (top + k) * rawWidth, rowBytes);
    }
    if (bottom - 1 + k < rawHeight && bottom - 1 - k >= top) {
      std::memcpy(plane + (bottom - 1 + k) * rawWidth, plane + (bottom - 1 - k) * rawWidth, rowBytes);
    }
  }
}

}  // namespace

bool SeamRows::Take(const uint16_t* image, int32_t innerWidth, int32_t innerHeight) {
  rowSamples_ = int64_t{3} * innerWidth;
  const int64_t boundaries = innerHeight > 0 ? (innerHeight - 1) / kInPlaceBlockRows : 0;
  try {
    rows_.resize(static_cast<size_t>(boundaries * 2 * rowSamples_));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int64_t j = 1; j <= boundaries; ++j) {
    const int64_t b = j * kInPlaceBlockRows;
    std::memcpy(&rows_[static_cast<size_t>((j - 1) * 2 * rowSamples_)], image + (b - 1) * rowSamples_,
                static_cast<size_t>(2 * rowSamples_) * sizeof(uint16_t));
  }
  return true;
}

const uint16_t* SeamRows::Above(const uint16_t* image, int32_t r) const {
  if (r % kInPlaceBlockRows == 0 && r > 0)
    return &rows_[static_cast<size_t>((r / kInPlaceBlockRows - 1) * 2 * rowSamples_)];
  return image + (r - 1) * rowSamples_;
}

const uint16_t* SeamRows::Below(const uint16_t* image, int32_t r) const {
  if ((r + 1) % kInPlaceBlockRows == 0)
    return &rows_[static_cast<size_t>(((r + 1) / kInPlaceBlockRows - 1) * 2 * rowSamples_ + rowSamples_)];
  return image + (r + 1) * rowSamples_;
}

std::vector<DemosaicBand> MakeDemosaicBands(int32_t rawWidth, int32_t rawHeight, int32_t leftMargin,
                                            int32_t rightMargin, int32_t topMargin, int32_t bottomMargin,
                                            uint32_t cfaPattern, uint16_t whiteLevel, const uint16_t* cfaPlane,
                                            uint16_t* rgbImage, uint32_t threads) {
  const int32_t L = Margin(leftMargin), R = Margin(rightMargin), T = Margin(topMargin), B = Margin(bottomMargin);
  const int64_t innerWidth = int64_t{rawWidth} - L - R;
  const int64_t innerHeight = int64_t{rawHeight} - T - B;
  if (innerWidth <= 0 || innerHeight < kMinBandRows) return {};

  const int64_t divisor = threads >= 4 ? threads : 3;
  const int64_t q = (innerHeight / divisor) & ~int64_t{1};
  const int64_t h = q >= 33 ? q : kMinBandRows;
  const int64_t count = innerHeight / h;

  std::vector<DemosaicBand> bands;
  try {
    bands.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return {};
  }
  const int32_t end = rawHeight - B;
  int64_t start = T;
  for (int64_t k = 0; k < count; ++k) {
    DemosaicBand& b = bands[static_cast<size_t>(k)];
    b.rawWidth = rawWidth;
    b.rawHeight = rawHeight;
    b.innerWidth = static_cast<int32_t>(innerWidth);
    b.innerHeight = static_cast<int32_t>(innerHeight);
    b.leftMargin = L;
    b.topMargin = T;
    b.firstColumn = L;
    b.endColumn = rawWidth - R;
    b.cfaPattern = cfaPattern;
    b.cfaPlane = cfaPlane;
    b.rgbImage = rgbImage;
    b.whiteLevel = whiteLevel;
    b.threads = std::max<uint32_t>(threads, 1);
    int64_t stop = start + h + 3;
    stop += stop & 1;  // bands end on even sensor rows
    if (stop > end || k + 1 == count) stop = end;
    b.firstRow = static_cast<int32_t>(start);
    b.endRow = static_cast<int32_t>(stop);
    start = stop;
  }
  return bands;
}

void RunDemosaicPass(std::vector<DemosaicBand>& bands, void (*pass)(DemosaicBand&)) {
  if (bands.empty()) return;
  // There may be more bands than threads (the layout keeps at least three); the threads take the
  // bands in turn, so a single thread runs them one after the other.
  RunWorkQueue(bands.size(), bands[0].threads, [&](size_t b) { pass(bands[b]); });
}

bool RunInPlacePass(std::vector<DemosaicBand>& bands, void (*pass)(DemosaicBand&)) {
  if (bands.empty()) return true;
  SeamRows seams;
  if (!seams.Take(bands[0].rgbImage, bands[0].innerWidth, bands[0].innerHeight)) return false;
  for (auto& b : bands) b.seams = &seams;
  RunDemosaicPass(bands, pass);
  for (auto& b : bands) b.seams = nullptr;
  return true;
}

int Demosaic(RawImage& image, int method) {
  if (!image.cfaPlane) return kErrMissingBuffer;
  // The output covers the active area. Margins below 2 photosites (which raw input never leaves)
  // are raised to 2, as the band layout does, so the image always matches the area developed.
  const int64_t rw = image.rawWidth, rh = image.rawHeight;
  const int32_t L = Margin(image.activeArea[1]), T = Margin(image.activeArea[0]);
  const int32_t R = Margin(rw - static_cast<int64_t>(image.activeArea[3]));
  const int32_t B = Margin(rh - static_cast<int64_t>(image.activeArea[2]));
  const bool sizeOk = rw <= INT32_MAX / 4 && rh <= INT32_MAX / 4;
  image.width = sizeOk ? static_cast<int32_t>(std::max<int64_t>(rw - L - R, 0)) : 0;
  image.height = sizeOk ? static_cast<int32_t>(std::max<int64_t>(rh - T - B, 0)) : 0;

  image.rgbImage = AlignedAllocArray<uint16_t>(int64_t{3} * image.width * image.height);
  if (!image.rgbImage) {
    image.cfaPlane.reset();
    return kErrMissingBuffer;
  }
  image.rgbRowBytes = 6 * image.width;
  const uint32_t threads = GetWorkerThreadCount();
  if (!IsBayer(image.cfaPattern)) {
    image.rgbImage.reset();
    image.cfaPlane.reset();
    return kErrUnsupportedCfa;
  }
  const uint16_t white = *std::max_element(std::begin(image.whiteLevel), std::end(image.whiteLevel));
  const int32_t W = static_cast<int32_t>(rw), H = static_cast<int32_t>(rh);

  // The picture is the default crop inside the active area (the whole area without a crop).
  int64_t top = T, left = L, bottom = int64_t{T} + image.height, right = int64_t{L} + image.width;
  if (image.defaultCrop[2] > 0 && image.defaultCrop[3] > 0) {
    left = std::clamp<int64_t>(left + std::max(image.defaultCrop[0], 0), left, right);
    top = std::clamp<int64_t>(top + std::max(image.defaultCrop[1], 0), top, bottom);
    right = std::min<int64_t>(right, left + image.defaultCrop[2]);
    bottom = std::min<int64_t>(bottom, top + image.defaultCrop[3]);
  }
  if (right > left && bottom > top) ReflectAroundPicture(image.cfaPlane.get(), rw, rh, top, left, bottom, right);

  const uint16_t* plane = image.cfaPlane.get();
  uint16_t* out = image.rgbImage.get();

  int status;
  if (method == kDemosaicV3MoreDetailed) {
    status = DemosaicV3MoreDetailed(W, H, T, L, H - B, W - R, image.cfaPattern, white, plane, out, threads);
  } else if (method == kDemosaicV3Smoother) {
    status = DemosaicV3Smoother(W, H, T, L, H - B, W - R, image.cfaPattern, white, plane, out, threads);
  } else if (IsMonochromeMethod(method)) {
    status = DemosaicV4HiFiMono(plane, W, H, out, L, R, T, B, image.cfaPattern, white, threads,
                                kMonochromeFilterCodes[method - kDemosaicMonochromeFirst]);
  } else {
    status = DemosaicV4HiFi(plane, W, H, out, L, R, T, B, image.cfaPattern, white, threads);
  }
  image.activeArea[0] = 0;
  image.activeArea[1] = 0;
  image.activeArea[2] = static_cast<uint32_t>(image.height);
  image.activeArea[3] = static_cast<uint32_t>(image.width);
  image.cfaPlane.reset();
  return status;
}
