/*
 * Converts a RawImage between interleaved 16-bit RGB and separate float planes in both directions,
 * and recombines luma and chroma planes into RGB. Each conversion cuts the rows into bands, fills
 * one job per band with its rows and parameters, and runs the jobs on worker threads; each job
 * keeps its own status, and the first nonzero one in band order is returned. ConvertToFloatPlanes
 * allocates the six planes; without them the other two stages return early.
 */
#include "develop/FloatPlanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "develop/ParallelOps.h"
#include "platform/AlignedAlloc.h"
#include "platform/ImagePrimitives.h"
#include "platform/ProcessorCounts.h"
#include "rawinput/RawImage.h"

namespace {

constexpr int64_t kBandQuantum = 192;
// Rows of one encoding band: short, so that the threads share out the rows evenly.
constexpr int64_t kEncodeBandRows = 32;
// Rows the luma-chroma conversion runs through all its steps at a time.
constexpr int kLumaChromaBandRows = 4;

// Row steps must match as well as sizes, since the encoding bands apply plane0's rowBytes to all
// three planes.
bool SameSize(const FloatPlaneView& a, const FloatPlaneView& b) {
  return a.width == b.width && a.height == b.height && a.rowBytes == b.rowBytes;
}

bool ValidPlane(const FloatPlaneView& p) {
  return p.data && p.width > 0 && p.height > 0 && p.rowBytes >= static_cast<int64_t>(p.width) * 4 &&
         p.width < (uint64_t{1} << 31) && p.height < (uint64_t{1} << 31);
}

bool ValidImage(const Rgb16ImageView& v) {
  return v.data && v.width > 0 && v.height > 0 && v.rowBytes >= static_cast<int64_t>(v.width) * 6;
}

// Runs the jobs as band threads; the status is the first nonzero job status in band order, or -1
// when a band thread could not be started.
template <typename Job, typename Fn>
int RunJobs(std::vector<Job>& jobs, Fn fn) {
  // A single job runs on the calling thread, without starting a band thread.
  if (jobs.size() == 1) {
    fn(jobs[0]);
    return jobs[0].status;
  }
  const bool started = RunBandThreads(
      jobs.size(), [&](size_t b) { fn(jobs[b]); }, BandStartFailure::Skip);
  if (!started) return kErrMissingBuffer;
  for (const Job& j : jobs)
    if (j.status != 0) return j.status;
  return 0;
}

}  // namespace

std::vector<RowBand> ConversionBands(int64_t height, uint32_t threads) {
  if (height <= 0) return {RowBand{0, 0}};
  const uint32_t n = std::max<uint32_t>(threads, 1);
  const int64_t perThread = static_cast<int64_t>(std::floor(static_cast<double>(height) / n));
  int64_t bandRows = kBandQuantum * (perThread / kBandQuantum);
  if (bandRows < kBandQuantum) bandRows = height;
  // bandRows never exceeds height, so count is at least 1. With height 1000 and 4 threads,
  // perThread is 250 and bandRows is 192, giving 5 bands, the last holding rows 768-999. With 8
  // threads, perThread is 125, below 192, so one band takes all 1000 rows.
  const int64_t count = height / bandRows;
  std::vector<RowBand> bands(static_cast<size_t>(count));
  for (int64_t b = 0; b < count; ++b) bands[b] = {b * bandRows, b + 1 == count ? height - b * bandRows : bandRows};
  return bands;
}

void Rgb16ToFloatPlanesBand(ConvertBandJob& job) {
  const int64_t w = static_cast<int64_t>(job.image.width);
  // Scratch buffers belong to the band, so the threads share none: three w-sample 16-bit channel
  // rows, and one float row for the exponent path.
  auto scratch16 = AlignedAllocArray<uint16_t>(3 * w);
  auto scratch32 = AlignedAllocArray<float>(w);
  if (!scratch16 || !scratch32) {
    job.status = kErrMissingBuffer;
    return;
  }
  uint16_t* split[3] = {scratch16.get(), scratch16.get() + w, scratch16.get() + 2 * w};
  const FloatPlaneView* planes[3] = {&job.plane0, &job.plane1, &job.plane2};
  const bool anyBlack = job.black[0] || job.black[1] || job.black[2];
  float scale[3];
  // Maps black ... white to 0 ... numerator; with numerator 1, black 256 and white 4351, the scale
  // is 1 / 4095. The difference is formed in int32, so it cannot wrap in 16 bits.
  for (int c = 0; c < 3; ++c)
    scale[c] = job.white[c] == 0
                   ? 1.0f
                   : job.numerator / static_cast<float>(static_cast<int32_t>(job.white[c]) - job.black[c]);

  for (uint64_t y = 0; y < job.image.height; ++y) {
    // Deinterleaves one row into the three channel rows, whose step is 2 * w bytes; s == 0 means
    // success at every step.
    int s = prim::CopyC3P3_16u(job.image.Row(y), job.image.rowBytes, split, 2 * w, {w, 1});
    for (int c = 0; c < 3 && s == 0; ++c) {
      float* out = planes[c]->Row(y);
      if (anyBlack) s = prim::SubC16u(split[c], job.black[c], split[c], w);
      if (s == 0) s = prim::Convert16uTo32f(split[c], out, w);
      if (s != 0) break;
      if (job.exponent == 1.0f) {
        if (scale[c] != 1.0f) s = prim::MulC32f(out, scale[c], out, w);
      } else {
        s = prim::MulC32f(out, scale[c], scratch32.get(), w);
        if (s == 0) s = prim::Powx32f(scratch32.get(), job.exponent, out, w);
      }
    }
    if (s != 0) {
      job.status = s;
      return;
    }
  }
}

int Rgb16ToFloatPlanes(const Rgb16ImageView& image, const FloatPlaneView& plane0, const FloatPlaneView& plane1,
                       const FloatPlaneView& plane2, uint16_t blackR, uint16_t blackG, uint16_t blackB, uint16_t whiteR,
                       uint16_t whiteG, uint16_t whiteB, float exponent, bool useThreads) {
  if (!ValidImage(image) || !ValidPlane(plane0) || !SameSize(plane0, plane1) || !SameSize(plane0, plane2) ||
      !plane1.data || !plane2.data || plane0.width != image.width || plane0.height != image.height)
    return kErrMissingBuffer;
  if (exponent == 0.0f) exponent = 1.0f;
  // With one thread, bandRows exceeds half the height, so a single band results and RunJobs runs
  // it on this thread.
  const auto bands = ConversionBands(static_cast<int64_t>(image.height), useThreads ? GetWorkerThreadCount() : 1);
  std::vector<ConvertBandJob> jobs(bands.size());
  for (size_t b = 0; b < bands.size(); ++b) {
    ConvertBandJob& j = jobs[b];
    const uint64_t first = static_cast<uint64_t>(bands[b].first), rows = static_cast<uint64_t>(bands[b].count);
    j.image = image.Band(first, rows);
    j.plane0 = plane0.Band(first, rows);
    j.plane1 = plane1.Band(first, rows);
    j.plane2 = plane2.Band(first, rows);
    j.black[0] = blackR, j.black[1] = blackG, j.black[2] = blackB;
    j.white[0] = whiteR, j.white[1] = whiteG, j.white[2] = whiteB;
    j.exponent = exponent;
  }
  return RunJobs(jobs, Rgb16ToFloatPlanesBand);
}

void FloatPlanesToRgb16Band(EncodeBandJob& job) {
  const int64_t w = job.width;
  auto row = AlignedAllocArray<float>(3 * w);
  if (!row) {
    job.status = kErrMissingBuffer;
    return;
  }
  const bool tables = job.lut != nullptr;
  const float m = job.maxValue > 0.0f ? job.maxValue : 1.0f;
  auto at = [](const void* base, int64_t step, int64_t y) {
    return reinterpret_cast<const unsigned char*>(base) + y * step;
  };
  for (int64_t y = 0; y < job.rows; ++y) {
    const float* src[3] = {reinterpret_cast<const float*>(at(job.plane0, job.planeRowBytes, y)),
                           reinterpret_cast<const float*>(at(job.plane1, job.planeRowBytes, y)),
                           reinterpret_cast<const float*>(at(job.plane2, job.planeRowBytes, y))};
    uint16_t* out = reinterpret_cast<uint16_t*>(const_cast<unsigned char*>(at(job.image, job.imageRowBytes, y)));
    // Interleaves the three plane rows into `row`, whose step is 12 * w bytes (three 4-byte floats
    // per pixel).
    int s = prim::CopyP3C3_32f(src, job.planeRowBytes, row.get(), 12 * w, {w, 1});
    // Clamp to [0, 1], then scale (by 65535 when the table will map 16-bit linear levels to
    // codes), then convert into the image row; the table is then applied in place to those 16-bit
    // samples.
    if (s == 0) s = prim::Threshold32f(row.get(), 3 * w, 0.0f, 1.0f);
    if (s == 0) s = prim::MulC32f(row.get(), tables ? 65535.0f : m, row.get(), 3 * w);
    if (s == 0) s = prim::Convert32fTo16u(row.get(), out, 3 * w);
    if (s == 0 && tables) s = job.lut->Apply(out, 3 * w);
    if (s != 0) {
      job.status = s;
      return;
    }
  }
}

int FloatPlanesToRgb16(const FloatPlaneView& plane0, const FloatPlaneView& plane1, const FloatPlaneView& plane2,
                       const Rgb16ImageView& image, uint16_t maxValue, int32_t tableCount, const int32_t* levels,
                       const int32_t* values) {
  if (!ValidImage(image) || !ValidPlane(plane0) || !SameSize(plane0, plane1) || !SameSize(plane0, plane2) ||
      !plane1.data || !plane2.data || plane0.width != image.width || plane0.height != image.height)
    return kErrMissingBuffer;
  prim::LinearLut16u lut;
  // The table is built once and shared by every band through a const pointer.
  if (tableCount > 0) {
    if (int s = lut.Init(levels, values, tableCount)) return s;
  }
  const int64_t height = static_cast<int64_t>(image.height);
  // Bands of 32 rows, the last taking the rest: a height of 100 gives bands of 32, 32, 32 and 4
  // rows.
  const int64_t count = (height + kEncodeBandRows - 1) / kEncodeBandRows;
  std::vector<EncodeBandJob> jobs(static_cast<size_t>(count));
  for (int64_t b = 0; b < count; ++b) {
    EncodeBandJob& j = jobs[static_cast<size_t>(b)];
    const uint64_t first = static_cast<uint64_t>(b * kEncodeBandRows);
    j.width = static_cast<int64_t>(image.width);
    j.rows = std::min(kEncodeBandRows, height - b * kEncodeBandRows);
    j.planeRowBytes = plane0.rowBytes;
    j.imageRowBytes = image.rowBytes;
    j.plane0 = plane0.Row(first);
    j.plane1 = plane1.Row(first);
    j.plane2 = plane2.Row(first);
    j.image = image.Row(first);
    j.maxValue = static_cast<float>(maxValue);
    j.lut = tableCount > 0 ? &lut : nullptr;
  }
  RunWorkQueue(jobs.size(), GetWorkerThreadCount(), [&](size_t b) { FloatPlanesToRgb16Band(jobs[b]); });
  for (const EncodeBandJob& j : jobs)
    if (j.status != 0) return j.status;
  return 0;
}

void BuildOutputEncodingTables(int bits, int32_t* levels, int32_t* values) {
  // t is the top code, 2^bits - 1 (255 for 8 bits); the end points are fixed at 0 -> 0 and 65535
  // -> t.
  const float t = std::exp2(static_cast<float>(bits)) - 1.0f;
  const float u = t * 0.0019880717f;
  levels[0] = 0;
  values[0] = 0;
  levels[kOutputLutCount - 1] = 65535;
  values[kOutputLutCount - 1] = static_cast<int32_t>(t);
  for (int i = 1; i < kOutputLutCount - 1; ++i) {
    const float x = static_cast<float>(i);
    // levels[i] rounds i * 16.003664, which reaches about 65535 at i = 4095, so the points spread
    // evenly over the 16-bit range; levels[1] = 16.
    levels[i] = static_cast<int32_t>(x * 16.003664f + 0.5f);
    // Linear up to i = 51 (51 * 0.00021978022 is about 0.01121, 52 gives 0.01143), logarithmic
    // above. values[i] rounds u * (c - 95), so for 8 bits u is about 0.50696 and values[1] =
    // int(0.50696 * 1.4888458 + 0.5) = 1.
    const float c = x * 0.00021978022f < 0.01125f ? x * 1.4888458f + 95.0f
                                                  : 261.5f * std::log10(x * 0.001156738f + 0.052631576f) + 420.0f;
    values[i] = static_cast<int32_t>(u * (c - 95.0f) + 0.5f);
  }
}

int ConvertToFloatPlanes(RawImage& image, bool subtractBlack, float exponent) {
  if (!image.rgbImage) return kErrMissingBuffer;
  for (auto& plane : image.floatPlane) {
    int64_t rowBytes = 0;
    plane.reset(AllocFloatPlane(image.width, image.height, &rowBytes));
    if (plane) image.floatRowBytes = static_cast<int32_t>(rowBytes);
  }
  if (!image.floatPlane[0] || !image.floatPlane[1] || !image.floatPlane[2]) return kErrMissingBuffer;

  const uint16_t whiteR = image.whiteLevel[0], whiteB = image.whiteLevel[3];
  // The two green levels are averaged with truncation; the sum is formed in int, so 40000 + 40001
  // gives 40000 without wrapping.
  const uint16_t whiteG = static_cast<uint16_t>((image.whiteLevel[1] + image.whiteLevel[2]) >> 1);
  uint16_t blackR = 0, blackG = 0, blackB = 0;
  if (subtractBlack) {
    blackR = image.blackLevel[0];
    blackG = static_cast<uint16_t>((image.blackLevel[1] + image.blackLevel[2]) >> 1);
    blackB = image.blackLevel[3];
  }
  const int status = Rgb16ToFloatPlanes(image.RgbView(), image.PlaneView(0), image.PlaneView(1), image.PlaneView(2),
                                        blackR, blackG, blackB, whiteR, whiteG, whiteB, exponent, true);
  if (subtractBlack) std::fill(std::begin(image.blackLevel), std::end(image.blackLevel), uint16_t{0});
  return status;
}

int ConvertLumaChromaToRgb(RawImage& image, float gamma, float wbR, float wbG, float wbB,
                           const uint16_t* inverseTable) {
  for (const auto& plane : image.floatPlane)
    if (!plane) return 0;
  const int w = image.width, h = image.height;
  const int64_t rb = image.floatRowBytes;

  const float m = std::max({wbR, wbG, wbB});
  // Gains are relative to the largest balance factor, which keeps gain 1: factors 2, 1 and 1.5
  // give gains 1, 2 and 1.333.
  const float gain[3] = {m / wbR, m / wbG, m / wbB};

  // Every operation works on each sample (or row) by itself, so all of them run on a few rows at
  // a time while those rows are in the cache; the threads take the row bands in turn.
  ForRowBands(h, kLumaChromaBandRows, [&](int first, int n) {
    float* q[6];
    for (int i = 0; i < 6; ++i) q[i] = image.PlaneView(i).Row(static_cast<uint64_t>(first));
    // Planes 1 and 2 go from [0, 1] to [-1, 1] as 2v - 1, in place.
    MulCAddC_32F(w, n, rb, q[1], 2.0f, -1.0f, q[1]);
    MulCAddC_32F(w, n, rb, q[2], 2.0f, -1.0f, q[2]);
    if (gamma != 1.0f) {
      // Plane 0 is added into planes 1 and 2, and all three are clipped to [0, 1] before the
      // power; the results go to plane 3 (from 1), plane 4 (from 0) and plane 5 (from 2).
      Add_32F(w, n, rb, q[0], q[1], q[1]);
      Add_32F(w, n, rb, q[0], q[2], q[2]);
      for (int i = 0; i < 3; ++i) Clip_32F(w, n, rb, q[i], 0.0f, 1.0f, q[i]);
      Pow_32F(w, n, rb, q[0], gamma, q[4]);
      Pow_32F(w, n, rb, q[1], gamma, q[3]);
      Pow_32F(w, n, rb, q[2], gamma, q[5]);
    } else {
      // Plane 0's n rows lie rb bytes apart in one block, so plane 4 is a byte copy; planes 3 and
      // 5 get the sums unclipped.
      std::memcpy(q[4], q[0], static_cast<size_t>(rb) * static_cast<size_t>(n));
      Add_32F(w, n, rb, q[0], q[1], q[3]);
      Add_32F(w, n, rb, q[0], q[2], q[5]);
    }
    // The tone table and then the gains act only on planes 3-5, with gain[c] going to plane 3 + c.
    if (inverseTable)
      for (int i = 3; i < 6; ++i) ToneCurve16U_32F(w, n, rb, inverseTable, q[i], q[i]);
    for (int c = 0; c < 3; ++c)
      if (gain[c] != 1.0f) MulC_32F(w, n, rb, q[3 + c], gain[c], q[3 + c]);
  });

  std::array<FloatPlanePtr, 6> old;
  for (int i = 0; i < 6; ++i) old[i] = std::move(image.floatPlane[i]);
  const int order[6] = {3, 4, 5, 0, 1, 2};
  // Pointers are swapped, not samples: planes 3-5 become 0-2, and the old planes 0-2, now altered,
  // move to 3-5.
  for (int i = 0; i < 6; ++i) image.floatPlane[i] = std::move(old[order[i]]);
  return 0;
}

int ConvertToOutputImage(RawImage& image, int bits) {
  if (!image.rgbImage || !image.floatPlane[0] || !image.floatPlane[1] || !image.floatPlane[2]) return kErrMissingBuffer;
  // The depth comes from the settings or the sensor; anything outside 1 ... 16 bits could not be
  // held in the 16-bit samples.
  bits = std::clamp(bits, 1, 16);
  const int32_t maxValue = static_cast<int32_t>(std::exp2(static_cast<double>(bits))) - 1;

  int status;
  // Above 11 bits the planes are scaled straight to maxValue; at 11 bits and fewer they go through
  // the tables, which are kept in the record and so outlive this call.
  if (bits > 11) {
    status = FloatPlanesToRgb16(image.PlaneView(0), image.PlaneView(1), image.PlaneView(2), image.RgbView(),
                                static_cast<uint16_t>(maxValue), 0, nullptr, nullptr);
  } else {
    image.lutLevels = AlignedAllocArray<int32_t>(kOutputLutCount);
    image.lutValues = AlignedAllocArray<int32_t>(kOutputLutCount);
    if (!image.lutLevels || !image.lutValues) return kErrMissingBuffer;
    image.lutCount = kOutputLutCount;
    BuildOutputEncodingTables(bits, image.lutLevels.get(), image.lutValues.get());
    status = FloatPlanesToRgb16(image.PlaneView(0), image.PlaneView(1), image.PlaneView(2), image.RgbView(),
                                static_cast<uint16_t>(maxValue), image.lutCount, image.lutLevels.get(),
                                image.lutValues.get());
  }
  if (status != 0) return status;

  for (int i = 0; i < 4; ++i) {
    // Reached only after a successful encoding; each black is computed from the old white before
    // white is overwritten, and truncated: black 512 with white 16383 at 8 bits gives 7, and a
    // white of 0 gives 0.
    double v =
        image.whiteLevel[i] == 0 ? 0.0 : static_cast<double>(maxValue) * image.blackLevel[i] / image.whiteLevel[i];
    v = std::clamp(v, 0.0, 65535.0);
    image.blackLevel[i] = static_cast<uint16_t>(v);
    image.whiteLevel[i] = static_cast<uint16_t>(maxValue);
  }
  return 0;
}
