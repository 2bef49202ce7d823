/*
 * Describes a block of samples by the steps between columns, rows and planes, which the
 * constructor works out once from the planar configuration, so any sample is reached by offset
 * arithmetic. BufferSize gives the bytes a tile needs, padding each plane's row to 16 bytes for
 * pcRowInterleavedAlign16 as the constructor does. CopyArea moves a rectangle of planes between
 * two buffers, copying raw bytes when the types match and otherwise converting each sample through
 * helpers that map integer types to floats in 0..1 and back. SetConstant fills an area of planes
 * with one value.
 */
#include "dng/dng_pixel_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dng/dng_errors.h"
#include "dng/dng_safe_arithmetic.h"

namespace {

uint32_t RowSamples(uint32_t width, uint32_t planes, uint32_t pixelSize, uint32_t planarConfiguration) {
  uint32_t samples = SafeUint32Mult(width, planes);
  if (planarConfiguration == pcRowInterleavedAlign16) {
    const uint32_t bytes = SafeUint32Mult(samples, pixelSize);
    // Rounds the byte count up to a multiple of 16: e.g. 3 two-byte samples are 6 bytes, padded to
    // 16, which is 8 samples.
    const uint32_t padded = SafeUint32Add(bytes, 15) & ~15u;
    samples = padded / pixelSize;
  }
  return samples;
}

// 16-bit samples and floats in 0..1, both ways.
inline float ShortToFloat(uint16_t v) { return v * (1.0f / 65535.0f); }
// Clamping first makes out-of-range floats saturate, and 0.5 rounds to the nearest value.
inline uint16_t FloatToShort(float v) { return static_cast<uint16_t>(std::clamp(v, 0.0f, 1.0f) * 65535.0f + 0.5f); }

inline float ToFloat(uint32_t type, const uint8_t* p) {
  switch (type) {
    case ttByte: return *p * (1.0f / 255.0f);
    case ttShort: return ShortToFloat(*reinterpret_cast<const uint16_t*>(p));
    // Signed shorts are shifted by 32768, so -32768 maps to 0.0 and 32767 maps to 1.0.
    case ttSShort: return (*reinterpret_cast<const int16_t*>(p) + 32768) * (1.0f / 65535.0f);
    // The product is taken in double because a float cannot hold 4294967295 exactly.
    case ttLong: return static_cast<float>(*reinterpret_cast<const uint32_t*>(p) * (1.0 / 4294967295.0));
    case ttFloat: return *reinterpret_cast<const float*>(p);
    default: ThrowProgramError("Unsupported pixel type");
  }
}

inline uint32_t ToInteger(uint32_t type, const uint8_t* p) {
  switch (type) {
    case ttByte: return *p;
    case ttShort: return *reinterpret_cast<const uint16_t*>(p);
    case ttSShort: return static_cast<uint32_t>(*reinterpret_cast<const int16_t*>(p) + 32768);
    case ttLong: return *reinterpret_cast<const uint32_t*>(p);
    default: ThrowProgramError("Unsupported pixel type");
  }
}

inline void StoreFloat(uint32_t type, uint8_t* p, float v) {
  // Floats are stored unclamped, while every integer type is clamped to 0..1 first.
  if (type == ttFloat) {
    *reinterpret_cast<float*>(p) = v;
    return;
  }
  const float c = std::clamp(v, 0.0f, 1.0f);
  switch (type) {
    case ttByte: *p = static_cast<uint8_t>(c * 255.0f + 0.5f); break;
    case ttShort: *reinterpret_cast<uint16_t*>(p) = FloatToShort(v); break;
    case ttSShort:
      *reinterpret_cast<int16_t*>(p) = static_cast<int16_t>(static_cast<int32_t>(c * 65535.0f + 0.5f) - 32768);
      break;
    case ttLong: *reinterpret_cast<uint32_t*>(p) = static_cast<uint32_t>(c * 4294967295.0 + 0.5); break;
    default: ThrowProgramError("Unsupported pixel type");
  }
}

inline void StoreInteger(uint32_t type, uint8_t* p, uint32_t v) {
  switch (type) {
    case ttByte: *p = static_cast<uint8_t>(v); break;
    case ttShort: *reinterpret_cast<uint16_t*>(p) = static_cast<uint16_t>(v); break;
    case ttSShort: *reinterpret_cast<int16_t*>(p) = static_cast<int16_t>(static_cast<int32_t>(v) - 32768); break;
    case ttLong: *reinterpret_cast<uint32_t*>(p) = v; break;
    default: ThrowProgramError("Unsupported pixel type");
  }
}

}  // namespace

dng_pixel_buffer::dng_pixel_buffer(const dng_rect& area, uint32_t plane, uint32_t planes, uint32_t pixelType,
                                   uint32_t planarConfiguration, void* data)
    : fArea(area),
      fPlane(plane),
      fPlanes(planes),
      fPixelType(pixelType),
      fPixelSize(TagTypeSize(pixelType)),
      fData(data) {
  // A pixel type whose size is 0, or a plane count of 0, is refused.
  if (fPixelSize == 0 || planes == 0) ThrowProgramError("Bad pixel buffer");
  const uint32_t width = area.W();
  const uint32_t height = area.H();
  switch (planarConfiguration) {
    case pcInterleaved:
      // Interleaved samples of one pixel sit side by side: e.g. width 10 and 3 planes give a
      // column step of 3, a plane step of 1 and a row step of 30.
      fColStep = ConvertUint32ToInt32(planes);
      fPlaneStep = 1;
      fRowStep = ConvertUint32ToInt32(SafeUint32Mult(width, planes));
      break;
    case pcPlanar:
      fColStep = 1;
      fRowStep = ConvertUint32ToInt32(width);
      // In planar layout each plane is a whole width x height block.
      fPlaneStep = ConvertUint32ToInt32(SafeUint32Mult(width, height));
      break;
    case pcRowInterleaved:
    case pcRowInterleavedAlign16: {
      fColStep = 1;
      uint32_t planeSamples = width;
      if (planarConfiguration == pcRowInterleavedAlign16) {
        // Each plane's row is padded to a multiple of 16 bytes: e.g. 5 shorts are 10 bytes, padded
        // to 16, so 8 samples per plane and a row step of 8 times the plane count.
        planeSamples = (SafeUint32Mult(width, fPixelSize) + 15) / 16 * 16 / fPixelSize;
      }
      fPlaneStep = ConvertUint32ToInt32(planeSamples);
      fRowStep = ConvertUint32ToInt32(SafeUint32Mult(planeSamples, planes));
      break;
    }
    default: ThrowProgramError("Bad planar configuration");
  }
}

uint32_t dng_pixel_buffer::BufferSize(const dng_point& size, uint32_t planes, uint32_t pixelType,
                                      uint32_t planarConfiguration) {
  const uint32_t pixelSize = TagTypeSize(pixelType);
  if (pixelSize == 0) ThrowProgramError("Bad pixel type");
  // Negative dimensions count as 0, which gives a size of 0.
  const uint32_t rows = static_cast<uint32_t>(std::max(size.v, 0));
  const uint32_t cols = static_cast<uint32_t>(std::max(size.h, 0));
  uint32_t rowSamples;
  if (planarConfiguration == pcRowInterleavedAlign16) {
    const uint32_t planeBytes = (SafeUint32Mult(cols, pixelSize) + 15) / 16 * 16;
    rowSamples = SafeUint32Mult(planeBytes / pixelSize, planes);
  } else {
    rowSamples = RowSamples(cols, planes, pixelSize, planarConfiguration);
  }
  return SafeUint32Mult(SafeUint32Mult(rowSamples, rows), pixelSize);
}

uint32_t dng_pixel_buffer::PixelRange() const {
  switch (fPixelType) {
    case ttByte:
    case ttSByte: return 0xFF;
    case ttShort:
    case ttSShort: return 0xFFFF;
    case ttLong:
    case ttSLong: return 0xFFFFFFFF;
    // Types not listed, such as float, report a range of 1.
    default: return 1;
  }
}

void dng_pixel_buffer::CopyArea(const dng_pixel_buffer& src, const dng_rect& area, uint32_t srcPlane, uint32_t dstPlane,
                                uint32_t planes) {
  if (area.IsEmpty() || planes == 0) return;
  // The area and the planes must lie inside both buffers, or a program error is thrown.
  if (!fArea.Contains(area) || !src.fArea.Contains(area)) ThrowProgramError("Copy area outside the buffers");
  if (srcPlane < src.fPlane || srcPlane + planes > src.fPlane + src.fPlanes || dstPlane < fPlane ||
      dstPlane + planes > fPlane + fPlanes) {
    ThrowProgramError("Copy planes outside the buffers");
  }
  const uint32_t rows = area.H();
  const uint32_t cols = area.W();
  const bool sameType = src.fPixelType == fPixelType;
  const bool toFloat = fPixelType == ttFloat;
  const bool fromFloat = src.fPixelType == ttFloat;
  // The fast path needs matching types and both sides interleaved with exactly the copied planes,
  // so a pixel's samples are contiguous across the whole row.
  if (sameType && src.fPlaneStep == 1 && fPlaneStep == 1 && src.fColStep == static_cast<int32_t>(planes) &&
      fColStep == static_cast<int32_t>(planes)) {
    // Interleaved pixels of exactly these planes on both sides: whole rows at once.
    for (uint32_t y = 0; y < rows; ++y) {
      const int32_t row = area.t + static_cast<int32_t>(y);
      std::memmove(DirtyPixel(row, area.l, dstPlane), src.ConstPixel(row, area.l, srcPlane),
                   static_cast<size_t>(cols) * planes * fPixelSize);
    }
    return;
  }
  for (uint32_t p = 0; p < planes; ++p) {
    for (uint32_t y = 0; y < rows; ++y) {
      const int32_t row = area.t + static_cast<int32_t>(y);
      const uint8_t* s = static_cast<const uint8_t*>(src.ConstPixel(row, area.l, srcPlane + p));
      uint8_t* d = static_cast<uint8_t*>(DirtyPixel(row, area.l, dstPlane + p));
      const int64_t sStep = static_cast<int64_t>(src.fColStep) * src.fPixelSize;
      const int64_t dStep = static_cast<int64_t>(fColStep) * fPixelSize;
      if (sameType) {
        // When both sides have contiguous columns, each plane row is copied with a single memmove.
        if (src.fColStep == 1 && fColStep == 1) {
          std::memmove(d, s, static_cast<size_t>(cols) * fPixelSize);
        } else if (fPixelSize == 2) {
          for (uint32_t x = 0; x < cols; ++x, s += sStep, d += dStep) std::memcpy(d, s, 2);
        } else {
          for (uint32_t x = 0; x < cols; ++x, s += sStep, d += dStep) std::memcpy(d, s, fPixelSize);
        }
      } else if (toFloat && src.fPixelType == ttShort) {
        // The filter tasks' conversions, without a type switch per sample.
        const auto* in = reinterpret_cast<const uint16_t*>(s);
        auto* out = reinterpret_cast<float*>(d);
        // Indexes in samples through the column steps instead of advancing byte pointers.
        for (uint32_t x = 0; x < cols; ++x) out[int64_t{x} * fColStep] = ShortToFloat(in[int64_t{x} * src.fColStep]);
      } else if (fromFloat && fPixelType == ttShort) {
        const auto* in = reinterpret_cast<const float*>(s);
        auto* out = reinterpret_cast<uint16_t*>(d);
        for (uint32_t x = 0; x < cols; ++x) out[int64_t{x} * fColStep] = FloatToShort(in[int64_t{x} * src.fColStep]);
      } else if (toFloat || fromFloat) {
        for (uint32_t x = 0; x < cols; ++x, s += sStep, d += dStep)
          StoreFloat(fPixelType, d, ToFloat(src.fPixelType, s));
      } else {
        for (uint32_t x = 0; x < cols; ++x, s += sStep, d += dStep) {
          // Integer copies keep the numeric value, narrowed by StoreInteger's casts, and ttSShort
          // goes through its 32768 offset on both sides, so a signed short v copied into ttShort
          // becomes v + 32768.
          StoreInteger(fPixelType, d, ToInteger(src.fPixelType, s));
        }
      }
    }
  }
}

void dng_pixel_buffer::SetConstant(const dng_rect& area, uint32_t plane, uint32_t planes, double value) {
  if (area.IsEmpty() || planes == 0) return;
  if (!fArea.Contains(area)) ThrowProgramError("Area outside the buffer");
  for (uint32_t p = 0; p < planes; ++p) {
    for (int32_t row = area.t; row < area.b; ++row) {
      for (int32_t col = area.l; col < area.r; ++col) {
        uint8_t* d = static_cast<uint8_t*>(DirtyPixel(row, col, plane + p));
        // Float and signed-short values are written as given, without the 32768 offset that
        // StoreInteger applies to ttSShort.
        if (fPixelType == ttFloat) {
          *reinterpret_cast<float*>(d) = static_cast<float>(value);
        } else if (fPixelType == ttSShort) {
          *reinterpret_cast<int16_t*>(d) = static_cast<int16_t>(value);
        } else {
          StoreInteger(fPixelType, d, static_cast<uint32_t>(value));
        }
      }
    }
  }
}
