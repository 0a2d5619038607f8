// Trace categories: the fixed table of category names and the enabled-state
// byte of each.
//
// A trace point names its category with a string literal; the literal is
// looked up in the table at compile time (an unknown name does not compile),
// so the enabled test at run time is one relaxed byte load. A byte is 0 while
// no recording has the category on. A category whose name holds commas
// ("wakeup.flow,toplevel.flow") is on when any of its parts is on. To add a
// category, add its name to kCategoryNames.

#ifndef BASE_TRACE_EVENT_TRACE_CATEGORY_H_
#define BASE_TRACE_EVENT_TRACE_CATEGORY_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <optional>
#include <string_view>

namespace base::trace_event {

inline constexpr const char* kCategoryNames[] = {
    "base",
    "log",
    "toplevel",
    "toplevel.flow",
    "wakeup.flow",
    "wakeup.flow,toplevel.flow",
    "base,toplevel",
    "sequence_manager",
    "scheduler",
    "scheduler.long_tasks",
    "tamsel",
    "test",
    "drav",
    "h5offline",
    "disabled-by-default-base",
    "disabled-by-default-lifecycles",
    "disabled-by-default-sequence_manager",
    "disabled-by-default-sequence_manager.debug",
    "disabled-by-default-toplevel.ipc",
};
inline constexpr size_t kCategoryCount = std::size(kCategoryNames);

namespace internal {

// One byte per category, indexed like kCategoryNames: a bit mask of the
// recordings that have the category on (bit 0: the process's recorder).
extern std::atomic<uint8_t> g_category_enabled[kCategoryCount];

// Called only when a name is missing from the table, which makes the
// compile-time lookup fail.
size_t UnknownTraceCategory();

}  // namespace internal

// The position of `name` in kCategoryNames. Evaluated at compile time: a name
// that is not in the table is a compile error.
consteval size_t CategoryIndex(std::string_view name) {
  for (size_t i = 0; i < kCategoryCount; ++i) {
    if (name == kCategoryNames[i])
      return i;
  }
  return internal::UnknownTraceCategory();
}

// The position of `name` at run time, or nothing for a name not in the table.
std::optional<size_t> FindCategoryIndex(std::string_view name);

// True while a recording has the category at `index` on.
inline bool IsCategoryIndexEnabled(size_t index) {
  return internal::g_category_enabled[index].load(std::memory_order_relaxed) != 0;
}

}  // namespace base::trace_event

// The category's enabled test: one relaxed byte load.
#define TRACE_EVENT_CATEGORY_ENABLED(category)                                                     \
  (::base::trace_event::internal::g_category_enabled[::base::trace_event::CategoryIndex(category)] \
       .load(std::memory_order_relaxed) != 0)

#endif  // BASE_TRACE_EVENT_TRACE_CATEGORY_H_
