/*
 * Adapts a C FILE to the DNG SDK's dng_stream interface: the base class does the buffering, and
 * these overrides seek to an absolute offset before each transfer and throw the SDK's error on a
 * failed seek or short transfer. The file is closed on destruction only when the stream owns it.
 */
#include "dngoutput/kq_dng_file_stream.h"

#include "dng/dng_errors.h"

kq_dng_file_stream::kq_dng_file_stream(FILE* file, bool ownsFile, uint32_t bufferSize)
    : dng_stream(nullptr, bufferSize, 0), fFile(file), fOwnsFile(ownsFile) {
  if (!fFile) ThrowOpenFile();
}

kq_dng_file_stream::~kq_dng_file_stream() {
  if (fFile && fOwnsFile) {
    std::fclose(fFile);
    fFile = nullptr;
  }
}

uint64_t kq_dng_file_stream::DoGetLength() {
  // Measuring the length leaves the position at the end, which is harmless because every read and
  // write seeks first.
  if (fseeko(fFile, 0, SEEK_END) != 0) ThrowReadFile();
  const off_t length = ftello(fFile);
  if (length < 0) ThrowReadFile();
  return static_cast<uint64_t>(length);
}

void kq_dng_file_stream::DoRead(void* data, uint32_t count, uint64_t offset) {
  if (fseeko(fFile, static_cast<off_t>(offset), SEEK_SET) != 0) ThrowReadFile();
  if (std::fread(data, 1, count, fFile) != count) ThrowReadFile();
}

void kq_dng_file_stream::DoWrite(const void* data, uint32_t count, uint64_t offset) {
  if (fseeko(fFile, static_cast<off_t>(offset), SEEK_SET) != 0) ThrowWriteFile();
  if (std::fwrite(data, 1, count, fFile) != count) ThrowWriteFile();
}
