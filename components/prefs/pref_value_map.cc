/*
 * Keeps preference values in an ordered map of flat string keys with transparent comparison, so a
 * string_view lookup needs no temporary string. SetValue answers whether anything changed, and
 * ToDictionary rebuilds the nested form.
 */
#include "components/prefs/pref_value_map.h"

#include <utility>

namespace prefs {

PrefValueMap::PrefValueMap() = default;
PrefValueMap::~PrefValueMap() = default;

bool PrefValueMap::GetValue(std::string_view key, const base::Value** value) const {
  auto it = prefs_.find(key);
  if (it == prefs_.end())
    return false;
  if (value)
    *value = &it->second;
  return true;
}

bool PrefValueMap::SetValue(std::string_view key, base::Value value) {
  auto it = prefs_.find(key);
  if (it == prefs_.end())
    it = prefs_.emplace(std::string(key), base::Value()).first;
  if (it->second == value)
    return false;
  it->second = std::move(value);
  return true;
}

base::ValueDictionary PrefValueMap::ToDictionary() const {
  base::ValueDictionary result;
  for (const auto& [key, value] : prefs_)
    result.SetByDottedPath(key, value.Clone());
  return result;
}

}  // namespace prefs
