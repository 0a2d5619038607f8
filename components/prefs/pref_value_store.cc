/*
 * Wires eight ranked layers of stores to a PrefNotifierImpl. Each StoreLayer holds one store and
 * observes it, forwarding value changes and load results to the PrefValueStore, which passes them
 * on to the notifier. Lookups walk the layers from index 0 and take the first value of the
 * requested kind. A load failure is passed on only once, and later load events are then ignored.
 */
#include "components/prefs/pref_value_store.h"

#include <utility>

#include "base/logging/logging.h"
#include "components/prefs/pref_notifier_impl.h"

namespace prefs {

PrefValueStore::StoreLayer::StoreLayer() = default;

// Stops observing so the store never calls back into a destroyed layer.
PrefValueStore::StoreLayer::~StoreLayer() {
  if (store_)
    store_->RemoveObserver(this);
}

void PrefValueStore::StoreLayer::Initialize(PrefValueStore* value_store,
                                            base::scoped_refptr<PrefStore> store) {
  // The old store must lose this observer before it is dropped, or it would keep calling a layer
  // that no longer holds it.
  if (store_) {
    store_->RemoveObserver(this);
    store_ = nullptr;
  }
  store_ = std::move(store);
  value_store_ = value_store;
  if (store_)
    store_->AddObserver(this);
}

void PrefValueStore::StoreLayer::OnValueChanged(std::string_view key) {
  // Reported whatever the layer's rank: a change hidden by a higher layer is
  // reported too.
  value_store_->OnPrefValueChanged(key);
}

void PrefValueStore::StoreLayer::OnStoreInitialized(bool success) {
  value_store_->OnInitializationCompleted(success);
}

PrefValueStore::PrefValueStore(Stores stores, PrefNotifierImpl* notifier) : notifier_(notifier) {
  for (size_t i = 0; i < kLayerCount; ++i)
    layers_[i].Initialize(this, std::move(stores[i]));
  // Stores already loaded, such as the defaults, send no later event, so the check runs at once;
  // when every held store is loaded, success is reported from the constructor.
  CheckInitialization();
}

PrefValueStore::~PrefValueStore() = default;

bool PrefValueStore::GetValue(std::string_view path,
                              base::ValueKind kind,
                              const base::Value** result) const {
  for (size_t i = 0; i < kLayerCount; ++i) {
    const PrefStore* store = layers_[i].store();
    if (!store)
      continue;
    const base::Value* value = nullptr;
    if (!store->GetValue(path, &value))
      continue;
    // Example: layer 5 holds a string for an integer preference and layer 7 holds 1; the loop
    // warns at layer 5 and returns layer 7's value.
    if (value->kind() == kind) {
      *result = value;
      return true;
    }
    // A wrong value stays where it is; the next layer's value is used.
    LOG(WARNING) << "Expected type for " << path << " is " << kind << " but got "
                 << value->kind() << " in store " << i;
  }
  *result = nullptr;
  return false;
}

void PrefValueStore::ReplaceLayerStore(base::scoped_refptr<PrefStore> store) {
  layers_[kReplaceableLayer].Initialize(this, std::move(store));
}

void PrefValueStore::OnPrefValueChanged(std::string_view key) {
  notifier_->OnPrefChanged(key);
}

void PrefValueStore::OnInitializationCompleted(bool success) {
  // Once a failure is reported, later results are dropped, so the notifier never hears success
  // after false.
  if (initialization_failed_)
    return;
  if (success) {
    CheckInitialization();
    return;
  }
  initialization_failed_ = true;
  notifier_->OnInitializationCompleted(false);
}

void PrefValueStore::CheckInitialization() {
  if (initialization_failed_)
    return;
  // An empty layer counts as loaded.
  for (const StoreLayer& layer : layers_) {
    if (layer.store() && !layer.store()->IsInitialized())
      return;
  }
  notifier_->OnInitializationCompleted(true);
}

}  // namespace prefs
