/*
 * Builds a PrefService from layered stores. The setters fill the layer slots, the user's writable
 * store, the read error callback and the async flag. Create then copies the slots into a
 * PrefValueStore::Stores, puts the user's store and the registry's defaults in their fixed layers,
 * and hands all of it to the service.
 */
#include "components/prefs/pref_service_factory.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "components/prefs/pref_notifier_impl.h"

namespace prefs {

PrefServiceFactory::PrefServiceFactory()
    : read_error_callback_(base::BindRepeatable([](StoreReadError) {})) {}

PrefServiceFactory::~PrefServiceFactory() = default;

void PrefServiceFactory::SetLayerStore(size_t index, base::scoped_refptr<PrefStore> store) {
  // The user's layer is refused here because Create fills it from user_prefs_ and would overwrite
  // anything set in that slot.
  CHECK(index < stores_.size() && index != PrefValueStore::kUserLayer);
  stores_[index] = std::move(store);
}

std::unique_ptr<PrefService> PrefServiceFactory::Create(
    base::scoped_refptr<PrefRegistrySimple> registry) {
  CHECK(user_prefs_);
  auto notifier = std::make_unique<PrefNotifierImpl>();
  PrefValueStore::Stores stores;
  for (size_t i = 0; i < stores_.size(); ++i)
    stores[i] = stores_[i];
  stores[PrefValueStore::kUserLayer] = user_prefs_;
  stores[PrefValueStore::kDefaultLayer] = registry->GetDefaults();
  auto value_store = std::make_unique<PrefValueStore>(std::move(stores), notifier.get());
  return std::make_unique<PrefService>(std::move(notifier), std::move(value_store), user_prefs_,
                                       std::move(registry), read_error_callback_, async_);
}

}  // namespace prefs
