#pragma once
// Basic types of the DNG library: TIFF field types (also used as pixel types), planar
// configurations and the other small enumerations shared by images and files.
#include <cstdint>

using real32 = float;
using real64 = double;

// TIFF field types. Pixel types of images use the same codes (ttByte 8-bit unsigned,
// ttShort 16-bit unsigned, ttSShort 16-bit signed, ttLong 32-bit unsigned, ttFloat 32-bit float).
enum : uint32_t {
  ttByte = 1,
  ttAscii = 2,
  ttShort = 3,
  ttLong = 4,
  ttRational = 5,
  ttSByte = 6,
  ttUndefined = 7,
  ttSShort = 8,
  ttSLong = 9,
  ttSRational = 10,
  ttFloat = 11,
  ttDouble = 12,
  ttIFD = 13,
};

// Byte size of one value of a TIFF field type (0 for an unknown type).
uint32_t TagTypeSize(uint32_t tagType);

// Memory layouts of multi-plane pixel buffers.
enum : uint32_t {
  pcInterleaved = 1,                 // samples of a pixel together
  pcPlanar = 2,                      // one plane after another
  pcRowInterleaved = 100000,         // each row holds its planes one after another
  pcRowInterleavedAlign16 = 100001,  // as above, each row starting on a 16-byte boundary
};

// Largest number of colour planes of an image or a profile.
inline constexpr uint32_t kMaxColorPlanes = 4;
inline constexpr uint32_t kMaxSamplesPerPixel = 4;

// Most threads an area task may be run on (per-thread state is sized by the count given to
// Start, which may be larger when a host cuts more bands than threads).
inline constexpr uint32_t kMaxMPThreads = 128;

// Largest tile side the writer uses.
inline constexpr uint32_t kMaxTileSide = 32768;

// DNG versions as four bytes, most significant first.
inline constexpr uint32_t dngVersion_1_1_0_0 = 0x01010000;
inline constexpr uint32_t dngVersion_1_2_0_0 = 0x01020000;
inline constexpr uint32_t dngVersion_1_3_0_0 = 0x01030000;
inline constexpr uint32_t dngVersion_1_4_0_0 = 0x01040000;
inline constexpr uint32_t dngVersion_1_5_0_0 = 0x01050000;
inline constexpr uint32_t dngVersion_1_6_0_0 = 0x01060000;
inline constexpr uint32_t dngVersion_1_7_0_0 = 0x01070000;
inline constexpr uint32_t dngVersion_1_7_1_0 = 0x01070100;
inline constexpr uint32_t dngVersion_Current = dngVersion_1_7_1_0;
