#pragma once
// Unsigned and signed TIFF rationals.
#include <cstdint>

#include "dng/dng_types.h"

class dng_urational {
 public:
  uint32_t n = 0;
  uint32_t d = 0;

  dng_urational() = default;
  dng_urational(uint32_t nn, uint32_t dd) : n(nn), d(dd) {}

  void Clear() { n = d = 0; }
  bool IsValid() const { return d != 0; }
  bool NotValid() const { return !IsValid(); }
  bool operator==(const dng_urational& o) const { return n == o.n && d == o.d; }
  bool operator!=(const dng_urational& o) const { return !(*this == o); }

  // n / d, or 0 when d is 0.
  real64 As_real64() const { return d ? static_cast<real64>(n) / d : 0.0; }

  // Sets the value x (negative values become 0). With dd = 0 the denominator is chosen by the
  // magnitude of x: the largest power of ten up to 10^6 that keeps the numerator in range.
  void Set_real64(real64 x, uint32_t dd = 0);
  void ReduceByFactor(uint32_t factor);
};

class dng_srational {
 public:
  int32_t n = 0;
  int32_t d = 0;

  dng_srational() = default;
  dng_srational(int32_t nn, int32_t dd) : n(nn), d(dd) {}

  void Clear() { n = d = 0; }
  bool IsValid() const { return d != 0; }
  bool NotValid() const { return !IsValid(); }
  bool operator==(const dng_srational& o) const { return n == o.n && d == o.d; }
  bool operator!=(const dng_srational& o) const { return !(*this == o); }

  real64 As_real64() const { return d ? static_cast<real64>(n) / d : 0.0; }
  void Set_real64(real64 x, int32_t dd = 0);
  void ReduceByFactor(int32_t factor);
};
