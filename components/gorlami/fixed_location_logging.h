// GORLAMI_LOG_AT(severity, source, line): a log statement whose prefix names
// a fixed source and line instead of the C++ file and line.
//
// The lines of the patch code are part of its observable behaviour (the
// prefix "...:ERROR:patch_reader(366)] ..." is what operators grep for), so
// they must not move when this code is edited. Like LOG, the message is only
// built when ShouldLogAtSeverity allows the severity.

#ifndef COMPONENTS_GORLAMI_FIXED_LOCATION_LOGGING_H_
#define COMPONENTS_GORLAMI_FIXED_LOCATION_LOGGING_H_

#include "base/logging/logging.h"

namespace gorlami {

// Source names that the patch code's lines carry.
inline constexpr char kPatchReaderLogSource[] = "patch_reader";
inline constexpr char kApplyLogSource[] = "gorlami_apply";

}  // namespace gorlami

#define GORLAMI_LOG_AT(severity, source, line)                                             \
  KV_LAZY_STREAM(::base::LogMessage((source), (line), KV_LOG_SEVERITY(severity)).stream(), \
                 ::base::ShouldLogAtSeverity(KV_LOG_SEVERITY(severity)))

#endif  // COMPONENTS_GORLAMI_FIXED_LOCATION_LOGGING_H_
