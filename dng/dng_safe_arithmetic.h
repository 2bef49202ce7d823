#pragma once
// Checked integer arithmetic: every overflow throws the library's error 100000.
#include <cstdint>
#include <limits>

#include "dng/dng_errors.h"

inline uint32_t SafeUint32Add(uint32_t a, uint32_t b, const char* message = nullptr) {
  uint32_t r;
  if (__builtin_add_overflow(a, b, &r)) ThrowOverflow(message);
  return r;
}
inline uint32_t SafeUint32Sub(uint32_t a, uint32_t b, const char* message = nullptr) {
  uint32_t r;
  if (__builtin_sub_overflow(a, b, &r)) ThrowOverflow(message);
  return r;
}
inline uint32_t SafeUint32Mult(uint32_t a, uint32_t b, const char* message = nullptr) {
  uint32_t r;
  if (__builtin_mul_overflow(a, b, &r)) ThrowOverflow(message);
  return r;
}
inline uint32_t SafeUint32Mult(uint32_t a, uint32_t b, uint32_t c, const char* message = nullptr) {
  return SafeUint32Mult(SafeUint32Mult(a, b, message), c, message);
}
inline int32_t SafeInt32Add(int32_t a, int32_t b, const char* message = nullptr) {
  int32_t r;
  if (__builtin_add_overflow(a, b, &r)) ThrowOverflow(message);
  return r;
}
inline int32_t SafeInt32Sub(int32_t a, int32_t b, const char* message = nullptr) {
  int32_t r;
  if (__builtin_sub_overflow(a, b, &r)) ThrowOverflow(message);
  return r;
}
inline int32_t SafeInt32Mult(int32_t a, int32_t b, const char* message = nullptr) {
  int32_t r;
  if (__builtin_mul_overflow(a, b, &r)) ThrowOverflow(message);
  return r;
}
inline uint64_t SafeUint64Add(uint64_t a, uint64_t b, const char* message = nullptr) {
  uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) ThrowOverflow(message);
  return r;
}
inline uint64_t SafeUint64Mult(uint64_t a, uint64_t b, const char* message = nullptr) {
  uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) ThrowOverflow(message);
  return r;
}
inline uint32_t ConvertUint64ToUint32(uint64_t v, const char* message = nullptr) {
  if (v > std::numeric_limits<uint32_t>::max()) ThrowOverflow(message);
  return static_cast<uint32_t>(v);
}
inline int32_t ConvertUint32ToInt32(uint32_t v, const char* message = nullptr) {
  if (v > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) ThrowOverflow(message);
  return static_cast<int32_t>(v);
}

// Rounds x to the nearest integer; values outside uint32 throw "Overflow in Floor_uint32".
uint32_t Round_uint32(double x);
// floor(x) as uint32 with the same check.
uint32_t Floor_uint32(double x);
