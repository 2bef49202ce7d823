#pragma once
// Points and rectangles in pixel coordinates (v = row, h = column). A rectangle covers rows
// [t, b) and columns [l, r); one whose far edge lies before its near edge is empty.
#include <algorithm>
#include <cstdint>

#include "dng/dng_types.h"

class dng_point {
 public:
  int32_t v = 0;
  int32_t h = 0;

  dng_point() = default;
  dng_point(int32_t vv, int32_t hh) : v(vv), h(hh) {}
  bool operator==(const dng_point& o) const { return v == o.v && h == o.h; }
  bool operator!=(const dng_point& o) const { return !(*this == o); }
};

class dng_point_real64 {
 public:
  real64 v = 0.0;
  real64 h = 0.0;

  dng_point_real64() = default;
  dng_point_real64(real64 vv, real64 hh) : v(vv), h(hh) {}
  bool operator==(const dng_point_real64& o) const { return v == o.v && h == o.h; }
};

class dng_rect {
 public:
  int32_t t = 0;
  int32_t l = 0;
  int32_t b = 0;
  int32_t r = 0;

  dng_rect() = default;
  dng_rect(int32_t tt, int32_t ll, int32_t bb, int32_t rr) : t(tt), l(ll), b(bb), r(rr) {}
  // (0, 0, h, w); sizes above INT32_MAX throw "Overflow in dng_rect constructor".
  dng_rect(uint32_t h, uint32_t w);
  explicit dng_rect(const dng_point& size);

  bool operator==(const dng_rect& o) const { return t == o.t && l == o.l && b == o.b && r == o.r; }
  bool operator!=(const dng_rect& o) const { return !(*this == o); }

  bool IsEmpty() const { return t >= b || l >= r; }
  bool NotEmpty() const { return !IsEmpty(); }
  bool IsZero() const { return t == 0 && l == 0 && b == 0 && r == 0; }

  // Width and height, 0 when empty. A difference above INT32_MAX throws
  // "Overflow computing rectangle width" / "Overflow computing rectangle height".
  uint32_t W() const;
  uint32_t H() const;

  dng_point TL() const { return dng_point(t, l); }
  dng_point Size() const;  // (H, W)
  uint64_t Area() const { return static_cast<uint64_t>(H()) * W(); }

  bool Contains(const dng_rect& inner) const {
    return inner.IsEmpty() || (inner.t >= t && inner.l >= l && inner.b <= b && inner.r <= r);
  }
};

// Intersection (empty rectangles give an empty zero rectangle).
dng_rect operator&(const dng_rect& a, const dng_rect& b);
// Smallest rectangle holding both (an empty one is ignored).
dng_rect operator|(const dng_rect& a, const dng_rect& b);
