/*
 * Writes the library's log lines. DravLog drops levels below the minimum before any formatting,
 * shortens the caller's name, formats the message into a fixed buffer and writes one flushed line.
 * The line goes to the output set by SetLogOutputForTesting, or to standard output when none is
 * set.
 */
#include "drav/common/drav_log.h"

#include <stdarg.h>
#include <stdio.h>

#include <atomic>

#include "drav/common/drav_time.h"
#include "winsys/sync/thread.h"

namespace drav {

namespace {

// Null means standard output. DravLog reads it with acquire, pairing with the release store in
// SetLogOutputForTesting.
std::atomic<FILE*> g_output_for_testing{nullptr};

}  // namespace

std::string ShortenFunctionName(const std::string& function) {
  constexpr size_t kUnset = std::string::npos;
  const size_t n = function.size();
  if (function.find("::") != std::string::npos) {
    size_t start = kUnset;
    size_t cur = kUnset;
    // The last character is never looked at: a '(' there opens no list.
    for (size_t i = 0; i + 1 < n; ++i) {
      const char c = function[i];
      if (c == ' ' && start == kUnset) {
        start = i + 1;
        cur = i + 1;
      } else if (c == ':' && function[i + 1] == ':') {
        // Each "::" moves start to the segment that began at the previous "::" or blank. For "void
        // __cdecl a::b::C::D(int)", start ends at C, so C up to '(' gives "C::D".
        start = cur;
        cur = i + 2;
      } else if (c == '(' && (i == 0 || function[i - 1] != ':')) {
        if (start == kUnset || i == 0)
          return function;
        return function.substr(start, i - start);
      }
    }
    return function;
  }
  const size_t blank = function.find(' ');
  const size_t paren = function.find('(');
  // A '(' before the first blank leaves nothing between them: keep the name.
  if (blank == std::string::npos || paren == std::string::npos || paren < blank)
    return function;
  return function.substr(blank + 1, paren - blank - 1);
}

void DravLog(const char* function, int level, const char* tag, const char* format, ...) {
  if (level < kMinimumLogLevel)
    return;
  const std::string short_name = ShortenFunctionName(function);

  char message[kMaxLogMessageLength + 1];
  va_list arguments;
  va_start(arguments, format);
  // vsnprintf writes at most kMaxLogMessageLength characters plus the NUL, so a longer message is
  // cut at 4,095.
  vsnprintf(message, sizeof(message), format, arguments);
  va_end(arguments);

  FILE* output = g_output_for_testing.load(std::memory_order_acquire);
  if (!output)
    output = stdout;
  fprintf(output, "%u %llu %s %s %s\n", static_cast<unsigned>(winsys::GetCurrentThreadId()),
          static_cast<unsigned long long>(CurrentTimeMs()), tag, short_name.c_str(), message);
  fflush(output);
}

void SetLogOutputForTesting(FILE* output) {
  g_output_for_testing.store(output, std::memory_order_release);
}

}  // namespace drav
