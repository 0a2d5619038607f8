// PrefValueStore: the ranked stack of stores behind a PrefService. A
// preference's effective value is the value of the highest-ranked store that
// holds one of the preference's kind; a value of another kind is skipped
// with a WARNING. The stores' change and load events go to the service's
// PrefNotifierImpl.
//
// Eight layers, index 0 ranking highest: the user's store is layer 5 and the
// registered defaults layer 7; the others are free slots (layer 4 can be
// replaced later). Used on the service's sequence.

#ifndef COMPONENTS_PREFS_PREF_VALUE_STORE_H_
#define COMPONENTS_PREFS_PREF_VALUE_STORE_H_

#include <stddef.h>

#include <array>
#include <string_view>

#include "base/memory/scoped_refptr.h"
#include "base/values/values.h"
#include "components/prefs/pref_store.h"

namespace prefs {

class PrefNotifierImpl;

class PrefValueStore {
 public:
  static constexpr size_t kLayerCount = 8;
  static constexpr size_t kReplaceableLayer = 4;
  static constexpr size_t kUserLayer = 5;
  static constexpr size_t kDefaultLayer = 7;

  using Stores = std::array<base::scoped_refptr<PrefStore>, kLayerCount>;

  // Takes `stores` (null: an empty layer) as layers 0 to 7, observes them,
  // and tells `notifier` (which must outlive this) when all are loaded.
  PrefValueStore(Stores stores, PrefNotifierImpl* notifier);
  PrefValueStore(const PrefValueStore&) = delete;
  PrefValueStore& operator=(const PrefValueStore&) = delete;
  // Lets go of the stores, layer 7 first.
  virtual ~PrefValueStore();

  // The effective value of `path` for a preference of `kind`: true and
  // `*result` set when a layer holds one; false and `*result` null
  // otherwise.
  bool GetValue(std::string_view path, base::ValueKind kind, const base::Value** result) const;

  // Puts `store` into layer 4 in place of what was there.
  void ReplaceLayerStore(base::scoped_refptr<PrefStore> store);

 private:
  // One layer: its store, observed while held.
  class StoreLayer : public PrefStoreObserver {
   public:
    StoreLayer();
    StoreLayer(const StoreLayer&) = delete;
    StoreLayer& operator=(const StoreLayer&) = delete;
    ~StoreLayer() override;

    // Stops observing the held store, then takes and observes `store`.
    void Initialize(PrefValueStore* value_store, base::scoped_refptr<PrefStore> store);

    PrefStore* store() const { return store_.get(); }

    // PrefStoreObserver:
    void OnValueChanged(std::string_view key) override;
    void OnStoreInitialized(bool success) override;

   private:
    PrefValueStore* value_store_ = nullptr;
    base::scoped_refptr<PrefStore> store_;
  };

  void OnPrefValueChanged(std::string_view key);
  void OnInitializationCompleted(bool success);
  // Tells the notifier once every layer's store has loaded.
  void CheckInitialization();

  // Destroyed from the last to the first: layer 7 first.
  std::array<StoreLayer, kLayerCount> layers_;
  PrefNotifierImpl* const notifier_;
  bool initialization_failed_ = false;
};

}  // namespace prefs

#endif  // COMPONENTS_PREFS_PREF_VALUE_STORE_H_
