// Log statements that name the component's own source files and lines, so
// that its lines read the same wherever the code was built.

#ifndef MENDRIX_UTIL_FILE_LOG_INTERNAL_H_
#define MENDRIX_UTIL_FILE_LOG_INTERNAL_H_

#include "base/logging/logging.h"

#define MX_LOG_ERROR_AT(file, line)                                              \
  KV_LAZY_STREAM(::base::LogMessage(file, line, ::base::LOGGING_ERROR).stream(), \
                 ::base::ShouldLogAtSeverity(::base::LOGGING_ERROR))

// Appends ": " and the text of Windows error `error`.
#define MX_PLOG_ERROR_AT(file, line, error)                                                        \
  KV_LAZY_STREAM(::base::SystemErrorLogMessage(file, line, ::base::LOGGING_ERROR, error).stream(), \
                 ::base::ShouldLogAtSeverity(::base::LOGGING_ERROR))

namespace mendrix::internal {
inline constexpr char kSettingsFile[] = "third_party/mendrix/mendrix/client/settings.cc";
inline constexpr char kFileIoFile[] = "third_party/mendrix/mendrix/util/file/file_io.cc";
inline constexpr char kFileIoWinFile[] = "third_party/mendrix/mendrix/util/file/file_io_win.cc";
}  // namespace mendrix::internal

#endif  // MENDRIX_UTIL_FILE_LOG_INTERNAL_H_
