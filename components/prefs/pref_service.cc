/*
 * Implements typed reads and writes over the registered preferences. Reads go through GetValue,
 * which takes the registered default to learn the kind and then asks the layered value store for
 * the effective value of that kind. Writes check the registered kind through FindPreference and go
 * to the user's writable store, with write flags derived from the registration flags. Construction
 * hands the notifier this service and starts loading the user's store; the read-error callback
 * runs once that store is initialized. Observer calls are forwarded to the notifier.
 */
#include "components/prefs/pref_service.h"

#include <stdint.h>

#include <optional>
#include <utility>

#include "base/check.h"
#include "base/logging/check_error.h"
#include "components/prefs/default_pref_store.h"
#include "components/prefs/pref_notifier_impl.h"
#include "components/prefs/pref_value_store.h"

namespace prefs {

RegisteredPref::RegisteredPref(std::string name,
                               base::ValueKind kind,
                               RegistrationFlags registration_flags,
                               const PrefService* service)
    : name_(std::move(name)),
      kind_(kind),
      registration_flags_(registration_flags),
      service_(service) {}

WriteFlags RegisteredPref::write_flags() const {
  // Only the kLossyPref bit matters: flags 0x100 give kLossyWrite, and flags 0 give
  // kDefaultWriteFlags.
  return (registration_flags_ & kLossyPref) ? kLossyWrite : kDefaultWriteFlags;
}

const base::Value* RegisteredPref::GetValue() const {
  return service_->GetValue(name_);
}

// The success argument is ignored; CheckStoreLoaded reads the outcome from the store's read error.
void PrefService::StoreLoadObserver::OnStoreInitialized(bool success) {
  service_->CheckStoreLoaded();
}

PrefService::PrefService(std::unique_ptr<PrefNotifierImpl> notifier,
                         std::unique_ptr<PrefValueStore> value_store,
                         base::scoped_refptr<WritablePrefStore> user_prefs,
                         base::scoped_refptr<PrefRegistrySimple> registry,
                         base::RepeatableCallback<void(StoreReadError)> read_error_callback,
                         bool async)
    : notifier_(std::move(notifier)),
      value_store_(std::move(value_store)),
      user_prefs_(std::move(user_prefs)),
      read_error_callback_(std::move(read_error_callback)),
      registry_(std::move(registry)),
      load_observer_(std::make_unique<StoreLoadObserver>(this)) {
  CHECK(user_prefs_);
  // The notifier needs this service to filter changes down to registered paths.
  notifier_->SetPrefService(this);
  LoadUserStore(async);
}

PrefService::~PrefService() {
  // The load observer stays registered with the store while an asynchronous load is still pending.
  user_prefs_->RemoveObserver(load_observer_.get());
}

void PrefService::LoadUserStore(bool async) {
  // Synchronous load: read only if the store is not yet initialized, then report the outcome at
  // once.
  if (!async) {
    if (!user_prefs_->IsInitialized())
      user_prefs_->ReadPrefs();
    CheckStoreLoaded();
    return;
  }
  // Checked first, so a store that is already initialized reports at once; otherwise the observer
  // waits for OnStoreInitialized.
  CheckStoreLoaded();
  if (!user_prefs_->IsInitialized()) {
    user_prefs_->AddObserver(load_observer_.get());
    user_prefs_->ReadPrefsAsync(nullptr);
  }
}

void PrefService::CheckStoreLoaded() {
  if (!user_prefs_->IsInitialized())
    return;
  user_prefs_->RemoveObserver(load_observer_.get());
  read_error_callback_.Run(user_prefs_->GetReadError());
}

// Entries are made lazily: a registered path gets its RegisteredPref on first lookup, cached in
// the mutable map, so this const method can hand out a pointer that stays valid across later
// inserts. Unregistered paths give null and add no entry.
const RegisteredPref* PrefService::FindPreference(std::string_view path) const {
  auto it = registered_prefs_.find(path);
  if (it != registered_prefs_.end())
    return &it->second;
  const base::Value* default_value = nullptr;
  if (!registry_->GetDefaults()->GetValue(path, &default_value))
    return nullptr;
  return &registered_prefs_
              .try_emplace(std::string(path), std::string(path), default_value->kind(),
                           registry_->GetRegistrationFlags(path), this)
              .first->second;
}

// The default's kind is passed to the value store so that the value it picks has the registered
// kind.
const base::Value* PrefService::GetValue(std::string_view path) const {
  const base::Value* default_value = nullptr;
  if (!registry_->GetDefaults()->GetValue(path, &default_value))
    return nullptr;
  const base::Value* value = nullptr;
  if (!value_store_->GetValue(path, default_value->kind(), &value)) {
    // The defaults are the last layer; they always answer.
    base::TriggerNotReached();
    return default_value;
  }
  return value;
}

const base::Value* PrefService::GetPreferenceValueChecked(std::string_view path) const {
  const base::Value* value = GetValue(path);
  if (!value)
    base::TriggerNotReached();
  return value;
}

bool PrefService::GetBoolean(std::string_view path) const {
  const base::Value* value = GetPreferenceValueChecked(path);
  return value ? value->AsBoolean() : false;
}

int PrefService::GetInteger(std::string_view path) const {
  const base::Value* value = GetPreferenceValueChecked(path);
  return value ? value->AsInteger() : 0;
}

const std::string& PrefService::GetString(std::string_view path) const {
  // Allocated once and never freed, so the reference returned for an unregistered path stays valid
  // for the life of the process.
  static const std::string* const kEmpty = new std::string();
  const base::Value* value = GetPreferenceValueChecked(path);
  return value ? value->AsString() : *kEmpty;
}

const base::ValueDictionary& PrefService::GetDict(std::string_view path) const {
  static const base::ValueDictionary* const kEmpty = new base::ValueDictionary();
  const base::Value* value = GetPreferenceValueChecked(path);
  return value ? value->AsDictionary() : *kEmpty;
}

base::Time PrefService::GetTime(std::string_view path) const {
  const base::Value* value = GetPreferenceValueChecked(path);
  if (!value)
    return base::Time();
  // Example: text "1000000" becomes the Windows epoch plus one second; text that is not a number
  // gives the null Time.
  std::optional<int64_t> microseconds = base::ValueToInt64(*value);
  if (!microseconds)
    return base::Time();
  return base::Time::FromDeltaSinceWindowsEpoch(base::TimeDelta::Microseconds(*microseconds));
}

void PrefService::SetBoolean(std::string_view path, bool value) {
  SetUserPrefValue(path, base::Value(value));
}

void PrefService::SetInteger(std::string_view path, int value) {
  SetUserPrefValue(path, base::Value(value));
}

void PrefService::SetString(std::string_view path, std::string_view value) {
  SetUserPrefValue(path, base::Value(value));
}

void PrefService::SetDict(std::string_view path, base::ValueDictionary dict) {
  SetUserPrefValue(path, base::Value(std::move(dict)));
}

void PrefService::SetTime(std::string_view path, base::Time value) {
  // The inverse of GetTime: microseconds since the Windows epoch, stored as a 64-bit value, so the
  // path must be registered with RegisterInt64Pref.
  SetUserPrefValue(path, base::Int64ToValue(value.ToDeltaSinceWindowsEpoch().InMicroseconds()));
}

void PrefService::SetUserPrefValue(std::string_view path, base::Value value) {
  const RegisteredPref* pref = FindPreference(path);
  // Rejects unregistered paths and kind mismatches, such as SetInteger on a Boolean preference,
  // before anything reaches the store.
  if (!pref || pref->kind() != value.kind()) {
    base::TriggerNotReached();
    return;
  }
  user_prefs_->SetValue(path, std::move(value), pref->write_flags());
}

base::Value* PrefService::GetMutableUserValue(std::string_view path, base::ValueKind kind) {
  // Only container kinds may be changed in place.
  CHECK(kind == base::ValueKind::kDictionary || kind == base::ValueKind::kList);
  const RegisteredPref* pref = FindPreference(path);
  if (!pref || pref->kind() != kind) {
    base::TriggerNotReached();
    return nullptr;
  }
  base::Value* value = nullptr;
  // A user value of the wrong kind is treated like a missing one and overwritten by the default.
  if (user_prefs_->GetMutableValue(path, &value) && value->kind() == kind)
    return value;
  const base::Value* default_value = nullptr;
  CHECK(registry_->GetDefaults()->GetValue(path, &default_value));
  // Written without notifying, because the caller reports after editing through
  // ReportUserValueChanged; then fetched again for the pointer the store owns.
  user_prefs_->SetValueWithoutNotify(path, default_value->Clone(), pref->write_flags());
  value = nullptr;
  user_prefs_->GetMutableValue(path, &value);
  return value;
}

void PrefService::ReportUserValueChanged(std::string_view path) {
  const RegisteredPref* pref = FindPreference(path);
  // An unregistered path still reaches the store, with the default write flags.
  user_prefs_->ReportValueChanged(path, pref ? pref->write_flags() : kDefaultWriteFlags);
}

void PrefService::CommitPendingWrite(base::OneShotClosure reply,
                                     base::OneShotClosure synchronous_done) {
  user_prefs_->CommitPendingWrite(std::move(reply), std::move(synchronous_done));
}

void PrefService::ScheduleLossyWrite() {
  user_prefs_->ScheduleLossyWrite();
}

PrefInitStatus PrefService::GetInitializationStatus() const {
  // A missing file counts as kCreatedNew, and every read error other than kNone and kMissing maps
  // to kError.
  if (!user_prefs_->IsInitialized())
    return PrefInitStatus::kWaiting;
  switch (user_prefs_->GetReadError()) {
    case StoreReadError::kNone:
      return PrefInitStatus::kSuccess;
    case StoreReadError::kMissing:
      return PrefInitStatus::kCreatedNew;
    default:
      return PrefInitStatus::kError;
  }
}

void PrefService::AddPrefObserver(std::string_view path, PrefObserver* observer) {
  notifier_->AddPrefObserver(path, observer);
}

void PrefService::RemovePrefObserver(std::string_view path, PrefObserver* observer) {
  notifier_->RemovePrefObserver(path, observer);
}

void PrefService::ReplaceLayerStore(base::scoped_refptr<PrefStore> store) {
  value_store_->ReplaceLayerStore(std::move(store));
}

}  // namespace prefs
