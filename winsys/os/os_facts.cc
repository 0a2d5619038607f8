/*
 * Answers Windows-style system queries (version, product type, processor layout, memory, WOW64
 * machines, domain membership, a mitigation policy) from one process-wide OsFacts record. The
 * record is built by its constructor on first use: the architecture comes from the compile target,
 * the online processor count from sysconf, and the core layout from sysfs. Tests may replace it
 * whole with SetOsFactsForTesting. Every query copies the record under one mutex through
 * GetOsFacts, then fills the caller's Windows structure. The queries that can fail report why
 * through SetLastError.
 */
#include "winsys/os/os_facts.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

namespace winsys {
namespace {

// Function-local statics are built on their first call, so the lock and the facts exist before any
// caller uses them, whatever the static initialization order.
std::mutex& FactsLock() {
  static std::mutex lock;
  return lock;
}

OsFacts& Facts() {
  // Constructed by OsFacts() the first time a query or SetOsFactsForTesting reaches it; the
  // language makes that construction run once, even when first calls are concurrent.
  static OsFacts facts;
  return facts;
}

}  // namespace

namespace {

// Only the first line is returned; a missing or unreadable file yields an empty string, which
// callers treat as absent.
std::string ReadLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// "0-3,8,10-11" as a mask of the processors below 64.
uint64_t ParseCpuList(const std::string& list) {
  uint64_t mask = 0;
  std::istringstream items(list);
  std::string item;
  while (std::getline(items, item, ',')) {
    unsigned first = 0, last = 0;
    // sscanf fills one field for "8" and two for "10-11"; an item starting with no number gives 0
    // or EOF and is skipped.
    const int fields = std::sscanf(item.c_str(), "%u-%u", &first, &last);
    if (fields < 1)
      continue;
    if (fields == 1)
      last = first;
    // Processors from 64 up are dropped, so the shift stays within uint64_t; e.g. "0-3,8,10-11"
    // gives 0xD0F, and an empty list gives 0.
    for (unsigned cpu = first; cpu <= last && cpu < 64; ++cpu)
      mask |= uint64_t{1} << cpu;
  }
  return mask;
}

// The cores of this machine from sysfs: logical processors grouped by core;
// the efficiency class ranks the cores' capacities where the kernel gives
// them, else marks the small cores of a hybrid processor, else is 0.
std::vector<OsFacts::ProcessorCore> MachineCores(DWORD processors) {
  const std::string cpu_root = "/sys/devices/system/cpu/cpu";
  // When the file is absent this is 0, which turns off the hybrid fallback below.
  const uint64_t small_cores = ParseCpuList(ReadLine("/sys/devices/cpu_atom/cpus"));
  std::vector<std::pair<uint64_t, uint64_t>> cores;  // Mask, capacity or speed.
  uint64_t seen = 0;
  for (DWORD cpu = 0; cpu < processors && cpu < 64; ++cpu) {
    // A processor already covered by an earlier core's sibling list is skipped, so each core is
    // recorded once, at the first of its processors the loop reaches.
    if (seen & (uint64_t{1} << cpu))
      continue;
    const std::string topology = cpu_root + std::to_string(cpu) + "/topology/";
    uint64_t mask = ParseCpuList(ReadLine(topology + "core_cpus_list"));
    if (!mask)
      mask = ParseCpuList(ReadLine(topology + "thread_siblings_list"));
    // If neither list names this processor, it stands alone as a one-processor core, so it is
    // still counted and marked seen.
    if (!(mask & (uint64_t{1} << cpu)))
      mask = uint64_t{1} << cpu;
    seen |= mask;
    uint64_t speed = 1;
    // Without cpu_capacity, a processor listed under cpu_atom gets speed 0 and others 1; with
    // neither source every core keeps 1, so every class becomes 0.
    const std::string capacity = ReadLine(cpu_root + std::to_string(cpu) + "/cpu_capacity");
    if (!capacity.empty())
      speed = std::strtoull(capacity.c_str(), nullptr, 10);
    else if (small_cores)
      speed = (small_cores & mask) ? 0 : 1;
    cores.emplace_back(mask, speed);
  }
  std::vector<uint64_t> speeds;
  for (const auto& core : cores)
    speeds.push_back(core.second);
  std::sort(speeds.begin(), speeds.end());
  speeds.erase(std::unique(speeds.begin(), speeds.end()), speeds.end());
  std::vector<OsFacts::ProcessorCore> result;
  for (const auto& [mask, speed] : cores) {
    // A class is the index of the core's speed among the sorted distinct speeds, so the slowest is
    // 0; e.g. capacities 1024, 512, 1024 give speeds {512, 1024} and classes 1, 0, 1.
    const auto rank = std::lower_bound(speeds.begin(), speeds.end(), speed) - speeds.begin();
    result.push_back({static_cast<BYTE>(rank), mask});
  }
  return result;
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
  // Any target other than aarch64 and i386 is reported as AMD64.
  processor_architecture = PROCESSOR_ARCHITECTURE_AMD64;
  native_machine = IMAGE_FILE_MACHINE_AMD64;
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // A failed or zero sysconf result becomes 1, so at least one processor is scanned and reported.
  processors = online > 0 ? static_cast<DWORD>(online) : 1;
  cores = MachineCores(processors);
}

// A copy is returned, so a caller keeps a consistent snapshot after the lock is released, even if
// the facts are replaced meanwhile.
OsFacts GetOsFacts() {
  std::lock_guard<std::mutex> hold(FactsLock());
  return Facts();
}

void SetOsFactsForTesting(const OsFacts& facts) {
  std::lock_guard<std::mutex> hold(FactsLock());
  Facts() = facts;
}

BOOL GetVersionExW(OSVERSIONINFOEXW* info) {
  // The size field must equal sizeof(OSVERSIONINFOEXW) exactly; a smaller or larger value fails.
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  const OsFacts facts = GetOsFacts();
  if (!facts.version_available) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  // Every byte after the first DWORD is cleared, which keeps dwOSVersionInfoSize as the caller set
  // it.
  std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, sizeof(*info) - sizeof(DWORD));
  info->dwMajorVersion = facts.major;
  info->dwMinorVersion = facts.minor;
  info->dwBuildNumber = facts.build;
  info->dwPlatformId = 2;  // The NT family.
  // At most 127 UTF-16 units are copied; the rest of szCSDVersion stays zero from the memset.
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
  // Only the running major and minor are matched, and the service-pack arguments are ignored; any
  // other version still succeeds, with product type 0.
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
  // The active mask sets one bit per processor, e.g. 6 processors give 0x3F; at 64 or more every
  // bit is set, which also avoids a full-width shift.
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
  // mem_unit scales sysinfo's counts to bytes; a 0 unit is read as 1.
  const uint64_t unit = machine.mem_unit ? machine.mem_unit : 1;
  // A nonzero physical_memory in the facts replaces the machine's RAM total.
  const uint64_t total = facts.physical_memory ? facts.physical_memory : machine.totalram * unit;
  // Free RAM is capped at the total, so an override smaller than free RAM cannot push the load
  // below 0.
  const uint64_t available = std::min<uint64_t>(total, machine.freeram * unit);
  *status = MEMORYSTATUSEX{};
  status->dwLength = sizeof(MEMORYSTATUSEX);
  // Integer division truncates the available share, so the load rounds up; e.g. 2 GiB available of
  // 8 GiB gives 100 - 25 = 75, and a zero total gives 0.
  status->dwMemoryLoad = total ? static_cast<DWORD>(100 - available * 100 / total) : 0;
  status->ullTotalPhys = total;
  status->ullAvailPhys = available;
  // The page-file figures add swap to physical memory.
  status->ullTotalPageFile = total + machine.totalswap * unit;
  status->ullAvailPageFile = available + machine.freeswap * unit;
  status->ullTotalVirtual = 0x7FFFFFFE0000;
  status->ullAvailVirtual = status->ullTotalVirtual;
  return true;
}

namespace {

// Whether `buffer` holds one record per core; when it does not, the size it
// needs goes to `length` with ERROR_INSUFFICIENT_BUFFER. On success `length`
// is the size written.
template <typename Record>
bool FitsCoreRecords(const OsFacts& facts, Record* buffer, DWORD* length) {
  if (!length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // E.g. 4 cores need 4 * sizeof(Record) bytes. *length gets that size on success and on failure
  // alike, so a caller can size its buffer from a failed call. A null buffer always fails.
  const DWORD needed = static_cast<DWORD>(facts.cores.size() * sizeof(Record));
  const bool fits = buffer && *length >= needed;
  *length = needed;
  if (!fits)
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return fits;
}

}  // namespace

BOOL GetLogicalProcessorInformationEx(DWORD relationship,
                                      SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX* buffer,
                                      DWORD* length) {
  // Only the processor-core relationship is answered; any other fails before the buffer or length
  // is examined.
  if (relationship != RelationProcessorCore) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const OsFacts facts = GetOsFacts();
  if (!FitsCoreRecords(facts, buffer, length))
    return false;
  for (size_t i = 0; i < facts.cores.size(); ++i) {
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX record = {};
    record.Relationship = RelationProcessorCore;
    record.Size = sizeof(record);
    // Flags is 1 when the core's mask holds more than one logical processor.
    record.Processor.Flags = std::popcount(facts.cores[i].processor_mask) > 1 ? 1 : 0;
    record.Processor.EfficiencyClass = facts.cores[i].efficiency_class;
    // Masks cover only processors below 64, so one group describes each core.
    record.Processor.GroupCount = 1;
    record.Processor.GroupMask[0].Mask = facts.cores[i].processor_mask;
    buffer[i] = record;
  }
  return true;
}

BOOL GetLogicalProcessorInformation(SYSTEM_LOGICAL_PROCESSOR_INFORMATION* buffer, DWORD* length) {
  const OsFacts facts = GetOsFacts();
  if (!FitsCoreRecords(facts, buffer, length))
    return false;
  for (size_t i = 0; i < facts.cores.size(); ++i) {
    // Each record is zeroed first, so only the mask and relationship are set.
    buffer[i] = SYSTEM_LOGICAL_PROCESSOR_INFORMATION{};
    buffer[i].ProcessorMask = facts.cores[i].processor_mask;
    buffer[i].Relationship = RelationProcessorCore;
  }
  return true;
}

BOOL IsWow64Process2(HANDLE process, USHORT* process_machine, USHORT* native_machine) {
  // Only the pseudo-handle from GetCurrentProcess is accepted; process_machine is required, while
  // native_machine may be null.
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

BOOL IsOS(DWORD os) {
  // Only OS_DOMAINMEMBER can be true; every other query answers 0.
  return os == OS_DOMAINMEMBER && GetOsFacts().domain_member;
}

BOOL GetProcessMitigationPolicy(HANDLE process, DWORD policy, void* buffer, size_t length) {
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // Only the system-call-disable policy is reported, and length must equal that structure's size
  // exactly.
  if (policy != ProcessSystemCallDisablePolicy || !buffer ||
      length != sizeof(PROCESS_MITIGATION_SYSTEM_CALL_DISABLE_POLICY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  PROCESS_MITIGATION_SYSTEM_CALL_DISABLE_POLICY answer = {};
  answer.Flags = GetOsFacts().win32k_calls_disabled ? 1 : 0;
  // The buffer is an untyped pointer, so the answer is copied byte-wise rather than assigned.
  std::memcpy(buffer, &answer, sizeof(answer));
  return true;
}

}  // namespace winsys
