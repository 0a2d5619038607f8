#include "winsys/os/os_facts.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace winsys {
namespace {

std::mutex& FactsLock() {
  static std::mutex lock;
  return lock;
}

OsFacts& Facts() {
  static OsFacts facts;
  return facts;
}

}  // namespace

OsFacts::OsFacts() {
#if defined(__aarch64__)
  processor_architecture = PROCESSOR_ARCHITECTURE_ARM64;
  native_machine = IMAGE_FILE_MACHINE_ARM64;
#elif defined(__i386__)
  processor_architecture = PROCESSOR_ARCHITECTURE_INTEL;
  native_machine = IMAGE_FILE_MACHINE_I386;
#else
  processor_architecture = PROCESSOR_ARCHITECTURE_AMD64;
  native_machine = IMAGE_FILE_MACHINE_AMD64;
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  processors = online > 0 ? static_cast<DWORD>(online) : 1;
}

OsFacts GetOsFacts() {
  std::lock_guard<std::mutex> hold(FactsLock());
  return Facts();
}

void SetOsFactsForTesting(const OsFacts& facts) {
  std::lock_guard<std::mutex> hold(FactsLock());
  Facts() = facts;
}

BOOL GetVersionExW(OSVERSIONINFOEXW* info) {
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  const OsFacts facts = GetOsFacts();
  if (!facts.version_available) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, sizeof(*info) - sizeof(DWORD));
  info->dwMajorVersion = facts.major;
  info->dwMinorVersion = facts.minor;
  info->dwBuildNumber = facts.build;
  info->dwPlatformId = 2;  // The NT family.
  const size_t length = std::min<size_t>(facts.service_pack.size(), 127);
  std::memcpy(info->szCSDVersion, facts.service_pack.data(), length * sizeof(char16_t));
  info->wServicePackMajor = facts.service_pack_major;
  info->wServicePackMinor = facts.service_pack_minor;
  info->wSuiteMask = facts.suite_mask;
  info->wProductType = facts.product_kind;
  return true;
}

BOOL GetProductInfo(DWORD major,
                    DWORD minor,
                    DWORD service_pack_major,
                    DWORD service_pack_minor,
                    DWORD* product_type) {
  if (!product_type) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  (void)service_pack_major;
  (void)service_pack_minor;
  const OsFacts facts = GetOsFacts();
  *product_type = major == facts.major && minor == facts.minor ? facts.product_type : 0;
  return true;
}

void GetNativeSystemInfo(SYSTEM_INFO* info) {
  const OsFacts facts = GetOsFacts();
  *info = SYSTEM_INFO{};
  info->wProcessorArchitecture = facts.processor_architecture;
  info->dwPageSize = static_cast<DWORD>(sysconf(_SC_PAGESIZE));
  info->lpMinimumApplicationAddress = reinterpret_cast<void*>(0x10000);
  info->lpMaximumApplicationAddress = reinterpret_cast<void*>(0x7FFFFFFEFFFF);
  info->dwNumberOfProcessors = facts.processors;
  info->dwActiveProcessorMask =
      facts.processors >= 64 ? ~uintptr_t{0} : (uintptr_t{1} << facts.processors) - 1;
  info->dwAllocationGranularity = facts.allocation_granularity;
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
  if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const OsFacts facts = GetOsFacts();
  struct sysinfo machine;
  if (!facts.memory_status_available || sysinfo(&machine) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  const uint64_t unit = machine.mem_unit ? machine.mem_unit : 1;
  const uint64_t total = facts.physical_memory ? facts.physical_memory : machine.totalram * unit;
  const uint64_t available = std::min<uint64_t>(total, machine.freeram * unit);
  *status = MEMORYSTATUSEX{};
  status->dwLength = sizeof(MEMORYSTATUSEX);
  status->dwMemoryLoad = total ? static_cast<DWORD>(100 - available * 100 / total) : 0;
  status->ullTotalPhys = total;
  status->ullAvailPhys = available;
  status->ullTotalPageFile = total + machine.totalswap * unit;
  status->ullAvailPageFile = available + machine.freeswap * unit;
  status->ullTotalVirtual = 0x7FFFFFFE0000;
  status->ullAvailVirtual = status->ullTotalVirtual;
  return true;
}

BOOL IsWow64Process2(HANDLE process, USHORT* process_machine, USHORT* native_machine) {
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!process_machine) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const OsFacts facts = GetOsFacts();
  *process_machine = facts.process_machine;
  if (native_machine)
    *native_machine = facts.native_machine;
  return true;
}

}  // namespace winsys
