// PrefPathMap: a hash map keyed by preference path that is searched with a
// string_view, so that a lookup makes no temporary string.

#ifndef COMPONENTS_PREFS_PREF_PATH_MAP_H_
#define COMPONENTS_PREFS_PREF_PATH_MAP_H_

#include <stddef.h>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace prefs {

struct PrefPathHash {
  using is_transparent = void;
  size_t operator()(std::string_view path) const { return std::hash<std::string_view>()(path); }
};

template <typename T>
using PrefPathMap = std::unordered_map<std::string, T, PrefPathHash, std::equal_to<>>;

}  // namespace prefs

#endif  // COMPONENTS_PREFS_PREF_PATH_MAP_H_
