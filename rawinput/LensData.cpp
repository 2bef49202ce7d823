// Placeholder until the lens-data layouts land.
#include "rawinput/LensData.h"

void ParseLensCorrectionData(RawImage&, uint16_t, int64_t, uint16_t, uint32_t, uint32_t) {}
