#pragma once
// Small dense linear systems A x = b (the normal equations of the lens fits, n <= 5).

// Gauss-Jordan elimination with partial pivoting through a row permutation. A (n*n, row by row)
// and b are not modified; x may alias b. A singular matrix yields non-finite values in x; callers
// that store the result check it (see SolutionIsFinite). n <= 0 leaves x untouched.
void SolveLinearSystem(int n, const double* A, const double* b, double* x);

// True when all n values are finite numbers.
bool SolutionIsFinite(int n, const double* x);
