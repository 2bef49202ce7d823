// Preloaded into the program by its tests, as a raw decoder that loops for ever: LibRaw's
// open_file of a path that holds the text of BRANNOCK_TEST_STALL_DECODER says so on standard
// error and never returns, whatever the program cancels. Every other file is LibRaw's own.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// int LibRaw::open_file(const char* fname, INT64 max_buffered_sz): the object comes first.
extern "C" int StallingOpenFile(void* self, const char* fname,
                                long long maxBuffered) __asm__("_ZN6LibRaw9open_fileEPKcx");

extern "C" int StallingOpenFile(void* self, const char* fname, long long maxBuffered) {
  const char* part = std::getenv("BRANNOCK_TEST_STALL_DECODER");
  if (part && *part && fname && std::strstr(fname, part)) {
    std::fprintf(stderr, "decoder stalled: %s\n", fname);
    std::fflush(stderr);
    for (;;) ::pause();
  }
  using OpenFile = int (*)(void*, const char*, long long);
  static const auto real = reinterpret_cast<OpenFile>(::dlsym(RTLD_NEXT, "_ZN6LibRaw9open_fileEPKcx"));
  return real(self, fname, maxBuffered);
}
