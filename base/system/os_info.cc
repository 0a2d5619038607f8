/*
 * Classifies the running Windows installation. The constructor gathers version numbers from
 * GetVersionExW and the product type from GetProductInfo. It reads the update revision and release
 * id from the registry, the process and native machine types from IsWow64Process2, and the
 * processor count and allocation granularity from a SYSTEM_INFO. From these it derives the version
 * and edition. GetInstance builds one leaked instance from a cached native SYSTEM_INFO, unless a
 * test instance was installed; that is checked on every call.
 */
#include "base/system/os_info.h"

#include <atomic>

#include "base/logging/check_error.h"
#include "base/strings/utf_string_conversions.h"
#include "base/win/registry.h"
#include "winsys/handles/handles.h"
#include "winsys/os/os_facts.h"

namespace base {
namespace {

const winsys::SYSTEM_INFO& NativeSystemInfo() {
  // Initialized once, on first use, as a function-local static; GetInstance and
  // GetWindowsArchitecture both read it.
  static const winsys::SYSTEM_INFO info = [] {
    winsys::SYSTEM_INFO native;
    winsys::GetNativeSystemInfo(&native);
    return native;
  }();
  return info;
}

// Maps GetProductInfo codes to editions. Any code not listed gives kHome, including 0, which is
// left when GetProductInfo sets nothing.
WindowsEdition EditionFromProductType(uint32_t product_type) {
  switch (product_type) {
    case 4:
    case 6:
    case 16:
    case 27:
    case 70:
    case 72:
    case 84:
    case 125:
    case 126:
    case 129:
    case 130:
      return WindowsEdition::kEnterprise;
    case 7:
    case 8:
    case 9:
    case 10:
    case 12:
    case 13:
    case 14:
    case 15:
    case 17:
    case 18:
    case 25:
      return WindowsEdition::kServer;
    case 1:
    case 48:
      return WindowsEdition::kProfessional;
    case 121:
    case 122:
      return WindowsEdition::kEducation;
    case 164:
    case 165:
      return WindowsEdition::kEducationPro;
    default:
      return WindowsEdition::kHome;
  }
}

}  // namespace

// static
WindowsVersion OsInfo::MajorMinorBuildToVersion(uint32_t major, uint32_t minor, uint32_t build) {
  // Checked before major 10; major 10 covers the later builds through its own table.
  if (major == 11)
    return WindowsVersion::kWin11;
  if (major == 10) {
    struct Release {
      uint32_t first_build;
      WindowsVersion version;
    };
    // Sorted by descending first build; the loop returns the first entry whose first_build is at
    // most build, so new entries must keep that order. Example: 19040 passes 22631 down to 19041
    // and stops at 18363, giving kWin10_19H2. 21999 stops at 20348, giving kServer2022.
    static constexpr Release kReleases[] = {
        {22631, WindowsVersion::kWin11_23H2}, {22621, WindowsVersion::kWin11_22H2},
        {22000, WindowsVersion::kWin11},      {20348, WindowsVersion::kServer2022},
        {19045, WindowsVersion::kWin10_22H2}, {19044, WindowsVersion::kWin10_21H2},
        {19043, WindowsVersion::kWin10_21H1}, {19042, WindowsVersion::kWin10_20H2},
        {19041, WindowsVersion::kWin10_20H1}, {18363, WindowsVersion::kWin10_19H2},
        {18362, WindowsVersion::kWin10_19H1}, {17763, WindowsVersion::kWin10RS5},
        {17134, WindowsVersion::kWin10RS4},   {16299, WindowsVersion::kWin10RS3},
        {15063, WindowsVersion::kWin10RS2},   {14393, WindowsVersion::kWin10RS1},
        {10586, WindowsVersion::kWin10TH2},
    };
    for (const Release& release : kReleases) {
      if (build >= release.first_build)
        return release.version;
    }
    // Builds below 10586.
    return WindowsVersion::kWin10;
  }
  if (major == 6) {
    switch (minor) {
      case 0:
        return WindowsVersion::kVista;
      case 1:
        return WindowsVersion::kWin7;
      case 2:
        return WindowsVersion::kWin8;
      default:
        // Minor 3 and anything higher, such as 6.4.
        return WindowsVersion::kWin8_1;
    }
  }
  if (major == 5) {
    switch (minor) {
      case 0:
        return WindowsVersion::kPreXP;
      case 1:
        return WindowsVersion::kXP;
      default:
        // Minor 2 and anything higher.
        return WindowsVersion::kServer2003;
    }
  }
  if (major < 5)
    return WindowsVersion::kPreXP;
  // Majors 7 to 9 and 12 and up reach here. The tests expect exactly one error-severity log line
  // from each such call.
  TriggerNotReached();
  return WindowsVersion::kWinLast;
}

namespace {
// Atomic, so a pointer installed with release is seen whole by a later acquire load on another
// thread.
std::atomic<const OsInfo*> g_instance_for_testing{nullptr};
}  // namespace

// static
const OsInfo* OsInfo::GetInstance() {
  // Checked before the static, so a test instance wins even after the real one exists.
  if (const OsInfo* replaced = g_instance_for_testing.load(std::memory_order_acquire))
    return replaced;
  // Built on the first call that finds no test instance, and never deleted.
  static const OsInfo* const instance = new OsInfo(NativeSystemInfo());
  return instance;
}

// static
void OsInfo::SetInstanceForTesting(const OsInfo* info) {
  // Does not take ownership; the caller must keep info alive until it passes null.
  g_instance_for_testing.store(info, std::memory_order_release);
}

// static
OsInfo OsInfo::CreateForTesting() {
  // Reads the system facts afresh rather than the cached SYSTEM_INFO, so tests that change the
  // facts see the new values.
  winsys::SYSTEM_INFO system_info;
  winsys::GetNativeSystemInfo(&system_info);
  return OsInfo(system_info);
}

OsInfo::OsInfo(const winsys::SYSTEM_INFO& system_info) {
  // The size field must be set before GetVersionExW. If the call fails, every field stays zero, so
  // major_ is 0 and the version is kPreXP.
  winsys::OSVERSIONINFOEXW version_info = {};
  version_info.dwOSVersionInfoSize = sizeof(version_info);
  winsys::GetVersionExW(&version_info);
  winsys::DWORD product_type = 0;
  // Left at 0 if GetProductInfo sets nothing, which maps to kHome.
  winsys::GetProductInfo(version_info.dwMajorVersion, version_info.dwMinorVersion, 0, 0,
                         &product_type);

  // The update revision and the release id live in the registry.
  win::RegKey current_version;
  // If the key cannot be opened, patch_ stays 0 and release_id_ stays empty.
  if (current_version.Open(winsys::HKEY_LOCAL_MACHINE,
                           u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                           winsys::KEY_QUERY_VALUE) == winsys::ERROR_SUCCESS) {
    winsys::DWORD update_revision = 0;
    // Accepted only as a DWORD; a string-typed value fails the read and leaves patch_ at 0.
    if (current_version.ReadValueDW(u"UBR", &update_revision) == winsys::ERROR_SUCCESS)
      patch_ = update_revision;
    std::u16string release_id;
    current_version.ReadValue(u"DisplayVersion", &release_id);
    // An empty or missing DisplayVersion falls back to ReleaseId.
    if (release_id.empty())
      current_version.ReadValue(u"ReleaseId", &release_id);
    release_id_ = WideToUtf8(release_id);
  }

  major_ = version_info.dwMajorVersion;
  minor_ = version_info.dwMinorVersion;
  build_ = version_info.dwBuildNumber;
  version_ = MajorMinorBuildToVersion(major_, minor_, build_);

  winsys::USHORT process_machine = 0, native_machine = 0;
  // If this call fails, both machine fields keep kUnknown. A process machine of
  // IMAGE_FILE_MACHINE_UNKNOWN means the process is not emulated.
  if (winsys::IsWow64Process2(winsys::GetCurrentProcess(), &process_machine, &native_machine)) {
    switch (process_machine) {
      case winsys::IMAGE_FILE_MACHINE_UNKNOWN:
        process_machine_ = EmulatedMachine::kNone;
        break;
      case winsys::IMAGE_FILE_MACHINE_I386:
        process_machine_ = EmulatedMachine::kX86;
        break;
      case 0x01C0:  // The 32-bit Arm machines.
      case 0x01C2:
      case 0x01C4:
        process_machine_ = EmulatedMachine::kArm;
        break;
      default:
        process_machine_ = EmulatedMachine::kOther;
    }
    switch (native_machine) {
      case winsys::IMAGE_FILE_MACHINE_ARM64:
        native_machine_ = NativeMachine::kArm64;
        break;
      case winsys::IMAGE_FILE_MACHINE_AMD64:
        native_machine_ = NativeMachine::kAmd64;
        break;
      default:
        native_machine_ = NativeMachine::kOther;
    }
  }

  service_pack_major_ = version_info.wServicePackMajor;
  service_pack_minor_ = version_info.wServicePackMinor;
  service_pack_str_ = WideToUtf8(version_info.szCSDVersion);
  processors_ = system_info.dwNumberOfProcessors;
  allocation_granularity_ = system_info.dwAllocationGranularity;

  // Majors 6 and 10 use the product type. 5.1 and 5.2 use version_info's suite and product fields.
  // Every other major and minor, including 5.0 and 11, keeps the kHome default.
  if (major_ == 6 || major_ == 10) {
    edition_ = EditionFromProductType(product_type);
  } else if (major_ == 5 && minor_ == 1) {
    edition_ =
        (version_info.wSuiteMask & 0x200) ? WindowsEdition::kHome : WindowsEdition::kProfessional;
  } else if (major_ == 5 && minor_ == 2) {
    // A 5.2 workstation on AMD64 is Professional whatever its suite mask. Any other 5.2
    // installation is decided by the suite bit.
    if (version_info.wProductType == winsys::VER_NT_WORKSTATION &&
        system_info.wProcessorArchitecture == winsys::PROCESSOR_ARCHITECTURE_AMD64) {
      edition_ = WindowsEdition::kProfessional;
    } else {
      edition_ =
          (version_info.wSuiteMask & 0x8000) ? WindowsEdition::kHome : WindowsEdition::kServer;
    }
  }
}

WindowsVersion GetWindowsVersion() {
  // Goes through GetInstance, so an installed test instance changes this result.
  return OsInfo::GetInstance()->version();
}

WindowsArchitecture GetWindowsArchitecture() {
  // Reads the cached native SYSTEM_INFO, not the OsInfo instance, so SetInstanceForTesting has no
  // effect here. Being native information, it reports the machine's architecture rather than an
  // emulated process's.
  switch (NativeSystemInfo().wProcessorArchitecture) {
    case winsys::PROCESSOR_ARCHITECTURE_INTEL:
      return WindowsArchitecture::kX86;
    case winsys::PROCESSOR_ARCHITECTURE_AMD64:
      return WindowsArchitecture::kX64;
    case winsys::PROCESSOR_ARCHITECTURE_IA64:
      return WindowsArchitecture::kIA64;
    case winsys::PROCESSOR_ARCHITECTURE_ARM64:
      return WindowsArchitecture::kArm64;
    default:
      return WindowsArchitecture::kOther;
  }
}

}  // namespace base
