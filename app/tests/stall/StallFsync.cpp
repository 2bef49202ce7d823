// Preloaded into the program by its tests, as a disk that hangs: fsync of a file whose path holds
// the text of BRANNOCK_TEST_STALL_FSYNC says so on standard error and never returns. Every other
// fsync is the C library's.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int fsync(int fd) {
  const char* part = std::getenv("BRANNOCK_TEST_STALL_FSYNC");
  if (part && *part) {
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n > 0) {
      path[n] = '\0';
      if (std::strstr(path, part)) {
        std::fprintf(stderr, "fsync stalled: %s\n", path);
        std::fflush(stderr);
        for (;;) ::pause();
      }
    }
  }
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}
