// DefaultPrefStore: the store of the registered default values, the lowest
// layer of every preference lookup. Always initialised; keys are full paths
// looked up as they are (no dotted-path walk). Setting a default tells no
// observer.

#ifndef COMPONENTS_PREFS_DEFAULT_PREF_STORE_H_
#define COMPONENTS_PREFS_DEFAULT_PREF_STORE_H_

#include <string_view>

#include "base/containers/observer_list.h"
#include "base/values/values.h"
#include "components/prefs/pref_store.h"
#include "components/prefs/pref_value_map.h"

namespace prefs {

class DefaultPrefStore : public PrefStore {
 public:
  DefaultPrefStore();

  void AddObserver(PrefStoreObserver* observer) override;
  void RemoveObserver(PrefStoreObserver* observer) override;
  bool HasObservers() const override;
  bool IsInitialized() const override;
  bool GetValue(std::string_view key, const base::Value** result) const override;
  base::ValueDictionary GetAllValues() const override;

  // Stores the default of `key`, replacing an earlier one.
  void SetDefaultValue(std::string_view key, base::Value value);

 private:
  ~DefaultPrefStore() override;

  PrefValueMap prefs_;
  // An observer left at the end is reported.
  base::ObserverList<PrefStoreObserver, true> observers_;
};

}  // namespace prefs

#endif  // COMPONENTS_PREFS_DEFAULT_PREF_STORE_H_
