/*
 * Gives a scoped, in-place view of a user's dictionary preference. The first GetDict asks the
 * service for a mutable user value of that kind and keeps the pointer; the destructor reports the
 * path as changed only when such a value was obtained. When none can be had, crash keys describing
 * the service are set, a dump is taken without crashing, and a scratch dictionary is handed out
 * instead.
 */
#include "components/prefs/scoped_user_pref_update.h"

#include <string>

#include "base/debug/crash_logging.h"
#include "base/debug/dump_without_crashing.h"
#include "base/functional/location.h"
#include "base/time/time.h"
#include "components/prefs/pref_service.h"

namespace prefs {

ScopedUserPrefUpdate::ScopedUserPrefUpdate(PrefService* service, std::string_view path)
    : service_(service), path_(path) {}

ScopedUserPrefUpdate::~ScopedUserPrefUpdate() {
  // A null value_ means no user value was ever handed out, so there is no change to report.
  if (value_)
    service_->ReportUserValueChanged(path_);
}

base::ValueDictionary& ScopedUserPrefUpdate::GetDict() {
  base::Value* value = GetValueOfType(base::ValueKind::kDictionary);
  // scratch_ is a member, so the reference stays valid for the update's life; its changes are
  // simply dropped.
  return value ? value->AsDictionary() : scratch_;
}

base::Value* ScopedUserPrefUpdate::GetValueOfType(base::ValueKind kind) {
  // Later calls reuse the kept pointer without asking the service again, so a successful update
  // reports exactly one path.
  if (value_)
    return value_;
  value_ = service_->GetMutableUserValue(path_, kind);
  if (value_)
    return value_;

  // Callers only update registered preferences of the right kind; record
  // what the service looked like when one did not.
  const RegisteredPref* pref = service_->FindPreference(path_);
  // The keys are static, so each is allocated once per process; the ScopedCrashKey values below
  // hold only while this call runs, covering the dump.
  static base::debug::CrashKeyString* const status_key =
      base::debug::AllocateCrashKey("ScopedUserPrefUpdate-PrevServiceStatus", 32);
  static base::debug::CrashKeyString* const find_key =
      base::debug::AllocateCrashKey("ScopedUserPrefUpdate-FindPreference", 32);
  static base::debug::CrashKeyString* const type_key =
      base::debug::AllocateCrashKey("ScopedUserPrefUpdate-Type", 32);
  base::debug::ScopedCrashKey status(
      status_key, std::to_string(static_cast<int>(service_->GetInitializationStatus())));
  base::debug::ScopedCrashKey found(find_key, pref ? "Yes" : "No");
  base::debug::ScopedCrashKey type(
      type_key, std::to_string(pref ? static_cast<int>(pref->kind()) : -1));
  base::debug::DumpWithoutCrashing(FROM_HERE, base::TimeDelta::Days(1));
  return nullptr;
}

}  // namespace prefs
