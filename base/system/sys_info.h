// Processor, memory and disk figures of this machine.

#ifndef BASE_SYSTEM_SYS_INFO_H_
#define BASE_SYSTEM_SYS_INFO_H_

#include <cstdint>
#include <string>

namespace base {

class FilePath;

class SysInfo {
 public:
  static uint32_t NumberOfProcessors();

  // The logical processors of the least efficient cores; 0 when every core is
  // of one efficiency class or the cores cannot be had. Computed once.
  static uint32_t NumberOfCoresForUtility();
  static uint32_t NumberOfCoresForUtilityUncachedForTesting();
  // Makes NumberOfCoresForUtility answer `count`; a negative count ends that.
  static void SetNumberOfCoresForUtilityForTesting(int count);

  // Bytes of physical memory; at most 512 MiB when the process runs in
  // "enable-low-end-device-mode"; 0 when it cannot be had.
  static uint64_t AmountOfPhysicalMemory();

  // Bytes the caller may still write on the volume of `path`; -1 on failure.
  static int64_t AmountOfFreeDiskSpace(const FilePath& path);

  // "x86", "x86_64", "ia64", "arm64", or empty.
  static std::string OperatingSystemArchitecture();
};

}  // namespace base

#endif  // BASE_SYSTEM_SYS_INFO_H_
