/*
 * Wraps a PrefValueMap: lookups, the whole-dictionary copy and default updates go straight to the
 * map, and the observer list is only kept for adding, removing and counting observers.
 */
#include "components/prefs/default_pref_store.h"

#include <utility>

namespace prefs {

DefaultPrefStore::DefaultPrefStore() = default;
DefaultPrefStore::~DefaultPrefStore() = default;

void DefaultPrefStore::AddObserver(PrefStoreObserver* observer) {
  observers_.AddObserver(observer);
}

void DefaultPrefStore::RemoveObserver(PrefStoreObserver* observer) {
  observers_.RemoveObserver(observer);
}

bool DefaultPrefStore::HasObservers() const {
  return !observers_.empty();
}

bool DefaultPrefStore::IsInitialized() const {
  return true;
}

bool DefaultPrefStore::GetValue(std::string_view key, const base::Value** result) const {
  return prefs_.GetValue(key, result);
}

base::ValueDictionary DefaultPrefStore::GetAllValues() const {
  // Builds a new dictionary from the map on each call, so callers get a copy.
  return prefs_.ToDictionary();
}

void DefaultPrefStore::SetDefaultValue(std::string_view key, base::Value value) {
  prefs_.SetValue(key, std::move(value));
}

}  // namespace prefs
