#pragma once
// The job's forward and inverse tone tables: exposure gain, logarithmic highlight shoulder,
// gamma; and the natural cubic spline they are interpolated with.
#include <cstdint>
#include <memory>

// Fills forward[count] and inverse[count]. Returns 0, or -1 (tables untouched) when a spline
// cannot be fitted or count < 2.
int BuildToneCurveLuts(float whiteBalanceMax, float exposureBiasEv, float gamma, int count, uint16_t* forward,
                       uint16_t* inverse);

// Second derivatives at the n knots of the interpolating cubic spline, or null when n < 2, the
// x values are not strictly increasing, a kind is unknown or a pivot is 0.
// Kinds: 0 constant curvature in the end interval, 1 given first derivative, 2 given second derivative.
std::unique_ptr<double[]> FitCubicSpline(int n, const double* x, const double* y, int startKind, double startValue,
                                         int endKind, double endValue);

// Value of the spline at t (end cubics extrapolate); slope and curvature may be null.
double EvaluateCubicSpline(int n, const double* x, double t, const double* y, const double* m, double* slope,
                           double* curvature);
