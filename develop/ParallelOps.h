#pragma once
// Parallel operations on planes of 32-bit floats. Every operation takes the common width, height
// and row step in bytes of its planes, then its planes and parameters; it wraps the planes in
// OpenCV matrix headers (no copy) and runs the work over horizontal stripes, one band thread
// each (RunBandThreads), with GetWorkerThreadCount stripes (fewer when the plane is short; see
// ParallelStripeCount). Results never depend on the stripe count. OpenCV reports a bad argument
// (a row step below 4 x width, for example) by throwing cv::Exception; nothing else is reported.
//
// Element-wise operations may be called in place (destination == a source). The neighbourhood
// operations (BoxFilter_32F, Bilateral_32F, Bilateral_32FC3, Convolve_32F, Dilate_32F) need a
// destination distinct from their source. Empty planes (width or height <= 0) do nothing.
#include <cstdint>
#include <functional>

// Runs fn(first, rows) over bands of `bandRows` rows (the last band may be shorter) covering
// `height` rows, on GetWorkerThreadCount threads that take the bands in turn. Inside fn the
// operations below run on the calling thread as one stripe, so a chain of element-wise operations
// can run on a few rows at a time while those rows are in the cache; their results are the same
// as over whole planes.
void ForRowBands(int height, int bandRows, const std::function<void(int first, int rows)>& fn);

// Stripes an operation uses: n = GetWorkerThreadCount(), lowered while n >= 2 and height / n is
// below minRows. Stripe i holds rows [i * (height / n), ...), the last stripe takes the rest.
int ParallelStripeCount(int height, int minRows);

// dst = mean over the k x k window centred on each pixel, image edges mirrored without repeating
// the edge pixel. The rectangle (x, y, w, h) of src holds the valid pixels: when it is not the
// whole plane it is first copied into `scratch`, padded back to the full size by mirroring its own
// pixels, and filtered from there (scratch must then be a third plane; it may be null otherwise).
void BoxFilter_32F(int width, int height, int64_t rowBytes, int k, const float* src, float* dst, float* scratch, int x,
                   int y, int w, int h);

// Bilateral filter of diameter d (cv::bilateralFilter, mirrored edges), on one plane.
void Bilateral_32F(int width, int height, int64_t rowBytes, int d, float sigmaColor, float sigmaSpace, const float* src,
                   float* dst);
// The same on interleaved three-channel float images (rowBytes is their row step), colour
// distance over the three channels; d <= 0 derives the diameter from sigmaSpace.
void Bilateral_32FC3(int width, int height, int64_t rowBytes, int d, float sigmaColor, float sigmaSpace,
                     const float* src, float* dst);

// Per pixel v: v >= 1 (or NaN) gives 1, v <= 0 gives 0, otherwise
// table[trunc(0.5 + v * 65535)] / 65535. table has 65,536 entries.
void ToneCurve16U_32F(int width, int height, int64_t rowBytes, const uint16_t* table, const float* src, float* dst);

// dst = b - a (the second plane minus the first).
void Sub_32F(int width, int height, int64_t rowBytes, const float* a, const float* b, float* dst);
// dst = a + b.
void Add_32F(int width, int height, int64_t rowBytes, const float* a, const float* b, float* dst);
// dst = src * c.
void MulC_32F(int width, int height, int64_t rowBytes, const float* src, float c, float* dst);
// dst = src raised to p (cv::pow: the absolute value of src when p is not an integer).
void Pow_32F(int width, int height, int64_t rowBytes, const float* src, float p, float* dst);
// dst = a * wa + b * wb.
void AddWeighted_32F(int width, int height, int64_t rowBytes, const float* a, float wa, const float* b, float wb,
                     float* dst);
// dst = src + c.
void AddC_32F(int width, int height, int64_t rowBytes, const float* src, float c, float* dst);
// dst = src * m + c.
void MulCAddC_32F(int width, int height, int64_t rowBytes, const float* src, float m, float c, float* dst);
// Values of src above hi write hi, below lo (or NaN) write lo; values within [lo, hi] are not
// written, so this is a clamp when dst == src.
void Clip_32F(int width, int height, int64_t rowBytes, const float* src, float lo, float hi, float* dst);
// u = src * m + c; dst = hi when u > hi, u when u > lo, otherwise lo (NaN gives lo).
void MulCAddC_Clip_32F(int width, int height, int64_t rowBytes, const float* src, float m, float c, float lo, float hi,
                       float* dst);
// Mixes base a with layer b by amount alpha, weighted by the trapezoid t1 <= t2 <= t3 <= t4 over
// the base value: full weight on [t2, t3], ramps on (t1, t2) and (t3, t4), none outside. When the
// trapezoid covers [0, 1] (t2 <= 0, t3 >= 1) the whole plane is mixed: alpha >= 1 copies b.
void Blend_32F(int width, int height, int64_t rowBytes, const float* a, const float* b, float* dst, float alpha,
               float t1, float t2, float t3, float t4);
// Correlation with the kw x kh kernel (row by row, not flipped), anchor at its centre, edge pixels
// repeated.
void Convolve_32F(int width, int height, int64_t rowBytes, const float* src, float* dst, const float* kernel, int kw,
                  int kh);
// Maximum over the nonzero positions of the ew x eh element (row by row), anchor at its centre,
// edge pixels repeated, one iteration.
void Dilate_32F(int width, int height, int64_t rowBytes, const float* src, float* dst, const uint8_t* element, int ew,
                int eh);
// dst = sqrt(a^2 + b^2).
void Dist_32F(int width, int height, int64_t rowBytes, const float* a, const float* b, float* dst);
// sharpened = mask * clamp(sharpened, 0, 1) + (1 - mask) * base (NaN clamps to 1).
void ApplyEdgeMask_32F(int width, int height, int64_t rowBytes, const float* base, float* sharpened, const float* mask);
