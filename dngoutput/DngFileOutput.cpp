#include "dngoutput/DngFileOutput.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "dng/dng_stream.h"
#include "dngoutput/kq_dng_file_stream.h"
#include "rawinput/StatusCodes.h"

namespace {

// Opens ".<name>.<random>.tmp" in the folder of `finalPath` exclusively; -1 on failure.
int CreateTemporary(const std::filesystem::path& finalPath, std::filesystem::path& temporary) {
  std::random_device device;
  std::mt19937_64 rng((static_cast<uint64_t>(device()) << 32) ^ device() ^ static_cast<uint64_t>(getpid()));
  const std::filesystem::path folder = finalPath.has_parent_path() ? finalPath.parent_path() : ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
    temporary = folder / ("." + finalPath.filename().string() + "." + suffix + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

int WriteFileThroughTemporary(const std::filesystem::path& finalPath, const std::function<void(dng_stream&)>& write) {
  std::filesystem::path temporary;
  const int fd = CreateTemporary(finalPath, temporary);
  if (fd < 0) return kErrDngOpenFailed;
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return kErrDngOpenFailed;
  }
  bool complete = false;
  try {
    kq_dng_file_stream stream(file, false, 16384);
    write(stream);
    stream.Flush();
    complete = std::fflush(file) == 0 && ::fsync(fileno(file)) == 0;
  } catch (...) {
    complete = false;
  }
  complete = (std::fclose(file) == 0) && complete;
  if (complete && ::rename(temporary.c_str(), finalPath.c_str()) == 0) return 0;
  ::unlink(temporary.c_str());
  return kErrDngWriteException;
}
