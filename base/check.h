// CHECK(condition): the plain invariant check.
//
// A failed plain check stops the process at once (IMMEDIATE_CRASH) and logs
// nothing; it costs one test and one branch. Checks that log, dump or carry a
// milestone live in base/logging/check_error.h.

#ifndef BASE_CHECK_H_
#define BASE_CHECK_H_

#include "base/immediate_crash.h"

#define CHECK(condition)                   \
  do {                                     \
    if (__builtin_expect(!(condition), 0)) \
      IMMEDIATE_CRASH();                   \
  } while (0)

#define CHECK_EQ(a, b) CHECK((a) == (b))
#define CHECK_NE(a, b) CHECK((a) != (b))
#define CHECK_LE(a, b) CHECK((a) <= (b))
#define CHECK_LT(a, b) CHECK((a) < (b))
#define CHECK_GE(a, b) CHECK((a) >= (b))
#define CHECK_GT(a, b) CHECK((a) > (b))

#endif  // BASE_CHECK_H_
