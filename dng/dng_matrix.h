#pragma once
// Small dense matrices and vectors (at most kMaxColorPlanes rows and columns) for colour math
// and lens parameters. An empty matrix or vector has zero rows/entries.
#include <cstdint>

#include "dng/dng_types.h"

class dng_matrix {
 public:
  dng_matrix() = default;
  dng_matrix(uint32_t rows, uint32_t cols);  // zeros; sizes above kMaxColorPlanes throw

  uint32_t Rows() const { return fRows; }
  uint32_t Cols() const { return fCols; }
  bool IsEmpty() const { return fRows == 0 || fCols == 0; }
  bool NotEmpty() const { return !IsEmpty(); }
  void Clear() { *this = dng_matrix(); }

  real64* operator[](uint32_t row) { return fData[row]; }
  const real64* operator[](uint32_t row) const { return fData[row]; }

  bool operator==(const dng_matrix& o) const;
  bool operator!=(const dng_matrix& o) const { return !(*this == o); }

  void SetIdentity(uint32_t count);
  bool IsIdentity() const;
  bool IsDiagonal() const;
  real64 MaxEntry() const;
  real64 MinEntry() const;
  void Scale(real64 factor);
  // Rounds every entry to a multiple of 1 / factor.
  void Round(real64 factor);

 protected:
  uint32_t fRows = 0;
  uint32_t fCols = 0;
  real64 fData[kMaxColorPlanes][kMaxColorPlanes] = {};
};

class dng_matrix_3by3 : public dng_matrix {
 public:
  dng_matrix_3by3() : dng_matrix(3, 3) {}
  dng_matrix_3by3(real64 a00, real64 a01, real64 a02, real64 a10, real64 a11, real64 a12, real64 a20, real64 a21,
                  real64 a22);
  explicit dng_matrix_3by3(const dng_matrix& m);  // must be 3 x 3
};

class dng_vector {
 public:
  dng_vector() = default;
  explicit dng_vector(uint32_t count);  // zeros

  uint32_t Count() const { return fCount; }
  bool IsEmpty() const { return fCount == 0; }
  bool NotEmpty() const { return fCount != 0; }
  void Clear() { *this = dng_vector(); }

  real64& operator[](uint32_t i) { return fData[i]; }
  const real64& operator[](uint32_t i) const { return fData[i]; }

  bool operator==(const dng_vector& o) const;
  bool operator!=(const dng_vector& o) const { return !(*this == o); }

  real64 MaxEntry() const;
  real64 MinEntry() const;
  void Scale(real64 factor);
  void Round(real64 factor);
  dng_matrix AsDiagonal() const;

 protected:
  uint32_t fCount = 0;
  real64 fData[kMaxColorPlanes] = {};
};

class dng_vector_3 : public dng_vector {
 public:
  dng_vector_3() : dng_vector(3) {}
  dng_vector_3(real64 a0, real64 a1, real64 a2) : dng_vector(3) {
    fData[0] = a0;
    fData[1] = a1;
    fData[2] = a2;
  }
};

dng_matrix operator*(const dng_matrix& a, const dng_matrix& b);
dng_vector operator*(const dng_matrix& a, const dng_vector& b);
dng_matrix operator*(real64 s, const dng_matrix& a);
dng_matrix operator+(const dng_matrix& a, const dng_matrix& b);
dng_matrix Transpose(const dng_matrix& a);
// Inverse of a square matrix; a singular matrix throws 100007.
dng_matrix Invert(const dng_matrix& a);
