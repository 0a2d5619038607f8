/*
 * Tests the shared updater utilities against an emulated Windows system whose paths map to host
 * paths, so the tests make and check files with std::filesystem through HostPath. Each test runs
 * in UpdaterUtilTest with its own system root and temporary folder, and clears the PathService
 * cache afterward so an override of the running program's path does not carry over. Tables of
 * cases cover scope choice from switches, tags and the program's folder; tag text reading and
 * parsing; the folder layout and its failure without a temporary folder; and version-derived
 * names. The setup folder tests use real child processes to test the stale sweep, and further
 * tests cover installer-data files and folder emptying.
 */
#include "updater/util/util.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/files/file_util_temp.h"
#include "base/files/path_service.h"
#include "base/logging/logging.h"
#include "base/logging/test_log_capture.h"
#include "base/strings/utf_string_conversions.h"
#include "gtest/gtest.h"
#include "testing/test_support.h"
#include "winsys/paths/paths.h"

namespace updater {
namespace {

using winsys::test::Narrow;

// The host path of a Windows-shaped path.
std::filesystem::path HostPath(const base::FilePath& path) {
  // A path the emulation cannot map records a failure and yields an empty path.
  const std::optional<std::string> host = winsys::ToLinuxPath(path.value());
  EXPECT_TRUE(host) << Narrow(path.value());
  return host ? std::filesystem::path(*host) : std::filesystem::path();
}

std::string ReadBytes(const std::filesystem::path& path) {
  // Reads in binary mode, so the byte-order mark and any NUL bytes come back unchanged.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test has a system root, and so a temporary folder, of its own.
class UpdaterUtilTest : public testing::Test {
 protected:
  // Every case builds on temp_, so the test stops here if the temporary folder cannot be had.
  void SetUp() override { ASSERT_TRUE(base::GetTempDir(&temp_)); }
  // Tests override FILE_EXE. Clearing the cache keeps that override from reaching the next test.
  void TearDown() override { base::PathService::ClearCacheForTesting(); }

  winsys::test::ScopedTestSystemRoot root_;
  base::FilePath temp_;
};

TEST_F(UpdaterUtilTest, ScopeFromSwitchesAndTag) {
  // The running program lies outside the legacy folder, so without a switch
  // or a tag value the scope is the user's.
  base::PathService::OverrideForTesting(base::FILE_EXE,
                                        base::FilePath(u"C:\\Downloads\\setup.exe"));
  struct Case {
    const char16_t* command_line;
    std::optional<AdminRequirement> admin;
    UpdaterScope scope;
    bool prefers;
  };
  const Case kCases[] = {
      {u"setup.exe", std::nullopt, UpdaterScope::kUser, false},
      {u"setup.exe --system", std::nullopt, UpdaterScope::kSystem, false},
      // --system wins whatever the tag says.
      {u"setup.exe --system", AdminRequirement::kNo, UpdaterScope::kSystem, false},
      {u"setup.exe --system --prefers-user", AdminRequirement::kPrefers, UpdaterScope::kSystem,
       true},
      {u"setup.exe", AdminRequirement::kYes, UpdaterScope::kSystem, false},
      {u"setup.exe", AdminRequirement::kNo, UpdaterScope::kUser, false},
      {u"setup.exe", AdminRequirement::kPrefers, UpdaterScope::kSystem, true},
      {u"setup.exe --prefers-user", AdminRequirement::kPrefers, UpdaterScope::kUser, true},
      // prefers-user only softens "prefers".
      {u"setup.exe --prefers-user", AdminRequirement::kYes, UpdaterScope::kSystem, false},
      {u"setup.exe --prefers-user", std::nullopt, UpdaterScope::kUser, false},
      // Other spellings of the switches are not the switches.
      {u"setup.exe --system-level", std::nullopt, UpdaterScope::kUser, false},
  };
  // Each case passes the admin requirement directly, so the command line's own tag is never
  // parsed. `prefers` is checked against that same requirement.
  for (const Case& c : kCases) {
    const base::CommandLine command_line = base::CommandLine::FromText(c.command_line);
    // -1 marks "no requirement" in the failure message.
    const int admin = c.admin ? static_cast<int>(*c.admin) : -1;
    EXPECT_EQ(c.scope, GetUpdaterScopeForCommandLine(command_line, c.admin))
        << Narrow(c.command_line) << " admin " << admin;
    EXPECT_EQ(c.prefers, TagNeedsAdminPrefers(c.admin)) << admin;
  }
}

TEST_F(UpdaterUtilTest, ScopeFromTheRunningProgramsFolder) {
  // The legacy program lies at temp_\<word>\Update, the folder whose subtree the scope check looks
  // for.
  const base::FilePath legacy_dir = temp_.Append(u"VorelMini").Append(u"Update");
  struct Case {
    base::FilePath exe;
    UpdaterScope scope;
  };
  // Only paths strictly below the Update folder count as system. A sibling whose name merely
  // starts with Update, the parent folder and an unrelated drive path all give user.
  const Case kCases[] = {
      {legacy_dir.Append(u"setup.exe"), UpdaterScope::kSystem},
      {legacy_dir.Append(u"1.2.3").Append(u"setup.exe"), UpdaterScope::kSystem},
      {temp_.Append(u"VorelMini").Append(u"UpdateX").Append(u"setup.exe"), UpdaterScope::kUser},
      {temp_.Append(u"VorelMini").Append(u"setup.exe"), UpdaterScope::kUser},
      {base::FilePath(u"C:\\Program Files\\setup.exe"), UpdaterScope::kUser},
  };
  const base::CommandLine command_line = base::CommandLine::FromText(u"setup.exe");
  for (const Case& c : kCases) {
    base::PathService::OverrideForTesting(base::FILE_EXE, c.exe);
    EXPECT_EQ(c.scope, GetUpdaterScopeForCommandLine(command_line, std::nullopt))
        << Narrow(c.exe.value());
    // A tag value still decides over the folder.
    EXPECT_EQ(UpdaterScope::kUser,
              GetUpdaterScopeForCommandLine(command_line, AdminRequirement::kNo))
        << Narrow(c.exe.value());
  }
  EXPECT_TRUE(IsSystemScope(UpdaterScope::kSystem));
  EXPECT_FALSE(IsSystemScope(UpdaterScope::kUser));
  // An out-of-range value such as 3 is not system, because only kSystem counts.
  EXPECT_FALSE(IsSystemScope(static_cast<UpdaterScope>(3)));
}

TEST_F(UpdaterUtilTest, TagSwitchValues) {
  struct Case {
    const char16_t* command_line;
    const char* tag;
    const char* app_args;
  };
  // Besides the switch priority, these cases show that an empty higher switch still wins and that
  // the tag text is kept whole, including '&' and '='.
  const Case kCases[] = {
      {u"setup.exe", "", ""},
      {u"setup.exe --handoff=h", "h", ""},
      {u"setup.exe --install=i --handoff=h", "i", ""},
      {u"setup.exe --tag=t --install=i --handoff=h --appargs=a", "t", "a"},
      {u"setup.exe --tag= --install=i", "", ""},
      {u"setup.exe --tag=appguid={X}&needsadmin=prefers", "appguid={X}&needsadmin=prefers", ""},
      // Non-ASCII text reaches the parser (which rejects it) instead of
      // reading as no tag.
      {u"setup.exe --tag=appname=\u00e9", "appname=\xc3\xa9", ""},
  };
  for (const Case& c : kCases) {
    const TagSwitchValues values =
        GetTagSwitchValuesForCommandLine(base::CommandLine::FromText(c.command_line));
    EXPECT_EQ(c.tag, values.tag) << Narrow(c.command_line);
    EXPECT_EQ(c.app_args, values.app_args) << Narrow(c.command_line);
  }
}

TEST_F(UpdaterUtilTest, TagRequestOfTheCommandLine) {
  struct Case {
    const char16_t* command_line;
    bool has_request;
    tagging::ErrorCode error;
    const char* first_app_id;
    const char* installer_data;
  };
  // Expected app ids are in lower case even though the command lines write them in upper case. In
  // the appargs case, the "{b}" entry attaches its installer data to the second app, and installer
  // data is collected across all apps.
  const Case kCases[] = {
      {u"setup.exe", false, tagging::ErrorCode::kSuccess, "", ""},
      {u"setup.exe --tag=", false, tagging::ErrorCode::kSuccess, "", ""},
      {u"setup.exe --handoff=appguid={H}", true, tagging::ErrorCode::kSuccess, "{h}", ""},
      {u"setup.exe --tag=appguid={T} --install=appguid={I}", true, tagging::ErrorCode::kSuccess,
       "{t}", ""},
      // "appargs" is the installer data of the tag's applications.
      {u"setup.exe \"--install=appguid={A}&appguid={B}\" "
       u"\"--appargs=appguid={b}&installerdata=%7Bx%7D\"",
       true, tagging::ErrorCode::kSuccess, "{a}", "%7Bx%7D"},
      {u"setup.exe --tag=appguid={A} --appargs=installerdata=x", true,
       tagging::ErrorCode::kAppInstallerData_InstallerDataCannotBeSpecifiedBeforeAppId, "{a}", ""},
      // A failed parse still gives what was parsed before the failure.
      {u"setup.exe \"--tag=appguid={A}&needsadmin=false&color=red\"", true,
       tagging::ErrorCode::kUnrecognizedName, "{a}", ""},
      {u"setup.exe --tag=needsadmin=true", true, tagging::ErrorCode::kApp_AppIdNotSpecified, "",
       ""},
      {u"setup.exe --tag=appname=\u00e9", true, tagging::ErrorCode::kApp_AppIdNotSpecified, "", ""},
  };
  for (const Case& c : kCases) {
    const TagParsingResult result =
        GetTagRequestForCommandLine(base::CommandLine::FromText(c.command_line));
    EXPECT_EQ(c.error, result.error) << Narrow(c.command_line);
    ASSERT_EQ(c.has_request, result.tag_args.has_value()) << Narrow(c.command_line);
    if (!result.tag_args)
      continue;
    const std::vector<tagging::TagAppRequest>& apps = result.tag_args->apps;
    EXPECT_EQ(c.first_app_id, apps.empty() ? "" : apps[0].app_id) << Narrow(c.command_line);
    std::string installer_data;
    for (const tagging::TagAppRequest& app : apps)
      installer_data += app.encoded_installer_data;
    EXPECT_EQ(c.installer_data, installer_data) << Narrow(c.command_line);
  }
}

TEST_F(UpdaterUtilTest, TagParsingFailureIsLoggedAtVerboseLevelOne) {
  const base::LogSeverity saved = base::GetMinimumLogSeverity();
  // Lowering the minimum severity to -1 lets verbose level 1 lines through. The previous level is
  // restored once the capture has closed.
  base::SetMinimumLogSeverity(-1);
  std::vector<std::string> lines;
  {
    base::test::ScopedLogCapture capture;
    // This tag parses cleanly and logs nothing, so the single expected line comes from the second
    // call.
    GetTagRequestForCommandLine(base::CommandLine::FromText(u"setup.exe --tag=appguid={A}"));
    GetTagRequestForCommandLine(base::CommandLine::FromText(u"setup.exe --tag=flighting=often"));
    for (const base::test::CapturedLine& line : capture.lines) {
      EXPECT_EQ(-1, line.severity) << line.str;
      lines.push_back(line.message());
    }
  }
  base::SetMinimumLogSeverity(saved);
  EXPECT_EQ(
      std::vector<std::string>{
          "Tag parsing returned ErrorCode::kGlobal_FlightingValueIsNotABoolean.\n"},
      lines);
}

TEST_F(UpdaterUtilTest, ScopeFromTheCommandLinesOwnTag) {
  // The program is placed outside the legacy folder, so only the switches and each command line's
  // own tag decide.
  base::PathService::OverrideForTesting(base::FILE_EXE,
                                        base::FilePath(u"C:\\Downloads\\setup.exe"));
  struct Case {
    const char16_t* command_line;
    UpdaterScope scope;
    bool prefers;
  };
  // These cases show the following. "Prefers" in mixed case still reads as prefers. A second app's
  // needsadmin is ignored. runtime=persist without needsadmin gives user. An invalid value such as
  // "often" gives user without prefers.
  const Case kCases[] = {
      {u"setup.exe", UpdaterScope::kUser, false},
      {u"setup.exe \"--tag=appguid={A}&needsadmin=true\"", UpdaterScope::kSystem, false},
      {u"setup.exe \"--tag=appguid={A}&needsadmin=false\" --system", UpdaterScope::kSystem, false},
      {u"setup.exe \"--tag=appguid={A}&needsadmin=prefers\"", UpdaterScope::kSystem, true},
      {u"setup.exe \"--tag=appguid={A}&needsadmin=Prefers\" --prefers-user", UpdaterScope::kUser,
       true},
      // The first application decides; the others do not.
      {u"setup.exe \"--tag=appguid={A}&appguid={B}&needsadmin=true\"", UpdaterScope::kUser, false},
      // With no application, the runtime mode's value decides.
      {u"setup.exe \"--install=runtime=true&needsadmin=true\"", UpdaterScope::kSystem, false},
      {u"setup.exe \"--handoff=runtime=persist\"", UpdaterScope::kUser, false},
      // A parse that failed after the needs-admin value still counts it.
      {u"setup.exe \"--tag=appguid={A}&needsadmin=true&color=red\"", UpdaterScope::kSystem, false},
      {u"setup.exe \"--tag=appguid={A}&needsadmin=often\"", UpdaterScope::kUser, false},
  };
  for (const Case& c : kCases) {
    const base::CommandLine command_line = base::CommandLine::FromText(c.command_line);
    EXPECT_EQ(c.scope, GetUpdaterScopeForCommandLine(command_line)) << Narrow(c.command_line);
    EXPECT_EQ(c.prefers, TagNeedsAdminPrefers(command_line)) << Narrow(c.command_line);
  }
}

TEST_F(UpdaterUtilTest, FolderLayoutIsTheSameForBothScopes) {
  const base::FilePath base_dir = temp_.Append(u"VorelMini").Append(u"VorelMini");
  // Both scopes must give identical paths, because the getters ignore the scope.
  for (UpdaterScope scope : {UpdaterScope::kUser, UpdaterScope::kSystem}) {
    SCOPED_TRACE(static_cast<int>(scope));
    EXPECT_EQ(base_dir, GetUpdaterBaseDirectory(scope));
    EXPECT_EQ(base_dir.Append(u"2.0.0.7"), GetVersionedInstallDirectory(scope));
    EXPECT_EQ(base_dir.Append(u"3.1"), GetVersionedInstallDirectory(scope, base::Version("3.1")));
    EXPECT_EQ(base_dir.Append(u"2.0.0.7").Append(u"updater.exe"),
              GetCurrentUpdaterExecutablePath(scope));
    EXPECT_EQ(base_dir.Append(u"1.0.0.1").Append(u"updater.exe"),
              GetUpdaterExecutablePath(scope, base::Version("1.0.0.1")));
    EXPECT_EQ(base_dir.Append(u"tvq_cache"), GetTvqCacheDirectory(scope));
    EXPECT_EQ(temp_.Append(u"VorelMini").Append(u"Update").Append(u"VorelMiniUpdate.exe"),
              GetLegacyUpdaterExePath(scope));
  }
  // The log path takes no scope, so it is checked once, outside the loop.
  EXPECT_EQ(base_dir.Append(u"updater.log"), GetLogFilePath());
  // Getters only name paths; nothing is created.
  EXPECT_FALSE(std::filesystem::exists(HostPath(base_dir)));
}

TEST_F(UpdaterUtilTest, NoTemporaryFolderGivesNoPaths) {
  // A file where the profile's AppData folder belongs makes the temporary
  // folder impossible to have.
  const base::FilePath app_data(u"C:\\Users\\" + winsys::GetUserName() + u"\\AppData");
  const std::filesystem::path host = HostPath(app_data);
  // Any existing AppData folder is removed first, so that the file takes its place.
  std::filesystem::remove_all(host);
  std::ofstream(host) << "not a folder";

  // Captures every line logged from here on, so the getters' error lines can be counted.
  base::test::ScopedLogCapture capture;
  EXPECT_FALSE(GetUpdaterBaseDirectory(UpdaterScope::kUser));
  EXPECT_FALSE(GetVersionedInstallDirectory(UpdaterScope::kSystem));
  EXPECT_FALSE(GetCurrentUpdaterExecutablePath(UpdaterScope::kUser));
  EXPECT_FALSE(GetTvqCacheDirectory(UpdaterScope::kUser));
  EXPECT_FALSE(GetLogFilePath());
  EXPECT_FALSE(GetLegacyUpdaterExePath(UpdaterScope::kUser));
  {
    // An administrator's setup folders do not lie in the user's folder.
    winsys::test::ScopedEnvironmentVariable standard_user("WINSYS_NON_ADMIN", "1");
    EXPECT_FALSE(CreateSetupTempDir());
  }
  // Without the legacy folder the scope falls back to the user's.
  EXPECT_EQ(UpdaterScope::kUser,
            GetUpdaterScopeForCommandLine(base::CommandLine::FromText(u"setup.exe"), std::nullopt));

  int base_lines = 0;
  int legacy_lines = 0;
  for (const base::test::CapturedLine& line : capture.lines) {
    EXPECT_EQ(base::LOGGING_ERROR, line.severity) << line.str;
    if (line.message() == "cannot get local temp dir.\n")
      ++base_lines;
    else if (line.message() == "Can't retrieve MorvathUpdate base directory.\n")
      ++legacy_lines;
    else
      ADD_FAILURE() << line.str;
  }
  // Five base-folder lines come from the base, versioned, executable, cache and log getters. Two
  // legacy lines come from that getter itself and from the scope check's lookup.
  // CreateSetupTempDir adds none.
  EXPECT_EQ(5, base_lines);
  EXPECT_EQ(2, legacy_lines);
}

TEST_F(UpdaterUtilTest, VersionAndDerivedNames) {
  EXPECT_EQ("2.0.0.7", GetUpdaterVersion().GetString());
  // The same address on each call shows there is one shared object.
  EXPECT_EQ(&GetUpdaterVersion(), &GetUpdaterVersion());
  EXPECT_EQ("VorelMini 2.0.0.7", GetUpdaterNameAndVersion());

  struct Case {
    UpdaterScope scope;
    const char16_t* display_name;
    const char16_t* name;
  };
  const Case kCases[] = {
      {UpdaterScope::kSystem, u"VorelMini Task System 2.0.0.7", u"VorelMiniTaskSystem2.0.0.7"},
      {UpdaterScope::kUser, u"VorelMini Task User 2.0.0.7", u"VorelMiniTaskUser2.0.0.7"},
      {static_cast<UpdaterScope>(0), u"VorelMini Task User 2.0.0.7", u"VorelMiniTaskUser2.0.0.7"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.display_name, GetTaskDisplayName(c.scope)) << static_cast<int>(c.scope);
    EXPECT_EQ(c.name, GetTaskName(c.scope)) << static_cast<int>(c.scope);
  }
}

TEST_F(UpdaterUtilTest, SetupTempDirsAreNewAndGoWithTheirOwner) {
  // An administrator's folders lie where only administrators may write.
  base::FilePath secure_temp;
  // The secure folder is read once, before the loop. The environment variable then switches the
  // emulated token between administrator and standard user.
  ASSERT_TRUE(base::GetSecureSystemTemp(&secure_temp));
  for (const bool admin : {true, false}) {
    SCOPED_TRACE(admin ? "administrator" : "standard user");
    // The administrator round runs only as root. Otherwise only the standard-user round runs.
    if (admin && geteuid() != 0)
      continue;  // an administrator's token needs root here
    if (admin)
      unsetenv("WINSYS_NON_ADMIN");
    else
      setenv("WINSYS_NON_ADMIN", "1", 1);
    std::filesystem::path first_host;
    {
      std::unique_ptr<base::ScopedTempDir> first = CreateSetupTempDir();
      // Two folders made by one process share the pid prefix but must still differ in their random
      // part.
      std::unique_ptr<base::ScopedTempDir> second = CreateSetupTempDir();
      ASSERT_TRUE(first);
      ASSERT_TRUE(second);
      EXPECT_NE(first->GetPath(), second->GetPath());
      for (const base::ScopedTempDir* dir : {first.get(), second.get()}) {
        EXPECT_EQ(admin ? secure_temp : temp_, dir->GetPath().DirName());
        const std::string name = base::WideToUtf8(dir->GetPath().BaseName().value());
        const std::string prefix = "VorelMini" + std::to_string(getpid()) + "_";
        EXPECT_EQ(prefix, name.substr(0, prefix.size())) << name;
        EXPECT_TRUE(std::filesystem::is_directory(HostPath(dir->GetPath()))) << name;
      }
      first_host = HostPath(first->GetPath());
      // The file inside shows that destroying the owner also deletes the folder's contents.
      std::ofstream(first_host / "content") << "x";
    }
    EXPECT_FALSE(std::filesystem::exists(first_host));
  }
  // Cleared so that later tests see the default token.
  unsetenv("WINSYS_NON_ADMIN");
}

// A child process that runs until it is ended.
class SleepingChild {
 public:
  SleepingChild() {
    // The child replaces itself with a 60-second sleep. _exit(127) runs only if exec fails, so the
    // child never returns into the test.
    pid_ = fork();
    if (pid_ == 0) {
      execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~SleepingChild() {
    if (pid_ > 0) {
      // Killed and then reaped, so the child is fully gone when the object is destroyed.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The id of a process that has ended and been reaped.
pid_t EndedProcessId() {
  // The child exits at once and is reaped, so no running process holds its id unless the id is
  // handed out again.
  const pid_t pid = fork();
  if (pid == 0)
    _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST_F(UpdaterUtilTest, StaleSetupTempDirsOfEndedRunsAreRemoved) {
  auto make = [this](const std::string& name) {
    const std::filesystem::path host = HostPath(temp_.Append(base::Utf8ToWide(name)));
    std::filesystem::create_directories(host / "bin");
    std::ofstream(host / "bin" / "updater.exe") << "left over";
    return host;
  };
  const std::string ended = std::to_string(EndedProcessId());
  // Made under a placeholder name before the later child starts, so the folder's times come before
  // that child's creation. Afterward it is renamed to carry the child's id.
  const std::filesystem::path made_before_its_process = make("VorelMini%PID%_7");
  // The process start time has clock-tick resolution.
  usleep(50 * 1000);
  SleepingChild later;
  ASSERT_GT(later.pid(), 0);
  usleep(50 * 1000);
  SleepingChild running;
  ASSERT_GT(running.pid(), 0);
  // Renamed only after both children have started, so the name carries the later child's id while
  // the folder itself is older than that process.
  std::filesystem::rename(
      made_before_its_process,
      HostPath(temp_.Append(u"VorelMini" + base::Utf8ToWide(std::to_string(later.pid())) + u"_7")));

  struct Case {
    std::string name;
    bool removed;
  };
  // Three folders are expected to go: the two with the ended id (a random part of 0 is allowed)
  // and the one whose id was handed to a newer process.
  const Case kCases[] = {
      {"VorelMini" + ended + "_123", true},
      {"VorelMini" + ended + "_0", true},
      // The id was given to a process that started after the folder was made.
      {"VorelMini" + std::to_string(later.pid()) + "_7", true},
      // Runs still going, this one included.
      {"VorelMini" + std::to_string(running.pid()) + "_8", false},
      {"VorelMini" + std::to_string(getpid()) + "_9", false},
      // Not names of ours.
      {"VorelMini", false},
      {"VorelMiniDL", false},
      {"VorelMini" + ended, false},
      {"VorelMini" + ended + "_", false},
      {"VorelMini" + ended + "_12x", false},
      {"VorelMinix" + ended + "_1", false},
      {"Other" + ended + "_1", false},
  };
  for (const Case& c : kCases) {
    // The later child's folder already exists from the rename. Making it again is skipped so its
    // times stay from before that child started.
    if (c.name != "VorelMini" + std::to_string(later.pid()) + "_7")
      make(c.name);
  }
  // A file of our name is not a folder of ours.
  std::ofstream(HostPath(temp_.Append(base::Utf8ToWide("VorelMini" + ended + "_5")))) << "file";
  // Another user's folder is left alone (giving it away needs root).
  std::filesystem::path foreign;
  if (geteuid() == 0) {
    foreign = make("VorelMini" + ended + "_6");
    ASSERT_EQ(0, chown(foreign.c_str(), 4242, 4242));
  }

  // The count excludes the file that bears a folder-style name, the foreign folder, and the
  // folders of live processes.
  EXPECT_EQ(3, RemoveStaleSetupTempDirs(temp_));
  for (const Case& c : kCases) {
    EXPECT_EQ(c.removed, !std::filesystem::exists(HostPath(temp_.Append(base::Utf8ToWide(c.name)))))
        << c.name;
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(
      HostPath(temp_.Append(base::Utf8ToWide("VorelMini" + ended + "_5")))));
  if (!foreign.empty()) {
    EXPECT_TRUE(std::filesystem::exists(foreign));
  }

  // A new setup folder sweeps the old ones first.
  make("VorelMini" + ended + "_77");
  // As a standard user, the new setup folder goes into temp_, so its sweep reaches the "_77"
  // folder.
  winsys::test::ScopedEnvironmentVariable standard_user("WINSYS_NON_ADMIN", "1");
  std::unique_ptr<base::ScopedTempDir> fresh = CreateSetupTempDir();
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(std::filesystem::exists(
      HostPath(temp_.Append(base::Utf8ToWide("VorelMini" + ended + "_77")))));
}

TEST_F(UpdaterUtilTest, WriteInstallerDataToTempFile) {
  const base::FilePath dir = temp_.Append(u"data");
  std::filesystem::create_directories(HostPath(dir));

  struct Case {
    const char* name;
    base::FilePath dir;
    std::string data;
    bool written;
  };
  // The NUL case builds its string with an explicit length, so the NUL byte is part of the data.
  const Case kCases[] = {
      {"text", dir, "abc", true},
      {"non-ASCII and NUL bytes", dir, std::string("\xc3\xa9\0z", 4), true},
      {"empty data", dir, "", false},
      {"missing folder", dir.Append(u"missing"), "abc", false},
  };
  for (const Case& c : kCases) {
    const std::optional<base::FilePath> path = WriteInstallerDataToTempFile(c.dir, c.data);
    ASSERT_EQ(c.written, path.has_value()) << c.name;
    if (!path)
      continue;
    EXPECT_EQ(dir, path->DirName()) << c.name;
    // Each file must hold the byte-order mark followed by exactly the data bytes.
    EXPECT_EQ("\xEF\xBB\xBF" + c.data, ReadBytes(HostPath(*path))) << c.name;
    std::filesystem::remove(HostPath(*path));
  }
  // Nothing is left behind by the refused cases.
  EXPECT_TRUE(std::filesystem::is_empty(HostPath(dir)));
}

TEST_F(UpdaterUtilTest, DeleteDirectoryEntriesExceptKeepsOnlyTheEntry) {
  const base::FilePath dir = temp_.Append(u"VorelMini").Append(u"VorelMini");
  const std::filesystem::path host = HostPath(dir);

  struct Case {
    const char* name;
    base::FilePath keep;
  };
  const Case kCases[] = {
      {"folder", dir.Append(u"2.0.0.7")},
      {"folder with trailing separator", base::FilePath(dir.Append(u"2.0.0.7").value() + u"\\")},
      {"file", dir.Append(u"updater.log")},
  };
  // The same tree is rebuilt for each case, because the previous case deleted everything but its
  // kept entry.
  for (const Case& c : kCases) {
    std::filesystem::create_directories(host / "2.0.0.7");
    std::ofstream(host / "2.0.0.7" / "updater.exe") << "exe";
    std::filesystem::create_directories(host / "1.0.0.0" / "sub");
    std::ofstream(host / "1.0.0.0" / "sub" / "f") << "old";
    std::ofstream(host / "updater.log") << "log";
    std::ofstream(host / "other.txt") << "other";

    EXPECT_TRUE(DeleteDirectoryEntriesExcept(c.keep)) << c.name;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(host))
      left.push_back(entry.path().filename().string());
    // The expected survivor is the base name of `keep` without its trailing separator.
    const std::string kept = base::WideToUtf8(c.keep.StripTrailingSeparators().BaseName().value());
    EXPECT_EQ(std::vector<std::string>{kept}, left) << c.name;
    // When a folder is kept, its contents must be untouched.
    if (kept == "2.0.0.7") {
      EXPECT_EQ("exe", ReadBytes(host / "2.0.0.7" / "updater.exe")) << c.name;
    }
  }
}

TEST_F(UpdaterUtilTest, DeleteDirectoryEntriesExceptRefusesNoPathAndRoots) {
  // A file in temp_ shows that none of the refused calls deleted anything.
  const std::filesystem::path probe = HostPath(temp_.Append(u"probe"));
  std::ofstream(probe) << "x";
  EXPECT_FALSE(DeleteDirectoryEntriesExcept(std::nullopt));
  EXPECT_FALSE(DeleteDirectoryEntriesExcept(base::FilePath()));
  // "C:\" strips to itself and its DirName is itself, so it is refused as a root.
  EXPECT_FALSE(DeleteDirectoryEntriesExcept(base::FilePath(u"C:\\")));
  EXPECT_TRUE(std::filesystem::exists(probe));
}

}  // namespace
}  // namespace updater
