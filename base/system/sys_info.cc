/*
 * Reports processor, memory, disk and architecture figures for this machine by asking winsys. The
 * utility-core count joins the results of two processor queries by position. One gives a class for
 * each core and the other gives a processor mask for each core. It counts the processors in the
 * cores of the smallest class. That count is computed once and cached, and a test override held in
 * an atomic is checked before the cache.
 */
#include "base/system/sys_info.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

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

// Asks `query` into a buffer of `initial` bytes, then once more into one of
// the size it reports; empty when both fail.
template <typename Query>
std::vector<uint8_t> QueryWithRetry(size_t initial, Query query) {
  // 8-byte units keep the records aligned.
  std::vector<uint64_t> buffer((initial + 7) / 8);
  // On failure the query leaves the size it needs in `length`. From 5120 bytes (640 elements), a
  // reported 6000 bytes gives 750 elements for the second try.
  winsys::DWORD length = static_cast<winsys::DWORD>(initial);
  if (!query(buffer.data(), &length)) {
    buffer.assign((length + 7) / 8, 0);
    if (!query(buffer.data(), &length))
      return {};
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
  return std::vector<uint8_t>(bytes, bytes + length);
}

uint32_t ComputeCoresForUtility() {
  const std::vector<uint8_t> cores = QueryWithRetry(5120, [](void* buffer, winsys::DWORD* length) {
    return winsys::GetLogicalProcessorInformationEx(
        winsys::RelationProcessorCore,
        static_cast<winsys::SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer), length);
  });
  std::vector<uint8_t> classes;
  // Walks variable-size records by the 32-bit size at byte 4 and keeps the byte at offset 9 as the
  // core's class. A zero size ends the walk, which would otherwise never advance.
  for (size_t offset = 0; offset + 10 <= cores.size();) {
    uint32_t size;
    std::memcpy(&size, cores.data() + offset + 4, sizeof(size));
    if (size == 0)
      break;
    classes.push_back(cores[offset + 9]);
    offset += size;
  }
  if (classes.empty())
    return 0;
  const auto [smallest, largest] = std::minmax_element(classes.begin(), classes.end());
  // A single class, e.g. {1, 1}, gives 0.
  if (*smallest == *largest)
    return 0;

  const std::vector<uint8_t> entries =
      QueryWithRetry(2048, [](void* buffer, winsys::DWORD* length) {
        return winsys::GetLogicalProcessorInformation(
            static_cast<winsys::SYSTEM_LOGICAL_PROCESSOR_INFORMATION*>(buffer), length);
      });
  std::vector<uint64_t> masks;
  constexpr size_t kEntrySize = sizeof(winsys::SYSTEM_LOGICAL_PROCESSOR_INFORMATION);
  for (size_t offset = 0; offset + kEntrySize <= entries.size(); offset += kEntrySize) {
    winsys::SYSTEM_LOGICAL_PROCESSOR_INFORMATION entry;
    std::memcpy(&entry, entries.data() + offset, kEntrySize);
    if (entry.Relationship == winsys::RelationProcessorCore)
      masks.push_back(entry.ProcessorMask);
  }
  uint32_t count = 0;
  // Pairs the i-th class with the i-th core mask, up to the shorter list. Classes {0,1,0,2} with
  // masks 0b11, 0b1100, 0b10000, 0b100000 count 2 + 1 = 3.
  for (size_t i = 0; i < classes.size() && i < masks.size(); ++i) {
    if (classes[i] == *smallest)
      count += static_cast<uint32_t>(std::popcount(masks[i]));
  }
  return count;
}

}  // namespace

// Any negative value means no override. It is atomic so a test may set it from any thread.
std::atomic<int> g_cores_for_utility_for_testing{-1};

// static
uint32_t SysInfo::NumberOfCoresForUtility() {
  const int for_testing = g_cores_for_utility_for_testing.load(std::memory_order_relaxed);
  if (for_testing >= 0)
    return static_cast<uint32_t>(for_testing);
  // Computed on the first call made without an override, then kept; later overrides never change
  // this cached value.
  static const uint32_t count = ComputeCoresForUtility();
  return count;
}

// static
void SysInfo::SetNumberOfCoresForUtilityForTesting(int count) {
  g_cores_for_utility_for_testing.store(count, std::memory_order_relaxed);
}

// static
uint32_t SysInfo::NumberOfCoresForUtilityUncachedForTesting() {
  return ComputeCoresForUtility();
}

// static
uint32_t SysInfo::NumberOfProcessors() {
  return OsInfo::GetInstance()->processors();
}

// static
uint64_t SysInfo::AmountOfPhysicalMemory() {
  const CommandLine* command_line = CommandLine::ForCurrentProcess();
  // The switch is checked first, so the fixed figure wins even on a machine with more memory.
  if (command_line && command_line->HasSwitch("enable-low-end-device-mode"))
    return kLowEndDeviceMemory;
  winsys::MEMORYSTATUSEX status = {};
  // GlobalMemoryStatusEx requires dwLength to hold the struct size.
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
  // Clamped so a count above the int64 maximum stays positive rather than becoming negative like
  // the -1 failure value.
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
