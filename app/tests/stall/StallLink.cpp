// Preloaded into the program by its tests, to hold a job right after its file is published: a
// link whose new name holds the text of BRANNOCK_TEST_STALL_LINK is made, then the call says so
// on standard error and never returns. Every other link is the C library's.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int link(const char* from, const char* to) {
  using Link = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<Link>(::dlsym(RTLD_NEXT, "link"));
  const int result = real(from, to);
  const char* part = std::getenv("BRANNOCK_TEST_STALL_LINK");
  if (result == 0 && part && *part && std::strstr(to, part)) {
    std::fprintf(stderr, "link stalled: %s\n", to);
    std::fflush(stderr);
    for (;;) ::pause();
  }
  return result;
}
