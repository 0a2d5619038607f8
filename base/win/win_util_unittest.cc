/*
 * Tests the win_util checks against a private system root. SetUp finds the system folder, maps it
 * to a host path and resets remembered answers. Each case copies the test module under a system
 * library name, steers its exports through environment variables, and replaces the OS facts and
 * the OsInfo the code reads. TearDown clears the variables, facts, OsInfo and answers, so the next
 * case starts fresh. The cases check remembering, the edition and missing-library shortcuts, the
 * timing sample, the window-system policy, and the order of the scaling calls through the module's
 * call log.
 */
#include "base/win/win_util.h"

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/files/path_service.h"
#include "base/logging/test_log_capture.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "base/native_library/native_library.h"
#include "base/strings/utf_string_conversions.h"
#include "base/system/os_info.h"
#include "gtest/gtest.h"
#include "winsys/base/system_root.h"
#include "winsys/msg/msg.h"
#include "winsys/os/os_facts.h"
#include "winsys/paths/paths.h"

namespace base::win {
namespace {

namespace fs = std::filesystem;

// Every variable the test module reads; TearDown unsets each one so that one case's answers do not
// leak into the next.
constexpr char kVariables[][32] = {"KV_TEST_MDM_FLAG",           "KV_TEST_MDM_RESULT",
                                   "KV_TEST_AAD_INFO",           "KV_TEST_AAD_RESULT",
                                   "KV_TEST_DPI_CONTEXT_ANSWER", "KV_TEST_DPI_INTERNAL_RESULT"};

// Each case runs in its own process with a private system root; the test
// module is copied into its system folder under the names the checks load.
class WinUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installing modules writes into the system folder, so a case stops here without a private
    // root.
    ASSERT_TRUE(winsys::HasPrivateSystemRoot());
    ASSERT_TRUE(PathService::Get(DIR_SYSTEM, &system_folder_));
    // The Windows-style folder is mapped to a host path so std::filesystem can create it and copy
    // into it.
    std::optional<std::string> host = winsys::ToLinuxPath(system_folder_.value());
    ASSERT_TRUE(host);
    host_folder_ = *host;
    fs::create_directories(host_folder_);
    // Answers remembered by code that ran earlier in the process would otherwise hide the case's
    // setup.
    ResetWinUtilForTesting();
  }
  void TearDown() override {
    for (const char* name : kVariables)
      unsetenv(name);
    OsInfo::SetInstanceForTesting(nullptr);
    winsys::SetOsFactsForTesting(winsys::OsFacts());
    ResetWinUtilForTesting();
  }

  void InstallModuleAs(const std::string& name) {
    // Overwriting lets a case install the module again without failing on an existing file.
    fs::copy_file(KV_WIN_UTIL_TEST_MODULE, host_folder_ / name,
                  fs::copy_options::overwrite_existing);
  }

  // Replaces the facts and the OsInfo built from them.
  void UseFacts(const winsys::OsFacts& facts) {
    winsys::SetOsFactsForTesting(facts);
    // OsInfo is built from the facts at creation, so it is rebuilt after every change of facts.
    os_info_.emplace(OsInfo::CreateForTesting());
    OsInfo::SetInstanceForTesting(&*os_info_);
  }

  // The calls the scaling functions of the pinned module received.
  std::string DpiCallLog() {
    // Reads the log from the pinned library that the scaling lookup also pinned; the log lives in
    // that module's memory.
    NativeLibrary user32 = PinSystemLibrary(u"user32.dll");
    if (!user32)
      return "(not loaded)";
    auto log = reinterpret_cast<const char* (*)()>(
        GetFunctionPointerFromNativeLibrary(user32, "KvTestCallLog"));
    return log ? log() : "(no log)";
  }

  FilePath system_folder_;
  fs::path host_folder_;
  std::optional<OsInfo> os_info_;
};

TEST_F(WinUtilTest, DomainMembershipComesFromTheShellAndIsRemembered) {
  winsys::OsFacts facts;
  facts.domain_member = true;
  UseFacts(facts);
  EXPECT_TRUE(IsEnrolledToDomain());
  EXPECT_TRUE(IsDomainOrMdmEnrolled());
  EXPECT_TRUE(IsDomainOrAzureAdJoined());
  EXPECT_TRUE(IsManagedDevice());

  // Computed once: a later change of the machine is not seen.
  UseFacts(winsys::OsFacts());
  EXPECT_TRUE(IsEnrolledToDomain());
  // Forgetting the answer makes the cleared facts visible.
  ResetWinUtilForTesting();
  EXPECT_FALSE(IsEnrolledToDomain());
}

TEST_F(WinUtilTest, DeviceManagementAsksTheSystemLibrary) {
  InstallModuleAs("MDMRegistration.dll");
  struct Case {
    const char* flag;
    const char* result;
    bool registered;
  } cases[] = {
      {"1", "0", true},
      {"0", "0", false},
      {"1", "0x80004005", false},  // A failed call does not count, whatever the flag.
  };
  // Each case resets first; otherwise the previous case's remembered answer would be returned.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flag) + "," + c.result);
    setenv("KV_TEST_MDM_FLAG", c.flag, 1);
    setenv("KV_TEST_MDM_RESULT", c.result, 1);
    ResetWinUtilForTesting();
    EXPECT_EQ(c.registered, IsDeviceRegisteredWithManagement());
    EXPECT_EQ(c.registered, IsDomainOrMdmEnrolled());
    EXPECT_EQ(c.registered, IsManagedDevice());
    // The domain and cloud checks stay false here, because no domain is set and no cloud library
    // is installed.
    EXPECT_FALSE(IsDomainOrAzureAdJoined());
  }
  // The library was released after the question.
  EXPECT_FALSE(IsNativeLibraryLoaded(
      FilePath::FromUTF8Unsafe((host_folder_ / "MDMRegistration.dll").string())));
}

TEST_F(WinUtilTest, HomeEditionsAreNeverDeviceManaged) {
  InstallModuleAs("MDMRegistration.dll");
  setenv("KV_TEST_MDM_FLAG", "1", 1);
  winsys::OsFacts facts;
  facts.product_type = 0x65;  // A home ("core") product.
  UseFacts(facts);
  // Confirms the facts really yield a home edition before the shortcut is relied on.
  ASSERT_EQ(WindowsEdition::kHome, OsInfo::GetInstance()->edition());
  EXPECT_FALSE(IsDeviceRegisteredWithManagement());

  // The answer was not remembered: the edition alone decided.
  UseFacts(winsys::OsFacts());
  // The default facts are not a home edition, so the library is asked and answers with the flag 1
  // set above.
  EXPECT_TRUE(IsDeviceRegisteredWithManagement());
}

TEST_F(WinUtilTest, MissingManagementLibrariesMeanUnmanaged) {
  // Neither library is installed, so both lookups fail and both checks answer false.
  EXPECT_FALSE(IsDeviceRegisteredWithManagement());
  EXPECT_FALSE(IsJoinedToAzureAd());
  EXPECT_FALSE(IsManagedDevice());
  // No library, no timing sample.
  EXPECT_EQ(nullptr,
            StatisticsRecorder::FindHistogram("EnterpriseCheck.AzureADJoinStatusCheckTime"));
}

TEST_F(WinUtilTest, CloudDirectoryJoinIsTimed) {
  InstallModuleAs("netapi32.dll");
  struct Case {
    const char* info;
    const char* result;
    bool joined;
  } cases[] = {
      {"1", "0", true},
      {"0", "0", false},
      {"1", "0x80070005", false},
  };
  // Each case should add exactly one timing sample, since the third call in a case is answered
  // from memory.
  int samples = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.info) + "," + c.result);
    setenv("KV_TEST_AAD_INFO", c.info, 1);
    setenv("KV_TEST_AAD_RESULT", c.result, 1);
    ResetWinUtilForTesting();
    EXPECT_EQ(c.joined, IsJoinedToAzureAd());
    EXPECT_EQ(c.joined, IsDomainOrAzureAdJoined());
    EXPECT_EQ(c.joined, IsJoinedToAzureAd());  // Remembered: no second sample.
    ++samples;
    HistogramBase* histogram =
        StatisticsRecorder::FindHistogram("EnterpriseCheck.AzureADJoinStatusCheckTime");
    ASSERT_NE(nullptr, histogram);
    // The histogram accumulates across cases, so the expected count grows by one per case.
    EXPECT_EQ(samples, histogram->SnapshotSamples()->TotalCount());
  }
}

TEST_F(WinUtilTest, WindowSystemAvailability) {
  EXPECT_TRUE(IsWin32kAvailable());

  winsys::OsFacts facts;
  facts.win32k_calls_disabled = true;
  UseFacts(facts);
  EXPECT_TRUE(IsWin32kAvailable());  // Remembered.
  ResetWinUtilForTesting();
  EXPECT_FALSE(IsWin32kAvailable());

  // Before the policy existed, the window system is always there.
  facts.major = 6;
  facts.minor = 1;
  facts.build = 7601;
  UseFacts(facts);
  // Resetting makes the answer be computed again, now from the pre-Windows 8 version 6.1, where
  // the policy is not consulted.
  ResetWinUtilForTesting();
  EXPECT_TRUE(IsWin32kAvailable());
}

TEST_F(WinUtilTest, ScalingAwarenessFallsBackToTheSystemWideCall) {
  // No window-system library in the system folder.
  EnableHighDpiAwareness();
  // No scaling functions are found, so only the system-wide call runs.
  EXPECT_TRUE(winsys::IsProcessDPIAware());
}

TEST_F(WinUtilTest, ScalingAwarenessWithoutTheWindowSystemDoesNothing) {
  InstallModuleAs("user32.dll");
  winsys::OsFacts facts;
  facts.win32k_calls_disabled = true;
  UseFacts(facts);
  EnableHighDpiAwareness();
  EXPECT_FALSE(winsys::IsProcessDPIAware());
  // The library was not even loaded.
  EXPECT_FALSE(
      IsNativeLibraryLoaded(FilePath::FromUTF8Unsafe((host_folder_ / "user32.dll").string())));
}

TEST_F(WinUtilTest, ScalingAwarenessPrefersThePerMonitorContext) {
  InstallModuleAs("user32.dll");
  EnableHighDpiAwareness();
  // The context call answers 1 by default, so it is the only call logged and the system-wide flag
  // stays off.
  EXPECT_EQ("context:-4;", DpiCallLog());
  EXPECT_FALSE(winsys::IsProcessDPIAware());
}

TEST_F(WinUtilTest, ScalingAwarenessThenTheInternalCall) {
  InstallModuleAs("user32.dll");
  // A context answer of 0 sends the code on to the internal call.
  setenv("KV_TEST_DPI_CONTEXT_ANSWER", "0", 1);
  EnableHighDpiAwareness();
  // 2 asks for per-monitor awareness, which the default facts lead to as Windows 10 or later.
  EXPECT_EQ("context:-4;internal:2;", DpiCallLog());
  EXPECT_FALSE(winsys::IsProcessDPIAware());

  // Windows 8.1 is only asked for system-wide awareness.
  winsys::OsFacts facts;
  facts.major = 6;
  facts.minor = 3;
  facts.build = 9600;
  UseFacts(facts);
  // Neither the looked-up functions nor the window-system answer are reset, so the same module's
  // log keeps growing.
  EnableHighDpiAwareness();
  // 6.3 is before Windows 10, so the internal call receives 1.
  EXPECT_EQ("context:-4;internal:2;context:-4;internal:1;", DpiCallLog());
}

TEST_F(WinUtilTest, ScalingAwarenessReportsAFailedInternalCall) {
  InstallModuleAs("user32.dll");
  setenv("KV_TEST_DPI_CONTEXT_ANSWER", "0", 1);
  // A negative result counts as failure, so the code reports it and then falls back.
  setenv("KV_TEST_DPI_INTERNAL_RESULT", "-1", 1);
  test::ScopedLogCapture capture;
  EnableHighDpiAwareness();
  // The single line is the report of the failed internal call.
  EXPECT_EQ(1u, capture.lines.size());
  // The system-wide fallback ran after that report.
  EXPECT_TRUE(winsys::IsProcessDPIAware());
}

}  // namespace
}  // namespace base::win
