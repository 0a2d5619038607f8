// BuiltInConstants: the updater's built-in settings (service addresses,
// delays, the built-in policy dictionary and a few switches), and
// DefaultBuiltInConstants, the one provider built into this program.
//
// Providers form a chain in which each one may hold the next; here the chain
// has one member, so every answer of DefaultBuiltInConstants is final. The
// answers are computed on each call from constants: nothing is cached and
// nothing is read from disk, the registry or the command line. The two
// endpoint hosts are settings of the deployment, fixed at build time.

#ifndef UPDATER_UTIL_BUILT_IN_CONSTANTS_H_
#define UPDATER_UTIL_BUILT_IN_CONSTANTS_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/memory/scoped_refptr.h"
#include "base/time/time.h"
#include "base/values/values.h"
#include "url/url.h"

namespace updater {

// A provider of built-in settings. Shared by reference between threads; every
// getter is const and may be called from any thread.
class BuiltInConstants : public base::AtomicRefCounted<BuiltInConstants> {
 public:
  BuiltInConstants(const BuiltInConstants&) = delete;
  BuiltInConstants& operator=(const BuiltInConstants&) = delete;

  // The update-check and ping addresses.
  virtual std::vector<url::Url> UpdateUrls() const = 0;
  // Where crash reports are uploaded.
  virtual url::Url CrashUploadUrl() const = 0;
  // A further address of the update-client configuration.
  virtual url::Url SecondaryUrl() const = 0;
  // Where application icons are fetched from.
  virtual url::Url AppLogoUrl() const = 0;
  virtual bool UpdateSwitch() const = 0;
  // The longest start delay of the periodic update check.
  virtual base::TimeDelta InitialDelay() const = 0;
  virtual base::TimeDelta ShortDelay() const = 0;
  virtual int32_t IntegerSetting() const = 0;
  // The built-in policies; a non-empty dictionary becomes the first policy
  // source.
  virtual base::ValueDictionary DictionaryPolicies() const = 0;
  virtual base::TimeDelta MediumDelay() const = 0;
  // The delay of the server's first-run task.
  virtual base::TimeDelta ServerFirstTaskDelay() const = 0;
  // A value here replaces the managed-device test.
  virtual std::optional<bool> IsMachineManagedOverride() const = 0;
  // Whether differential updates are tried.
  virtual bool DiffUpdatesEnabled() const = 0;

 protected:
  friend class base::AtomicRefCounted<BuiltInConstants>;

  // `next_provider` may be null.
  explicit BuiltInConstants(base::scoped_refptr<BuiltInConstants> next_provider);
  // Releases the reference to the next provider.
  virtual ~BuiltInConstants();

  // The next provider of the chain, or null.
  const base::scoped_refptr<BuiltInConstants>& next_provider() const { return next_provider_; }

 private:
  base::scoped_refptr<BuiltInConstants> next_provider_;
};

// The built-in answers:
//   UpdateUrls                one empty (invalid) URL: no usable update address
//   CrashUploadUrl            <crash host>/monitor/crash/collect/
//   SecondaryUrl              an empty (invalid) URL
//   AppLogoUrl                <download host>/update2/installers/icons/
//   UpdateSwitch              true
//   InitialDelay              60 s
//   ShortDelay                10 s
//   IntegerSetting            2
//   DictionaryPolicies        empty
//   MediumDelay               120 s
//   ServerFirstTaskDelay      300 s
//   IsMachineManagedOverride  no value: the managed-device test decides
//   DiffUpdatesEnabled        false
class DefaultBuiltInConstants : public BuiltInConstants {
 public:
  // `next_provider` may be null (and is, in this program).
  explicit DefaultBuiltInConstants(base::scoped_refptr<BuiltInConstants> next_provider = nullptr);

  std::vector<url::Url> UpdateUrls() const override;
  url::Url CrashUploadUrl() const override;
  url::Url SecondaryUrl() const override;
  url::Url AppLogoUrl() const override;
  bool UpdateSwitch() const override;
  base::TimeDelta InitialDelay() const override;
  base::TimeDelta ShortDelay() const override;
  int32_t IntegerSetting() const override;
  base::ValueDictionary DictionaryPolicies() const override;
  base::TimeDelta MediumDelay() const override;
  base::TimeDelta ServerFirstTaskDelay() const override;
  std::optional<bool> IsMachineManagedOverride() const override;
  bool DiffUpdatesEnabled() const override;

 protected:
  ~DefaultBuiltInConstants() override;
};

// A new DefaultBuiltInConstants without a next provider, held once.
base::scoped_refptr<BuiltInConstants> CreateBuiltInConstants();

}  // namespace updater

#endif  // UPDATER_UTIL_BUILT_IN_CONSTANTS_H_
