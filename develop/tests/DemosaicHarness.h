#pragma once
// Demosaic quality harness: a known RGB image is mosaicked, demosaiced by each method (ours and
// LibRaw's AHD and DCB) and compared with the original by PSNR. Also writes PNGs to look at.
#include <jpeglib.h>
#include <libraw/libraw.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "rawinput/RawImage.h"

namespace harness {

// Linear RGB image, 16-bit samples, interleaved.
struct Rgb16 {
  int width = 0;
  int height = 0;
  std::vector<uint16_t> px;
  uint16_t* at(int x, int y) { return &px[(size_t(y) * width + x) * 3]; }
  const uint16_t* at(int x, int y) const { return &px[(size_t(y) * width + x) * 3]; }
};

inline float SrgbToLinear(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }
inline float LinearToSrgb(float v) {
  v = std::clamp(v, 0.0f, 1.0f);
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// An image of `shade(u, v, rgb)` (u, v in 0..1 across the picture, rgb in 0..1) with 4 x 4
// supersampling, so the original itself is free of aliasing; values reach `peak` at most.
template <typename Shade>
Rgb16 Supersampled(int w, int h, float peak, const Shade& shade) {
  Rgb16 img{w, h, std::vector<uint16_t>(size_t(w) * h * 3)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float acc[3] = {0, 0, 0};
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          float s[3];
          shade((x + (sx + 0.5f) / 4) / w, (y + (sy + 0.5f) / 4) / h, s);
          for (int c = 0; c < 3; ++c) acc[c] += s[c];
        }
      for (int c = 0; c < 3; ++c) img.at(x, y)[c] = static_cast<uint16_t>(std::lround(acc[c] / 16 * peak));
    }
  return img;
}

// A scene with smooth colour gradients, hard-edged coloured disks, fine lines and a zone plate,
// rendered with 4 x 4 supersampling so the original itself is free of aliasing. Values reach
// `peak` at most.
inline Rgb16 SyntheticScene(int w, int h, float peak = 60000.0f) {
  struct Disk {
    float cx, cy, r, rgb[3];
  };
  const Disk disks[] = {{0.25f, 0.3f, 0.12f, {0.9f, 0.15f, 0.1f}},
                        {0.55f, 0.35f, 0.09f, {0.1f, 0.7f, 0.2f}},
                        {0.8f, 0.25f, 0.1f, {0.15f, 0.2f, 0.85f}},
                        {0.7f, 0.7f, 0.14f, {0.95f, 0.85f, 0.1f}},
                        {0.35f, 0.75f, 0.08f, {0.05f, 0.05f, 0.05f}}};
  auto shade = [&](float u, float v, float out[3]) {
    out[0] = 0.2f + 0.5f * u;
    out[1] = 0.3f + 0.3f * v;
    out[2] = 0.6f - 0.4f * u * v;
    for (const auto& d : disks) {
      const float dx = u - d.cx, dy = (v - d.cy) * h / w;
      if (dx * dx + dy * dy < d.r * d.r)
        for (int c = 0; c < 3; ++c) out[c] = d.rgb[c];
    }
    // Zone plate in the lower left: frequency rising to about a quarter of the sampling rate.
    if (u < 0.2f && v > 0.55f) {
      const float x = (u - 0.1f) * w, y = (v - 0.775f) * h;
      const float z = 0.5f + 0.45f * std::cos(x * x * 0.004f + y * y * 0.004f);
      for (int c = 0; c < 3; ++c) out[c] = z;
    }
    // Thin dark lines at a slant over the top right, not aligned with the photosite grid.
    if (u > 0.5f && v < 0.15f) {
      const float t = std::fmod((u * w * 0.866f + v * h * 0.5f) / 7.3f, 1.0f);
      if (t < 0.3f)
        for (int c = 0; c < 3; ++c) out[c] *= 0.2f;
    }
  };
  return Supersampled(w, h, peak, shade);
}

// Saturated colours as narrow-band light (stage lighting, LEDs) or deep shadows give them: in
// every patch at least one channel is near zero. The values are camera RGB taken as they are, with
// no colour matrix between them and the sensor. Each patch is shaded and carries a fine stripe
// pattern at its own slant; 4 x 4 supersampling keeps the original free of aliasing.
inline Rgb16 SaturatedChart(int w, int h, float peak = 60000.0f) {
  static const float kPatches[12][3] = {{0.80f, 0.035f, 0.004f}, {0.85f, 0.22f, 0.003f}, {0.75f, 0.45f, 0.002f},
                                        {0.03f, 0.60f, 0.010f},  {0.004f, 0.35f, 0.55f}, {0.010f, 0.06f, 0.75f},
                                        {0.22f, 0.004f, 0.70f},  {0.60f, 0.005f, 0.45f}, {0.35f, 0.008f, 0.0f},
                                        {0.0f, 0.010f, 0.25f},   {0.0f, 0.30f, 0.0f},    {0.90f, 0.0f, 0.0f}};
  constexpr int kColumns = 4, kRows = 3;
  auto shade = [&](float u, float v, float out[3]) {
    const int col = std::min(int(u * kColumns), kColumns - 1), row = std::min(int(v * kRows), kRows - 1);
    const int p = row * kColumns + col;
    const float pu = u * kColumns - col, pv = v * kRows - row;  // 0..1 inside the patch
    const float angle = 0.4f + 0.5f * p;
    const float along = (u * w * std::cos(angle) + v * h * std::sin(angle));
    const float stripes = 0.5f + 0.5f * std::sin(along * (0.35f + 0.04f * p));
    const float level = (0.35f + 0.65f * pu) * (0.7f + 0.3f * pv) * (0.55f + 0.45f * stripes);
    for (int c = 0; c < 3; ++c) out[c] = kPatches[p][c] * level;
  };
  return Supersampled(w, h, peak, shade);
}

// Sensor noise as the shared raw files carry it (variance 2.0^2 + 0.02 * signal in 14-bit DN),
// on a plane normalised so that black is 0 and white 65535 (`scale` normalised DN per raw DN),
// clipped at black as black subtraction leaves it: near black about half the samples become 0.
inline void AddSensorNoise(uint16_t* plane, size_t count, float scale, uint32_t seed) {
  uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
  auto uniform = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (double((state >> 11) & ((1ull << 53) - 1)) + 0.5) / double(1ull << 53);
  };
  for (size_t i = 0; i < count; ++i) {
    const double gauss = std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
    const double raw = plane[i] / scale;
    const double sigma = std::sqrt(4.0 + 0.02 * raw) * scale;
    plane[i] = static_cast<uint16_t>(std::clamp(std::lround(plane[i] + sigma * gauss), 0l, 65535l));
  }
}

// Fraction of pixels (inside `border`) where some channel is off the original by more than
// `limit`: the isolated dark and bright dots ("grain") a demosaicing fault leaves.
inline double GrainFraction(const Rgb16& truth, const Rgb16& out, int border, int limit) {
  if (truth.width != out.width || truth.height != out.height) return -1.0;
  int64_t bad = 0, n = 0;
  for (int y = border; y < truth.height - border; ++y)
    for (int x = border; x < truth.width - border; ++x, ++n)
      for (int c = 0; c < 3; ++c)
        if (std::abs(int(truth.at(x, y)[c]) - int(out.at(x, y)[c])) > limit) {
          ++bad;
          break;
        }
  return n ? double(bad) / double(n) : -1.0;
}

// Nearest-neighbour enlargement by an integer factor (a 400 % crop is Enlarge(crop, 4)).
inline Rgb16 Enlarge(const Rgb16& img, int f) {
  Rgb16 out{img.width * f, img.height * f, std::vector<uint16_t>(size_t(img.width) * img.height * 3 * f * f)};
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) std::memcpy(out.at(x, y), img.at(x / f, y / f), 6);
  return out;
}

// Decodes a JPEG (sRGB) into a linear image scaled to `peak`, halving it `halvings` times (box
// filter in linear light) so the original is sharper than the JPEG's own chroma.
inline std::optional<Rgb16> DecodeJpegLinear(const std::vector<uint8_t>& bytes, int halvings, float peak) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jerr.error_exit = [](j_common_ptr) { throw std::runtime_error("jpeg"); };
  std::vector<float> lin;
  int w = 0, h = 0;
  try {
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    w = cinfo.output_width;
    h = cinfo.output_height;
    lin.resize(size_t(w) * h * 3);
    std::vector<uint8_t> row(size_t(w) * 3);
    float table[256];
    for (int i = 0; i < 256; ++i) table[i] = SrgbToLinear(i / 255.0f);
    while (cinfo.output_scanline < cinfo.output_height) {
      const int y = cinfo.output_scanline;
      uint8_t* p = row.data();
      jpeg_read_scanlines(&cinfo, &p, 1);
      for (int i = 0; i < w * 3; ++i) lin[size_t(y) * w * 3 + i] = table[row[i]];
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
  } catch (...) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  for (int k = 0; k < halvings; ++k) {
    const int nw = w / 2, nh = h / 2;
    std::vector<float> half(size_t(nw) * nh * 3);
    for (int y = 0; y < nh; ++y)
      for (int x = 0; x < nw; ++x)
        for (int c = 0; c < 3; ++c)
          half[(size_t(y) * nw + x) * 3 + c] =
              0.25f * (lin[(size_t(2 * y) * w + 2 * x) * 3 + c] + lin[(size_t(2 * y) * w + 2 * x + 1) * 3 + c] +
                       lin[(size_t(2 * y + 1) * w + 2 * x) * 3 + c] + lin[(size_t(2 * y + 1) * w + 2 * x + 1) * 3 + c]);
    lin.swap(half);
    w = nw;
    h = nh;
  }
  Rgb16 img{w, h, std::vector<uint16_t>(size_t(w) * h * 3)};
  for (size_t i = 0; i < lin.size(); ++i) img.px[i] = static_cast<uint16_t>(std::lround(lin[i] * peak));
  return img;
}

// The largest embedded preview of a raw file, through LibRaw.
inline std::vector<uint8_t> EmbeddedJpeg(const std::string& path) {
  LibRaw lr;
  if (lr.open_file(path.c_str()) != LIBRAW_SUCCESS || lr.unpack_thumb() != LIBRAW_SUCCESS) return {};
  if (lr.imgdata.thumbnail.tformat != LIBRAW_THUMBNAIL_JPEG) return {};
  const auto* t = lr.imgdata.thumbnail.thumb;
  return std::vector<uint8_t>(t, t + lr.imgdata.thumbnail.tlength);
}

// Mosaics `img` under the Bayer pattern `cfa` into a sensor plane with `margin` photosites on every
// side (the margins mirror the image) and fills the record as raw input leaves it.
inline void Mosaic(const Rgb16& img, uint32_t cfa, int margin, RawImage& raw) {
  const int rw = img.width + 2 * margin, rh = img.height + 2 * margin;
  raw.rawWidth = rw;
  raw.rawHeight = rh;
  raw.cfaPattern = cfa;
  raw.activeArea[0] = margin;
  raw.activeArea[1] = margin;
  raw.activeArea[2] = margin + img.height;
  raw.activeArea[3] = margin + img.width;
  raw.cfaPlane = AlignedAllocArray<uint16_t>(int64_t{rw} * rh);
  auto mirror = [](int v, int n) { return v < 0 ? -v : (v >= n ? 2 * n - 2 - v : v); };
  for (int y = 0; y < rh; ++y)
    for (int x = 0; x < rw; ++x) {
      const int sx = mirror(x - margin, img.width), sy = mirror(y - margin, img.height);
      raw.cfaPlane[size_t(y) * rw + x] = img.at(sx, sy)[CfaColorAt(cfa, y, x)];
    }
}

// The sensor plane of `raw` as it stands, copied (for feeding the same mosaic to LibRaw).
inline std::vector<uint16_t> CopyPlane(const RawImage& raw) {
  return std::vector<uint16_t>(raw.cfaPlane.get(), raw.cfaPlane.get() + size_t(raw.rawWidth) * raw.rawHeight);
}

// Demosaics a sensor plane with LibRaw (quality 1 AHD, 4 DCB), linear, no colour conversion, no
// white balance and no scaling, cropped to the given margins.
inline std::optional<Rgb16> LibRawDemosaic(std::vector<uint16_t> plane, int rw, int rh, int left, int top, int right,
                                           int bottom, uint32_t cfa, int quality) {
  LibRaw lr;
  auto& p = lr.imgdata.params;
  p.user_qual = quality;
  p.output_color = 0;
  p.gamm[0] = 1.0;
  p.gamm[1] = 1.0;
  p.no_auto_bright = 1;
  p.output_bps = 16;
  p.use_camera_wb = 0;
  p.use_auto_wb = 0;
  p.user_black = 0;
  p.user_sat = 65535;
  for (int i = 0; i < 4; ++i) p.user_mul[i] = 1.0f;
  const unsigned char pattern = static_cast<unsigned char>(cfa & 0xFF);
  if (lr.open_bayer(reinterpret_cast<unsigned char*>(plane.data()), unsigned(plane.size() * 2), ushort(rw), ushort(rh),
                    ushort(left), ushort(top), ushort(right), ushort(bottom), 0, pattern, 0, 0, 0) != LIBRAW_SUCCESS)
    return std::nullopt;
  if (lr.unpack() != LIBRAW_SUCCESS || lr.dcraw_process() != LIBRAW_SUCCESS) return std::nullopt;
  int err = 0;
  libraw_processed_image_t* out = lr.dcraw_make_mem_image(&err);
  if (!out) return std::nullopt;
  Rgb16 img{out->width, out->height, std::vector<uint16_t>(size_t(out->width) * out->height * 3)};
  std::memcpy(img.px.data(), out->data, img.px.size() * 2);
  LibRaw::dcraw_clear_mem(out);
  return img;
}

// The record's demosaiced image.
inline Rgb16 FromRecord(const RawImage& raw) {
  Rgb16 img{raw.width, raw.height, {}};
  img.px.assign(raw.rgbImage.get(), raw.rgbImage.get() + size_t(raw.width) * raw.height * 3);
  return img;
}

// PSNR over all three channels, leaving out `border` pixels on every side; peak is the white level.
inline double Psnr(const Rgb16& a, const Rgb16& b, int border, double peak) {
  if (a.width != b.width || a.height != b.height) return -1.0;
  double se = 0.0;
  int64_t n = 0;
  for (int y = border; y < a.height - border; ++y)
    for (int x = border; x < a.width - border; ++x)
      for (int c = 0; c < 3; ++c) {
        const double d = double(a.at(x, y)[c]) - b.at(x, y)[c];
        se += d * d;
        ++n;
      }
  if (n == 0) return -1.0;
  if (se == 0.0) return 99.0;
  return 10.0 * std::log10(peak * peak / (se / n));
}

// Writes an 8-bit sRGB PNG of `img` (linear, `white` as full scale, each channel multiplied by gain).
inline bool WritePng(const std::string& path, const Rgb16& img, float white, const float gain[3]) {
  std::vector<uint8_t> raw;
  raw.reserve(size_t(img.height) * (1 + img.width * 3));
  for (int y = 0; y < img.height; ++y) {
    raw.push_back(0);
    for (int x = 0; x < img.width; ++x)
      for (int c = 0; c < 3; ++c)
        raw.push_back(static_cast<uint8_t>(std::lround(LinearToSrgb(img.at(x, y)[c] / white * gain[c]) * 255.0f)));
  }
  uLongf zlen = compressBound(raw.size());
  std::vector<uint8_t> z(zlen);
  if (compress2(z.data(), &zlen, raw.data(), raw.size(), 6) != Z_OK) return false;
  z.resize(zlen);
  std::ofstream out(path, std::ios::binary);
  auto be32 = [&](uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.write(reinterpret_cast<const char*>(b), 4);
  };
  auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    be32(uint32_t(data.size()));
    std::vector<uint8_t> td(type, type + 4);
    td.insert(td.end(), data.begin(), data.end());
    out.write(reinterpret_cast<const char*>(td.data()), std::streamsize(td.size()));
    be32(uint32_t(crc32(0, td.data(), uInt(td.size()))));
  };
  const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  out.write(reinterpret_cast<const char*>(sig), 8);
  std::vector<uint8_t> ihdr(13);
  const uint32_t w = uint32_t(img.width), h = uint32_t(img.height);
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = uint8_t(w >> (24 - 8 * i));
    ihdr[4 + i] = uint8_t(h >> (24 - 8 * i));
  }
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 2;  // truecolour
  chunk("IHDR", ihdr);
  chunk("IDAT", z);
  chunk("IEND", {});
  return static_cast<bool>(out);
}

// A crop of an image.
inline Rgb16 Crop(const Rgb16& img, int x0, int y0, int w, int h) {
  Rgb16 out{w, h, std::vector<uint16_t>(size_t(w) * h * 3)};
  for (int y = 0; y < h; ++y) std::memcpy(out.at(0, y), img.at(x0, y0 + y), size_t(w) * 6);
  return out;
}

}  // namespace harness
