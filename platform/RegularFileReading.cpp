#include "platform/RegularFileReading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int OpenRegularFileForReading(const char* path, uint64_t& size) {
  size = 0;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    return -1;
  }
  size = static_cast<uint64_t>(st.st_size);
  return fd;
}

size_t ReadUpTo(int fd, void* data, size_t count) {
  auto* out = static_cast<uint8_t*>(data);
  size_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(fd, out + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

bool ReadRegularFile(const char* path, uint64_t maxBytes, std::vector<uint8_t>& bytes) {
  bytes.clear();
  uint64_t size = 0;
  const int fd = OpenRegularFileForReading(path, size);
  if (fd < 0) return false;
  if (size == 0 || size > maxBytes) {
    ::close(fd);
    return false;
  }
  bytes.resize(static_cast<size_t>(size));
  bytes.resize(ReadUpTo(fd, bytes.data(), bytes.size()));
  ::close(fd);
  return !bytes.empty();
}
