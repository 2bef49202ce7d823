/*
 * Maps each TIFF field type to the byte size of one value, from which tag sizes and pixel sizes
 * are derived.
 */
#include "dng/dng_types.h"

uint32_t TagTypeSize(uint32_t tagType) {
  switch (tagType) {
    case ttByte:
    case ttAscii:
    case ttSByte:
    case ttUndefined: return 1;
    case ttShort:
    case ttSShort: return 2;
    case ttLong:
    case ttSLong:
    case ttFloat:
    case ttIFD: return 4;
    case ttRational:
    case ttSRational:
    case ttDouble: return 8;
    default: return 0;
  }
}
