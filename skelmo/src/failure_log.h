// The failure line of the deflate-aware code: a failed condition is logged
// at ERROR as its text followed by " failed." and the function returns
// false. Each caller on the way out adds its own line the same way.
//
// Internal to skelmo/src; the line names the file that expands the macro.

#ifndef SKELMO_SRC_FAILURE_LOG_H_
#define SKELMO_SRC_FAILURE_LOG_H_

#include "base/logging/logging.h"

// Returns false after logging "<text> failed." unless `condition` holds.
// `text` is a string literal naming the condition as the code reads it.
#define SKELMO_REQUIRE(condition, text) \
  do {                                  \
    if (!(condition)) [[unlikely]] {    \
      LOG(ERROR) << text " failed.";    \
      return false;                     \
    }                                   \
  } while (0)

#endif  // SKELMO_SRC_FAILURE_LOG_H_
