// Preloaded into the program by its tests, as a raw decoder that loops for ever: when LibRaw's
// file stream is made for a path that holds the text of BRANNOCK_TEST_STALL_DECODER, it says so on
// standard error and never returns, whatever the program cancels. Every other file is LibRaw's own.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// LibRaw_file_datastream::LibRaw_file_datastream(const char* fname): the object comes first.
extern "C" void StallingFileStream(void* self, const char* fname) __asm__("_ZN22LibRaw_file_datastreamC1EPKc");

extern "C" void StallingFileStream(void* self, const char* fname) {
  const char* part = std::getenv("BRANNOCK_TEST_STALL_DECODER");
  if (part && *part && fname && std::strstr(fname, part)) {
    std::fprintf(stderr, "decoder stalled: %s\n", fname);
    std::fflush(stderr);
    for (;;) ::pause();
  }
  using Construct = void (*)(void*, const char*);
  static const auto real = reinterpret_cast<Construct>(::dlsym(RTLD_NEXT, "_ZN22LibRaw_file_datastreamC1EPKc"));
  real(self, fname);
}
