// DravLog, the resource-package library's one log function.
//
// Each call names the calling function, a level, a tag and a printf-style
// message. Levels run from 0 to 4, higher being more severe: 4 marks
// failures, 3 notable events, 0 to 2 traces. Only levels 3 and 4 are
// written; below that the call returns at once and the format is never
// read. A written line goes to standard output as
//
//   <thread id> <CurrentTimeMs> <tag> <short function name> <message>
//
// and is flushed. The message is cut at 4,095 characters. The line is not
// written as one unit, so lines of different threads may interleave.
//
// The function name is shortened: "void __cdecl a::b::C::D(int)" is written
// as "C::D", a bare name such as "RemovePending" unchanged (see
// ShortenFunctionName).

#ifndef DRAV_COMMON_DRAV_LOG_H_
#define DRAV_COMMON_DRAV_LOG_H_

#include <stdio.h>

#include <string>

namespace drav {

// The least level that is written.
inline constexpr int kMinimumLogLevel = 3;

// The longest message written; longer ones are cut.
inline constexpr size_t kMaxLogMessageLength = 4095;

// Logs `format` with its arguments for `function` (the caller's own name, a
// literal) at `level` under `tag` (a literal). Neither may be null.
void DravLog(const char* function, int level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The name DravLog writes for `function`. A name with "::" is cut to the
// last qualifier and the member before its parameter list ("C::D" from
// "void __cdecl a::b::C::D(int)"); a name without "::" holding a blank and a
// '(' gives the text between the first blank and the first '('; any other
// name is kept whole.
std::string ShortenFunctionName(const std::string& function);

// Sends the lines to `output` instead of standard output (null: standard
// output again), so tests read what was written. Not for use while other
// threads log.
void SetLogOutputForTesting(FILE* output);

}  // namespace drav

#endif  // DRAV_COMMON_DRAV_LOG_H_
