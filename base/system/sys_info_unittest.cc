/*
 * Tests SysInfo against faked machine facts installed with SetOsFactsForTesting, and against the
 * host wherever the default facts apply. Free disk space is compared with statvfs on the host path
 * that winsys maps a drive path to, within a tolerance for concurrent writers. The utility-core
 * tests use the uncached entry point so that each case sees its own facts.
 */
#include "base/system/sys_info.h"

#include <sys/statvfs.h>

#include <vector>

#include "base/command_line.h"
#include "base/files/file_path.h"
#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"
#include "winsys/files/files.h"
#include "winsys/os/os_facts.h"
#include "winsys/paths/paths.h"

namespace base {
namespace {

class SysInfoTest : public ::testing::Test {
 protected:
  // Restores the default facts and the command line so no case passes a fake or a switch on to the
  // next.
  void TearDown() override {
    winsys::SetOsFactsForTesting(winsys::OsFacts());
    CommandLine::ResetForCurrentProcessForTesting();
  }
};

TEST_F(SysInfoTest, PhysicalMemoryAndTheLowEndCap) {
  constexpr uint64_t k16GiB = 16ull << 30;
  winsys::OsFacts facts;
  facts.physical_memory = k16GiB;
  winsys::SetOsFactsForTesting(facts);
  EXPECT_EQ(k16GiB, SysInfo::AmountOfPhysicalMemory());

  ASSERT_TRUE(CommandLine::InitForCurrentProcess());
  CommandLine::ForCurrentProcess()->AppendSwitch("enable-low-end-device-mode");
  // The switch beats the faked 16 GiB: 512 × 1024 × 1024 = 536,870,912.
  EXPECT_EQ(536'870'912u, SysInfo::AmountOfPhysicalMemory());
  // Removes the switch so the later checks read the facts again.
  CommandLine::ResetForCurrentProcessForTesting();

  // The machine's own figure by default.
  winsys::SetOsFactsForTesting(winsys::OsFacts());
  EXPECT_GT(SysInfo::AmountOfPhysicalMemory(), 64ull << 20);

  // A failed query is reported and gives 0.
  facts.memory_status_available = false;
  winsys::SetOsFactsForTesting(facts);
  // Created before the call so that the failure report is captured.
  test::ScopedLogCapture capture;
  EXPECT_EQ(0u, SysInfo::AmountOfPhysicalMemory());
  EXPECT_EQ(1u, capture.lines.size());
}

TEST_F(SysInfoTest, FreeDiskSpace) {
  const FilePath root(u"C:\\");
  ASSERT_TRUE(winsys::CreateDirectoryW(u"C:\\space", nullptr) ||
              winsys::GetLastError() == winsys::ERROR_ALREADY_EXISTS);
  const int64_t free_space = SysInfo::AmountOfFreeDiskSpace(FilePath(u"C:\\space"));
  std::optional<std::string> host = winsys::ToLinuxPath(u"C:\\space");
  ASSERT_TRUE(host);
  struct statvfs volume;
  ASSERT_EQ(0, statvfs(host->c_str(), &volume));
  // Blocks available to unprivileged users times the fragment size: the host's figure for what the
  // caller may write.
  const int64_t expected = static_cast<int64_t>(volume.f_bavail * volume.f_frsize);
  // Others may write meanwhile: the figures agree within 64 MiB.
  EXPECT_GT(free_space, 0);
  EXPECT_LT(std::llabs(free_space - expected), 64ll << 20);

  // A missing drive, a missing folder and a file give -1.
  EXPECT_EQ(-1, SysInfo::AmountOfFreeDiskSpace(FilePath(u"Q:\\")));
  EXPECT_EQ(-1, SysInfo::AmountOfFreeDiskSpace(FilePath(u"C:\\space\\missing")));
  EXPECT_EQ(-1, SysInfo::AmountOfFreeDiskSpace(FilePath()));
  // Asking about a drive does not make it.
  EXPECT_EQ(-1, SysInfo::AmountOfFreeDiskSpace(FilePath(u"Q:\\")));

  // A drive made to look fuller, asked for by its bare name too (the setup
  // program asks for the first component of a path, "C:"), and only it.
  setenv("WINSYS_FREE_BYTES_C", "524287999", 1);
  EXPECT_EQ(524287999, SysInfo::AmountOfFreeDiskSpace(FilePath(u"C:\\space")));
  EXPECT_EQ(524287999, SysInfo::AmountOfFreeDiskSpace(FilePath(u"c:")));
  setenv("WINSYS_FREE_BYTES_C", "-5", 1);
  EXPECT_LT(std::llabs(SysInfo::AmountOfFreeDiskSpace(root) - expected), 64ll << 20)
      << "a malformed setting is no cap";
  unsetenv("WINSYS_FREE_BYTES_C");
}

TEST_F(SysInfoTest, CoresForUtilityCountTheLeastEfficientClass) {
  using Core = winsys::OsFacts::ProcessorCore;
  struct Case {
    const char* name;
    std::vector<Core> cores;
    uint32_t expected;
  } cases[] = {
      {"hybrid", {{0, 0b11}, {1, 0b1100}, {0, 0b10000}, {2, 0b100000}}, 3},
      {"one class", {{1, 0b11}, {1, 0b1100}}, 0},
      {"no cores", {}, 0},
  };
  for (Case& c : cases) {
    winsys::OsFacts facts;
    facts.cores = c.cores;
    winsys::SetOsFactsForTesting(facts);
    // The cached entry point would keep the first case's answer for every case.
    EXPECT_EQ(c.expected, SysInfo::NumberOfCoresForUtilityUncachedForTesting()) << c.name;
  }
  // More cores than the first buffers hold: both queries are asked again.
  winsys::OsFacts many;
  many.cores.clear();
  for (int i = 0; i < 200; ++i)
    many.cores.push_back({static_cast<uint8_t>(i % 2), uint64_t{1} << (i % 64)});
  winsys::SetOsFactsForTesting(many);
  EXPECT_EQ(100u, SysInfo::NumberOfCoresForUtilityUncachedForTesting());
}

TEST_F(SysInfoTest, ThisMachinesCoresCoverItsProcessors) {
  const winsys::OsFacts facts;
  ASSERT_FALSE(facts.cores.empty());
  uint64_t all = 0;
  for (const auto& core : facts.cores) {
    EXPECT_NE(0u, core.processor_mask);
    EXPECT_EQ(0u, all & core.processor_mask) << "a processor in two cores";
    all |= core.processor_mask;
  }
  // Below 64 processors the masks must cover exactly bits 0 to n−1, so 8 processors give 0xFF; at
  // 64 the shift would exceed the width of the type.
  if (facts.processors < 64) {
    EXPECT_EQ((uint64_t{1} << facts.processors) - 1, all);
  }
}

TEST_F(SysInfoTest, ProcessorsAndArchitecture) {
  EXPECT_EQ(winsys::OsFacts().processors, SysInfo::NumberOfProcessors());
  EXPECT_GE(SysInfo::NumberOfProcessors(), 1u);
#if defined(__x86_64__)
  EXPECT_EQ("x86_64", SysInfo::OperatingSystemArchitecture());
#elif defined(__aarch64__)
  EXPECT_EQ("arm64", SysInfo::OperatingSystemArchitecture());
#endif
}

}  // namespace
}  // namespace base
