// Preloaded into the program by its tests, to hold a file's check at a known point: an open of a
// path that holds the text of BRANNOCK_TEST_HOLD_OPEN says so on standard error and waits until
// the file named by BRANNOCK_TEST_HOLD_OPEN_UNTIL exists. Every other open is the C library's.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void HoldIfNamed(const char* path) {
  const char* part = std::getenv("BRANNOCK_TEST_HOLD_OPEN");
  const char* until = std::getenv("BRANNOCK_TEST_HOLD_OPEN_UNTIL");
  if (!part || !*part || !until || !*until || !path || !std::strstr(path, part)) return;
  if (::access(until, F_OK) == 0) return;
  std::fprintf(stderr, "open held: %s\n", path);
  std::fflush(stderr);
  while (::access(until, F_OK) != 0) ::usleep(20 * 1000);
}

mode_t ModeOf(int flags, va_list args) {
  const bool withMode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return withMode ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  HoldIfNamed(path);
  using Open = int (*)(const char*, int, ...);
  static const auto real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "open"));
  return real(path, flags, mode);
}

// The same function under its large-file name (one function on 64-bit systems).
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));
