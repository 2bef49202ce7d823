// Placeholder until the DNG builder lands: nothing is written, every call reports a write failure.
#include "dngoutput/DngBuilder.h"

int BuildAndWriteDng(const std::string&, std::string&, RawImage&, int, const uint8_t*, size_t, int, int, bool, bool,
                     bool, int, int, int, bool, bool, bool, int, int, bool, bool) {
  return kErrDngWriteException;
}
