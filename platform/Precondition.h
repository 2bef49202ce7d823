#pragma once
// BRANNOCK_EXPECTS(condition): a precondition that a header states for its callers. Debug builds
// (NDEBUG not defined, as in the sanitizer suite) check it and abort with the failing condition
// and its place; other builds compile it away, so it may not carry side effects.
#ifndef NDEBUG
#include <cstdio>
#include <cstdlib>

#define BRANNOCK_EXPECTS(condition)                                                             \
  do {                                                                                          \
    if (!(condition)) {                                                                         \
      std::fprintf(stderr, "%s:%d: precondition failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                             \
    }                                                                                           \
  } while (false)
#else
#define BRANNOCK_EXPECTS(condition) \
  do {                              \
  } while (false)
#endif
