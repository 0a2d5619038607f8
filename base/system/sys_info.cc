#include "base/system/sys_info.h"

#include <limits>

#include "base/command_line.h"
#include "base/files/file_path.h"
#include "base/logging/check_error.h"
#include "base/system/os_info.h"
#include "base/threading/scoped_blocking_call.h"
#include "winsys/files/files.h"
#include "winsys/os/os_facts.h"

namespace base {
namespace {

constexpr uint64_t kLowEndDeviceMemory = 512ull * 1024 * 1024;

}  // namespace

// static
uint32_t SysInfo::NumberOfProcessors() {
  return OsInfo::GetInstance()->processors();
}

// static
uint64_t SysInfo::AmountOfPhysicalMemory() {
  const CommandLine* command_line = CommandLine::ForCurrentProcess();
  if (command_line && command_line->HasSwitch("enable-low-end-device-mode"))
    return kLowEndDeviceMemory;
  winsys::MEMORYSTATUSEX status = {};
  status.dwLength = sizeof(status);
  if (!winsys::GlobalMemoryStatusEx(&status)) {
    TriggerNotReached();
    return 0;
  }
  return status.ullTotalPhys;
}

// static
int64_t SysInfo::AmountOfFreeDiskSpace(const FilePath& path) {
  ScopedBlockingCall blocking(
      Location("AmountOfFreeDiskSpace", "..\\..\\base\\system\\sys_info_win", 200),
      BlockingType::kMayBlock);
  uint64_t available = 0;
  if (!winsys::GetDiskFreeSpaceExW(path.value(), &available, nullptr, nullptr))
    return -1;
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(available > kMax ? kMax : available);
}

// static
std::string SysInfo::OperatingSystemArchitecture() {
  switch (GetWindowsArchitecture()) {
    case WindowsArchitecture::kX86:
      return "x86";
    case WindowsArchitecture::kX64:
      return "x86_64";
    case WindowsArchitecture::kIA64:
      return "ia64";
    case WindowsArchitecture::kArm64:
      return "arm64";
    case WindowsArchitecture::kOther:
      break;
  }
  return std::string();
}

}  // namespace base
