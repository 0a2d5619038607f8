/*
 * Answers whether the machine is managed and whether the process may call into the window system.
 * Each answer comes through a RememberedAnswer that runs its check once under a lock and serves
 * later reads from an atomic. The management checks load a system library, call one export and
 * release the library, and the combined checks OR the single ones. EnableHighDpiAwareness first
 * consults the window-system answer, then tries the scaling functions looked up once from the
 * pinned window-system library. It falls back from the per-monitor context, to the internal call,
 * to the system-wide call. ResetWinUtilForTesting clears all remembered state.
 */
#include "base/win/win_util.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/files/file_path.h"
#include "base/files/path_service.h"
#include "base/functional/location.h"
#include "base/logging/check_error.h"
#include "base/metrics/histogram.h"
#include "base/native_library/native_library.h"
#include "base/system/os_info.h"
#include "base/threading/platform_thread.h"
#include "base/time/elapsed_timer.h"
#include "winsys/base/win_types.h"
#include "winsys/handles/handles.h"
#include "winsys/msg/msg.h"
#include "winsys/os/os_facts.h"

namespace base::win {
namespace {

constexpr char kLocationFile[] = "..\\..\\base\\win\\win_util";

using winsys::BOOL;
using winsys::HRESULT;

// The exports looked up in system libraries.
using IsDeviceRegisteredWithManagementFunction = HRESULT (*)(BOOL* registered,
                                                             uint32_t upn_length,
                                                             char16_t* upn);
using NetGetAadJoinInformationFunction = HRESULT (*)(const char16_t* tenant_id, void** join_info);
using NetFreeAadJoinInformationFunction = void (*)(void* join_info);
using SetProcessDpiAwarenessContextFunction = BOOL (*)(winsys::HANDLE context);
using SetProcessDpiAwarenessInternalFunction = HRESULT (*)(int awareness);

// The per-monitor-aware (version 2) awareness context.
const winsys::HANDLE kPerMonitorAwareV2Context = reinterpret_cast<winsys::HANDLE>(intptr_t{-4});
// Arguments for the internal scaling call, for system-wide and per-monitor awareness; the unit
// test sees 2 on Windows 10 and 1 on Windows 8.1.
constexpr int kProcessSystemDpiAware = 1;
constexpr int kProcessPerMonitorDpiAware = 2;

// An answer computed once; reads after the first take no lock.
class RememberedAnswer {
 public:
  // value_ is -1 until computed, then 0 or 1. The acquire load pairs with the release store, so a
  // reader that sees 0 or 1 also sees everything compute wrote. The second load under the lock
  // stops two threads that both saw -1 from computing twice. compute runs while the lock is held,
  // so it must not call Get on the same answer.
  template <typename Compute>
  bool Get(Compute compute) {
    int8_t value = value_.load(std::memory_order_acquire);
    if (value >= 0)
      return value != 0;
    std::lock_guard<std::mutex> hold(lock_);
    value = value_.load(std::memory_order_relaxed);
    if (value < 0) {
      value = compute() ? 1 : 0;
      value_.store(value, std::memory_order_release);
    }
    return value != 0;
  }

  // Taking the lock keeps a reset from landing between another thread's check and its store.
  void Reset() {
    std::lock_guard<std::mutex> hold(lock_);
    value_.store(-1, std::memory_order_release);
  }

 private:
  std::mutex lock_;
  std::atomic<int8_t> value_{-1};
};

RememberedAnswer g_domain;
RememberedAnswer g_device_management;
RememberedAnswer g_azure_ad;
RememberedAnswer g_win32k;

// The scaling functions of the window system's library, looked up once; the
// library stays pinned.
struct DpiFunctions {
  // Set before the lookup, so a missing library is not looked up again and both pointers stay
  // null.
  bool looked_up = false;
  SetProcessDpiAwarenessContextFunction set_context = nullptr;
  SetProcessDpiAwarenessInternalFunction set_internal = nullptr;
};

std::mutex g_dpi_lock;
DpiFunctions g_dpi_functions;

// Returns a copy taken under g_dpi_lock, so callers read the pointers without holding the lock.
DpiFunctions LookUpDpiFunctions() {
  std::lock_guard<std::mutex> hold(g_dpi_lock);
  if (!g_dpi_functions.looked_up) {
    g_dpi_functions.looked_up = true;
    // The library stays pinned, so the copied function pointers remain usable after this returns.
    if (NativeLibrary user32 = PinSystemLibrary(u"user32.dll")) {
      g_dpi_functions.set_context = reinterpret_cast<SetProcessDpiAwarenessContextFunction>(
          GetFunctionPointerFromNativeLibrary(user32, "SetProcessDpiAwarenessContext"));
      g_dpi_functions.set_internal = reinterpret_cast<SetProcessDpiAwarenessInternalFunction>(
          GetFunctionPointerFromNativeLibrary(user32, "SetProcessDpiAwarenessInternal"));
    }
  }
  return g_dpi_functions;
}

}  // namespace

bool IsEnrolledToDomain() {
  return g_domain.Get([] { return winsys::IsOS(winsys::OS_DOMAINMEMBER) != 0; });
}

bool IsDeviceRegisteredWithManagement() {
  // The home edition answers before the remembered answer is consulted, so nothing is stored. A
  // later change of edition is therefore seen, and the unit test relies on that.
  if (OsInfo::GetInstance()->edition() == WindowsEdition::kHome)
    return false;
  return g_device_management.Get([] {
    ScopedMayLoadLibraryAtBackgroundPriority priority(Location("operator()", kLocationFile, 175),
                                                      nullptr);
    // Only the system folder's copy: a library of this name elsewhere (the
    // current folder, beside the program) is never taken.
    FilePath system_folder;
    // Without a system folder the device counts as not registered.
    if (!PathService::Get(DIR_SYSTEM, &system_folder))
      return false;
    ScopedLoadedLibrary library(system_folder.Append(u"MDMRegistration.dll"));
    auto is_registered = reinterpret_cast<IsDeviceRegisteredWithManagementFunction>(
        library.GetFunctionPointer("IsDeviceRegisteredWithManagement"));
    if (!is_registered)
      return false;
    BOOL registered = 0;
    // A zero length with a null buffer asks only for the flag. Both a set flag and a non-negative
    // HRESULT are needed: flag 1 with 0x80004005, a negative result, gives false.
    const HRESULT result = is_registered(&registered, 0, nullptr);
    return registered != 0 && result >= 0;
  });
}

bool IsJoinedToAzureAd() {
  return g_azure_ad.Get([] {
    ScopedMayLoadLibraryAtBackgroundPriority priority(Location("operator()", kLocationFile, 207),
                                                      nullptr);
    ScopedLoadedLibrary library(LoadSystemLibrary(u"netapi32.dll"));
    auto get_join_information = reinterpret_cast<NetGetAadJoinInformationFunction>(
        library.GetFunctionPointer("NetGetAadJoinInformation"));
    auto free_join_information = reinterpret_cast<NetFreeAadJoinInformationFunction>(
        library.GetFunctionPointer("NetFreeAadJoinInformation"));
    // Both exports are needed, because whatever the first returns must be handed back to the
    // second.
    if (!get_join_information || !free_join_information)
      return false;
    ElapsedTimer timer;
    void* join_information = nullptr;
    // Any returned information is freed before the result is judged, and join status rests on
    // whether information came back.
    const HRESULT result = get_join_information(nullptr, &join_information);
    const bool joined = join_information != nullptr;
    if (join_information)
      free_join_information(join_information);
    // Recorded only once both exports were found, so a missing library leaves the histogram
    // absent.
    RecordHistogramTimes("EnterpriseCheck.AzureADJoinStatusCheckTime", timer.Elapsed());
    // Information returned together with a failing result such as 0x80070005 counts as not joined.
    return joined && result >= 0;
  });
}

bool IsDomainOrMdmEnrolled() {
  return IsEnrolledToDomain() || IsDeviceRegisteredWithManagement();
}

bool IsDomainOrAzureAdJoined() {
  return IsEnrolledToDomain() || IsJoinedToAzureAd();
}

// Both combined checks run the domain check, but its answer is remembered, so the shell is asked
// only once.
bool IsManagedDevice() {
  return IsDomainOrMdmEnrolled() || IsDomainOrAzureAdJoined();
}

bool IsWin32kAvailable() {
  return g_win32k.Get([] {
    // Before Windows 8 the policy is not queried, and the window system counts as available.
    if (GetWindowsVersion() < WindowsVersion::kWin8)
      return true;
    winsys::PROCESS_MITIGATION_SYSTEM_CALL_DISABLE_POLICY policy = {};
    // A failed policy query also counts as available.
    if (!winsys::GetProcessMitigationPolicy(winsys::GetCurrentProcess(),
                                            winsys::ProcessSystemCallDisablePolicy, &policy,
                                            sizeof(policy))) {
      return true;
    }
    // A set lowest flag bit makes the answer false; the unit test sets that bit through
    // win32k_calls_disabled.
    return (policy.Flags & 1) == 0;
  });
}

void EnableHighDpiAwareness() {
  // Checked first, so that without the window system its library is never loaded.
  if (!IsWin32kAvailable())
    return;
  const DpiFunctions functions = LookUpDpiFunctions();
  // A zero BOOL from the context call moves on to the internal call.
  if (functions.set_context && functions.set_context(kPerMonitorAwareV2Context))
    return;
  if (functions.set_internal) {
    // Windows 10 and later ask for per-monitor awareness; earlier versions ask for system-wide
    // awareness.
    const int awareness = GetWindowsVersion() >= WindowsVersion::kWin10 ? kProcessPerMonitorDpiAware
                                                                        : kProcessSystemDpiAware;
    if (functions.set_internal(awareness) >= 0)
      return;
    // A failed internal call is reported, and the system-wide call below still runs; the unit test
    // sees one log line and a DPI-aware process.
    TriggerNotReached();
  }
  // Also reached when neither function was found, for example when the library is absent.
  winsys::SetProcessDPIAware();
}

void ResetWinUtilForTesting() {
  g_domain.Reset();
  g_device_management.Reset();
  g_azure_ad.Reset();
  g_win32k.Reset();
  // The lock guards against a concurrent LookUpDpiFunctions, and clearing looked_up makes the next
  // lookup load the library again.
  std::lock_guard<std::mutex> hold(g_dpi_lock);
  g_dpi_functions = DpiFunctions();
}

}  // namespace base::win
