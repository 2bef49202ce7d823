/*
 * Runs float-plane operations on the caller's memory through OpenCV, split into horizontal stripes
 * across worker threads. Each public function wraps its planes in cv::Mat headers, builds a
 * StripeBody subclass holding pointers to them, and passes it to Run. Run asks ParallelStripeCount
 * for a stripe count, lets Plan divide the rows, and runs the stripes on the calling thread or
 * through RunBandThreads. Element-wise bodies work row by row, while box filtering, bilateral
 * filtering and large convolutions run as one whole-plane call so results do not depend on the
 * stripe count. ForRowBands hands callers small bands of rows to chain several operations over.
 */
#include "develop/ParallelOps.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "develop/ToneCurveRows.h"
#include "platform/BandThreads.h"
#include "platform/ProcessorCounts.h"

namespace {

// A header over the caller's plane (no copy, no ownership).
cv::Mat Header(int width, int height, int64_t rowBytes, const float* data, int type = CV_32F) {
  // cv::Mat has no constructor taking const data, hence the cast. rowBytes becomes the step, so
  // rows may be padded beyond width samples.
  return cv::Mat(height, width, type, const_cast<float*>(data), static_cast<size_t>(rowBytes));
}

// Common part of every loop body: stripe i covers rows [i * rowsPerStripe, + rows), the last
// stripe takes the rows left over.
class StripeBody {
 public:
  virtual ~StripeBody() = default;
  // Needs stripes ≥ 1. A height of 50 in 6 stripes gives 8 rows to each of stripes 0 to 4 and 50 −
  // 40 = 10 to the last.
  void Plan(int height, int stripes) {
    lastIndex = stripes - 1;
    rowsPerStripe = height / stripes;
    lastRows = height - (stripes - 1) * rowsPerStripe;
  }
  // range counts stripes, not rows; each index is turned into its row range here.
  void operator()(const cv::Range& range) const {
    for (int i = range.start; i < range.end; ++i) {
      const int first = i * rowsPerStripe;
      RunStripe(cv::Range(first, first + (i == lastIndex ? lastRows : rowsPerStripe)));
    }
  }

 protected:
  virtual void RunStripe(const cv::Range& rows) const = 0;

  // Set by Plan and only read while stripes run.
  int32_t lastIndex = 0;
  int32_t rowsPerStripe = 0;
  int32_t lastRows = 0;
};

void Run(StripeBody& body, int height, int minRows) {
  // ParallelStripeCount returns at least 1, so Plan never divides by zero.
  const int n = ParallelStripeCount(height, minRows);
  body.Plan(height, n);
  if (n == 1) {
    body(cv::Range(0, 1));  // one stripe runs here, without starting a thread
    return;
  }
  // All stripes share one body and read only what Plan set before any of them started.
  RunBandThreads(static_cast<size_t>(n), [&body](size_t i) {
    const int stripe = static_cast<int>(i);
    body(cv::Range(stripe, stripe + 1));
  });
}

// Element-wise bodies call OpenCV one row at a time: OpenCV treats a continuous stripe as one long
// row, and its vector loops and scalar tails need not round alike, so per-row calls keep every
// sample's result independent of where the stripes fall.
template <typename F>
void ForRows(const cv::Range& rows, F&& f) {
  for (int r = rows.start; r < rows.end; ++r) f(r);
}

class ToneCurve16U_ParallelProcess final : public StripeBody {
 public:
  ToneCurve16U_ParallelProcess(const cv::Mat* src, cv::Mat* dst, const uint16_t* table)
      : src_(src), dst_(dst), table_(table) {}
  void RunStripe(const cv::Range& rows) const override {
    const uint16_t* t = table_;
    ForRows(rows, [&](int r) {
      ToneCurve16URow(t, src_->ptr<float>(r), dst_->ptr<float>(r), static_cast<size_t>(src_->cols));
    });
  }

 private:
  const cv::Mat* src_;
  cv::Mat* dst_;
  const uint16_t* table_;  // the caller's, read during the call
};

class Sub_32F_ParallelProcess final : public StripeBody {
 public:
  Sub_32F_ParallelProcess(const cv::Mat* a, const cv::Mat* b, cv::Mat* dst) : a_(a), b_(b), dst_(dst) {}
  void RunStripe(const cv::Range& rows) const override {
    ForRows(rows, [&](int r) {
      // d is a header on the destination row, so OpenCV writes into the plane; size and type
      // match, so no new buffer is allocated.
      cv::Mat d = dst_->row(r);
      // cv::subtract(b, a) gives b − a, so Sub_32F(…, a, b, dst) stores b minus a; the depth
      // argument keeps the result float.
      cv::subtract(b_->row(r), a_->row(r), d, cv::noArray(), CV_32F);
    });
  }

 private:
  const cv::Mat *a_, *b_;
  cv::Mat* dst_;
};

class Add_32F_ParallelProcess final : public StripeBody {
 public:
  Add_32F_ParallelProcess(const cv::Mat* a, const cv::Mat* b, cv::Mat* dst) : a_(a), b_(b), dst_(dst) {}
  void RunStripe(const cv::Range& rows) const override {
    ForRows(rows, [&](int r) {
      cv::Mat d = dst_->row(r);
      cv::add(a_->row(r), b_->row(r), d, cv::noArray(), CV_32F);
    });
  }

 private:
  const cv::Mat *a_, *b_;
  cv::Mat* dst_;
};

class MulC_32F_ParallelProcess final : public StripeBody {
 public:
  MulC_32F_ParallelProcess(const cv::Mat* src, float c, cv::Mat* dst) : src_(src), c_(c), dst_(dst) {}
  void RunStripe(const cv::Range& rows) const override {
    ForRows(rows, [&](int r) {
      cv::Mat d = dst_->row(r);
      // Assigning the expression to a header of the same size and type evaluates it into the
      // plane's row rather than rebinding d to new memory.
      d = src_->row(r) * c_;
    });
  }

 private:
  const cv::Mat* src_;
  float c_;
  cv::Mat* dst_;
};

class Pow_32F_ParallelProcess final : public StripeBody {
 public:
  Pow_32F_ParallelProcess(const cv::Mat* src, double p, cv::Mat* dst) : src_(src), p_(p), dst_(dst) {}
  void RunStripe(const cv::Range& rows) const override {
    ForRows(rows, [&](int r) {
      cv::Mat d = dst_->row(r);
      // cv::pow takes the exponent as a double, which is why the float exponent is stored as one.
      cv::pow(src_->row(r), p_, d);
    });
  }

 private:
  const cv::Mat* src_;
  double p_;
  cv::Mat* dst_;
};

class AddWeighted_32F_ParallelProcess final : public StripeBody {
 public:
  AddWeighted_32F_ParallelProcess(const cv::Mat* a, double wa, const cv::Mat* b, double wb, cv::Mat* dst)
      : a_(a), wa_(wa), b_(b), wb_(wb), dst_(dst) {}
  void RunStripe(const cv::Range& rows) const override {
    ForRows(rows, [&](int r) {
      cv::Mat d = dst_->row(r);
      // a_'s depth is CV_32F here, so the weighted sum stays float with a zero offset.
      cv::addWeighted(a_->row(r), wa_, b_->row(r), wb_, 0.0, d, a_->depth());
    });
  }

 private:
  const cv::Mat* a_;
  double wa_;
  const cv::Mat* b_;
  double wb_;
  cv::Mat* dst_;
};

class AddC_32F_ParallelProcess final : public StripeBody {
 public:
  AddC_32F_ParallelProcess(const cv::Mat* src, float c, cv::Mat* dst) : src_(src), c_(c), dst_(dst) {}
  void RunStripe(const cv::Range& rows) const override {
    ForRows(rows, [&](int r) {
      cv::Mat d = dst_->row(r);
      cv::add(src_->row(r), cv::Scalar(c_), d, cv::noArray(), CV_32F);
    });
  }

 private:
  const cv::Mat* src_;
  float c_;
  cv::Mat* dst_;
};

class MulCAddC_32F_ParallelProcess final : public StripeBody {
 public:
  MulCAddC_32F_ParallelProcess(const cv::Mat* src, float m, float c, cv::Mat* dst)
      : src_(src), m_(m), c_(c), dst_(dst) {}
  void RunStripe(const cv::Range& rows) const override {
    ForRows(rows, [&](int r) {
      cv::Mat d = dst_->row(r);
      // m × x + c per sample: m = 0.5 and c = 0.5 map −1 to 0 and 1 to 1.
      d = src_->row(r) * m_ + c_;
    });
  }

 private:
  const cv::Mat* src_;
  float m_, c_;
  cv::Mat* dst_;
};

class Clip_32F_ParallelProcess final : public StripeBody {
 public:
  Clip_32F_ParallelProcess(const cv::Mat* src, float lo, float hi, cv::Mat* dst)
      : src_(src), lo_(lo), hi_(hi), dst_(dst) {}
  void RunStripe(const cv::Range& rows) const override {
    ForRows(rows, [&](int r) {
      const float* in = src_->ptr<float>(r);
      float* out = dst_->ptr<float>(r);
      for (int x = 0; x < src_->cols; ++x) {
        const float v = in[x];
        // Values above hi_ become hi_. A NaN fails v >= lo_ and is written as lo_.
        if (v > hi_)
          out[x] = hi_;
        else if (!(v >= lo_))
          out[x] = lo_;
      }
    });
  }

 private:
  const cv::Mat* src_;
  float lo_, hi_;
  cv::Mat* dst_;
};

class MulCAddC_Clip_32F_ParallelProcess final : public StripeBody {
 public:
  MulCAddC_Clip_32F_ParallelProcess(const cv::Mat* src, float m, float c, float lo, float hi, cv::Mat* dst)
      : src_(src), m_(m), c_(c), lo_(lo), hi_(hi), dst_(dst) {}
  void RunStripe(const cv::Range& rows) const override {
    ForRows(rows, [&](int r) {
      const float* in = src_->ptr<float>(r);
      float* out = dst_->ptr<float>(r);
      for (int x = 0; x < src_->cols; ++x) {
        const float u = m_ * in[x] + c_;
        // A result equal to lo_, or NaN, becomes lo_. With m = 2, c = −0.5 and the range [0, 1],
        // an input of 0.6 gives 0.7 and 0.9 gives 1.3, clipped to 1.
        out[x] = u > hi_ ? hi_ : (u > lo_ ? u : lo_);
      }
    });
  }

 private:
  const cv::Mat* src_;
  float m_, c_, lo_, hi_;
  cv::Mat* dst_;
};

class Blend_32F_ParallelProcess final : public StripeBody {
 public:
  Blend_32F_ParallelProcess(const cv::Mat* a, const cv::Mat* b, cv::Mat* dst, float alpha, float t1, float t2, float t3,
                            float t4)
      : a_(a), b_(b), dst_(dst), alpha_(alpha), t1_(t1), t2_(t2), t3_(t3), t4_(t4) {}
  void RunStripe(const cv::Range& rows) const override {
    // When t2 ≤ 0 and t3 ≥ 1, each sample becomes alpha × b + (1 − alpha) × a through
    // cv::addWeighted, without looking at the base value.
    if (t2_ <= 0.0f && t3_ >= 1.0f) {
      ForRows(rows, [&](int r) {
        cv::Mat d = dst_->row(r);
        // alpha ≥ 1 copies b instead of computing 1 × b + 0 × a.
        if (alpha_ >= 1.0f)
          b_->row(r).copyTo(d);
        else
          cv::addWeighted(b_->row(r), alpha_, a_->row(r), 1.0f - alpha_, 0.0, d, CV_32F);
      });
      return;
    }
    // If t2 equals t1, or t4 equals t3, the division gives infinity, but then no v lies strictly
    // between them, so that factor is never used.
    const float up = 1.0f / (t2_ - t1_);
    const float down = 1.0f / (t4_ - t3_);
    ForRows(rows, [&](int r) {
      const float* base = a_->ptr<float>(r);
      const float* layer = b_->ptr<float>(r);
      float* out = dst_->ptr<float>(r);
      for (int x = 0; x < a_->cols; ++x) {
        const float v = base[x];
        const float q = layer[x];
        // From t1 to t2 the weight rises linearly to alpha, from t2 to t3 it is alpha, and from t3
        // to t4 it falls to 0; outside that range, or for NaN, the base is kept. With t1 = 0.2, t2
        // = 0.4, alpha = 1, v = 0.3 and q = 0.5: 0.3 + 0.1 × 0.2 × 5 = 0.4.
        if (t1_ < v && v < t2_)
          out[x] = v + ((v - t1_) * (q - v)) * alpha_ * up;
        else if (t2_ <= v && v <= t3_)
          out[x] = v + (q - v) * alpha_;
        else if (t3_ < v && v < t4_)
          out[x] = v + ((t4_ - v) * (q - v)) * alpha_ * down;
        else
          out[x] = v;
      }
    });
  }

 private:
  const cv::Mat *a_, *b_;
  cv::Mat* dst_;
  float alpha_, t1_, t2_, t3_, t4_;
};

class Convolve_32F_ParallelProcess final : public StripeBody {
 public:
  Convolve_32F_ParallelProcess(const cv::Mat* src, cv::Mat* dst, cv::Mat kernel)
      : src_(src), dst_(dst), kernel_(std::move(kernel)) {}
  void RunStripe(const cv::Range& rows) const override {
    // rowRange is a view into the whole plane and BORDER_ISOLATED is not set, so OpenCV reads rows
    // past the stripe from the plane itself. Replication happens only at the plane's own top and
    // bottom, so stripe edges match a whole-plane call.
    cv::Mat d = dst_->rowRange(rows);
    cv::filter2D(src_->rowRange(rows), d, CV_32F, kernel_, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
  }

 private:
  const cv::Mat* src_;
  cv::Mat* dst_;
  // A header over the caller's kernel array, not a copy.
  cv::Mat kernel_;
};

class Dilate_32F_ParallelProcess final : public StripeBody {
 public:
  Dilate_32F_ParallelProcess(const cv::Mat* src, cv::Mat* dst, cv::Mat element)
      : src_(src), dst_(dst), element_(std::move(element)) {}
  void RunStripe(const cv::Range& rows) const override {
    cv::Mat d = dst_->rowRange(rows);
    // As in the convolution body, rows past the stripe come from the plane, so stripe edges do not
    // show.
    cv::dilate(src_->rowRange(rows), d, element_, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  }

 private:
  const cv::Mat* src_;
  cv::Mat* dst_;
  cv::Mat element_;
};

class Dist_32F_ParallelProcess final : public StripeBody {
 public:
  Dist_32F_ParallelProcess(const cv::Mat* a, const cv::Mat* b, cv::Mat* dst) : a_(a), b_(b), dst_(dst) {}
  void RunStripe(const cv::Range& rows) const override {
    ForRows(rows, [&](int r) {
      cv::Mat d = dst_->row(r);
      // sqrt(a² + b²) per sample: 3 and 4 give 5.
      cv::magnitude(a_->row(r), b_->row(r), d);
    });
  }

 private:
  const cv::Mat *a_, *b_;
  cv::Mat* dst_;
};

class ApplyEdgeMask_32F_ParallelProcess final : public StripeBody {
 public:
  ApplyEdgeMask_32F_ParallelProcess(const cv::Mat* base, cv::Mat* sharpened, const cv::Mat* mask)
      : base_(base), sharpened_(sharpened), mask_(mask) {}
  void RunStripe(const cv::Range& rows) const override {
    ForRows(rows, [&](int r) {
      const float* o = base_->ptr<float>(r);
      float* s = sharpened_->ptr<float>(r);
      const float* k = mask_->ptr<float>(r);
      for (int x = 0; x < base_->cols; ++x) {
        float v = s[x];
        v = v < 0.0f ? 0.0f : (v <= 1.0f ? v : 1.0f);  // NaN gives 1
        // Mask 0.25, sharpened 0.8 and base 0.4 give 0.2 + 0.3 = 0.5; the mask itself is used
        // unclamped.
        s[x] = k[x] * v + (1.0f - k[x]) * o[x];
      }
    });
  }

 private:
  const cv::Mat* base_;
  cv::Mat* sharpened_;
  const cv::Mat* mask_;
};

// Above this many kernel taps cv::filter2D filters a whole image through the DFT but a stripe
// directly; both forms must not be mixed, so larger kernels run as one whole-plane call.
constexpr int kDirectConvolveTaps = 49;

// Every public operation returns at once, touching no memory, when width or height is zero or
// below.
bool Empty(int width, int height) { return width <= 0 || height <= 0; }

}  // namespace

void ForRowBands(int height, int bandRows, const std::function<void(int first, int rows)>& fn) {
  if (height <= 0) return;
  bandRows = std::max(bandRows, 1);
  // Bands of at least one row: a height of 10 with bandRows 4 gives 3 bands, [0, 4), [4, 8) and
  // [8, 10). A height of 0 or below never calls fn.
  const int bands = (height - 1) / bandRows + 1;
  RunWorkQueue(static_cast<size_t>(bands), GetWorkerThreadCount(), [&](size_t band) {
    // The operations here size their stripes from GetWorkerThreadCount. Each band runs under
    // ScopedWorkerThreadCount(1), and at a count of 1 Run executes the single stripe on the band's
    // own thread.
    const ScopedWorkerThreadCount oneStripe(1);
    const int first = static_cast<int>(band) * bandRows;
    fn(first, std::min(bandRows, height - first));
  });
}

int ParallelStripeCount(int height, int minRows) {
  // Starts from the worker count, capped at 65536, and drops one stripe at a time until each gets
  // at least minRows rows. With height 50, minRows 8 and 8 workers, the count goes 8 → 7 → 6,
  // because 50 / 8 and 50 / 7 are below 8. A worker count of 0 or a height of 0 or below yields 1.
  int n = static_cast<int>(std::min<uint32_t>(GetWorkerThreadCount(), 1u << 16));
  if (height <= 0) return 1;
  while (n >= 2 && static_cast<unsigned>(height) / static_cast<unsigned>(n) < static_cast<unsigned>(minRows)) --n;
  return n < 1 ? 1 : n;
}

void BoxFilter_32F(int width, int height, int64_t rowBytes, int k, const float* src, float* dst, float* scratch, int x,
                   int y, int w, int h) {
  if (Empty(width, height)) return;
  cv::Mat S = Header(width, height, rowBytes, src);
  cv::Mat D = Header(width, height, rowBytes, dst);
  cv::Mat from = S;
  // A rectangle smaller than the plane is copied into scratch at the same position; scratch needs
  // the plane's size and row stride. The surroundings are mirrored from the rectangle alone
  // (BORDER_ISOLATED), so outside pixels never enter the mean. x = 10 and w = 80 in a width of 100
  // pad 10 columns on each side.
  if (!(x == 0 && y == 0 && w >= width && h >= height)) {
    cv::Mat T = Header(width, height, rowBytes, scratch);
    cv::copyMakeBorder(S(cv::Rect(x, y, w, h)), T, y, height - (h + y), x, width - (w + x),
                       cv::BORDER_REFLECT_101 | cv::BORDER_ISOLATED);
    from = T;
  }
  // One whole-plane call: cv::boxFilter keeps running column sums from the first row it is given,
  // so a stripe's sums (and their rounding) would depend on where the stripe starts.
  cv::boxFilter(from, D, -1, cv::Size(k, k), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
}

void Bilateral_32F(int width, int height, int64_t rowBytes, int d, float sigmaColor, float sigmaSpace, const float* src,
                   float* dst) {
  if (Empty(width, height)) return;
  // One whole-plane call: on a stripe, cv::bilateralFilter scales its colour weights by that
  // stripe's own value range, so striped results would depend on the stripe count. The call runs
  // on OpenCV's parallel loop by itself.
  cv::Mat S = Header(width, height, rowBytes, src);
  cv::Mat D = Header(width, height, rowBytes, dst);
  cv::bilateralFilter(S, D, d, sigmaColor, sigmaSpace, cv::BORDER_REFLECT_101);
}

void Bilateral_32FC3(int width, int height, int64_t rowBytes, int d, float sigmaColor, float sigmaSpace,
                     const float* src, float* dst) {
  if (Empty(width, height)) return;
  // Interleaved three-channel pixels: width counts pixels, so each row holds 3 × width floats
  // within rowBytes. Like the single-plane version, this is one whole-image call.
  cv::Mat S = Header(width, height, rowBytes, src, CV_32FC3);
  cv::Mat D = Header(width, height, rowBytes, dst, CV_32FC3);
  cv::bilateralFilter(S, D, d, sigmaColor, sigmaSpace, cv::BORDER_REFLECT_101);
}

void ToneCurve16U_32F(int width, int height, int64_t rowBytes, const uint16_t* table, const float* src, float* dst) {
  if (Empty(width, height)) return;
  // After the empty-size check, a null table makes CV_Assert throw cv::Exception.
  CV_Assert(table != nullptr);
  cv::Mat S = Header(width, height, rowBytes, src);
  cv::Mat D = Header(width, height, rowBytes, dst);
  ToneCurve16U_ParallelProcess body(&S, &D, table);
  Run(body, height, 8);
}

void Sub_32F(int width, int height, int64_t rowBytes, const float* a, const float* b, float* dst) {
  if (Empty(width, height)) return;
  cv::Mat A = Header(width, height, rowBytes, a), B = Header(width, height, rowBytes, b);
  cv::Mat D = Header(width, height, rowBytes, dst);
  Sub_32F_ParallelProcess body(&A, &B, &D);
  Run(body, height, 8);
}

void Add_32F(int width, int height, int64_t rowBytes, const float* a, const float* b, float* dst) {
  if (Empty(width, height)) return;
  cv::Mat A = Header(width, height, rowBytes, a), B = Header(width, height, rowBytes, b);
  cv::Mat D = Header(width, height, rowBytes, dst);
  Add_32F_ParallelProcess body(&A, &B, &D);
  Run(body, height, 8);
}

void MulC_32F(int width, int height, int64_t rowBytes, const float* src, float c, float* dst) {
  if (Empty(width, height)) return;
  cv::Mat S = Header(width, height, rowBytes, src), D = Header(width, height, rowBytes, dst);
  MulC_32F_ParallelProcess body(&S, c, &D);
  Run(body, height, 8);
}

void Pow_32F(int width, int height, int64_t rowBytes, const float* src, float p, float* dst) {
  if (Empty(width, height)) return;
  cv::Mat S = Header(width, height, rowBytes, src), D = Header(width, height, rowBytes, dst);
  Pow_32F_ParallelProcess body(&S, p, &D);
  Run(body, height, 8);
}

void AddWeighted_32F(int width, int height, int64_t rowBytes, const float* a, float wa, const float* b, float wb,
                     float* dst) {
  if (Empty(width, height)) return;
  cv::Mat A = Header(width, height, rowBytes, a), B = Header(width, height, rowBytes, b);
  cv::Mat D = Header(width, height, rowBytes, dst);
  AddWeighted_32F_ParallelProcess body(&A, wa, &B, wb, &D);
  Run(body, height, 8);
}

void AddC_32F(int width, int height, int64_t rowBytes, const float* src, float c, float* dst) {
  if (Empty(width, height)) return;
  cv::Mat S = Header(width, height, rowBytes, src), D = Header(width, height, rowBytes, dst);
  AddC_32F_ParallelProcess body(&S, c, &D);
  Run(body, height, 8);
}

void MulCAddC_32F(int width, int height, int64_t rowBytes, const float* src, float m, float c, float* dst) {
  if (Empty(width, height)) return;
  cv::Mat S = Header(width, height, rowBytes, src), D = Header(width, height, rowBytes, dst);
  MulCAddC_32F_ParallelProcess body(&S, m, c, &D);
  Run(body, height, 8);
}

void Clip_32F(int width, int height, int64_t rowBytes, const float* src, float lo, float hi, float* dst) {
  if (Empty(width, height)) return;
  cv::Mat S = Header(width, height, rowBytes, src), D = Header(width, height, rowBytes, dst);
  Clip_32F_ParallelProcess body(&S, lo, hi, &D);
  Run(body, height, 8);
}

void MulCAddC_Clip_32F(int width, int height, int64_t rowBytes, const float* src, float m, float c, float lo, float hi,
                       float* dst) {
  if (Empty(width, height)) return;
  cv::Mat S = Header(width, height, rowBytes, src), D = Header(width, height, rowBytes, dst);
  MulCAddC_Clip_32F_ParallelProcess body(&S, m, c, lo, hi, &D);
  Run(body, height, 8);
}

void Blend_32F(int width, int height, int64_t rowBytes, const float* a, const float* b, float* dst, float alpha,
               float t1, float t2, float t3, float t4) {
  if (Empty(width, height)) return;
  cv::Mat A = Header(width, height, rowBytes, a), B = Header(width, height, rowBytes, b);
  cv::Mat D = Header(width, height, rowBytes, dst);
  Blend_32F_ParallelProcess body(&A, &B, &D, alpha, t1, t2, t3, t4);
  Run(body, height, 8);
}

void Convolve_32F(int width, int height, int64_t rowBytes, const float* src, float* dst, const float* kernel, int kw,
                  int kh) {
  if (Empty(width, height)) return;
  CV_Assert(kernel != nullptr && kw > 0 && kh > 0);
  cv::Mat S = Header(width, height, rowBytes, src), D = Header(width, height, rowBytes, dst);
  // The kernel is read as kh rows of kw packed floats, kw × 4 bytes apart, through a header rather
  // than a copy.
  cv::Mat K(kh, kw, CV_32F, const_cast<float*>(kernel), static_cast<size_t>(kw) * 4);
  // A 7 × 7 kernel of 49 taps is still striped; 9 × 9 = 81 runs as one whole-plane call.
  if (static_cast<int64_t>(kw) * kh > kDirectConvolveTaps) {
    cv::filter2D(S, D, CV_32F, K, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
    return;
  }
  Convolve_32F_ParallelProcess body(&S, &D, K);
  Run(body, height, 8);
}

void Dilate_32F(int width, int height, int64_t rowBytes, const float* src, float* dst, const uint8_t* element, int ew,
                int eh) {
  if (Empty(width, height)) return;
  CV_Assert(element != nullptr && ew > 0 && eh > 0);
  cv::Mat S = Header(width, height, rowBytes, src), D = Header(width, height, rowBytes, dst);
  // The element has eh rows of ew bytes; cv::dilate takes the maximum over the positions whose
  // byte is nonzero.
  cv::Mat E(eh, ew, CV_8U, const_cast<uint8_t*>(element), static_cast<size_t>(ew));
  Dilate_32F_ParallelProcess body(&S, &D, E);
  Run(body, height, 8);
}

void Dist_32F(int width, int height, int64_t rowBytes, const float* a, const float* b, float* dst) {
  if (Empty(width, height)) return;
  cv::Mat A = Header(width, height, rowBytes, a), B = Header(width, height, rowBytes, b);
  cv::Mat D = Header(width, height, rowBytes, dst);
  Dist_32F_ParallelProcess body(&A, &B, &D);
  Run(body, height, 8);
}

void ApplyEdgeMask_32F(int width, int height, int64_t rowBytes, const float* base, float* sharpened,
                       const float* mask) {
  if (Empty(width, height)) return;
  cv::Mat O = Header(width, height, rowBytes, base), S = Header(width, height, rowBytes, sharpened);
  cv::Mat K = Header(width, height, rowBytes, mask);
  ApplyEdgeMask_32F_ParallelProcess body(&O, &S, &K);
  Run(body, height, 8);
}
