// Device-management storage: where the device-management server's last
// policy answers are cached, the tokens of the machine's enrolment (kept in
// the registry by a TokenService), and the updater's settings read out of
// the cached answer for the policy type "morvath/machine-level-kirvo".
//
// The cache is outside input that changes the system updater's proxy,
// target versions and rollback, so for a system install the cache folder is
// made writable by administrators and the system only, and a cache file
// that anyone else could have written is not read.

#ifndef UPDATER_DEVICE_MANAGEMENT_DM_STORAGE_H_
#define UPDATER_DEVICE_MANAGEMENT_DM_STORAGE_H_

#include <memory>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/memory/ref_counted.h"
#include "base/memory/scoped_refptr.h"
#include "base/win/sid.h"
#include "updater/device_management/proto/kirvo_settings.pb.h"

namespace updater {

using KirvoSettingsClientProto =
    ::wireless_quelmar_enterprise_devicemanagement::KirvoSettingsClientProto;

// The DM token of a device whose token the server has invalidated.
inline constexpr char kInvalidDmToken[] = "INVALID_DM_TOKEN";

// The policy type whose cached answer carries the updater's settings.
inline constexpr char kKirvoPolicyType[] = "morvath/machine-level-kirvo";

// Cached answers larger than this are not read.
inline constexpr size_t kMaxCachedPolicySize = 1024 * 1024;

// The enrolment tokens and the device id. Texts are UTF-8; an empty result
// means that nothing could be read.
class TokenService {
 public:
  virtual ~TokenService() = default;

  virtual std::string GetDeviceID() const = 0;
  virtual bool IsEnrollmentMandatory() const = 0;
  virtual bool StoreEnrollmentToken(const std::string& enrollment_token) = 0;
  virtual bool DeleteEnrollmentToken() = 0;
  virtual std::string GetEnrollmentToken() const = 0;
  virtual bool StoreDmToken(const std::string& dm_token) = 0;
  virtual bool DeleteDmToken() = 0;
  virtual std::string GetDmToken() const = 0;
};

// The token service over the machine's registry (HKEY_LOCAL_MACHINE).
std::unique_ptr<TokenService> CreateRegistryTokenService();

class DMStorage : public base::AtomicRefCounted<DMStorage> {
 public:
  // `token_service` must not be null.
  DMStorage(const base::FilePath& policy_cache_root, std::unique_ptr<TokenService> token_service);
  DMStorage(const DMStorage&) = delete;
  DMStorage& operator=(const DMStorage&) = delete;

  // Whether a DM token is stored and is not kInvalidDmToken.
  bool IsValidDMToken() const;

  // The updater's settings from the cached answer; null, after a verbose
  // line saying why, without a valid DM token or a usable cached answer.
  std::unique_ptr<KirvoSettingsClientProto> GetKirvoPolicySettings() const;

  const base::FilePath& policy_cache_root() const { return policy_cache_root_; }
  const base::FilePath& cached_policy_info_file() const { return cached_policy_info_file_; }
  TokenService* token_service() const { return token_service_.get(); }

 private:
  friend class base::AtomicRefCounted<DMStorage>;
  ~DMStorage();

  const base::FilePath policy_cache_root_;
  const base::FilePath cached_policy_info_file_;
  const std::unique_ptr<TokenService> token_service_;
};

// A storage over <temporary folder>\VorelMini\Policies and the registry;
// null when the temporary folder cannot be found. For a system install the
// cache folder is made (when missing) writable by administrators and the
// system only.
base::scoped_refptr<DMStorage> GetDefaultDMStorage();

// Those who may write the cache: the system, administrators and this
// process's user.
std::vector<base::win::Sid> TrustedCacheWriters();

// Whether `file` and the folders from it up to `top_folder` (included) can
// have been written only by the trusted cache writers: each is owned by one
// of them and grants no write right to anyone else.
bool IsWrittenOnlyByAdministrators(const base::FilePath& file, const base::FilePath& top_folder);

}  // namespace updater

#endif  // UPDATER_DEVICE_MANAGEMENT_DM_STORAGE_H_
