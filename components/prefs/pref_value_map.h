// PrefValueMap: values keyed by full preference path, as flat keys (no
// dotted-path walk); the storage of the registered defaults.

#ifndef COMPONENTS_PREFS_PREF_VALUE_MAP_H_
#define COMPONENTS_PREFS_PREF_VALUE_MAP_H_

#include <stddef.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/values/values.h"

namespace prefs {

class PrefValueMap {
 public:
  PrefValueMap();
  PrefValueMap(const PrefValueMap&) = delete;
  PrefValueMap& operator=(const PrefValueMap&) = delete;
  ~PrefValueMap();

  // The value under `key`: true and `*value` set (when `value` is not null)
  // when there is one.
  bool GetValue(std::string_view key, const base::Value** value) const;

  // Stores `value` under `key`. False, with nothing changed, when the key
  // already holds an equal value. A missing key starts as a None value, so
  // storing None under a new key creates the entry and answers false.
  bool SetValue(std::string_view key, base::Value value);

  // Every value (deep copies), set in key order under its key read as a
  // dotted path.
  base::ValueDictionary ToDictionary() const;

  bool empty() const { return prefs_.empty(); }
  size_t size() const { return prefs_.size(); }

 private:
  std::map<std::string, base::Value, std::less<>> prefs_;
};

}  // namespace prefs

#endif  // COMPONENTS_PREFS_PREF_VALUE_MAP_H_
