#include "base/functional/location.h"

#include <cstdio>
#include <cstring>

namespace base {
namespace {

constexpr char kBuildRelativePrefix[] = "..\\..\\";
constexpr size_t kBuildRelativePrefixLength = sizeof(kBuildRelativePrefix) - 1;

const char* StripBuildRelativePrefix(const char* file_name) {
  // Only a name that really carries the prefix loses it: a shorter name must
  // not be read past its end.
  if (file_name && std::strncmp(file_name, kBuildRelativePrefix, kBuildRelativePrefixLength) == 0) {
    return file_name + kBuildRelativePrefixLength;
  }
  return file_name;
}

}  // namespace

__attribute__((noinline))
Location::Location(const char* function_name, const char* file_name, int line)
    : function_name_(function_name),
      file_name_(StripBuildRelativePrefix(file_name)),
      line_number_(line),
      program_counter_(__builtin_extract_return_addr(__builtin_return_address(0))) {}

std::string Location::ToString() const {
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

__attribute__((noinline)) const void* GetProgramCounter() {
  return __builtin_extract_return_addr(__builtin_return_address(0));
}

}  // namespace base
