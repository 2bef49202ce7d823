#pragma once
#include <cstddef>

// The bytes of a file built into the program (see EmbedFiles.cmake).
struct EmbeddedFile {
  const unsigned char* data;
  size_t size;
};
