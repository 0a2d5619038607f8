// PrefServiceFactory: assembles a PrefService from the stores the caller
// sets (the user's store is the one that must be set) and a registry in
// which every preference is already registered.
//
//   PrefServiceFactory factory;
//   factory.set_user_prefs(base::MakeRefCounted<JsonPrefStore>(
//       path, nullptr, JsonPrefStore::CreateFileTaskRunner()));
//   std::unique_ptr<PrefService> service = factory.Create(registry);
//
// By default the user's store is read on the calling thread while the
// service is made, and read errors go to a callback that does nothing.

#ifndef COMPONENTS_PREFS_PREF_SERVICE_FACTORY_H_
#define COMPONENTS_PREFS_PREF_SERVICE_FACTORY_H_

#include <stddef.h>

#include <array>
#include <memory>
#include <utility>

#include "base/functional/callback.h"
#include "base/memory/scoped_refptr.h"
#include "components/prefs/pref_registry_simple.h"
#include "components/prefs/pref_service.h"
#include "components/prefs/pref_store.h"
#include "components/prefs/pref_value_store.h"
#include "components/prefs/writable_pref_store.h"

namespace prefs {

class PrefServiceFactory {
 public:
  PrefServiceFactory();
  PrefServiceFactory(const PrefServiceFactory&) = delete;
  PrefServiceFactory& operator=(const PrefServiceFactory&) = delete;
  virtual ~PrefServiceFactory();

  // The user's store (layer 5): where every write goes. Must be set.
  void set_user_prefs(base::scoped_refptr<WritablePrefStore> store) {
    user_prefs_ = std::move(store);
  }
  // A store for one of the other layers above the defaults (0 to 4 and 6;
  // a lower index ranks higher). Any other index stops the process.
  void SetLayerStore(size_t index, base::scoped_refptr<PrefStore> store);

  // Runs with the user's store's read error once it is loaded.
  void set_read_error_callback(base::RepeatableCallback<void(StoreReadError)> callback) {
    read_error_callback_ = std::move(callback);
  }
  // Load the user's store in the background instead of while the service is
  // made.
  void set_async(bool async) { async_ = async; }

  // A service over the stores set here and `registry`'s defaults.
  std::unique_ptr<PrefService> Create(base::scoped_refptr<PrefRegistrySimple> registry);

 private:
  // Layers 0 to 6; layer 5 is the user's store.
  std::array<base::scoped_refptr<PrefStore>, PrefValueStore::kDefaultLayer> stores_;
  base::scoped_refptr<WritablePrefStore> user_prefs_;
  base::RepeatableCallback<void(StoreReadError)> read_error_callback_;
  bool async_ = false;
};

}  // namespace prefs

#endif  // COMPONENTS_PREFS_PREF_SERVICE_FACTORY_H_
