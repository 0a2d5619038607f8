// Shared between the logging and verbose-level code; not for callers.

#ifndef BASE_LOGGING_LOGGING_INTERNAL_H_
#define BASE_LOGGING_LOGGING_INTERNAL_H_

#include <stdint.h>

namespace base::internal {

// The process-wide minimum severity; "v" stores its negated level here.
extern int32_t g_min_log_severity;

// -value, saturated to the int32 range.
int32_t NegateSeverity(int32_t value);

}  // namespace base::internal

#endif  // BASE_LOGGING_LOGGING_INTERNAL_H_
