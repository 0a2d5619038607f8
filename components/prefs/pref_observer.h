// PrefObserver: told when the effective value of a preference may have
// changed (PrefService::AddPrefObserver).

#ifndef COMPONENTS_PREFS_PREF_OBSERVER_H_
#define COMPONENTS_PREFS_PREF_OBSERVER_H_

#include <string_view>

namespace prefs {

class PrefService;

class PrefObserver {
 public:
  virtual void OnPrefChanged(PrefService* service, std::string_view path) = 0;

 protected:
  virtual ~PrefObserver() = default;
};

}  // namespace prefs

#endif  // COMPONENTS_PREFS_PREF_OBSERVER_H_
