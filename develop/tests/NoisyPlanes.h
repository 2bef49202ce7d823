#pragma once
// Float planes for the development-stage tests: a scene with seeded Gaussian noise.
#include <algorithm>
#include <cstdint>
#include <random>

#include "rawinput/RawImage.h"

// Gives `img` six float planes of w x h samples and fills planes 0-2 with
// clamp(scene(x, y, c) + noise, 0, 1), the noise Gaussian of `sigma` drawn from `seed` plane by
// plane in row order; sigma 0 adds none.
template <class Scene>
void FillNoisyPlanes(RawImage& img, int w, int h, float sigma, uint32_t seed, Scene scene) {
  img.width = w;
  img.height = h;
  int64_t step = 0;
  for (auto& p : img.floatPlane) p.reset(AllocFloatPlane(w, h, &step));
  img.floatRowBytes = static_cast<int32_t>(step);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, sigma > 0.0f ? sigma : 1.0f);
  for (int c = 0; c < 3; ++c) {
    const FloatPlaneView v = img.PlaneView(c);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        v.Row(y)[x] = std::clamp(scene(x, y, c) + (sigma > 0.0f ? noise(rng) : 0.0f), 0.0f, 1.0f);
  }
}
