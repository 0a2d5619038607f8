/*
 * Reads the updater's settings out of the cached device-management answer for the Kirvo policy
 * type. GetKirvoPolicySettings runs a fixed chain: DM token check, path built from the cache root
 * and the Base64 of the policy type, an ownership and DACL check for system installs, a
 * size-bounded read, then parsing of the answer, its policy data and finally the settings; any
 * failed step logs a verbose line and gives null. The ownership check walks from the file up to a
 * given folder, requiring each level to be owned by, and writable only by, the SIDs from
 * TrustedCacheWriters.
 */
#include "updater/device_management/dm_storage.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/encoding/base64.h"
#include "base/files/file_util.h"
#include "base/logging/logging.h"
#include "base/win/security_descriptor.h"
#include "base/win/sid.h"
#include "updater/device_management/proto/policy_fetch_response.pb.h"
#include "updater/util/util.h"
#include "updater/util/win_util.h"
#include "winsys/base/access_rights.h"
#include "winsys/security/acl.h"
#include "winsys/security/security_info.h"

namespace updater {
namespace {

constexpr char kCachedPolicyInfoFileName[] = "CachedPolicyInfo";
constexpr char kPolicyFetchResponseFileName[] = "PolicyFetchResponse";

// Rights that let a holder change what a file or folder holds.
constexpr uint32_t kWriteRights = winsys::GENERIC_WRITE | winsys::GENERIC_ALL |
                                  winsys::FILE_WRITE_DATA | winsys::FILE_APPEND_DATA |
                                  winsys::FILE_DELETE_CHILD | winsys::DELETE | winsys::WRITE_DAC |
                                  winsys::WRITE_OWNER;

// A SID that cannot be converted is treated as untrusted.
bool IsTrusted(const std::vector<base::win::Sid>& trusted, const void* sid) {
  std::optional<base::win::Sid> candidate = base::win::Sid::FromPSID(sid);
  if (!candidate)
    return false;
  for (const base::win::Sid& writer : trusted) {
    if (writer == *candidate)
      return true;
  }
  return false;
}

// Whether `path` is owned by a trusted writer and grants write rights to no
// one else.
bool IsPathWrittenOnlyBy(const base::FilePath& path, const std::vector<base::win::Sid>& trusted) {
  std::optional<base::win::SecurityDescriptor> descriptor = base::win::SecurityDescriptor::FromFile(
      path, winsys::OWNER_SECURITY_INFORMATION | winsys::DACL_SECURITY_INFORMATION);
  // A missing owner or DACL fails the check, and so does a null DACL, since Windows grants
  // everyone full access through a null DACL.
  if (!descriptor || !descriptor->owner() || !descriptor->dacl() || descriptor->dacl()->is_null())
    return false;
  if (!IsTrusted(trusted, descriptor->owner()->GetPSID()))
    return false;
  const winsys::ACL* dacl = descriptor->dacl()->get();
  // A failed GetAce fails the whole check rather than skipping that entry.
  for (winsys::DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!winsys::GetAce(dacl, i, &ace))
      return false;
    const auto* allowed = static_cast<const winsys::ACCESS_ALLOWED_ACE*>(ace);
    // Deny ACEs, inherit-only ACEs (which do not apply to this object) and ACEs without write bits
    // cannot widen who may write here, so only the rest need a trusted SID.
    if (allowed->Header.AceType != winsys::ACCESS_ALLOWED_ACE_TYPE ||
        (allowed->Header.AceFlags & winsys::INHERIT_ONLY_ACE) || !(allowed->Mask & kWriteRights)) {
      continue;
    }
    if (!IsTrusted(trusted, &allowed->SidStart))
      return false;
  }
  return true;
}

}  // namespace

std::vector<base::win::Sid> TrustedCacheWriters() {
  std::vector<base::win::Sid> sids;
  // "SY" and "BA" are the SDDL aliases for LocalSystem and the built-in Administrators group; an
  // alias that fails to convert is simply left out.
  for (const char16_t* alias : {u"SY", u"BA"}) {
    if (std::optional<base::win::Sid> sid = base::win::Sid::FromSddlString(alias))
      sids.push_back(std::move(*sid));
  }
  std::optional<base::win::Sid> user;
  // The process user is added only when the lookup gives a non-negative result and an actual SID.
  if (GetProcessUserSid(&user) >= 0 && user)
    sids.push_back(std::move(*user));
  return sids;
}

bool IsWrittenOnlyByAdministrators(const base::FilePath& file, const base::FilePath& top_folder) {
  const std::vector<base::win::Sid> trusted = TrustedCacheWriters();
  // Checks each level from the file upward. Called with the cache root's parent, a root of
  // T\VorelMini\Policies checks the file, its type folder, Policies and VorelMini, then stops.
  base::FilePath path = file;
  while (true) {
    if (!IsPathWrittenOnlyBy(path, trusted))
      return false;
    // Paths are compared as given, so a `top_folder` written differently from the walked parent is
    // never reached.
    if (path == top_folder)
      return true;
    const base::FilePath parent = path.DirName();
    // `top_folder` is not above `file`.
    if (parent == path)
      return false;
    path = parent;
  }
}

DMStorage::DMStorage(const base::FilePath& policy_cache_root,
                     std::unique_ptr<TokenService> token_service)
    : policy_cache_root_(policy_cache_root),
      cached_policy_info_file_(policy_cache_root.AppendASCII(kCachedPolicyInfoFileName)),
      token_service_(std::move(token_service)) {
  // A null token service stops the process here rather than failing later in IsValidDMToken.
  CHECK(token_service_);
}

DMStorage::~DMStorage() = default;

bool DMStorage::IsValidDMToken() const {
  const std::string dm_token = token_service_->GetDmToken();
  // An empty token means none could be read.
  return !dm_token.empty() && dm_token != kInvalidDmToken;
}

std::unique_ptr<KirvoSettingsClientProto> DMStorage::GetKirvoPolicySettings() const {
  if (!IsValidDMToken()) {
    VLOG(1) << "No valid DM token.";
    return nullptr;
  }
  // The cached answer lives in a folder named by the Base64 of the policy type, under the cache
  // root.
  const base::FilePath policy_file =
      policy_cache_root_.AppendASCII(base::Base64Encode(kKirvoPolicyType))
          .AppendASCII(kPolicyFetchResponseFileName);
  auto settings = std::make_unique<KirvoSettingsClientProto>();
  if (base::PathExists(policy_file)) {
    // The cache folder and the file must not be open to writers other than
    // the system's own.
    const bool trusted = !IsSystemInstall() ||
                         IsWrittenOnlyByAdministrators(policy_file, policy_cache_root_.DirName());
    std::string content;
    ::enterprise_management::PolicyFetchResponse response;
    ::enterprise_management::PolicyData data;
    if (!trusted) {
      VLOG(1) << "The cached policies may have been written by a user who is not an administrator.";
    } else if (!base::ReadFileToStringWithMaxSize(policy_file, &content, kMaxCachedPolicySize)) {
      VLOG(1) << "The cached policies cannot be read or are larger than " << kMaxCachedPolicySize
              << " bytes.";
    } else if (!content.empty() && response.ParseFromString(content) &&
               data.ParseFromString(response.policy_data())) {
      // An answer without a policy type is accepted; only a different stated type is rejected.
      if (data.has_policy_type() && data.policy_type() != kKirvoPolicyType) {
        VLOG(1) << "The cached policies are of another type.";
      } else if (data.has_policy_value() && settings->ParseFromString(data.policy_value())) {
        return settings;
      }
    }
  }
  VLOG(1) << "No Kirvo policies.";
  return nullptr;
}

}  // namespace updater
