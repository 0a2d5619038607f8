/*
 * Tests CpuInfo against a scripted processor. FakeProcessor keeps a map from leaf to registers
 * plus one value for the extended control register. Build hands CpuInfo a Source whose lambdas
 * read these and ignore the sub-leaf. Each test sets leaves through chained builder calls, builds,
 * then checks the decoded fields. Because Build makes a new CpuInfo each time, a test can change
 * one leaf and build again.
 */
#include "base/system/cpu_info.h"

#include <cstring>
#include <map>
#include <string_view>
#include <utility>

#include "gtest/gtest.h"

namespace base {
namespace {

// A processor made of a table of identification leaves; leaves it lacks
// answer zeros, as real processors do beyond their highest leaf.
class FakeProcessor {
 public:
  // Replaces all four registers of the leaf.
  FakeProcessor& Leaf(uint32_t leaf, CpuInfo::Registers registers) {
    leaves_[leaf] = registers;
    return *this;
  }
  // Twelve characters spread over three registers in the given order.
  FakeProcessor& TextLeaf(uint32_t leaf, std::string_view text, int first, int second, int third) {
    // Starts from the leaf's current registers, so the slot not written (EAX for leaf 0) keeps the
    // highest-leaf value set earlier. That is why tests call Leaf(0, ...) before TextLeaf(0, ...).
    // The text must have at least 12 bytes. Order 1, 3, 2 puts the bytes into EBX, EDX, ECX, the
    // order CpuInfo reads the vendor in.
    CpuInfo::Registers registers = leaves_[leaf];
    const int order[] = {first, second, third};
    for (int i = 0; i < 3; ++i)
      std::memcpy(&registers[order[i]], text.data() + 4 * i, 4);
    leaves_[leaf] = registers;
    return *this;
  }
  FakeProcessor& Brand(std::string_view text) {
    // Zero fill gives shorter text the NUL that CpuInfo cuts the brand at; the text must fit in 48
    // bytes.
    char bytes[48] = {};
    std::memcpy(bytes, text.data(), text.size());
    for (uint32_t i = 0; i < 3; ++i) {
      CpuInfo::Registers registers;
      // Each 16-byte chunk fills EAX to EDX of one leaf, the order CpuInfo appends them in.
      std::memcpy(registers.data(), bytes + 16 * i, 16);
      leaves_[0x80000002 + i] = registers;
    }
    return *this;
  }
  FakeProcessor& Xcr0(uint64_t value) {
    xcr0_ = value;
    return *this;
  }
  CpuInfo Build() const {
    CpuInfo::Source source;
    // Captures this, so the FakeProcessor must outlive the CpuInfo constructor call; it is not
    // needed after that.
    source.identify = [this](uint32_t leaf, uint32_t) {
      auto it = leaves_.find(leaf);
      // Absent leaves answer zeros, so a missing 0x80000000 reports no extended leaves.
      return it == leaves_.end() ? CpuInfo::Registers{} : it->second;
    };
    source.extended_control_register = [this] { return xcr0_; };
    return CpuInfo(source);
  }

 private:
  std::map<uint32_t, CpuInfo::Registers> leaves_;
  uint64_t xcr0_ = 0;
};

// The three leaf 1 ECX bits CpuInfo requires for AVX, before checking the control register.
constexpr uint32_t kAvxBits = (1u << 26) | (1u << 27) | (1u << 28);

TEST(CpuInfoTest, IntelSignatureFlagsAndBrand) {
  const uint32_t ecx =
      1u | (1u << 9) | (1u << 12) | (1u << 19) | (1u << 20) | (1u << 23) | (1u << 25) | kAvxBits;
  const uint32_t edx = (1u << 23) | (1u << 25) | (1u << 26);
  FakeProcessor processor;
  // Highest leaf 13 lets leaf 7 be read. Xcr0 7 has bits 1 and 2 set, so AVX and then AVX2 hold.
  // Leaf order in the chain does not matter because the map is keyed by leaf.
  processor.Leaf(0, {13, 0, 0, 0})
      .TextLeaf(0, "GenuineIntel", 1, 3, 2)
      .Leaf(1, {0x000906EA, 0, ecx, edx})
      .Leaf(7, {0, 1u << 5, 1u << 4, 0})
      .Leaf(0x80000000, {0x80000008, 0, 0, 0})
      .Brand("Test(R) Processor @ 3.00GHz")
      .Leaf(0x80000007, {0, 0, 0, 1u << 8})
      .Xcr0(7);
  const CpuInfo info = processor.Build();
  EXPECT_EQ("GenuineIntel", info.vendor_name());
  EXPECT_EQ("Test(R) Processor @ 3.00GHz", info.cpu_brand());
  EXPECT_EQ(0x000906EAu, info.signature());
  // From EAX 0x000906EA: stepping 0xA, base model 0xE, family 6, extended model 9, so model 0xE +
  // 9 * 16 = 0x9E.
  EXPECT_EQ(6, info.family());
  EXPECT_EQ(9, info.ext_model());
  EXPECT_EQ(0x9E, info.model());
  EXPECT_EQ(10, info.stepping());
  EXPECT_EQ(0, info.ext_family());
  const std::pair<const char*, bool> flags[] = {
      {"mmx", info.has_mmx()},     {"sse", info.has_sse()},
      {"sse2", info.has_sse2()},   {"sse3", info.has_sse3()},
      {"ssse3", info.has_ssse3()}, {"sse41", info.has_sse41()},
      {"sse42", info.has_sse42()}, {"popcnt", info.has_popcnt()},
      {"avx", info.has_avx()},     {"avx2", info.has_avx2()},
      {"fma3", info.has_fma3()},   {"aes", info.has_aesni()},
      {"pku", info.has_pku()},     {"tsc", info.has_non_stop_time_stamp_counter()},
  };
  for (const auto& [name, value] : flags)
    EXPECT_TRUE(value) << name;
  // False because ECX bit 31 is clear.
  EXPECT_FALSE(info.is_running_in_vm());
}

TEST(CpuInfoTest, FamilyExtensionsFollowVendorAndFamily) {
  struct Case {
    const char* vendor;
    uint32_t eax;
    int family, model, ext_model, ext_family;
  } cases[] = {
      // Family 15 takes both extensions, whoever makes it.
      {"AuthenticAMD", 0x00A20F10, 25, 0x21, 2, 10},
      // Family 6 takes the extended model only from this vendor.
      {"GenuineIntel", 0x000306A9, 6, 0x3A, 3, 0},
      {"AuthenticAMD", 0x000306A9, 6, 0x0A, 0, 0},
  };
  for (const Case& c : cases) {
    FakeProcessor processor;
    // Highest leaf 1, so leaf 7 and the extended leaves are never reached.
    processor.Leaf(0, {1, 0, 0, 0}).TextLeaf(0, c.vendor, 1, 3, 2).Leaf(1, {c.eax, 0, 0, 0});
    const CpuInfo info = processor.Build();
    EXPECT_EQ(c.family, info.family()) << c.vendor << std::hex << c.eax;
    EXPECT_EQ(c.model, info.model()) << c.vendor << std::hex << c.eax;
    EXPECT_EQ(c.ext_model, info.ext_model()) << c.vendor << std::hex << c.eax;
    EXPECT_EQ(c.ext_family, info.ext_family()) << c.vendor << std::hex << c.eax;
  }
}

TEST(CpuInfoTest, AvxNeedsTheSystemToSaveItsState) {
  FakeProcessor processor;
  processor.Leaf(0, {7, 0, 0, 0}).Leaf(1, {0, 0, kAvxBits, 0}).Leaf(7, {0, 1u << 5, 0, 0});
  // 3 & 6 is 2, not 6, so AVX is off, and AVX2 with it even though leaf 7 reports it. Xcr0 changes
  // the same processor each time.
  EXPECT_FALSE(processor.Xcr0(3).Build().has_avx());  // No AVX state.
  EXPECT_FALSE(processor.Xcr0(3).Build().has_avx2());
  EXPECT_TRUE(processor.Xcr0(7).Build().has_avx2());
  // Without leaf 7 there is no AVX2 to report.
  processor.Leaf(0, {6, 0, 0, 0});
  EXPECT_TRUE(processor.Build().has_avx());
  EXPECT_FALSE(processor.Build().has_avx2());
}

TEST(CpuInfoTest, BareProcessorKeepsTheDefaults) {
  FakeProcessor processor;
  processor.Leaf(0, {0, 0, 0, 0})
      .TextLeaf(0, "SomeVendor!!", 1, 3, 2)
      .Leaf(1, {0xFFFF, ~0u, ~0u, ~0u});
  const CpuInfo info = processor.Build();
  EXPECT_EQ("SomeVendor!!", info.vendor_name());
  EXPECT_EQ(0u, info.signature());
  EXPECT_FALSE(info.has_sse2());
  EXPECT_EQ("", info.cpu_brand());
}

TEST(CpuInfoTest, OneHypervisorCountsAsAnInvariantCounter) {
  for (auto [hypervisor, invariant] :
       {std::pair{"Microsoft Hv", true}, std::pair{"KVMKVMKVM\0\0\0", false}}) {
    FakeProcessor processor;
    processor.Leaf(0, {1, 0, 0, 0})
        .Leaf(1, {0, 0, 1u << 31, 0})
        .TextLeaf(0x40000000, std::string_view(hypervisor, 12), 1, 2, 3);
    const CpuInfo info = processor.Build();
    EXPECT_TRUE(info.is_running_in_vm());
    EXPECT_EQ(invariant, info.has_non_stop_time_stamp_counter()) << hypervisor;
  }
  // Not under a hypervisor: that leaf is not asked.
  FakeProcessor bare;
  // Leaf 1 is absent, so is_running_in_vm is false and leaf 0x40000000 is skipped despite its
  // matching text.
  bare.Leaf(0, {1, 0, 0, 0}).TextLeaf(0x40000000, "Microsoft Hv", 1, 2, 3);
  EXPECT_FALSE(bare.Build().has_non_stop_time_stamp_counter());
}

#if defined(__x86_64__)
// Runs the real instructions; compiled only for 64-bit x86.
TEST(CpuInfoTest, ThisMachine) {
  const CpuInfo info;
  EXPECT_NE("unknown", info.vendor_name());
  EXPECT_TRUE(info.has_sse2());  // Every 64-bit x86 processor has it.
  EXPECT_NE(0u, info.signature());
}
#endif

}  // namespace
}  // namespace base
