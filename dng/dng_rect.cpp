/*
 * Rectangle sizes and set operations, with checks against 32-bit overflow. Widths and heights are
 * computed in 64 bits so that edges of opposite sign cannot wrap, and an inverted rectangle has
 * size 0.
 */
#include "dng/dng_rect.h"

#include <limits>

#include "dng/dng_errors.h"

dng_rect::dng_rect(uint32_t h, uint32_t w) {
  constexpr uint32_t kMax = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
  if (h > kMax || w > kMax) ThrowProgramError("Overflow in dng_rect constructor");
  b = static_cast<int32_t>(h);
  r = static_cast<int32_t>(w);
}

// Negative components of the point are treated as 0 and give an empty rectangle.
dng_rect::dng_rect(const dng_point& size)
    : dng_rect(static_cast<uint32_t>(std::max(size.v, 0)), static_cast<uint32_t>(std::max(size.h, 0))) {}

uint32_t dng_rect::W() const {
  if (r <= l) return 0;
  // Example: l = -2000000000 and r = 2000000000 differ by 4e9, which fits in int64 but exceeds
  // INT32_MAX and throws.
  const int64_t d = static_cast<int64_t>(r) - l;
  if (d > std::numeric_limits<int32_t>::max()) ThrowProgramError("Overflow computing rectangle width");
  return static_cast<uint32_t>(d);
}

uint32_t dng_rect::H() const {
  if (b <= t) return 0;
  const int64_t d = static_cast<int64_t>(b) - t;
  if (d > std::numeric_limits<int32_t>::max()) ThrowProgramError("Overflow computing rectangle height");
  return static_cast<uint32_t>(d);
}

dng_point dng_rect::Size() const { return dng_point(static_cast<int32_t>(H()), static_cast<int32_t>(W())); }

// Rectangles that do not overlap give an inverted rectangle here; it is replaced by the all-zero
// rectangle so that every empty intersection compares equal.
dng_rect operator&(const dng_rect& a, const dng_rect& b) {
  dng_rect c(std::max(a.t, b.t), std::max(a.l, b.l), std::min(a.b, b.b), std::min(a.r, b.r));
  if (c.IsEmpty()) return dng_rect();
  return c;
}

// Empty inputs are skipped so that an empty rectangle lying far away does not stretch the union.
dng_rect operator|(const dng_rect& a, const dng_rect& b) {
  if (a.IsEmpty()) return b;
  if (b.IsEmpty()) return a;
  return dng_rect(std::min(a.t, b.t), std::min(a.l, b.l), std::max(a.b, b.b), std::max(a.r, b.r));
}
