// PrefNotifierImpl: the PrefService's list of observers, per preference path
// and for every path, and of the callbacks waiting for the stores to load.
// Changes reach it from the PrefValueStore; only registered paths are
// passed on. Used on the service's sequence.

#ifndef COMPONENTS_PREFS_PREF_NOTIFIER_IMPL_H_
#define COMPONENTS_PREFS_PREF_NOTIFIER_IMPL_H_

#include <memory>
#include <string_view>
#include <vector>

#include "base/containers/observer_list.h"
#include "base/functional/callback.h"
#include "components/prefs/pref_observer.h"
#include "components/prefs/pref_path_map.h"

namespace prefs {

class PrefService;

class PrefNotifierImpl {
 public:
  PrefNotifierImpl();
  PrefNotifierImpl(const PrefNotifierImpl&) = delete;
  PrefNotifierImpl& operator=(const PrefNotifierImpl&) = delete;
  // Observers and init callbacks still held are reported at WARNING and
  // dropped (the callbacks unrun).
  virtual ~PrefNotifierImpl();

  // The service whose preferences this notifier reports; set once, right
  // after the service is made.
  void SetPrefService(PrefService* service);

  // Adds `observer` for `path`; an observer added twice is refused with an
  // ERROR report and told once.
  void AddPrefObserver(std::string_view path, PrefObserver* observer);
  void RemovePrefObserver(std::string_view path, PrefObserver* observer);
  // Observers of every path, told before those of the path.
  void AddPrefObserverAllPrefs(PrefObserver* observer);
  void RemovePrefObserverAllPrefs(PrefObserver* observer);

  // Runs `callback` with the outcome when the stores have loaded.
  void AddInitObserver(base::OneShotCallback<void(bool success)> callback);

  // A value under `path` changed in some store.
  virtual void OnPrefChanged(std::string_view path);
  // The stores finished loading; runs (and forgets) the init callbacks.
  virtual void OnInitializationCompleted(bool success);

 protected:
  // Tells the observers of `path` when it is a registered preference.
  virtual void NotifyPrefObservers(std::string_view path);

 private:
  using PrefObserverList = base::ObserverList<PrefObserver>;

  PrefService* pref_service_ = nullptr;
  PrefPathMap<std::unique_ptr<PrefObserverList>> pref_observers_;
  std::vector<base::OneShotCallback<void(bool)>> init_observers_;
  PrefObserverList all_prefs_observers_;
};

}  // namespace prefs

#endif  // COMPONENTS_PREFS_PREF_NOTIFIER_IMPL_H_
