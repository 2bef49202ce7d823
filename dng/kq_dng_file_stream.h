#pragma once
// A DNG stream over an open standard-I/O file (64-bit offsets). Its length only grows by
// writing. The owner calls Flush before destroying it; with `ownsFile` the destructor closes
// the file.
#include <cstdio>

#include "dng/dng_stream.h"

class kq_dng_file_stream : public dng_file_stream {
 public:
  // A null file throws 100008 (open file).
  kq_dng_file_stream(FILE* file, bool ownsFile, uint32_t bufferSize = 16384)
      : dng_file_stream(file, ownsFile, bufferSize) {}
};
