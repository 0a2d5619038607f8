/*
 * Decodes the processor's identification leaves into CpuInfo's fields. Every read goes through a
 * Source, which answers (leaf, sub-leaf) queries and reads the extended control register.
 * MachineSource backs it with the real instructions on x86, and tests pass their own. Initialize
 * reads leaf 0 first because its EAX sets which standard leaves are read. Leaf 0x80000000 does the
 * same for the extended leaves. A field whose leaf lies beyond those limits keeps its default.
 */
#include "base/system/cpu_info.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace base {
namespace {

bool Bit(uint32_t value, int bit) {
  return (value >> bit) & 1;
}

// Takes count bits starting at bit low. For example, Bits(0x906EA, 4, 4) is 0xE.
uint32_t Bits(uint32_t value, int low, int count) {
  return (value >> low) & ((1u << count) - 1);
}

// Four registers as the bytes they hold, in the given order.
std::string RegisterText(std::initializer_list<uint32_t> registers) {
  std::string text;
  for (uint32_t value : registers) {
    char bytes[4];
    // memcpy copies in host byte order. On x86 that puts each register's low byte first, which is
    // the order the processor packs characters.
    std::memcpy(bytes, &value, 4);
    text.append(bytes, 4);
  }
  return text;
}

CpuInfo::Source MachineSource() {
  CpuInfo::Source source;
  source.identify = [](uint32_t leaf, uint32_t sub_leaf) {
    CpuInfo::Registers registers = {};
#if defined(__x86_64__) || defined(__i386__)
    __cpuid_count(leaf, sub_leaf, registers[0], registers[1], registers[2], registers[3]);
#else
    (void)leaf;
    (void)sub_leaf;
#endif
    return registers;
  };
  source.extended_control_register = []() -> uint64_t {
#if defined(__x86_64__) || defined(__i386__)
    uint32_t low, high;
    // With ECX 0, xgetbv returns the register split across EDX:EAX; the two halves are joined
    // here.
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<uint64_t>(high) << 32) | low;
#else
    return 0;
#endif
  };
  return source;
}

}  // namespace

CpuInfo::CpuInfo() {
#if defined(__x86_64__) || defined(__i386__)
  // On other architectures no leaf is read, so every field keeps its default and vendor_name()
  // stays "unknown".
  Initialize(MachineSource());
#endif
}

CpuInfo::CpuInfo(const Source& source) {
  Initialize(source);
}

void CpuInfo::Initialize(const Source& source) {
  const Registers leaf0 = source.identify(0, 0);
  const uint32_t highest_leaf = leaf0[0];
  // Leaf 0 holds the vendor text in EBX, EDX, ECX order, so the registers are reordered.
  vendor_ = RegisterText({leaf0[1], leaf0[3], leaf0[2]});

  if (highest_leaf > 0) {
    const Registers leaf1 = source.identify(1, 0);
    const uint32_t eax = leaf1[0], ecx = leaf1[2], edx = leaf1[3];
    signature_ = eax;
    stepping_ = Bits(eax, 0, 4);
    type_ = Bits(eax, 12, 2);
    family_ = Bits(eax, 8, 4);
    model_ = Bits(eax, 4, 4);
    // This test must read the base family before the next block rewrites family_; otherwise a
    // family 15 part with a nonzero extended family would miss its extended model. Example: EAX
    // 0x000906EA gives family 6, model 0xE and extended model 9, so model becomes 0xE + 9 * 16 =
    // 0x9E.
    if ((family_ == 6 && vendor_ == "GenuineIntel") || family_ == 15) {
      ext_model_ = Bits(eax, 16, 4);
      model_ += ext_model_ * 16;
    }
    if (family_ == 15) {
      ext_family_ = Bits(eax, 20, 8);
      family_ = 15 + ext_family_;
    }
    has_mmx_ = Bit(edx, 23);
    has_sse_ = Bit(edx, 25);
    has_sse2_ = Bit(edx, 26);
    has_sse3_ = Bit(ecx, 0);
    has_ssse3_ = Bit(ecx, 9);
    has_fma3_ = Bit(ecx, 12);
    has_sse41_ = Bit(ecx, 19);
    has_sse42_ = Bit(ecx, 20);
    has_popcnt_ = Bit(ecx, 23);
    has_aesni_ = Bit(ecx, 25);
    is_running_in_vm_ = Bit(ecx, 31);
    // AVX needs the instructions, XSAVE enabled by the system, and the
    // system saving the SSE and AVX state.
    has_avx_ = Bit(ecx, 26) && Bit(ecx, 27) && Bit(ecx, 28) &&
               (source.extended_control_register() & 6) == 6;
  }
  // This block must run after the leaf 1 block, because AVX2 is reported only when has_avx_ is
  // already set.
  if (highest_leaf >= 7) {
    const Registers leaf7 = source.identify(7, 0);
    has_avx2_ = has_avx_ && Bit(leaf7[1], 5);
    has_pku_ = Bit(leaf7[2], 4);
  }

  // This leaf is read whatever leaf 0 reported. Without extended leaves the value is below
  // 0x80000004, so the brand and counter leaves are skipped.
  const uint32_t highest_extended_leaf = source.identify(0x80000000, 0)[0];
  if (highest_extended_leaf >= 0x80000004) {
    std::string brand;
    for (uint32_t leaf = 0x80000002; leaf <= 0x80000004; ++leaf) {
      const Registers r = source.identify(leaf, 0);
      brand += RegisterText({r[0], r[1], r[2], r[3]});
    }
    // The 48 bytes are cut at the first NUL. If there is none, find returns npos and all 48 are
    // kept.
    brand_ = brand.substr(0, brand.find('\0'));
  }
  if (highest_extended_leaf >= 0x80000007)
    has_non_stop_time_stamp_counter_ = Bit(source.identify(0x80000007, 0)[3], 8);

  // The one hypervisor that presents an invariant counter without saying so.
  if (!has_non_stop_time_stamp_counter_ && is_running_in_vm_) {
    // Reached only when leaf 1 ECX bit 31 is set and leaf 0x80000007 did not already report the
    // counter.
    const Registers r = source.identify(0x40000000, 0);
    if (RegisterText({r[1], r[2], r[3]}) == "Microsoft Hv")
      has_non_stop_time_stamp_counter_ = true;
  }
}

}  // namespace base
