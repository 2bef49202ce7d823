#include "settings/OutputFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

std::string PathWithSuffix(const std::string& path, int n) {
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= nameStart) dot = path.size();
  return path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
}

int ClaimOutputFile(const std::string& path, std::string& claimedPath, int maxSuffix) {
  for (int n = 1; n <= maxSuffix; ++n) {
    const std::string candidate = n == 1 ? path : PathWithSuffix(path, n);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      claimedPath = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}
