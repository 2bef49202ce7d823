#pragma once
// One TIFF image file directory as the IFD parser records it.
#include <cstdint>
#include <vector>

struct IfdInfo {
  uint32_t subfileType = 3;  // NewSubfileType (254); 3 when absent
  uint32_t imageWidth = 0;
  uint32_t imageLength = 0;
  uint16_t bitsPerSample = 0;
  uint16_t compression = 0;
  uint16_t photometric = 0xFFFF;  // 0xFFFF when absent
  uint16_t samplesPerPixel = 0;
  uint32_t stripCount = 0;
  std::vector<uint32_t> stripOffsets;
  std::vector<uint32_t> stripByteCounts;
};
