// Reads arbitrary bytes as the device-management cache's policy answer, as
// the system updater would: through the default storage of a private system
// root holding a DM token, then asks the "Device Management" source every
// question it answers. Nothing may crash, and a source exists only for an
// answer that parses.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "base/command_line.h"
#include "base/encoding/base64.h"
#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/logging/logging.h"
#include "base/win/registry.h"
#include "testing/private_folder.h"
#include "updater/device_management/dm_policy_manager.h"
#include "updater/device_management/dm_storage.h"
#include "winsys/base/command_line_text.h"
#include "winsys/registry/registry.h"

namespace {

base::FilePath CacheFile() {
  static const base::FilePath file = [] {
    winsys::test::PrivateSystemRoot("kv-policy-fuzz");
    winsys::SetCommandLineForTesting(u"updater.exe --system");
    base::CommandLine::InitForCurrentProcess();
    base::SetMinimumLogSeverity(base::LOGGING_FATAL);
    base::win::RegKey key(winsys::HKEY_LOCAL_MACHINE, u"Software\\VorelMini\\Enrollment\\",
                          winsys::KEY_WRITE | winsys::KEY_WOW64_32KEY);
    if (key.WriteValue(u"dmtoken", u"token") != 0)
      __builtin_trap();
    base::scoped_refptr<updater::DMStorage> storage = updater::GetDefaultDMStorage();
    if (!storage)
      __builtin_trap();
    const base::FilePath folder =
        storage->policy_cache_root().AppendASCII(base::Base64Encode(updater::kKirvoPolicyType));
    if (!base::CreateDirectory(folder))
      __builtin_trap();
    return folder.AppendASCII("PolicyFetchResponse");
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const base::FilePath file = CacheFile();
  if (!base::WriteFile(file, std::string_view(reinterpret_cast<const char*>(data), size)))
    __builtin_trap();
  auto manager = updater::CreateDMPolicyManager(std::nullopt);
  if (!manager)
    return 0;
  manager->GetLastCheckPeriod();
  manager->GetUpdatesSuppressedTimes();
  manager->GetDownloadPreference();
  manager->GetProxyMode();
  manager->GetProxyPacUrl();
  manager->GetProxyServer();
  manager->GetForceInstallApps();
  if (std::optional<std::vector<std::string>> apps = manager->GetAppsWithPolicy()) {
    for (const std::string& app : *apps) {
      manager->GetEffectivePolicyForAppInstalls(app);
      manager->GetEffectivePolicyForAppUpdates(app);
      manager->GetTargetVersionPrefix(app);
      manager->GetTargetChannel(app);
      manager->IsRollbackToTargetVersionAllowed(app);
    }
  }
  return 0;
}
