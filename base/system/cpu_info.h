// The processor's identification and the feature flags that the clock and the
// update requests read.

#ifndef BASE_SYSTEM_CPU_INFO_H_
#define BASE_SYSTEM_CPU_INFO_H_

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace base {

// All fields are filled once, at construction. A field stays at its default when its leaf is
// beyond the highest leaf reported.
class CpuInfo {
 public:
  // EAX, EBX, ECX, EDX of one identification leaf.
  using Registers = std::array<uint32_t, 4>;
  // Answers identification leaves (leaf, sub-leaf) and the extended control
  // register 0, in place of the processor's instructions.
  struct Source {
    // Must answer every leaf it is given. Initialize asks leaves 0, 1, 7, 0x80000000, 0x80000002
    // to 0x80000004, 0x80000007 and 0x40000000, each with sub-leaf 0.
    std::function<Registers(uint32_t leaf, uint32_t sub_leaf)> identify;
    // Called only when leaf 1 ECX bits 26, 27 and 28 are all set, and only bits 1 and 2 of its
    // result are used.
    std::function<uint64_t()> extended_control_register;
  };

  // Asks this machine's processor.
  CpuInfo();
  // Reads everything through source while constructing and keeps neither function afterwards.
  explicit CpuInfo(const Source& source);

  uint32_t signature() const { return signature_; }
  int type() const { return type_; }
  // For base family 15, already includes the extended family.
  int family() const { return family_; }
  // Includes ext_model * 16 when the family and vendor call for it.
  int model() const { return model_; }
  int stepping() const { return stepping_; }
  int ext_model() const { return ext_model_; }
  int ext_family() const { return ext_family_; }
  bool has_mmx() const { return has_mmx_; }
  bool has_sse() const { return has_sse_; }
  bool has_sse2() const { return has_sse2_; }
  bool has_sse3() const { return has_sse3_; }
  bool has_ssse3() const { return has_ssse3_; }
  bool has_sse41() const { return has_sse41_; }
  bool has_sse42() const { return has_sse42_; }
  bool has_popcnt() const { return has_popcnt_; }
  bool has_avx() const { return has_avx_; }
  // Never true unless has_avx() is true.
  bool has_avx2() const { return has_avx2_; }
  bool has_fma3() const { return has_fma3_; }
  bool has_aesni() const { return has_aesni_; }
  bool has_pku() const { return has_pku_; }
  // Set from leaf 0x80000007 EDX bit 8, or by the hypervisor signature check when running in a VM.
  bool has_non_stop_time_stamp_counter() const { return has_non_stop_time_stamp_counter_; }
  bool is_running_in_vm() const { return is_running_in_vm_; }
  const std::string& vendor_name() const { return vendor_; }
  // Empty when the extended leaves do not reach 0x80000004.
  const std::string& cpu_brand() const { return brand_; }

 private:
  void Initialize(const Source& source);

  uint32_t signature_ = 0;
  int type_ = 0;
  int family_ = 0;
  int model_ = 0;
  int stepping_ = 0;
  int ext_model_ = 0;
  int ext_family_ = 0;
  bool has_mmx_ = false;
  bool has_sse_ = false;
  bool has_sse2_ = false;
  bool has_sse3_ = false;
  bool has_ssse3_ = false;
  bool has_sse41_ = false;
  bool has_sse42_ = false;
  bool has_popcnt_ = false;
  bool has_avx_ = false;
  bool has_avx2_ = false;
  bool has_fma3_ = false;
  bool has_aesni_ = false;
  bool has_pku_ = false;
  bool has_non_stop_time_stamp_counter_ = false;
  bool is_running_in_vm_ = false;
  // Replaced by the leaf 0 text whenever Initialize runs, even when leaf 0 reports no further
  // leaves.
  std::string vendor_ = "unknown";
  std::string brand_;
};

}  // namespace base

#endif  // BASE_SYSTEM_CPU_INFO_H_
