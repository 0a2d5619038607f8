#include "base/trace_event/trace_category.h"

#include "base/immediate_crash.h"

namespace base::trace_event {

namespace internal {

std::atomic<uint8_t> g_category_enabled[kCategoryCount] = {};

size_t UnknownTraceCategory() {
  // Only reachable from a compile-time lookup, where it fails the build.
  IMMEDIATE_CRASH();
}

}  // namespace internal

std::optional<size_t> FindCategoryIndex(std::string_view name) {
  for (size_t i = 0; i < kCategoryCount; ++i) {
    if (name == kCategoryNames[i])
      return i;
  }
  return std::nullopt;
}

}  // namespace base::trace_event
