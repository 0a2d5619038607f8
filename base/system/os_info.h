// The Windows installation's version, edition and architecture, and whether
// this process runs under emulation: computed once per process.

#ifndef BASE_SYSTEM_OS_INFO_H_
#define BASE_SYSTEM_OS_INFO_H_

#include <cstdint>
#include <string>

namespace winsys {
struct SYSTEM_INFO;
}

namespace base {

// Windows releases in order, so that they compare as versions.
enum class WindowsVersion : int32_t {
  kPreXP = 0,
  kXP = 1,
  kServer2003 = 2,
  kVista = 3,
  kWin7 = 4,
  kWin8 = 5,
  kWin8_1 = 6,
  kWin10 = 7,
  kWin10TH2 = 8,
  kWin10RS1 = 9,
  kWin10RS2 = 10,
  kWin10RS3 = 11,
  kWin10RS4 = 12,
  kWin10RS5 = 13,
  kWin10_19H1 = 14,
  kWin10_19H2 = 15,
  kWin10_20H1 = 16,
  kWin10_20H2 = 17,
  kWin10_21H1 = 18,
  kWin10_21H2 = 19,
  kWin10_22H2 = 20,
  kServer2022 = 21,
  kWin11 = 22,
  kWin11_22H2 = 23,
  kWin11_23H2 = 24,
  kWinLast = 25,  // Unknown majors; reported as not reached.
};

enum class WindowsEdition : int32_t {
  kHome = 0,
  kProfessional = 1,
  kServer = 2,
  kEnterprise = 3,
  kEducation = 4,
  kEducationPro = 5,
};

enum class WindowsArchitecture : int32_t {
  kX86 = 0,
  kX64 = 1,
  kIA64 = 2,
  kArm64 = 3,
  kOther = 4,
};

class OsInfo {
 public:
  enum class EmulatedMachine : int32_t { kNone = 0, kX86 = 1, kArm = 2, kOther = 3, kUnknown = 4 };
  enum class NativeMachine : int32_t { kArm64 = 0, kAmd64 = 1, kOther = 2, kUnknown = 3 };

  // The process-wide instance, built on first use and never destroyed.
  static const OsInfo* GetInstance();

  // A new instance from the system's current facts, not the cached ones
  // (tests).
  static OsInfo CreateForTesting();

  // Makes GetInstance answer `info` (not owned) until it is called again with
  // null (tests).
  static void SetInstanceForTesting(const OsInfo* info);

  // The classification of a version number.
  static WindowsVersion MajorMinorBuildToVersion(uint32_t major, uint32_t minor, uint32_t build);

  WindowsVersion version() const { return version_; }
  uint32_t major() const { return major_; }
  uint32_t minor() const { return minor_; }
  uint32_t build() const { return build_; }
  uint32_t patch() const { return patch_; }
  WindowsEdition edition() const { return edition_; }
  int32_t service_pack_major() const { return service_pack_major_; }
  int32_t service_pack_minor() const { return service_pack_minor_; }
  const std::string& release_id() const { return release_id_; }
  const std::string& service_pack_str() const { return service_pack_str_; }
  uint32_t processors() const { return processors_; }
  uint64_t allocation_granularity() const { return allocation_granularity_; }
  EmulatedMachine emulated_process_machine() const { return process_machine_; }
  NativeMachine native_machine() const { return native_machine_; }

  bool IsWowX86OnAmd64() const {
    return process_machine_ == EmulatedMachine::kX86 && native_machine_ == NativeMachine::kAmd64;
  }
  bool IsWowX86OnArm64() const {
    return process_machine_ == EmulatedMachine::kX86 && native_machine_ == NativeMachine::kArm64;
  }
  bool IsNativeArm64Process() const {
    return process_machine_ == EmulatedMachine::kNone && native_machine_ == NativeMachine::kArm64;
  }

 private:
  explicit OsInfo(const winsys::SYSTEM_INFO& system_info);

  WindowsVersion version_ = WindowsVersion::kPreXP;
  uint32_t major_ = 0;
  uint32_t minor_ = 0;
  uint32_t build_ = 0;
  uint32_t patch_ = 0;
  WindowsEdition edition_ = WindowsEdition::kHome;
  int32_t service_pack_major_ = 0;
  int32_t service_pack_minor_ = 0;
  std::string release_id_;
  std::string service_pack_str_;
  uint32_t processors_ = 0;
  uint64_t allocation_granularity_ = 0;
  EmulatedMachine process_machine_ = EmulatedMachine::kUnknown;
  NativeMachine native_machine_ = NativeMachine::kUnknown;
};

WindowsVersion GetWindowsVersion();
WindowsArchitecture GetWindowsArchitecture();

}  // namespace base

#endif  // BASE_SYSTEM_OS_INFO_H_
