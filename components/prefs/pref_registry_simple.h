// PrefRegistrySimple: where a program declares every preference it uses,
// before the PrefService is made: the path, the default value (whose kind
// fixes the preference's kind) and the registration flags.
//
//   auto registry = base::MakeRefCounted<PrefRegistrySimple>();
//   registry->RegisterIntegerPref("update_client.retries", 3);
//   registry->RegisterInt64Pref("update_client.last_check", 0);  // a time
//
// 64-bit numbers and times have no Value kind of their own: they are String
// preferences holding decimal text.

#ifndef COMPONENTS_PREFS_PREF_REGISTRY_SIMPLE_H_
#define COMPONENTS_PREFS_PREF_REGISTRY_SIMPLE_H_

#include <stdint.h>

#include <string_view>

#include "base/memory/ref_counted.h"
#include "base/memory/scoped_refptr.h"
#include "base/values/values.h"
#include "components/prefs/default_pref_store.h"
#include "components/prefs/pref_path_map.h"

namespace prefs {

// Registration flags.
using RegistrationFlags = uint32_t;
inline constexpr RegistrationFlags kNoRegistrationFlags = 0;
// Changes of the preference are written lossily (kLossyWrite).
inline constexpr RegistrationFlags kLossyPref = 0x100;

class PrefRegistrySimple : public base::RefCounted<PrefRegistrySimple> {
 public:
  PrefRegistrySimple();
  PrefRegistrySimple(const PrefRegistrySimple&) = delete;
  PrefRegistrySimple& operator=(const PrefRegistrySimple&) = delete;

  // Registering a path again replaces its default; flags once set stay.
  void RegisterBooleanPref(std::string_view path,
                           bool default_value,
                           RegistrationFlags flags = kNoRegistrationFlags);
  void RegisterIntegerPref(std::string_view path,
                           int default_value,
                           RegistrationFlags flags = kNoRegistrationFlags);
  void RegisterStringPref(std::string_view path,
                          std::string_view default_value,
                          RegistrationFlags flags = kNoRegistrationFlags);
  // The default is an empty dictionary.
  void RegisterDictionaryPref(std::string_view path,
                              RegistrationFlags flags = kNoRegistrationFlags);
  // A String preference whose default is the decimal text of
  // `default_value`; times are registered so, with 0.
  void RegisterInt64Pref(std::string_view path,
                         int64_t default_value,
                         RegistrationFlags flags = kNoRegistrationFlags);

  // The store of the defaults.
  base::scoped_refptr<DefaultPrefStore> GetDefaults() const;

  // The flags of `path`; 0 when it has none.
  RegistrationFlags GetRegistrationFlags(std::string_view path) const;

 protected:
  friend class base::RefCounted<PrefRegistrySimple>;
  virtual ~PrefRegistrySimple();

  // Called after each registration.
  virtual void OnPrefRegistered(std::string_view path, RegistrationFlags flags) {}

 private:
  void RegisterPref(std::string_view path, base::Value default_value, RegistrationFlags flags);

  const base::scoped_refptr<DefaultPrefStore> defaults_;
  // Only paths registered with flags.
  PrefPathMap<RegistrationFlags> registration_flags_;
};

}  // namespace prefs

#endif  // COMPONENTS_PREFS_PREF_REGISTRY_SIMPLE_H_
