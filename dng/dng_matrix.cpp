/*
 * Small fixed-capacity matrix and vector arithmetic for colour math. Every matrix and vector
 * stores its entries in a fixed array of kMaxColorPlanes slots, and fRows/fCols/fCount say how
 * many are in use. The constructors reject sizes above that capacity and start every entry at
 * zero. The free operators check that the shapes match, throw ThrowMatrixMath when they do not,
 * and build their result in a new object.
 */
#include "dng/dng_matrix.h"

#include <algorithm>
#include <cmath>

#include "dng/dng_errors.h"

dng_matrix::dng_matrix(uint32_t rows, uint32_t cols) {
  if (rows > kMaxColorPlanes || cols > kMaxColorPlanes) ThrowProgramError("Matrix too large");
  // A zero in either dimension collapses both to zero, so there is only one empty shape;
  // operator== and IsEmpty rely on that.
  if (rows == 0 || cols == 0) rows = cols = 0;
  fRows = rows;
  fCols = cols;
}

// Compares only the entries in use. Unused slots are never compared, so two equal matrices may
// differ in slots they do not use.
bool dng_matrix::operator==(const dng_matrix& o) const {
  if (fRows != o.fRows || fCols != o.fCols) return false;
  for (uint32_t r = 0; r < fRows; ++r)
    for (uint32_t c = 0; c < fCols; ++c)
      if (fData[r][c] != o.fData[r][c]) return false;
  return true;
}

void dng_matrix::SetIdentity(uint32_t count) {
  *this = dng_matrix(count, count);
  for (uint32_t i = 0; i < count; ++i) fData[i][i] = 1.0;
}

bool dng_matrix::IsIdentity() const {
  // An empty matrix is neither identity nor diagonal, even though it has no off-diagonal entries.
  if (IsEmpty() || fRows != fCols) return false;
  for (uint32_t r = 0; r < fRows; ++r)
    for (uint32_t c = 0; c < fCols; ++c)
      if (fData[r][c] != (r == c ? 1.0 : 0.0)) return false;
  return true;
}

bool dng_matrix::IsDiagonal() const {
  if (IsEmpty() || fRows != fCols) return false;
  for (uint32_t r = 0; r < fRows; ++r)
    for (uint32_t c = 0; c < fCols; ++c)
      if (r != c && fData[r][c] != 0.0) return false;
  return true;
}

real64 dng_matrix::MaxEntry() const {
  // An empty matrix reports 0.0. Otherwise the result starts at the first entry, so an
  // all-negative matrix such as {-3, -1} returns -1, not 0.
  real64 m = IsEmpty() ? 0.0 : fData[0][0];
  for (uint32_t r = 0; r < fRows; ++r)
    for (uint32_t c = 0; c < fCols; ++c) m = std::max(m, fData[r][c]);
  return m;
}

real64 dng_matrix::MinEntry() const {
  real64 m = IsEmpty() ? 0.0 : fData[0][0];
  for (uint32_t r = 0; r < fRows; ++r)
    for (uint32_t c = 0; c < fCols; ++c) m = std::min(m, fData[r][c]);
  return m;
}

void dng_matrix::Scale(real64 factor) {
  for (uint32_t r = 0; r < fRows; ++r)
    for (uint32_t c = 0; c < fCols; ++c) fData[r][c] *= factor;
}

// Multiplies, rounds half away from zero, then divides. With factor 1000, 0.12345 becomes 123.45,
// then 123, then 0.123.
void dng_matrix::Round(real64 factor) {
  for (uint32_t r = 0; r < fRows; ++r)
    for (uint32_t c = 0; c < fCols; ++c) fData[r][c] = std::round(fData[r][c] * factor) / factor;
}

dng_matrix_3by3::dng_matrix_3by3(real64 a00, real64 a01, real64 a02, real64 a10, real64 a11, real64 a12, real64 a20,
                                 real64 a21, real64 a22)
    : dng_matrix(3, 3) {
  fData[0][0] = a00;
  fData[0][1] = a01;
  fData[0][2] = a02;
  fData[1][0] = a10;
  fData[1][1] = a11;
  fData[1][2] = a12;
  fData[2][0] = a20;
  fData[2][1] = a21;
  fData[2][2] = a22;
}

// Copies first and checks afterwards, so a wrong shape throws even though the copy has already
// been made.
dng_matrix_3by3::dng_matrix_3by3(const dng_matrix& m) : dng_matrix(m) {
  if (m.Rows() != 3 || m.Cols() != 3) ThrowMatrixMath("Not a 3 by 3 matrix");
}

dng_vector::dng_vector(uint32_t count) {
  // A count of zero is allowed and gives an empty vector.
  if (count > kMaxColorPlanes) ThrowProgramError("Vector too large");
  fCount = count;
}

bool dng_vector::operator==(const dng_vector& o) const {
  if (fCount != o.fCount) return false;
  for (uint32_t i = 0; i < fCount; ++i)
    if (fData[i] != o.fData[i]) return false;
  return true;
}

real64 dng_vector::MaxEntry() const {
  real64 m = fCount ? fData[0] : 0.0;
  // The loop starts at 1 because entry 0 already seeds m.
  for (uint32_t i = 1; i < fCount; ++i) m = std::max(m, fData[i]);
  return m;
}

real64 dng_vector::MinEntry() const {
  real64 m = fCount ? fData[0] : 0.0;
  for (uint32_t i = 1; i < fCount; ++i) m = std::min(m, fData[i]);
  return m;
}

void dng_vector::Scale(real64 factor) {
  for (uint32_t i = 0; i < fCount; ++i) fData[i] *= factor;
}

void dng_vector::Round(real64 factor) {
  for (uint32_t i = 0; i < fCount; ++i) fData[i] = std::round(fData[i] * factor) / factor;
}

dng_matrix dng_vector::AsDiagonal() const {
  // An empty vector gives an empty matrix, because the constructor collapses 0 x 0.
  dng_matrix m(fCount, fCount);
  for (uint32_t i = 0; i < fCount; ++i) m[i][i] = fData[i];
  return m;
}

dng_matrix operator*(const dng_matrix& a, const dng_matrix& b) {
  if (a.Cols() != b.Rows()) ThrowMatrixMath("Matrix size mismatch");
  // The result is a.Rows() x b.Cols(), and each entry is the dot product of row r of a with column
  // c of b. For example, a 3 x 4 matrix times a 4 x 2 matrix gives a 3 x 2 matrix.
  dng_matrix m(a.Rows(), b.Cols());
  for (uint32_t r = 0; r < a.Rows(); ++r)
    for (uint32_t c = 0; c < b.Cols(); ++c) {
      real64 s = 0.0;
      for (uint32_t k = 0; k < a.Cols(); ++k) s += a[r][k] * b[k][c];
      m[r][c] = s;
    }
  return m;
}

dng_vector operator*(const dng_matrix& a, const dng_vector& b) {
  if (a.Cols() != b.Count()) ThrowMatrixMath("Matrix size mismatch");
  dng_vector v(a.Rows());
  for (uint32_t r = 0; r < a.Rows(); ++r) {
    real64 s = 0.0;
    for (uint32_t k = 0; k < a.Cols(); ++k) s += a[r][k] * b[k];
    v[r] = s;
  }
  return v;
}

// Works on a copy, so the argument is left unchanged.
dng_matrix operator*(real64 s, const dng_matrix& a) {
  dng_matrix m = a;
  m.Scale(s);
  return m;
}

dng_matrix operator+(const dng_matrix& a, const dng_matrix& b) {
  if (a.Rows() != b.Rows() || a.Cols() != b.Cols()) ThrowMatrixMath("Matrix size mismatch");
  dng_matrix m = a;
  for (uint32_t r = 0; r < a.Rows(); ++r)
    for (uint32_t c = 0; c < a.Cols(); ++c) m[r][c] += b[r][c];
  return m;
}

dng_matrix Transpose(const dng_matrix& a) {
  dng_matrix m(a.Cols(), a.Rows());
  for (uint32_t r = 0; r < a.Rows(); ++r)
    for (uint32_t c = 0; c < a.Cols(); ++c) m[c][r] = a[r][c];
  return m;
}

dng_matrix Invert(const dng_matrix& a) {
  const uint32_t n = a.Rows();
  if (n == 0 || a.Cols() != n) ThrowMatrixMath("Cannot invert a non-square matrix");
  // Gauss-Jordan elimination on the augmented block [A | I], which is n rows by 2n columns. When A
  // has been reduced to I, the right half holds the inverse.
  real64 w[kMaxColorPlanes][2 * kMaxColorPlanes] = {};
  for (uint32_t r = 0; r < n; ++r) {
    for (uint32_t c = 0; c < n; ++c) w[r][c] = a[r][c];
    w[r][n + r] = 1.0;
  }
  for (uint32_t c = 0; c < n; ++c) {
    // Partial pivoting: the row with the largest magnitude in column c becomes the pivot. For
    // [[0,2],[1,0]], column 0 takes row 1, because a zero pivot would otherwise divide by zero.
    uint32_t pivot = c;
    for (uint32_t r = c + 1; r < n; ++r)
      if (std::fabs(w[r][c]) > std::fabs(w[pivot][c])) pivot = r;
    // Written as !(x > 1e-15) so that a NaN pivot also throws.
    if (!(std::fabs(w[pivot][c]) > 1e-15)) ThrowMatrixMath("Singular matrix");
    if (pivot != c)
      for (uint32_t k = 0; k < 2 * n; ++k) std::swap(w[pivot][k], w[c][k]);
    const real64 p = w[c][c];
    // Normalises the pivot row so that w[c][c] becomes 1, then clears column c from every other
    // row. Rows whose factor is already 0 are skipped.
    for (uint32_t k = 0; k < 2 * n; ++k) w[c][k] /= p;
    for (uint32_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const real64 f = w[r][c];
      if (f != 0.0)
        for (uint32_t k = 0; k < 2 * n; ++k) w[r][k] -= f * w[c][k];
    }
  }
  // The inverse is read from the right half. For [[0,2],[1,0]] it is [[0,1],[0.5,0]].
  dng_matrix m(n, n);
  for (uint32_t r = 0; r < n; ++r)
    for (uint32_t c = 0; c < n; ++c) m[r][c] = w[r][n + c];
  return m;
}
