// ScopedUserPrefUpdate: changes a Dictionary preference in place and reports
// the change once, when the update ends.
//
//   {
//     ScopedUserPrefUpdate update(service, "update_client.apps");
//     update.GetDict().SetString("id", "1.2.3");
//   }  // Observers are told and a write is scheduled here.
//
// The first GetDict copies the default into the user's store when the user
// has no value. An update whose GetDict was never called reports nothing.

#ifndef COMPONENTS_PREFS_SCOPED_USER_PREF_UPDATE_H_
#define COMPONENTS_PREFS_SCOPED_USER_PREF_UPDATE_H_

#include <string>
#include <string_view>

#include "base/values/values.h"

namespace prefs {

class PrefService;

class ScopedUserPrefUpdate {
 public:
  // `service` must outlive the update.
  ScopedUserPrefUpdate(PrefService* service, std::string_view path);
  ScopedUserPrefUpdate(const ScopedUserPrefUpdate&) = delete;
  ScopedUserPrefUpdate& operator=(const ScopedUserPrefUpdate&) = delete;
  ~ScopedUserPrefUpdate();

  // The user's value of the preference, for changing. When no such value can
  // be had (the path is not a registered Dictionary preference, or a step of
  // it holds something else), a dump is asked for and a scratch dictionary
  // is returned whose changes are dropped.
  base::ValueDictionary& GetDict();

 private:
  // The user's value of `kind`, taken once and kept; null when none can be
  // had.
  base::Value* GetValueOfType(base::ValueKind kind);

  PrefService* const service_;
  const std::string path_;
  base::Value* value_ = nullptr;
  base::ValueDictionary scratch_;
};

}  // namespace prefs

#endif  // COMPONENTS_PREFS_SCOPED_USER_PREF_UPDATE_H_
