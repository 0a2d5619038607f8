/*
 * Tests OsInfo by swapping the facts the winsys calls answer through SetOsFactsForTesting. InfoFor
 * installs a set of facts and then builds a fresh OsInfo from them with CreateForTesting,
 * bypassing the process-wide instance. TearDown restores the default facts after each test. The
 * registry test writes values under the CurrentVersion key, then deletes that key, and reads them
 * back through new instances. The default facts describe a 64-bit Windows 11 23H2 Professional
 * machine, which the final test checks through GetInstance.
 */
#include "base/system/os_info.h"

#include <utility>

#include "base/logging/logging.h"
#include "base/logging/test_log_capture.h"
#include "base/win/registry.h"
#include "gtest/gtest.h"
#include "winsys/os/os_facts.h"

namespace base {
namespace {

// Puts the default facts back after a test that changed them.
class OsInfoTest : public ::testing::Test {
 protected:
  void TearDown() override { winsys::SetOsFactsForTesting(winsys::OsFacts()); }

  // Facts must be installed first, because the constructor reads them.
  static OsInfo InfoFor(const winsys::OsFacts& facts) {
    winsys::SetOsFactsForTesting(facts);
    return OsInfo::CreateForTesting();
  }
};

TEST_F(OsInfoTest, VersionsClassifyByMajorMinorAndBuild) {
  struct Case {
    uint32_t major, minor, build;
    WindowsVersion version;
  } cases[] = {
      {4, 0, 1381, WindowsVersion::kPreXP},        {5, 0, 2195, WindowsVersion::kPreXP},
      {5, 1, 2600, WindowsVersion::kXP},           {5, 2, 3790, WindowsVersion::kServer2003},
      {5, 9, 0, WindowsVersion::kServer2003},      {6, 0, 6000, WindowsVersion::kVista},
      {6, 1, 7601, WindowsVersion::kWin7},         {6, 2, 9200, WindowsVersion::kWin8},
      {6, 3, 9600, WindowsVersion::kWin8_1},       {6, 4, 0, WindowsVersion::kWin8_1},
      {10, 0, 10585, WindowsVersion::kWin10},      {10, 0, 10586, WindowsVersion::kWin10TH2},
      {10, 0, 14392, WindowsVersion::kWin10TH2},   {10, 0, 14393, WindowsVersion::kWin10RS1},
      {10, 0, 18362, WindowsVersion::kWin10_19H1}, {10, 0, 18363, WindowsVersion::kWin10_19H2},
      {10, 0, 19040, WindowsVersion::kWin10_19H2}, {10, 0, 19041, WindowsVersion::kWin10_20H1},
      {10, 0, 19044, WindowsVersion::kWin10_21H2}, {10, 0, 19045, WindowsVersion::kWin10_22H2},
      {10, 0, 21999, WindowsVersion::kServer2022}, {10, 0, 22000, WindowsVersion::kWin11},
      {10, 0, 22630, WindowsVersion::kWin11_22H2}, {10, 0, 22631, WindowsVersion::kWin11_23H2},
      {10, 0, 26100, WindowsVersion::kWin11_23H2}, {11, 0, 1, WindowsVersion::kWin11},
  };
  // Proves that no known version reaches the not-reached report.
  test::ScopedLogCapture capture;
  for (const Case& c : cases) {
    EXPECT_EQ(c.version, OsInfo::MajorMinorBuildToVersion(c.major, c.minor, c.build))
        << c.major << "." << c.minor << "." << c.build;
  }
  EXPECT_TRUE(capture.lines.empty());
}

TEST_F(OsInfoTest, UnknownMajorsAreReportedAndGiveTheLastValue) {
  for (uint32_t major : {7u, 9u, 12u, 100u}) {
    // A fresh capture for each major, so each call must log exactly one line.
    test::ScopedLogCapture capture;
    EXPECT_EQ(WindowsVersion::kWinLast, OsInfo::MajorMinorBuildToVersion(major, 0, 0));
    ASSERT_EQ(1u, capture.lines.size()) << major;
    EXPECT_EQ(LOGGING_ERROR, capture.lines[0].severity);
  }
}

TEST_F(OsInfoTest, BuiltFromTheSystemFacts) {
  winsys::OsFacts facts;
  facts.major = 10;
  facts.build = 19045;
  facts.service_pack = u"Service Pack 1";
  facts.service_pack_major = 1;
  facts.processors = 12;
  facts.product_type = 121;
  // Product type 121 maps to kEducation. The allocation granularity 65536 comes from the default
  // facts, since this test does not set it.
  const OsInfo info = InfoFor(facts);
  EXPECT_EQ(WindowsVersion::kWin10_22H2, info.version());
  EXPECT_EQ(19045u, info.build());
  EXPECT_EQ(WindowsEdition::kEducation, info.edition());
  EXPECT_EQ("Service Pack 1", info.service_pack_str());
  EXPECT_EQ(1, info.service_pack_major());
  EXPECT_EQ(12u, info.processors());
  EXPECT_EQ(65536u, info.allocation_granularity());
  // The installed system's registry was made from the facts.
  EXPECT_EQ(4602u, info.patch());
  EXPECT_EQ("23H2", info.release_id());

  // The version record cannot be had: every version field is zero.
  facts.version_available = false;
  // With every version field zero, the version is kPreXP. Major 0 matches no edition branch, so
  // the edition stays kHome.
  const OsInfo unknown = InfoFor(facts);
  EXPECT_EQ(WindowsVersion::kPreXP, unknown.version());
  EXPECT_EQ(0u, unknown.major());
  EXPECT_EQ(WindowsEdition::kHome, unknown.edition());
}

TEST_F(OsInfoTest, UpdateRevisionAndReleaseIdComeFromTheRegistry) {
  constexpr char16_t kCurrentVersion[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  // Opened for writing; each later check builds a new instance so the constructor rereads the key.
  win::RegKey key(winsys::HKEY_LOCAL_MACHINE, kCurrentVersion, winsys::KEY_SET_VALUE);
  ASSERT_TRUE(key.Valid());
  const winsys::DWORD revision = 5039;
  // Written as REG_DWORD so ReadValueDW accepts it.
  ASSERT_EQ(0, key.WriteValue(u"UBR", &revision, sizeof(revision), winsys::REG_DWORD));
  ASSERT_EQ(0, key.WriteValue(u"DisplayVersion", u"24H2"));
  EXPECT_EQ(5039u, OsInfo::CreateForTesting().patch());
  EXPECT_EQ("24H2", OsInfo::CreateForTesting().release_id());

  // An empty or missing display version falls back to the release id.
  ASSERT_EQ(0, key.WriteValue(u"DisplayVersion", u""));
  ASSERT_EQ(0, key.WriteValue(u"ReleaseId", u"2009"));
  EXPECT_EQ("2009", OsInfo::CreateForTesting().release_id());
  ASSERT_EQ(0, key.DeleteValue(u"DisplayVersion"));
  EXPECT_EQ("2009", OsInfo::CreateForTesting().release_id());

  // A revision of another type is not taken.
  ASSERT_EQ(0, key.WriteValue(u"UBR", u"5039"));
  // The string-typed UBR fails the DWORD read, so patch() falls back to 0.
  EXPECT_EQ(0u, OsInfo::CreateForTesting().patch());

  // Without the key: revision 0, no release id.
  key.Close();
  win::RegKey microsoft(winsys::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT",
                        winsys::KEY_ALL_ACCESS);
  // Removing the whole key makes the constructor's Open fail.
  ASSERT_EQ(0, microsoft.DeleteKey(u"CurrentVersion", /*recursive=*/true));
  const OsInfo without_key = OsInfo::CreateForTesting();
  EXPECT_EQ(0u, without_key.patch());
  EXPECT_EQ("", without_key.release_id());
}

TEST_F(OsInfoTest, EditionsByProductTypeAndSuite) {
  struct Case {
    uint32_t major, minor;
    uint32_t product_type;
    uint16_t suite_mask;
    uint8_t product_kind;
    uint16_t architecture;
    WindowsEdition edition;
  } cases[] = {
      {10, 0, 48, 0, 1, 9, WindowsEdition::kProfessional},
      {10, 0, 4, 0, 1, 9, WindowsEdition::kEnterprise},
      {10, 0, 7, 0, 3, 9, WindowsEdition::kServer},
      {6, 1, 27, 0, 1, 9, WindowsEdition::kEnterprise},
      {10, 0, 125, 0, 1, 9, WindowsEdition::kEnterprise},
      {10, 0, 164, 0, 1, 9, WindowsEdition::kEducationPro},
      {10, 0, 101, 0, 1, 9, WindowsEdition::kHome},
      {5, 1, 0, 0x200, 1, 0, WindowsEdition::kHome},
      {5, 1, 0, 0, 1, 0, WindowsEdition::kProfessional},
      {5, 2, 0, 0, 1, 9, WindowsEdition::kProfessional},
      {5, 2, 0, 0, 1, 0, WindowsEdition::kServer},
      {5, 2, 0, 0x8000, 3, 9, WindowsEdition::kHome},
      {5, 0, 48, 0, 1, 0, WindowsEdition::kHome},
  };
  for (const Case& c : cases) {
    winsys::OsFacts facts;
    facts.major = c.major;
    facts.minor = c.minor;
    facts.product_type = c.product_type;
    facts.suite_mask = c.suite_mask;
    facts.product_kind = c.product_kind;
    facts.processor_architecture = c.architecture;
    EXPECT_EQ(c.edition, InfoFor(facts).edition())
        << c.major << "." << c.minor << " type " << c.product_type;
  }
}

TEST_F(OsInfoTest, EmulationFields) {
  struct Case {
    uint16_t process_machine, native_machine;
    OsInfo::EmulatedMachine emulated;
    OsInfo::NativeMachine native;
    bool wow_on_amd64, wow_on_arm64, native_arm64;
  } cases[] = {
      {0, 0x8664, OsInfo::EmulatedMachine::kNone, OsInfo::NativeMachine::kAmd64, false, false,
       false},
      {0x014C, 0x8664, OsInfo::EmulatedMachine::kX86, OsInfo::NativeMachine::kAmd64, true, false,
       false},
      {0x014C, 0xAA64, OsInfo::EmulatedMachine::kX86, OsInfo::NativeMachine::kArm64, false, true,
       false},
      {0, 0xAA64, OsInfo::EmulatedMachine::kNone, OsInfo::NativeMachine::kArm64, false, false,
       true},
      {0x01C4, 0xAA64, OsInfo::EmulatedMachine::kArm, OsInfo::NativeMachine::kArm64, false, false,
       false},
      {0x8664, 0x0200, OsInfo::EmulatedMachine::kOther, OsInfo::NativeMachine::kOther, false, false,
       false},
  };
  for (const Case& c : cases) {
    winsys::OsFacts facts;
    facts.process_machine = c.process_machine;
    facts.native_machine = c.native_machine;
    const OsInfo info = InfoFor(facts);
    EXPECT_EQ(c.emulated, info.emulated_process_machine()) << std::hex << c.process_machine;
    EXPECT_EQ(c.native, info.native_machine()) << std::hex << c.native_machine;
    EXPECT_EQ(c.wow_on_amd64, info.IsWowX86OnAmd64());
    EXPECT_EQ(c.wow_on_arm64, info.IsWowX86OnArm64());
    EXPECT_EQ(c.native_arm64, info.IsNativeArm64Process());
  }
}

TEST_F(OsInfoTest, TheDefaultsDescribeACurrent64BitMachine) {
  // Depends on the default facts left in place by each TearDown.
  EXPECT_EQ(WindowsVersion::kWin11_23H2, GetWindowsVersion());
  EXPECT_EQ(WindowsEdition::kProfessional, OsInfo::GetInstance()->edition());
  // The instance is cached, so repeated calls return the same pointer.
  EXPECT_EQ(OsInfo::GetInstance(), OsInfo::GetInstance());
#if defined(__x86_64__)
  EXPECT_EQ(WindowsArchitecture::kX64, GetWindowsArchitecture());
  EXPECT_EQ(OsInfo::NativeMachine::kAmd64, OsInfo::GetInstance()->native_machine());
#endif
  EXPECT_EQ(OsInfo::EmulatedMachine::kNone, OsInfo::GetInstance()->emulated_process_machine());
}

}  // namespace
}  // namespace base
