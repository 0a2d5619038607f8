/*
 * Records a call site as function, file, line and the return address into its caller, and formats
 * it as text. The constructor strips the build-relative prefix at run time, while Current stores
 * the file name as given because FROM_HERE strips it while compiling.
 */
#include "base/functional/location.h"

#include <cstdio>

namespace base {

__attribute__((noinline))
Location::Location(const char* function_name, const char* file_name, int line)
    : function_name_(function_name),
      file_name_(StripBuildRelativePrefix(file_name)),
      line_number_(line),
      program_counter_(__builtin_extract_return_addr(__builtin_return_address(0))) {}

// Not inlined, so that its return address is in the posting function.
__attribute__((noinline)) Location Location::Current(const char* function_name,
                                                     const char* file_name,
                                                     int line) {
  Location location;
  location.function_name_ = function_name;
  location.file_name_ = file_name;
  location.line_number_ = line;
  location.program_counter_ = __builtin_extract_return_addr(__builtin_return_address(0));
  return location;
}

std::string Location::ToString() const {
  // If either name is missing, the text is the address alone, so a default Location prints "pc:"
  // followed by a null pointer.
  if (!function_name_ || !file_name_) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "pc:%p", program_counter_);
    return buffer;
  }
  std::string text(function_name_);
  text += '@';
  text += file_name_;
  text += ':';
  text += std::to_string(line_number_);
  return text;
}

// Kept out of line for the same reason as Current, so that the returned address lies in the
// caller.
__attribute__((noinline)) const void* GetProgramCounter() {
  return __builtin_extract_return_addr(__builtin_return_address(0));
}

}  // namespace base
