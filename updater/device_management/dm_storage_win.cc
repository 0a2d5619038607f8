// The registry token service and the default storage.

#include <memory>
#include <string>

#include "base/files/file_util.h"
#include "base/files/file_util_temp.h"
#include "base/logging/logging.h"
#include "base/strings/sys_string_conversions.h"
#include "base/win/registry.h"
#include "base/win/security_descriptor.h"
#include "base/win/sid.h"
#include "updater/device_management/dm_storage.h"
#include "updater/util/registry_util.h"
#include "updater/util/util.h"
#include "winsys/base/access_rights.h"
#include "winsys/registry/registry.h"
#include "winsys/security/acl.h"
#include "winsys/security/security_info.h"

namespace updater {
namespace {

constexpr char16_t kRegKeyCryptography[] = u"SOFTWARE\\Microsoft\\Cryptography\\";
constexpr char16_t kRegValueMachineGuid[] = u"MachineGuid";
constexpr char16_t kRegKeyCloudManagement[] = u"Software\\Policies\\VorelMini\\CloudManagement\\";
constexpr char16_t kRegValueEnrollmentMandatory[] = u"EnrollmentMandatory";
constexpr char16_t kRegValueEnrollmentToken[] = u"EnrollmentToken";
constexpr char16_t kRegKeyLegacyPolicies[] = u"Software\\Policies\\VorelMini\\Vorel\\";
constexpr char16_t kRegValueLegacyEnrollmentToken[] = u"CloudManagementEnrollmentToken";
// The DM token has two places. The first is read and written in the 32-bit view, and the legacy
// one only in the 64-bit view.
constexpr char16_t kRegKeyDmToken[] = u"Software\\VorelMini\\Enrollment\\";
constexpr char16_t kRegKeyLegacyDmToken[] = u"Software\\VorelMini\\Vorel\\Enrollment\\";
constexpr char16_t kRegValueDmToken[] = u"dmtoken";

// The text of `name` under HKLM\`key` in the view of `view`; empty when
// the key or the value cannot be read.
std::string ReadString(const char16_t* key, const char16_t* name, winsys::REGSAM view) {
  base::win::RegKey reg_key;
  std::u16string value;
  if (reg_key.Open(winsys::HKEY_LOCAL_MACHINE, key, winsys::KEY_READ | view) !=
          winsys::ERROR_SUCCESS ||
      reg_key.ReadValue(name, &value) != winsys::ERROR_SUCCESS) {
    return std::string();
  }
  // Registry text is UTF-16; callers get UTF-8.
  return base::SystemWideToUtf8(value);
}

// The text of the first of the two places that can be read.
std::string ReadFirstString(const char16_t* key,
                            const char16_t* name,
                            winsys::REGSAM view,
                            const char16_t* fallback_key,
                            const char16_t* fallback_name,
                            winsys::REGSAM fallback_view) {
  base::win::RegKey reg_key;
  std::u16string value;
  // Falls back when either the open or the read fails, for example with a value the read rejects.
  // An existing but empty value is returned as "" without trying the fallback.
  if (reg_key.Open(winsys::HKEY_LOCAL_MACHINE, key, winsys::KEY_READ | view) ==
          winsys::ERROR_SUCCESS &&
      reg_key.ReadValue(name, &value) == winsys::ERROR_SUCCESS) {
    return base::SystemWideToUtf8(value);
  }
  return ReadString(fallback_key, fallback_name, fallback_view);
}

// Keeps the enrollment token, the DM token, the mandatory-enrollment flag and the device ID in
// HKLM. Writes go to the current places, and reads fall back to the legacy ones.
class RegistryTokenService : public TokenService {
 public:
  std::string GetDeviceID() const override {
    return ReadString(kRegKeyCryptography, kRegValueMachineGuid, winsys::KEY_WOW64_64KEY);
  }

  bool IsEnrollmentMandatory() const override {
    base::win::RegKey key;
    winsys::DWORD mandatory = 0;
    // False when the key or the value is missing; any nonzero DWORD means enrollment is mandatory.
    return key.Open(winsys::HKEY_LOCAL_MACHINE, kRegKeyCloudManagement,
                    Wow6432(winsys::KEY_READ)) == winsys::ERROR_SUCCESS &&
           key.ReadValueDW(kRegValueEnrollmentMandatory, &mandatory) == winsys::ERROR_SUCCESS &&
           mandatory != 0;
  }

  bool StoreEnrollmentToken(const std::string& enrollment_token) override {
    // Writes only the current place; the legacy enrollment value is read but never written here.
    const bool stored =
        SetRegistryKey(winsys::HKEY_LOCAL_MACHINE, kRegKeyCloudManagement, kRegValueEnrollmentToken,
                       base::SystemUtf8ToWide(enrollment_token));
    VLOG(1) << "Enrollment token " << (stored ? "stored." : "could not be stored.");
    return stored;
  }

  bool DeleteEnrollmentToken() override {
    VLOG(1) << "DeleteEnrollmentToken";
    // The legacy value is deleted only if deleting the current one succeeded, because && stops at
    // the first failure.
    return DeleteRegValue(winsys::HKEY_LOCAL_MACHINE, kRegKeyCloudManagement,
                          kRegValueEnrollmentToken) &&
           DeleteRegValue(winsys::HKEY_LOCAL_MACHINE, kRegKeyLegacyPolicies,
                          kRegValueLegacyEnrollmentToken);
  }

  std::string GetEnrollmentToken() const override {
    // Both enrollment places are read in the 32-bit view.
    return ReadFirstString(kRegKeyCloudManagement, kRegValueEnrollmentToken,
                           winsys::KEY_WOW64_32KEY, kRegKeyLegacyPolicies,
                           kRegValueLegacyEnrollmentToken, winsys::KEY_WOW64_32KEY);
  }

  bool StoreDmToken(const std::string& dm_token) override {
    const std::u16string token = base::SystemUtf8ToWide(dm_token);
    // The current place is written first. If the legacy write below fails, the call returns false
    // even though the current place already holds the new token.
    if (!SetRegistryKey(winsys::HKEY_LOCAL_MACHINE, kRegKeyDmToken, kRegValueDmToken, token)) {
      VLOG(1) << "Failed to write DM token.";
      return false;
    }
    base::win::RegKey legacy;
    // Create makes the legacy key when it is missing, so storing a token always leaves a legacy
    // key in the 64-bit view.
    if (legacy.Create(winsys::HKEY_LOCAL_MACHINE, kRegKeyLegacyDmToken,
                      winsys::KEY_WRITE | winsys::KEY_WOW64_64KEY) != winsys::ERROR_SUCCESS ||
        legacy.WriteValue(kRegValueDmToken, token.c_str()) != winsys::ERROR_SUCCESS) {
      VLOG(1) << "Failed to write DM token at the legacy place.";
      return false;
    }
    VLOG(1) << "DM token updated.";
    return true;
  }

  bool DeleteDmToken() override {
    if (!DeleteRegValue(winsys::HKEY_LOCAL_MACHINE, kRegKeyDmToken, kRegValueDmToken)) {
      VLOG(1) << "Failed to delete DM token.";
      return false;
    }
    // Only an existing legacy key is opened: deleting must not create it.
    base::win::RegKey legacy;
    if (legacy.Open(winsys::HKEY_LOCAL_MACHINE, kRegKeyLegacyDmToken,
                    winsys::KEY_READ | winsys::KEY_WRITE | winsys::KEY_WOW64_64KEY) ==
        winsys::ERROR_SUCCESS) {
      const winsys::LONG result = legacy.DeleteValue(kRegValueDmToken);
      // ERROR_FILE_NOT_FOUND means the legacy value is already gone, so it is not treated as a
      // failure.
      if (result != winsys::ERROR_SUCCESS && result != winsys::ERROR_FILE_NOT_FOUND) {
        VLOG(1) << "Failed to delete DM token from the legacy place.";
        return false;
      }
    }
    VLOG(1) << "DeleteDmToken"
            << ": success.";
    return true;
  }

  std::string GetDmToken() const override {
    // The current place wins; the legacy 64-bit place is used only when the current one cannot be
    // read.
    return ReadFirstString(kRegKeyDmToken, kRegValueDmToken, winsys::KEY_WOW64_32KEY,
                           kRegKeyLegacyDmToken, kRegValueDmToken, winsys::KEY_WOW64_64KEY);
  }
};

// Makes `folder` (and what is missing above it) and gives it a protected
// DACL: full access for the system, administrators and this process's user,
// reading for users.
void CreateAdministratorsOnlyFolder(const base::FilePath& folder) {
  // The DACL is applied only to a folder this call creates; a folder that already exists keeps
  // whatever DACL it has.
  if (base::PathExists(folder) || !base::CreateDirectory(folder))
    return;
  std::vector<base::win::ExplicitAccessEntry> entries;
  // Both flags pass each entry on to files and subfolders, so the cached policy file inside gets
  // the same access.
  constexpr uint32_t kInherit = winsys::OBJECT_INHERIT_ACE | winsys::CONTAINER_INHERIT_ACE;
  for (const base::win::Sid& writer : TrustedCacheWriters()) {
    entries.emplace_back(writer, base::win::SecurityAccessMode::kGrant, winsys::FILE_ALL_ACCESS,
                         kInherit);
  }
  if (std::optional<base::win::Sid> users = base::win::Sid::FromSddlString(u"BU")) {
    entries.emplace_back(*users, base::win::SecurityAccessMode::kGrant,
                         winsys::FILE_GENERIC_READ | winsys::FILE_GENERIC_EXECUTE, kInherit);
  }
  base::win::SecurityDescriptor descriptor;
  // An empty DACL that is marked protected drops the entries the folder would inherit from its
  // parent, so only the entries built above apply.
  descriptor.set_dacl(base::win::AccessControlList());
  descriptor.set_dacl_protected(true);
  if (!descriptor.SetDaclEntries(entries) ||
      !descriptor.WriteToFile(folder, winsys::DACL_SECURITY_INFORMATION)) {
    VLOG(1) << "Failed to restrict the policy cache folder.";
  }
}

}  // namespace

std::unique_ptr<TokenService> CreateRegistryTokenService() {
  return std::make_unique<RegistryTokenService>();
}

// Returns null when no temp folder is known. The cache root is <temp>/VorelMini/Policies.
base::scoped_refptr<DMStorage> GetDefaultDMStorage() {
  base::FilePath temp;
  if (!base::GetTempDir(&temp))
    return nullptr;
  const base::FilePath product = temp.AppendASCII("VorelMini");
  const base::FilePath root = product.AppendASCII("Policies");
  if (IsSystemInstall()) {
    // The parent must be made first. If the root were created first, CreateDirectory would make
    // the parent without the restricted DACL, and the PathExists check would then skip it.
    CreateAdministratorsOnlyFolder(product);
    CreateAdministratorsOnlyFolder(root);
  }
  // A user install creates no folders here; the storage gets the root path either way.
  return base::MakeRefCounted<DMStorage>(root, CreateRegistryTokenService());
}

}  // namespace updater
