// The facts about the operating system that programs ask the platform for:
// its version record, product type, native system information and whether a
// process runs under emulation.
//
// Linux has no such record, so the facts come from a table. By default it
// describes a current 64-bit Windows 11 Pro machine (so version checks behave
// as they would there), with this machine's processor count and
// architecture; tests replace it.

#ifndef WINSYS_OS_OS_FACTS_H_
#define WINSYS_OS_OS_FACTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "winsys/base/last_error.h"
#include "winsys/base/win_types.h"
#include "winsys/handles/handles.h"

namespace winsys {

struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char16_t szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOEXW) == 284);

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  uintptr_t dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};

inline constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
inline constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;

inline constexpr USHORT IMAGE_FILE_MACHINE_UNKNOWN = 0;
inline constexpr USHORT IMAGE_FILE_MACHINE_I386 = 0x014C;
inline constexpr USHORT IMAGE_FILE_MACHINE_AMD64 = 0x8664;
inline constexpr USHORT IMAGE_FILE_MACHINE_ARM64 = 0xAA64;

inline constexpr BYTE VER_NT_WORKSTATION = 1;
inline constexpr DWORD PRODUCT_PROFESSIONAL = 0x30;

struct OsFacts {
  DWORD major = 10;
  DWORD minor = 0;
  DWORD build = 22631;
  // The update build revision and the release names, which the registry
  // holds.
  DWORD update_revision = 4602;
  std::u16string display_version = u"23H2";
  std::u16string release_id = u"2009";
  std::u16string service_pack;
  WORD service_pack_major = 0;
  WORD service_pack_minor = 0;
  WORD suite_mask = 0x100;  // Single-user terminal services, as every desktop.
  BYTE product_kind = VER_NT_WORKSTATION;
  DWORD product_type = PRODUCT_PROFESSIONAL;
  WORD processor_architecture;  // Of this machine.
  DWORD processors;             // Of this machine.
  DWORD allocation_granularity = 65536;
  // What IsWow64Process2 answers; process machine 0 means not emulated.
  USHORT process_machine = IMAGE_FILE_MACHINE_UNKNOWN;
  USHORT native_machine;  // Of this machine.
  // False makes GetVersionExW fail, as it may on the platform.
  bool version_available = true;
  // The processor cores: each one's efficiency class (higher is faster) and
  // the mask of its logical processors. This machine's by default.
  struct ProcessorCore {
    BYTE efficiency_class;
    uint64_t processor_mask;
  };
  std::vector<ProcessorCore> cores;
  // Bytes of physical memory; 0 means this machine's. False makes
  // GlobalMemoryStatusEx fail.
  uint64_t physical_memory = 0;
  bool memory_status_available = true;
  // Whether the machine is a member of a domain (what IsOS answers).
  bool domain_member = false;
  // Whether this process runs under the policy that disallows the window
  // system's calls (a sandboxed process).
  bool win32k_calls_disabled = false;

  OsFacts();
};

// The table in force, and replacing it (tests). Thread-safe.
OsFacts GetOsFacts();
void SetOsFactsForTesting(const OsFacts& facts);

// Fills the record; its size field must be that of OSVERSIONINFOEXW
// (ERROR_INSUFFICIENT_BUFFER otherwise).
BOOL GetVersionExW(OSVERSIONINFOEXW* info);

// The product type of the installed system; 0 (unlicensed) for a version
// other than the installed one.
BOOL GetProductInfo(DWORD major,
                    DWORD minor,
                    DWORD service_pack_major,
                    DWORD service_pack_minor,
                    DWORD* product_type);

void GetNativeSystemInfo(SYSTEM_INFO* info);

struct MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  uint64_t ullTotalPhys;
  uint64_t ullAvailPhys;
  uint64_t ullTotalPageFile;
  uint64_t ullAvailPageFile;
  uint64_t ullTotalVirtual;
  uint64_t ullAvailVirtual;
  uint64_t ullAvailExtendedVirtual;
};
static_assert(sizeof(MEMORYSTATUSEX) == 64);

// The length field must be that of MEMORYSTATUSEX (ERROR_INVALID_PARAMETER
// otherwise).
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);

inline constexpr DWORD RelationProcessorCore = 0;

struct GROUP_AFFINITY {
  uint64_t Mask;
  WORD Group;
  WORD Reserved[3];
};

struct PROCESSOR_RELATIONSHIP {
  BYTE Flags;
  BYTE EfficiencyClass;
  BYTE Reserved[20];
  WORD GroupCount;
  GROUP_AFFINITY GroupMask[1];
};

// Records of varying size; Size gives each one's.
struct SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX {
  DWORD Relationship;
  DWORD Size;
  PROCESSOR_RELATIONSHIP Processor;
};
static_assert(sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX) == 48);

struct SYSTEM_LOGICAL_PROCESSOR_INFORMATION {
  uint64_t ProcessorMask;
  DWORD Relationship;
  uint64_t Reserved[2];
};
static_assert(sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) == 32);

// One record per processor core (only that relationship is known here).
// ERROR_INSUFFICIENT_BUFFER with the size needed in `length` when the buffer
// is too small.
BOOL GetLogicalProcessorInformationEx(DWORD relationship,
                                      SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX* buffer,
                                      DWORD* length);
BOOL GetLogicalProcessorInformation(SYSTEM_LOGICAL_PROCESSOR_INFORMATION* buffer, DWORD* length);

// Only the current process can be asked (ERROR_INVALID_HANDLE otherwise).
BOOL IsWow64Process2(HANDLE process, USHORT* process_machine, USHORT* native_machine);

inline constexpr DWORD OS_DOMAINMEMBER = 28;

// The shell's question about the installation; only OS_DOMAINMEMBER is known
// here (FALSE for anything else).
BOOL IsOS(DWORD os);

inline constexpr DWORD ProcessSystemCallDisablePolicy = 4;

// Bit 0 of the flag word: calls into the window system are disallowed.
struct PROCESS_MITIGATION_SYSTEM_CALL_DISABLE_POLICY {
  DWORD Flags;
};

// Only the current process and the system-call policy are known here
// (ERROR_INVALID_HANDLE / ERROR_INVALID_PARAMETER otherwise); the buffer must
// be the policy's 4 bytes.
BOOL GetProcessMitigationPolicy(HANDLE process, DWORD policy, void* buffer, size_t length);

}  // namespace winsys

#endif  // WINSYS_OS_OS_FACTS_H_
