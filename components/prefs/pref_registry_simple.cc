/*
 * Records the defaults and registration flags of declared preferences. Each typed Register method
 * wraps its default in a base::Value and funnels into RegisterPref. RegisterPref stores the
 * default in the shared DefaultPrefStore, keeps non-zero flags in a path map and then calls the
 * OnPrefRegistered hook. The service later reads both back through GetDefaults and
 * GetRegistrationFlags.
 */
#include "components/prefs/pref_registry_simple.h"

#include <string>
#include <utility>

#include "base/memory/scoped_refptr.h"

namespace prefs {

// The defaults store exists from construction on and is shared, by reference count, with every
// caller of GetDefaults.
PrefRegistrySimple::PrefRegistrySimple() : defaults_(base::MakeRefCounted<DefaultPrefStore>()) {}

PrefRegistrySimple::~PrefRegistrySimple() = default;

void PrefRegistrySimple::RegisterBooleanPref(std::string_view path,
                                             bool default_value,
                                             RegistrationFlags flags) {
  RegisterPref(path, base::Value(default_value), flags);
}

void PrefRegistrySimple::RegisterIntegerPref(std::string_view path,
                                             int default_value,
                                             RegistrationFlags flags) {
  RegisterPref(path, base::Value(default_value), flags);
}

void PrefRegistrySimple::RegisterStringPref(std::string_view path,
                                            std::string_view default_value,
                                            RegistrationFlags flags) {
  RegisterPref(path, base::Value(default_value), flags);
}

void PrefRegistrySimple::RegisterDictionaryPref(std::string_view path, RegistrationFlags flags) {
  RegisterPref(path, base::Value(base::ValueKind::kDictionary), flags);
}

void PrefRegistrySimple::RegisterInt64Pref(std::string_view path,
                                           int64_t default_value,
                                           RegistrationFlags flags) {
  RegisterPref(path, base::Int64ToValue(default_value), flags);
}

base::scoped_refptr<DefaultPrefStore> PrefRegistrySimple::GetDefaults() const {
  return defaults_;
}

RegistrationFlags PrefRegistrySimple::GetRegistrationFlags(std::string_view path) const {
  auto it = registration_flags_.find(path);
  return it == registration_flags_.end() ? kNoRegistrationFlags : it->second;
}

void PrefRegistrySimple::RegisterPref(std::string_view path,
                                      base::Value default_value,
                                      RegistrationFlags flags) {
  defaults_->SetDefaultValue(path, std::move(default_value));
  // Zero flags are not stored, so registering a path again with no flags keeps its earlier flags;
  // GetRegistrationFlags falls back to kNoRegistrationFlags for paths absent from the map.
  if (flags != kNoRegistrationFlags)
    registration_flags_[std::string(path)] = flags;
  OnPrefRegistered(path, flags);
}

}  // namespace prefs
