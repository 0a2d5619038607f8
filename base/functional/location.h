// Location: where a task was posted or a message was logged.
//
// A Location names the posting or logging site: its function, its source file
// (relative to the checkout), its line and the program counter inside the
// posting function. It is a plain value, copied freely. FROM_HERE builds one
// for the current site.

#ifndef BASE_FUNCTIONAL_LOCATION_H_
#define BASE_FUNCTIONAL_LOCATION_H_

#include <stddef.h>

#include <string>

namespace base {

class Location {
 public:
  // Function null, file null, line -1, program counter null.
  Location() = default;

  // Stores the names and line and the return address of this call. A file
  // name that begins with the build-relative prefix "..\..\" is stored without
  // it; any other name is stored as given.
  Location(const char* function_name, const char* file_name, int line);

  const char* function_name() const { return function_name_; }
  const char* file_name() const { return file_name_; }
  int line_number() const { return line_number_; }
  const void* program_counter() const { return program_counter_; }

  // "function@file:line", or "pc:%p" with the program counter when the
  // function or file name is missing.
  std::string ToString() const;

  // FROM_HERE's constructor: `file_name` lost its prefix at compile time.
  static Location Current(const char* function_name, const char* file_name, int line);

  // The file name without the build-relative prefix; usable at compile time.
  static constexpr const char* StripBuildRelativePrefix(const char* file_name) {
    if (!file_name)
      return file_name;
    for (size_t i = 0; i < kBuildRelativePrefixLength; ++i) {
      if (file_name[i] != kBuildRelativePrefix[i])
        return file_name;
    }
    return file_name + kBuildRelativePrefixLength;
  }

 private:
  static constexpr char kBuildRelativePrefix[] = "..\\..\\";
  static constexpr size_t kBuildRelativePrefixLength = sizeof(kBuildRelativePrefix) - 1;

  const char* function_name_ = nullptr;
  const char* file_name_ = nullptr;
  int line_number_ = -1;
  const void* program_counter_ = nullptr;
};

// The code address in the caller of this function.
const void* GetProgramCounter();

namespace internal {
// Forces the prefix check to happen while compiling: a post pays nothing for it.
consteval const char* FileNameWithoutPrefix(const char* file_name) {
  return Location::StripBuildRelativePrefix(file_name);
}
}  // namespace internal

}  // namespace base

#define FROM_HERE \
  ::base::Location::Current(__func__, ::base::internal::FileNameWithoutPrefix(__FILE__), __LINE__)

#endif  // BASE_FUNCTIONAL_LOCATION_H_
