/*
 * Converts doubles to unsigned integers and to TIFF rationals. Round_uint32 and Floor_uint32 throw
 * on NaN, negative or too-large results, whereas Set_real64 picks a denominator when none is given
 * and clamps the numerator instead of throwing.
 */
#include "dng/dng_rational.h"

#include <cmath>
#include <limits>

#include "dng/dng_safe_arithmetic.h"

uint32_t Round_uint32(double x) {
  const double r = std::floor(x + 0.5);
  // !(r >= 0.0) is true for NaN as well, so NaN throws. For example, 4294967295.4 rounds to
  // 4294967295 and passes, while 4294967295.5 rounds to 2^32 and throws.
  if (!(r >= 0.0) || r >= 4294967296.0) ThrowOverflow("Overflow in Floor_uint32");
  return static_cast<uint32_t>(r);
}

uint32_t Floor_uint32(double x) {
  const double r = std::floor(x);
  if (!(r >= 0.0) || r >= 4294967296.0) ThrowOverflow("Overflow in Floor_uint32");
  return static_cast<uint32_t>(r);
}

void dng_urational::Set_real64(real64 x, uint32_t dd) {
  if (!(x > 0.0)) {  // also NaN
    n = 0;
    d = dd ? dd : 1;
    return;
  }
  // Example: x = 5000.5 gives 5.0005e9 with dd = 10^6, which is too big, so dd drops to 100000 and
  // the result is 500050000/100000.
  if (dd == 0) {
    dd = 1000000;
    while (dd > 1 && x * dd > 4294967295.0) dd /= 10;
  }
  const double v = std::floor(x * dd + 0.5);
  // The numerator saturates when even dd = 1, or an explicitly given dd, cannot hold x.
  n = v > 4294967295.0 ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(v);
  d = dd;
}

// Example: 1000/250 with factor 10 becomes 100/25 and stops, because 25 is not divisible by 10. A
// factor of 0 or 1 changes nothing.
void dng_urational::ReduceByFactor(uint32_t factor) {
  while (factor > 1 && n % factor == 0 && d % factor == 0) {
    n /= factor;
    d /= factor;
  }
}

void dng_srational::Set_real64(real64 x, int32_t dd) {
  if (std::isnan(x)) x = 0.0;
  // A non-positive dd picks a denominator using |x|, as in the unsigned version. Values are
  // clamped to ±2147483647, so the numerator never becomes INT32_MIN.
  if (dd <= 0) {
    dd = 1000000;
    while (dd > 1 && std::fabs(x) * dd > 2147483647.0) dd /= 10;
  }
  double v = std::floor(x * dd + 0.5);
  if (v > 2147483647.0) v = 2147483647.0;
  if (v < -2147483647.0) v = -2147483647.0;
  n = static_cast<int32_t>(v);
  d = dd;
}

void dng_srational::ReduceByFactor(int32_t factor) {
  while (factor > 1 && n % factor == 0 && d % factor == 0) {
    n /= factor;
    d /= factor;
  }
}
