// PrefService: typed access to the registered preferences. Reads give the
// effective value (the user's value when it has the registered kind, else
// the default); writes go to the user's store and are persisted by it.
// Observers of a path are told of changes. Made by PrefServiceFactory after
// every preference was registered; used on the sequence that made it.
//
//   PrefServiceFactory factory;
//   factory.set_user_prefs(json_pref_store);
//   std::unique_ptr<PrefService> service = factory.Create(registry);
//   if (service->GetInitializationStatus() == PrefInitStatus::kError) ...
//   service->SetInteger("update_client.retries", 4);
//
// Reading or writing a path that was not registered, or writing a value of
// another kind, is a programming error: it is reported (TriggerNotReached)
// and nothing is stored. The typed getters stop the process when the
// preference was registered with another kind.

#ifndef COMPONENTS_PREFS_PREF_SERVICE_H_
#define COMPONENTS_PREFS_PREF_SERVICE_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/functional/callback.h"
#include "base/memory/scoped_refptr.h"
#include "base/time/time.h"
#include "base/values/values.h"
#include "components/prefs/pref_path_map.h"
#include "components/prefs/pref_registry_simple.h"
#include "components/prefs/pref_store.h"
#include "components/prefs/writable_pref_store.h"

namespace prefs {

class PrefNotifierImpl;
class PrefObserver;
class PrefService;
class PrefValueStore;

// How loading the user's store went.
enum class PrefInitStatus {
  // Not loaded (yet, or because its folder does not exist).
  kWaiting = 0,
  // Loaded without error.
  kSuccess = 1,
  // There was no file.
  kCreatedNew = 2,
  // Any other read error.
  kError = 3,
};

// A registered preference, as PrefService::FindPreference hands it out; it
// lives as long as its service.
class RegisteredPref {
 public:
  RegisteredPref(std::string name,
                 base::ValueKind kind,
                 RegistrationFlags registration_flags,
                 const PrefService* service);
  RegisteredPref(const RegisteredPref&) = delete;
  RegisteredPref& operator=(const RegisteredPref&) = delete;

  const std::string& name() const { return name_; }
  // The kind of the registered default.
  base::ValueKind kind() const { return kind_; }
  RegistrationFlags registration_flags() const { return registration_flags_; }
  // How changes of this preference are written.
  WriteFlags write_flags() const;
  // The effective value.
  const base::Value* GetValue() const;

 private:
  const std::string name_;
  const base::ValueKind kind_;
  const RegistrationFlags registration_flags_;
  const PrefService* const service_;
};

class PrefService {
 public:
  // Reads the user's store at once unless `async`; see PrefServiceFactory.
  PrefService(std::unique_ptr<PrefNotifierImpl> notifier,
              std::unique_ptr<PrefValueStore> value_store,
              base::scoped_refptr<WritablePrefStore> user_prefs,
              base::scoped_refptr<PrefRegistrySimple> registry,
              base::RepeatableCallback<void(StoreReadError)> read_error_callback,
              bool async);
  PrefService(const PrefService&) = delete;
  PrefService& operator=(const PrefService&) = delete;
  // The user's store writes a pending change when its last reference goes.
  virtual ~PrefService();

  // The registered preference `path`; null when it was not registered.
  const RegisteredPref* FindPreference(std::string_view path) const;

  bool GetBoolean(std::string_view path) const;
  int GetInteger(std::string_view path) const;
  const std::string& GetString(std::string_view path) const;
  const base::ValueDictionary& GetDict(std::string_view path) const;
  // A time preference: microseconds since 1601-01-01 UTC as decimal text;
  // the null time when the text is not a number.
  base::Time GetTime(std::string_view path) const;
  // The effective value; null, and nothing logged, for a path that was not
  // registered.
  const base::Value* GetValue(std::string_view path) const;

  // Store the value in the user's store (a value equal to the user's value
  // changes nothing).
  void SetBoolean(std::string_view path, bool value);
  void SetInteger(std::string_view path, int value);
  void SetString(std::string_view path, std::string_view value);
  void SetDict(std::string_view path, base::ValueDictionary dict);
  void SetTime(std::string_view path, base::Time value);

  // The user's value of a Dictionary or List preference for changing in
  // place (the default is copied into the user's store first when there is
  // no user value); null when the preference has another kind or the value
  // cannot be placed. Any other `kind` stops the process. Report the change
  // with ReportUserValueChanged (ScopedUserPrefUpdate does both).
  base::Value* GetMutableUserValue(std::string_view path, base::ValueKind kind);
  // The user's value under `path` was changed in place.
  void ReportUserValueChanged(std::string_view path);

  // Writes the pending change now; see WritablePrefStore::CommitPendingWrite.
  void CommitPendingWrite(base::OneShotClosure reply = base::OneShotClosure(),
                          base::OneShotClosure synchronous_done = base::OneShotClosure());
  void ScheduleLossyWrite();

  PrefInitStatus GetInitializationStatus() const;

  virtual void AddPrefObserver(std::string_view path, PrefObserver* observer);
  virtual void RemovePrefObserver(std::string_view path, PrefObserver* observer);

  // Puts `store` into layer 4 of the stack.
  virtual void ReplaceLayerStore(base::scoped_refptr<PrefStore> store);

 private:
  // Tells the service when the user's store finished an asynchronous load.
  class StoreLoadObserver : public PrefStoreObserver {
   public:
    explicit StoreLoadObserver(PrefService* service) : service_(service) {}
    ~StoreLoadObserver() override = default;
    void OnValueChanged(std::string_view key) override {}
    void OnStoreInitialized(bool success) override;

   private:
    PrefService* const service_;
  };

  void LoadUserStore(bool async);
  // Runs the read-error callback once the user's store is loaded.
  void CheckStoreLoaded();
  // Stores `value` when `path` is registered with its kind.
  void SetUserPrefValue(std::string_view path, base::Value value);
  // The effective value of a registered path; reports and gives null for
  // another path.
  const base::Value* GetPreferenceValueChecked(std::string_view path) const;

  // Destroyed from the last to the first.
  const std::unique_ptr<PrefNotifierImpl> notifier_;
  const std::unique_ptr<PrefValueStore> value_store_;
  const base::scoped_refptr<WritablePrefStore> user_prefs_;
  const base::RepeatableCallback<void(StoreReadError)> read_error_callback_;
  const base::scoped_refptr<PrefRegistrySimple> registry_;
  const std::unique_ptr<StoreLoadObserver> load_observer_;
  mutable PrefPathMap<RegisteredPref> registered_prefs_;
};

}  // namespace prefs

#endif  // COMPONENTS_PREFS_PREF_SERVICE_H_
