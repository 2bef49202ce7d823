#include "rawinput/RawImage.h"

RawImage::RawImage() = default;

RawImage::~RawImage() {
  // Loading closes the file before it returns; an exception thrown while parsing may not.
  if (rawFile) std::fclose(rawFile);
  // Release in the documented order; null entries are skipped by the smart pointers.
  for (auto& entry : ifd) entry.reset();
  vignetteModel.reset();
  lensWarpModel.reset();
  lutValues.reset();
  lutLevels.reset();
  for (int i = 5; i >= 0; --i) floatPlane[i].reset();
  rgbImage.reset();
  cfaPlane.reset();
}

Rgb16ImageView RawImage::RgbView() const {
  if (!rgbImage || width <= 0 || height <= 0) return {};
  return {rgbImage.get(), static_cast<uint64_t>(width), static_cast<uint64_t>(height), rgbRowBytes};
}

FloatPlaneView RawImage::PlaneView(int index) const {
  if (index < 0 || index >= 6 || !floatPlane[index]) return {};
  return {floatPlane[index].get(), static_cast<uint64_t>(width), static_cast<uint64_t>(height), floatRowBytes};
}
