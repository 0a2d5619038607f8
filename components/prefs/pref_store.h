// PrefStore: the read side of a store of preference values, keyed by
// preference path, and PrefStoreObserver, which a store tells when a value
// changes or when it has finished loading.
//
// A store is shared by reference count (not atomic) and used on one
// sequence. The writable store of the user's values is in
// writable_pref_store.h; the registered defaults are in default_pref_store.h.

#ifndef COMPONENTS_PREFS_PREF_STORE_H_
#define COMPONENTS_PREFS_PREF_STORE_H_

#include <string_view>

#include "base/memory/ref_counted.h"
#include "base/values/values.h"

namespace prefs {

class PrefStoreObserver {
 public:
  // A value under `key` changed.
  virtual void OnValueChanged(std::string_view key) = 0;
  // The store finished loading; false when loading failed and the store
  // cannot be used.
  virtual void OnStoreInitialized(bool success) = 0;

 protected:
  virtual ~PrefStoreObserver() = default;
};

class PrefStore : public base::RefCounted<PrefStore> {
 public:
  PrefStore(const PrefStore&) = delete;
  PrefStore& operator=(const PrefStore&) = delete;

  // Observers are told in the order added; adding one twice is refused.
  virtual void AddObserver(PrefStoreObserver* observer) = 0;
  virtual void RemoveObserver(PrefStoreObserver* observer) = 0;
  virtual bool HasObservers() const = 0;

  // Whether the store has finished loading.
  virtual bool IsInitialized() const = 0;

  // The value under `key`: true and `*result` set (when `result` is not
  // null) when there is one; `*result` is untouched otherwise.
  virtual bool GetValue(std::string_view key, const base::Value** result) const = 0;

  // A deep copy of every value, nested by path.
  virtual base::ValueDictionary GetAllValues() const = 0;

 protected:
  friend class base::RefCounted<PrefStore>;

  PrefStore() = default;
  virtual ~PrefStore() = default;
};

}  // namespace prefs

#endif  // COMPONENTS_PREFS_PREF_STORE_H_
