#pragma once
// Reading files named from outside the program (presets, camera profiles, hand-off files): only
// regular files are read, and opening never waits, so a named pipe is refused instead of
// stalling the caller until some writer appears.
#include <cstddef>
#include <cstdint>
#include <vector>

// Opens `path` for reading when it is a regular file and gives its size; -1 otherwise. The
// caller closes the descriptor.
int OpenRegularFileForReading(const char* path, uint64_t& size);

// Reads up to `count` bytes into `data`, going on after interrupted and short reads; returns
// the number read (less than `count` at the end of the file or on an error).
size_t ReadUpTo(int fd, void* data, size_t count);

// The whole content of the regular file `path` when its size is 1 to `maxBytes`; false when the
// file cannot be opened, is not regular, is empty or larger, or nothing could be read. A file
// that shrinks while being read gives what was read.
bool ReadRegularFile(const char* path, uint64_t maxBytes, std::vector<uint8_t>& bytes);
