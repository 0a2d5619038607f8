/*
 * Tests version_info against a fixed facts table. The fixture installs Windows 10.0.19045 with
 * service pack 2.1 and puts the saved table back in its destructor; Given builds the records to
 * compare against. The tests cover how RtlGetVersion fills a record and rejects a wrong size or
 * null, the bit layout VerSetConditionMask produces, and VerifyVersionInfoW over a table of met
 * and unmet cases plus its argument errors.
 */
#include "winsys/os/version_info.h"

#include "gtest/gtest.h"

namespace winsys {
namespace {

// Each test runs on Windows 10.0.19045 with service pack 2.1 and restores the
// facts it found.
class VersionInfoTest : public testing::Test {
 protected:
  VersionInfoTest() : saved_(GetOsFacts()) {
    OsFacts facts = saved_;
    facts.major = 10;
    facts.minor = 0;
    facts.build = 19045;
    facts.service_pack_major = 2;
    facts.service_pack_minor = 1;
    facts.version_available = false;  // RtlGetVersion answers regardless.
    SetOsFactsForTesting(facts);
  }
  // Restoring the saved table keeps later tests and other suites from seeing this fixture's
  // version.
  ~VersionInfoTest() override { SetOsFactsForTesting(saved_); }

  static OSVERSIONINFOEXW Given(DWORD major,
                                DWORD minor,
                                WORD sp_major,
                                WORD sp_minor,
                                DWORD build) {
    // Zero-filled so fields not passed in, such as platform id and product type, are 0; the type
    // masks used here never ask for them.
    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    info.wServicePackMajor = sp_major;
    info.wServicePackMinor = sp_minor;
    info.dwBuildNumber = build;
    return info;
  }

  const OsFacts saved_;
};

TEST_F(VersionInfoTest, RtlGetVersion) {
  // Only the size and a nonsense platform id are set, so the test shows RtlGetVersion overwrites
  // dwPlatformId with VER_PLATFORM_WIN32_NT.
  OSVERSIONINFOEXW info;
  info.dwOSVersionInfoSize = sizeof(info);
  info.dwPlatformId = 77;
  ASSERT_EQ(0, RtlGetVersion(&info));
  EXPECT_EQ(10u, info.dwMajorVersion);
  EXPECT_EQ(0u, info.dwMinorVersion);
  EXPECT_EQ(19045u, info.dwBuildNumber);
  EXPECT_EQ(VER_PLATFORM_WIN32_NT, info.dwPlatformId);
  EXPECT_EQ(2, info.wServicePackMajor);
  EXPECT_EQ(1, info.wServicePackMinor);

  // 276 is 8 bytes short of the 284 the record has, which must be rejected even though it is
  // nonzero.
  info.dwOSVersionInfoSize = 276;
  EXPECT_EQ(STATUS_INVALID_PARAMETER, RtlGetVersion(&info));
  EXPECT_EQ(STATUS_INVALID_PARAMETER, RtlGetVersion(nullptr));
}

TEST_F(VersionInfoTest, ConditionMasks) {
  // Each expected value is condition << shift: VER_EQUAL 1 << 0 = 0x1, VER_GREATER_EQUAL 3 << 3 =
  // 0x18, VER_LESS 4 << 6 = 0x100, VER_LESS_EQUAL 5 << 15 = 0x28000.
  EXPECT_EQ(0x1ull, VerSetConditionMask(0, VER_MINORVERSION, VER_EQUAL));
  EXPECT_EQ(0x18ull, VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL));
  EXPECT_EQ(0x100ull, VerSetConditionMask(0, VER_BUILDNUMBER, VER_LESS));
  EXPECT_EQ(0x28000ull, VerSetConditionMask(0, VER_SERVICEPACKMAJOR, VER_LESS_EQUAL));
  // A new condition replaces the type's old one; others stay.
  EXPECT_EQ(0x1Aull, VerSetConditionMask(0x19, VER_MINORVERSION, VER_GREATER));
  // Conditions 0 and 6 fall outside VER_EQUAL..VER_LESS_EQUAL, so the mask comes back as given.
  EXPECT_EQ(0x19ull, VerSetConditionMask(0x19, VER_MINORVERSION, 0));
  EXPECT_EQ(0x19ull, VerSetConditionMask(0x19, VER_MINORVERSION, 6));
}

TEST_F(VersionInfoTest, VerifyVersionInfo) {
  constexpr DWORD kVersion =
      VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR | VER_SERVICEPACKMINOR;
  // Sets the same condition for the four version parts and the build; only the types a case passes
  // in are read, so the extra conditions do not affect the result.
  auto mask = [](BYTE condition) {
    ULONGLONG m = 0;
    for (DWORD type : {VER_MAJORVERSION, VER_MINORVERSION, VER_SERVICEPACKMAJOR,
                       VER_SERVICEPACKMINOR, VER_BUILDNUMBER}) {
      m = VerSetConditionMask(m, type, condition);
    }
    return m;
  };
  struct Case {
    const char* name;
    OSVERSIONINFOEXW given;
    DWORD types;
    BYTE condition;
    bool met;
  };
  // Traces: "later minor" is 10.0 against 10.1, major equal, minor 0 < 1 gives order -1, so
  // VER_LESS holds; "later service pack major" is SP 2 against 3, order -1, so VER_GREATER_EQUAL
  // fails; "builds alone" asks only for the build, so the given 1.1 SP 1.1 is never looked at.
  const Case kCases[] = {
      {"equal", Given(10, 0, 2, 1, 0), kVersion, VER_EQUAL, true},
      {"later minor", Given(10, 1, 0, 0, 0), kVersion, VER_LESS, true},
      // The most significant differing part decides.
      {"earlier major, later minor", Given(6, 3, 9, 9, 0), kVersion, VER_GREATER, true},
      {"earlier service pack minor", Given(10, 0, 2, 0, 0), kVersion, VER_GREATER, true},
      {"later service pack major", Given(10, 0, 3, 0, 0), kVersion, VER_GREATER_EQUAL, false},
      {"builds alone", Given(1, 1, 1, 1, 19045), VER_BUILDNUMBER, VER_EQUAL, true},
      {"later build", Given(0, 0, 0, 0, 20000), VER_BUILDNUMBER, VER_LESS_EQUAL, true},
      {"earlier build", Given(0, 0, 0, 0, 20000), VER_BUILDNUMBER, VER_GREATER, false},
  };
  for (const Case& c : kCases) {
    OSVERSIONINFOEXW given = c.given;
    // Clearing the error first shows a met test leaves the last error at 0 rather than setting it.
    SetLastError(0);
    EXPECT_EQ(c.met, VerifyVersionInfoW(&given, c.types, mask(c.condition)) != 0) << c.name;
    EXPECT_EQ(c.met ? 0u : ERROR_OLD_WIN_VERSION, GetLastError()) << c.name;
  }

  OSVERSIONINFOEXW given = Given(10, 0, 2, 1, 0);
  EXPECT_FALSE(VerifyVersionInfoW(&given, 0, mask(VER_EQUAL)));
  EXPECT_EQ(ERROR_BAD_ARGUMENTS, GetLastError());
  // Major is requested but the mask holds no condition for it.
  EXPECT_FALSE(VerifyVersionInfoW(&given, VER_MAJORVERSION, 0));
  EXPECT_EQ(ERROR_BAD_ARGUMENTS, GetLastError());
  // A size of 0 is checked before the type mask, so ERROR_INVALID_PARAMETER wins over the other
  // argument errors.
  given.dwOSVersionInfoSize = 0;
  EXPECT_FALSE(VerifyVersionInfoW(&given, VER_MAJORVERSION, mask(VER_EQUAL)));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

}  // namespace
}  // namespace winsys
