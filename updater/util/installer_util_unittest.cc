/*
 * Checks the installer helpers against fixed cases: exact MSI and EXE command-line text, error
 * texts for Win32, HRESULT and WinHTTP codes, version reading and comparison, the hardening calls'
 * recorded effects, legacy command-line parsing, GUID tests and progress percentages.
 * OSVersionTest replaces the system facts seen by winsys with version 10.0 build 22631 and
 * restores them when each test ends, so version results do not depend on the machine. Table-driven
 * tests stream the input with each expectation so a failure names its case. Death tests cover the
 * CHECKs in CompareOSVersions and IsGuid.
 */
#include "updater/util/installer_util.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/logging/logging.h"
#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"
#include "testing/test_support.h"
#include "winsys/base/heap.h"
#include "winsys/loader/dll_directories.h"
#include "winsys/os/os_facts.h"
#include "winsys/os/version_info.h"

namespace updater {
namespace {

using winsys::test::Narrow;

TEST(InstallerUtilTest, MsiCommandLines) {
  struct Case {
    const char16_t* args;
    std::optional<base::FilePath> data;
    const char16_t* package;
    const char16_t* expected;
  };
  // Expected strings are exact, including the quoting chosen by CommandLine::QuoteArgument and the
  // ".log" name derived from the package path.
  const Case kCases[] = {
      {u"ALLUSERS=1", std::nullopt, u"C:\\t\\a.msi",
       u"msiexec ALLUSERS=1 REBOOT=ReallySuppress /qn /i \"C:\\t\\a.msi\" /log "
       u"\"C:\\t\\a.msi.log\""},
      {u"ALLUSERS=1", base::FilePath(u"C:\\t\\data.dat"), u"C:\\t\\a.msi",
       u"msiexec ALLUSERS=1 INSTALLERDATA=\"C:\\t\\data.dat\" REBOOT=ReallySuppress /qn /i "
       u"\"C:\\t\\a.msi\" /log \"C:\\t\\a.msi.log\""},
      // Only paths that need it are quoted; blanks need it too.
      {u"", std::nullopt, u"a.msi", u"msiexec  REBOOT=ReallySuppress /qn /i a.msi /log a.msi.log"},
      {u"X=1", base::FilePath(u"d.dat"), u"C:\\My Apps\\b.MSI",
       u"msiexec X=1 INSTALLERDATA=d.dat REBOOT=ReallySuppress /qn /i \"C:\\My Apps\\b.MSI\" "
       u"/log \"C:\\My Apps\\b.MSI.log\""},
      // Anything but an MSI package gives no command line.
      {u"ALLUSERS=1", std::nullopt, u"C:\\t\\a.exe", u""},
      {u"ALLUSERS=1", std::nullopt, u"C:\\t\\a.msi.exe", u""},
      {u"ALLUSERS=1", std::nullopt, u"C:\\t\\msi", u""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.expected, BuildMsiCommandLine(c.args, c.data, base::FilePath(c.package)))
        << Narrow(c.package);
  }
}

TEST(InstallerUtilTest, ExeCommandLines) {
  struct Case {
    const char16_t* args;
    std::optional<base::FilePath> data;
    const char16_t* program;
    const char16_t* expected;
  };
  // These expect the lower-case "--installerdata=" form and the double blank left by empty args.
  // They also show that the ".exe" test ignores case ("SETUP.EXE", "s.Exe").
  const Case kCases[] = {
      {u"/silent", std::nullopt, u"C:\\t\\setup.exe", u"\"C:\\t\\setup.exe\" /silent"},
      {u"/silent", base::FilePath(u"C:\\t\\d.dat"), u"C:\\t\\setup.exe",
       u"\"C:\\t\\setup.exe\" /silent --installerdata=\"C:\\t\\d.dat\""},
      {u"", base::FilePath(u"d.dat"), u"SETUP.EXE", u"SETUP.EXE  --installerdata=d.dat"},
      {u"/S", std::nullopt, u"C:\\My Apps\\s.Exe", u"\"C:\\My Apps\\s.Exe\" /S"},
      {u"/silent", std::nullopt, u"C:\\t\\a.msi", u""},
      {u"/silent", std::nullopt, u"C:\\t\\setup", u""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.expected, BuildExeCommandLine(c.args, c.data, base::FilePath(c.program)))
        << Narrow(c.program);
  }
}

TEST(InstallerUtilTest, ErrorTexts) {
  struct Case {
    uint32_t error;
    const char16_t* text;
  };
  // Codes of the 0x8007 family map to the same text as their Win32 codes. 0x80040154 and
  // 0xFFFFFFFF are outside it and get no text, so they come back whole in "%#x" form.
  const Case kCases[] = {
      // One line: the stored line break becomes a blank.
      {5, u"Access is denied. "},
      {0x80070005, u"Access is denied. "},
      {2, u"The system cannot find the file specified. "},
      {0x80070002, u"The system cannot find the file specified. "},
      {1603, u"Fatal error during installation. "},
      {0x80004005, u"Unspecified error "},
      // WinHTTP errors without "winhttp.dll" have no text.
      {12002, u"0x2ee2"},
      {0x80072EE2, u"0x2ee2"},
      {12192, u"0x2fa0"},
      {0x80040154, u"0x80040154"},
      {0xFFFFFFFF, u"0xffffffff"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.text, GetWinHttpErrorMessage(c.error)) << std::hex << c.error;
}

// Each test sets the system it runs on and restores the previous one.
class OSVersionTest : public testing::Test {
 protected:
  // Starts from the real facts so other fields keep their values, then fixes version 10.0 build
  // 22631 with no service pack.
  OSVersionTest() : saved_(winsys::GetOsFacts()) {
    winsys::OsFacts facts = saved_;
    facts.major = 10;
    facts.minor = 0;
    facts.build = 22631;
    facts.service_pack_major = 0;
    facts.service_pack_minor = 0;
    winsys::SetOsFactsForTesting(facts);
  }
  // Restoring in the destructor also undoes changes a test makes itself, such as the zero major
  // version below.
  ~OSVersionTest() override { winsys::SetOsFactsForTesting(saved_); }

  // Leaves dwOSVersionInfoSize at zero, so the cases also check that CompareOSVersions fills in
  // the size itself.
  static winsys::OSVERSIONINFOEXW Version(winsys::DWORD major,
                                          winsys::DWORD minor,
                                          winsys::DWORD build,
                                          winsys::WORD sp_major = 0) {
    winsys::OSVERSIONINFOEXW info = {};
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    info.dwBuildNumber = build;
    info.wServicePackMajor = sp_major;
    return info;
  }

  // The facts in force before the fixture changed them, copied once at construction.
  const winsys::OsFacts saved_;
};

TEST_F(OSVersionTest, GetOSVersionReportsTheRunningSystem) {
  const std::optional<winsys::OSVERSIONINFOEXW> version = GetOSVersion();
  ASSERT_TRUE(version);
  // GetOSVersion must set the size field itself.
  EXPECT_EQ(sizeof(winsys::OSVERSIONINFOEXW), version->dwOSVersionInfoSize);
  EXPECT_EQ(10u, version->dwMajorVersion);
  EXPECT_EQ(0u, version->dwMinorVersion);
  EXPECT_EQ(22631u, version->dwBuildNumber);

  // A zero major version must give no result; the fixture's destructor restores the facts
  // afterwards.
  winsys::OsFacts facts = winsys::GetOsFacts();
  facts.major = 0;
  winsys::SetOsFactsForTesting(facts);
  EXPECT_FALSE(GetOSVersion());
}

TEST_F(OSVersionTest, CompareOSVersions) {
  struct Case {
    const char* name;
    winsys::OSVERSIONINFOEXW given;
    winsys::BYTE oper;
    bool result;
  };
  // Each case reads "running system <oper> given", the system being 10.0.22631 with service pack
  // 0. The service-pack cases differ only in service pack 1, so the versions are unequal, the
  // build is ignored and the system counts as less.
  const Case kCases[] = {
      {"same, equal", Version(10, 0, 22631), winsys::VER_EQUAL, true},
      {"same, greater", Version(10, 0, 22631), winsys::VER_GREATER, false},
      {"same, greater or equal", Version(10, 0, 22631), winsys::VER_GREATER_EQUAL, true},
      {"same, less or equal", Version(10, 0, 22631), winsys::VER_LESS_EQUAL, true},
      // Equal version numbers: the build decides.
      {"older build, greater", Version(10, 0, 22000), winsys::VER_GREATER, true},
      {"older build, less", Version(10, 0, 22000), winsys::VER_LESS, false},
      {"newer build, less", Version(10, 0, 23000), winsys::VER_LESS, true},
      {"newer build, equal", Version(10, 0, 23000), winsys::VER_EQUAL, false},
      // Different version numbers: the build does not count.
      {"older version, newer build", Version(6, 1, 99999), winsys::VER_GREATER, true},
      {"newer version, older build", Version(11, 0, 0), winsys::VER_LESS, true},
      {"newer minor", Version(10, 1, 0), winsys::VER_GREATER_EQUAL, false},
      {"service pack", Version(10, 0, 22631, 1), winsys::VER_LESS, true},
      {"service pack, equal", Version(10, 0, 22631, 1), winsys::VER_EQUAL, false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.result, CompareOSVersions(c.given, c.oper)) << c.name;
}

TEST_F(OSVersionTest, ZeroOperatorStops) {
  EXPECT_DEATH(CompareOSVersions(Version(10, 0, 0), 0), "");
}

TEST(InstallerUtilTest, ProcessHardeningIsRecorded) {
  // Resets the recorded directories first, so the checked value reflects only this call.
  winsys::ResetDefaultDllDirectoriesForTesting();
  EXPECT_TRUE(EnableSecureDllLoading());
  EXPECT_EQ(0x800u, winsys::GetDefaultDllDirectoriesForTesting());

  // Success must log nothing; on failure the capture would hold the error line.
  base::test::ScopedLogCapture capture;
  EXPECT_TRUE(EnableProcessHeapMetadataProtection());
  EXPECT_TRUE(winsys::IsHeapTerminationOnCorruptionEnabledForTesting());
  EXPECT_TRUE(capture.lines.empty());
}

TEST(InstallerUtilTest, LegacyCommandLines) {
  struct Case {
    const char16_t* text;
    bool accepted;
    // Switch name (UTF-8) and value pairs, and plain arguments, when accepted.
    std::vector<std::pair<std::string, std::u16string>> switches;
    std::vector<std::u16string> args;
  };
  // Cases cover a value-taking switch, each dash rejection path and the empty switch "/ ". They
  // also cover plain arguments mixed with switches, lookup by a lower-case name after "/Install",
  // and a quoted program path with a quoted value.
  const Case kCases[] = {
      {u"program /install app /silent", true, {{"install", u"app"}, {"silent", u""}}, {}},
      {u"program --install", false, {}, {}},
      {u"program /install -x", false, {}, {}},
      {u"program -x /install", false, {}, {}},
      {u"program / x", false, {}, {}},
      {u"program arg1 /s v arg2", true, {{"s", u"v"}}, {u"arg1", u"arg2"}},
      {u"program /a /b", true, {{"a", u""}, {"b", u""}}, {}},
      {u"program /Install App", true, {{"install", u"App"}}, {}},
      {u"\"C:\\Program Files\\p.exe\" /x \"a b\"", true, {{"x", u"a b"}}, {}},
      // Non-ASCII text stays itself, never its low bytes.
      {u"program /caf\u00e9 /name \u00e9t\u00e9 \u00e4rg \u4e2d",
       true,
       {{"caf\xc3\xa9", u""}, {"name", u"\u00e9t\u00e9"}},
       {u"\u00e4rg", u"\u4e2d"}},
      {u"program", true, {}, {}},
  };
  for (const Case& c : kCases) {
    const std::optional<base::CommandLine> command_line = CommandLineForLegacyFormat(c.text);
    // ASSERT ends the test at the first case whose acceptance differs, before its switches are
    // read.
    ASSERT_EQ(c.accepted, command_line.has_value()) << Narrow(c.text);
    if (!command_line)
      continue;
    EXPECT_EQ(c.switches.size(), command_line->GetSwitches().size()) << Narrow(c.text);
    for (const auto& [name, value] : c.switches) {
      EXPECT_TRUE(command_line->HasSwitch(name)) << Narrow(c.text) << ": " << name;
      EXPECT_EQ(value, command_line->GetSwitchValueNative(name)) << Narrow(c.text) << ": " << name;
    }
    EXPECT_EQ(c.args, command_line->GetArgs()) << Narrow(c.text);
  }
  // The program path comes back without the quotes it had in the text.
  EXPECT_EQ(u"C:\\Program Files\\p.exe",
            CommandLineForLegacyFormat(u"\"C:\\Program Files\\p.exe\" /x")->GetProgram().value());
}

TEST(InstallerUtilTest, EmptyLegacySwitchIsLogged) {
  // The empty-switch message is logged with VLOG(1), so the minimum severity is lowered to let it
  // through, then set back to info.
  base::SetMinimumLogSeverity(-1);
  base::test::ScopedLogCapture capture;
  EXPECT_FALSE(CommandLineForLegacyFormat(u"program / x"));
  base::SetMinimumLogSeverity(base::LOGGING_INFO);
  ASSERT_EQ(1u, capture.lines.size());
  EXPECT_EQ("Empty switch in command line: [program / x]\n", capture.lines[0].message());
}

TEST(InstallerUtilTest, IsGuid) {
  struct Case {
    std::u16string text;
    bool guid;
  };
  // The 40-unit string holds a full GUID, a NUL and "x"; it must be rejected although the text
  // before the NUL parses.
  const Case kCases[] = {
      {u"{37340B0F-1FBF-444B-8630-97D015A260E6}", true},
      {u"{37340b0f-1fbf-444b-8630-97d015a260e6}", true},
      {u"{00000000-0000-0000-0000-000000000000}", true},
      {u"37340B0F-1FBF-444B-8630-97D015A260E6", false},
      {u"{37340B0F-1FBF-444B-8630-97D015A260E6", false},
      {u"{37340B0F-1FBF-444B-8630-97D015A260E6}x", false},
      {u"{37340B0F1FBF-444B-8630-97D015A260E6-}", false},
      {u"{37340B0G-1FBF-444B-8630-97D015A260E6}", false},
      {u"{37340B0F-1FBF-444B-863097-D015A260E6}", false},
      {std::u16string(u"{37340B0F-1FBF-444B-8630-97D015A260E6}\0x", 40), false},
      {u"app", false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.guid, IsGuid(c.text)) << Narrow(c.text);
}

TEST(InstallerUtilTest, EmptyGuidTextStops) {
  EXPECT_DEATH(IsGuid(u""), "");
}

TEST(InstallerUtilTest, ExecutableRelativePath) {
  EXPECT_EQ(u"updater.exe", GetExecutableRelativePath().value());
}

TEST(InstallerUtilTest, Percentage) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t downloaded;
    int64_t total;
    int32_t percent;
  };
  // 1 of 3 and 2 of 3 show truncation (33, 66). 300 of 200 and kMax of kMax cap at 100. -5 of 100
  // and 10 of -2 give negative ratios that clamp to 0, and 1 of kMax stays below 1 percent.
  const Case kCases[] = {
      {50, 200, 25}, {0, 0, -1},  {10, -1, -1},      {-1, 100, -1},   {10, 0, -1},
      {0, 100, 0},   {1, 3, 33},  {2, 3, 66},        {200, 200, 100}, {300, 200, 100},
      {-5, 100, 0},  {10, -2, 0}, {kMax, kMax, 100}, {1, kMax, 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.percent, GetPercentage(c.downloaded, c.total)) << c.downloaded << " of " << c.total;
  }
}

}  // namespace
}  // namespace updater
