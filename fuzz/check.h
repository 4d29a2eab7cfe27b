// CHECK for the fuzz targets: on failure, says what and where, and aborts
// so that the fuzzer keeps the input.

#ifndef D88MUS_FUZZ_CHECK_H_
#define D88MUS_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

#define CHECK(cond)                                                         \
  do {                                                                      \
    if (!(cond)) {                                                          \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #cond);                                                  \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

#endif  // D88MUS_FUZZ_CHECK_H_
