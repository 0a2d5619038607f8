// SampleMetadata: a named 64-bit item that says what the calling thread is
// doing, for a sampling profiler to attach to the stacks it takes of that
// thread. Items have thread scope: setting one on a thread changes nothing on
// another. No sampling profiler runs in this program; the items are kept per
// thread so that one could read them, and tests do.

#ifndef BASE_TASK_SEQUENCE_MANAGER_SAMPLE_METADATA_H_
#define BASE_TASK_SEQUENCE_MANAGER_SAMPLE_METADATA_H_

#include <stdint.h>

#include <optional>
#include <string_view>

namespace base::sequence_manager::internal {

class SampleMetadata {
 public:
  // `name` must be a static text.
  explicit constexpr SampleMetadata(const char* name) : name_(name) {}

  // Records (or replaces) the calling thread's item of this name.
  void Set(int64_t value) const;
  // Deletes the calling thread's item of this name; nothing when absent.
  void Remove() const;

  // The calling thread's item named `name`, or nothing.
  static std::optional<int64_t> GetForCurrentThread(std::string_view name);

 private:
  const char* const name_;
};

}  // namespace base::sequence_manager::internal

#endif  // BASE_TASK_SEQUENCE_MANAGER_SAMPLE_METADATA_H_
