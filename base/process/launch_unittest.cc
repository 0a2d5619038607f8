/*
 * Tests AlterEnvironment, the startup and process-information helpers, and how LaunchProcess and
 * LaunchElevatedProcess start a child. Launch tests run a helper child from ChildCommand, which
 * writes report lines into out.txt of a per-test temporary folder; the tests compare those lines,
 * its exit code, or what it wrote to pipes. LaunchHandlesTest adds two pipes whose write ends are
 * passed to the child as hexadecimal handle values. Cases that stop the process, or that change
 * per-process state such as the cached OS version or the effective user, run inside EXPECT_DEATH
 * or EXPECT_EXIT so only a forked copy is affected.
 */
#include "base/process/launch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/process/process_iterator.h"
#include "base/process/process_test_support.h"
#include "base/process/scoped_process_information.h"
#include "base/process/startup_information.h"
#include "gtest/gtest.h"
#include "testing/utf16.h"
#include "winsys/files/files.h"
#include "winsys/os/os_facts.h"
#include "winsys/process/job.h"
#include "winsys/process/shell.h"
#include "winsys/security/token.h"
#include "winsys/sync/sync.h"

namespace base {
namespace {

using test::ChildCommand;
using test::kChildName;
using test::TempFolder;
using winsys::test::Widen;

// Builds a block in AlterEnvironment's input format: each entry followed by a NUL, then one more
// NUL; {u"A=1"} gives "A=1\0\0", and an empty list gives a lone NUL, the empty block.
std::u16string Block(std::initializer_list<std::u16string_view> entries) {
  std::u16string block;
  for (std::u16string_view entry : entries) {
    block.append(entry);
    block.push_back(u'\0');
  }
  block.push_back(u'\0');
  return block;
}

TEST(AlterEnvironment, Table) {
  struct Case {
    const char* name;
    std::u16string block;
    EnvironmentMap changes;
    std::u16string expected;
  };
  // In the replace case, B and A are both keys of the changes, so their block entries are dropped,
  // Z=9 stays in block order, and the changes follow in map key order, A before B. In the equals
  // case the first "=" is at position 0, so that entry's name is empty, and the empty key with an
  // empty value removes it.
  const Case kCases[] = {
      {"set and remove",
       Block({u"A=1", u"C=3"}),
       {{u"A", u""}, {u"B", u"2"}},
       Block({u"C=3", u"B=2"})},
      {"over an empty block", Block({}), {{u"A", u""}, {u"B", u"2"}}, Block({u"B=2"})},
      {"replace keeps key order at the end",
       Block({u"B=old", u"Z=9", u"A=x"}),
       {{u"B", u"new"}, {u"A", u"y"}},
       Block({u"Z=9", u"A=y", u"B=new"})},
      {"names are case-sensitive", Block({u"a=1"}), {{u"A", u""}}, Block({u"a=1"})},
      {"entry without equals is all name", Block({u"X", u"Y=1"}), {{u"X", u""}}, Block({u"Y=1"})},
      {"entry starting with equals has an empty name",
       Block({u"=C:=C:\\", u"Q=1"}),
       {{u"", u""}},
       Block({u"Q=1"})},
      {"no changes copies", Block({u"A=1"}), {}, Block({u"A=1"})},
  };
  // Both strings keep their inner NULs, so the comparison covers every entry and the terminator,
  // not just the text up to the first NUL.
  for (const Case& c : kCases) {
    EXPECT_EQ(c.expected, AlterEnvironment(c.block.c_str(), c.changes)) << c.name;
  }
}

// A NUL in either the value or the name of a change stops the process.
TEST(AlterEnvironmentDeathTest, NulInsideAChange) {
  const std::u16string block = Block({u"A=1"});
  EnvironmentMap changes = {{u"B", std::u16string(u"x\0y", 3)}};
  EXPECT_DEATH(AlterEnvironment(block.c_str(), changes), "");
  EnvironmentMap names = {{std::u16string(u"B\0C", 3), u"1"}};
  EXPECT_DEATH(AlterEnvironment(block.c_str(), names), "");
}

TEST(StartupInformation, AttributeListRules) {
  StartupInformation info;
  // A fresh object is sized for the extended structure but reports no extended information until
  // an attribute list exists.
  EXPECT_EQ(sizeof(winsys::STARTUPINFOEXW), info.startup_info()->cb);
  EXPECT_FALSE(info.has_extended_startup_info());
  int value = 0;
  // Setting an attribute fails while no list has been initialized, whatever the value.
  EXPECT_FALSE(info.UpdateProcThreadAttribute(winsys::PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &value,
                                              sizeof(void*)));
  ASSERT_TRUE(info.InitializeProcThreadAttributeList(1));
  EXPECT_TRUE(info.has_extended_startup_info());
  // A second initialization on the same object is refused.
  EXPECT_FALSE(info.InitializeProcThreadAttributeList(1));

  StartupInformation plain;
  plain.startup_info()->cb = sizeof(winsys::STARTUPINFOW);
  EXPECT_FALSE(plain.InitializeProcThreadAttributeList(1));
}

TEST(ScopedProcessInformation, OwnsAndHandsOver) {
  const int before = winsys::GetOpenHandleCountForTesting();
  {
    std::u16string command = ChildCommand("");
    winsys::STARTUPINFOW startup;
    startup.cb = sizeof(startup);
    winsys::PROCESS_INFORMATION raw;
    // The command goes in as a writable buffer, as CreateProcessW requires; the call yields a
    // process handle and a thread handle.
    ASSERT_TRUE(winsys::CreateProcessW(nullptr, command.data(), nullptr, nullptr, 0, 0, nullptr,
                                       nullptr, &startup, &raw));
    ScopedProcessInformation info(raw);
    EXPECT_TRUE(info.IsValid());
    EXPECT_EQ(raw.dwProcessId, info.process_id());
    // Two more handles, the process and its main thread, both now owned by info.
    EXPECT_EQ(before + 2, winsys::GetOpenHandleCountForTesting());
    // TakeProcessHandle moves the process handle into Process and clears the handle and id in
    // info, while info keeps the thread handle.
    Process process(info.TakeProcessHandle());
    EXPECT_EQ(0u, info.process_id());
    EXPECT_EQ(nullptr, info.process_handle());
    EXPECT_TRUE(info.IsValid());  // The thread is still held.
    EXPECT_TRUE(process.WaitForExit(nullptr));
    info.Close();
    EXPECT_FALSE(info.IsValid());
    // Close released only the thread handle; the process handle stays with process until it is
    // destroyed when the block ends.
    EXPECT_EQ(before + 1, winsys::GetOpenHandleCountForTesting());
  }
  EXPECT_EQ(before, winsys::GetOpenHandleCountForTesting());
}

// Fixture whose children report into out.txt of a temporary folder; Lines reads that file, and Has
// looks for one exact line.
class LaunchTest : public ::testing::Test {
 protected:
  std::string Out() const { return folder_.File("out.txt"); }
  std::vector<std::string> Lines() const { return folder_.Lines("out.txt"); }
  bool Has(const std::string& line) const {
    const std::vector<std::string> lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // Runs the child with `arguments` (its report going to Out()) and returns
  // its exit code, or -1 when it did not start.
  int Run(const std::string& arguments, const LaunchOptions& options) {
    Process process = LaunchProcess(ChildCommand("--out=" + Out() + " " + arguments), options);
    if (!process.IsValid())
      return -1;
    // Stays -1 when the wait fails, since WaitForExit leaves the code alone then.
    int code = -1;
    EXPECT_TRUE(process.WaitForExit(&code));
    return code;
  }

  TempFolder folder_;
};

TEST_F(LaunchTest, DefaultsInheritEnvironmentAndFolderAndReturnAtOnce) {
  ASSERT_EQ(0, setenv("KV_LAUNCH_DEFAULT", "here", 1));
  Process process = LaunchProcess(ChildCommand("--out=" + Out() +
                                               " --print-env=KV_LAUNCH_DEFAULT --print-cwd"
                                               " --sleep=300 --exit=3010"),
                                  LaunchOptions());
  // The child got the caller's environment as it was at creation, so unsetting the variable right
  // after the launch does not reach it.
  unsetenv("KV_LAUNCH_DEFAULT");
  ASSERT_TRUE(process.IsValid());
  // A zero timeout only polls; the child is still sleeping, so false shows that a default launch
  // returns without waiting.
  EXPECT_FALSE(process.WaitForExitWithTimeout(TimeDelta(), nullptr));
  int code = 0;
  ASSERT_TRUE(process.WaitForExit(&code));
  EXPECT_EQ(3010, code);
  EXPECT_TRUE(Has("env KV_LAUNCH_DEFAULT=here"));
  // Without current_directory, the child runs in the caller's working folder.
  EXPECT_TRUE(Has("cwd=" + std::filesystem::current_path().string()));
}

TEST_F(LaunchTest, WaitAndFolder) {
  LaunchOptions options;
  options.wait = true;
  options.current_directory = FilePath(Widen(folder_.path()));
  Process process =
      LaunchProcess(ChildCommand("--out=" + Out() + " --print-cwd --sleep=100 --exit=9"), options);
  ASSERT_TRUE(process.IsValid());
  int code = 0;
  // With wait set, LaunchProcess returns only after the child has exited, so a zero-timeout poll
  // already succeeds and yields code 9.
  EXPECT_TRUE(process.WaitForExitWithTimeout(TimeDelta(), &code));
  EXPECT_EQ(9, code);
  EXPECT_TRUE(Has("cwd=" + std::filesystem::canonical(folder_.path()).string()));
}

TEST_F(LaunchTest, EnvironmentChanges) {
  ASSERT_EQ(0, setenv("KV_LAUNCH_KEEP", "kept", 1));
  ASSERT_EQ(0, setenv("KV_LAUNCH_DROP", "dropped", 1));
  const std::string report =
      "--print-env=KV_LAUNCH_KEEP --print-env=KV_LAUNCH_DROP --print-env=KV_LAUNCH_NEW";
  LaunchOptions options;
  // The empty value removes KV_LAUNCH_DROP from the inherited environment and KV_LAUNCH_NEW is
  // added, while KV_LAUNCH_KEEP passes through.
  options.environment = {{u"KV_LAUNCH_DROP", u""}, {u"KV_LAUNCH_NEW", u"new"}};
  EXPECT_EQ(0, Run(report, options));
  // Report lines follow the order of the --print-env switches.
  EXPECT_EQ((std::vector<std::string>{"env KV_LAUNCH_KEEP=kept", "env KV_LAUNCH_DROP unset",
                                      "env KV_LAUNCH_NEW=new"}),
            Lines());

  // Now the changes apply to an empty environment: KEEP is gone too, removing DROP changes
  // nothing, and NEW is still added.
  options.clear_environment = true;
  EXPECT_EQ(0, Run(report, options));
  EXPECT_EQ((std::vector<std::string>{"env KV_LAUNCH_KEEP unset", "env KV_LAUNCH_DROP unset",
                                      "env KV_LAUNCH_NEW=new"}),
            Lines());
  unsetenv("KV_LAUNCH_KEEP");
  unsetenv("KV_LAUNCH_DROP");
}

TEST_F(LaunchTest, FailureGivesAnInvalidProcessAndTheError) {
  // A missing program gives ERROR_FILE_NOT_FOUND, read straight after the failed launch.
  Process process = LaunchProcess(Widen(folder_.File("missing") + " --x"), LaunchOptions());
  EXPECT_FALSE(process.IsValid());
  EXPECT_EQ(winsys::ERROR_FILE_NOT_FOUND, winsys::GetLastError());
  // A missing folder on the path gives ERROR_PATH_NOT_FOUND instead.
  process = LaunchProcess(Widen(folder_.File("gone/missing")), LaunchOptions());
  EXPECT_FALSE(process.IsValid());
  EXPECT_EQ(winsys::ERROR_PATH_NOT_FOUND, winsys::GetLastError());
}

TEST_F(LaunchTest, CommandLineFormKeepsArguments) {
  CommandLine command_line{FilePath(Widen(test::kChildPath))};
  command_line.AppendSwitchWithValue("out", Widen(Out()));
  command_line.AppendSwitch("print-argv");
  command_line.AppendArg("two words");
  Process process = LaunchProcess(command_line, LaunchOptions());
  ASSERT_TRUE(process.IsValid());
  EXPECT_TRUE(process.WaitForExit(nullptr));
  // argv[0] is the program, argv[1] the --out switch and argv[2] --print-argv, so argv[3] shows
  // that the argument with a space arrived as one.
  EXPECT_TRUE(Has("argv[3]=two words"));
}

// Each test gets two pipes created without security attributes, so no end is inheritable until a
// test marks or lists it.
class LaunchHandlesTest : public LaunchTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(winsys::CreatePipe(&first_read_, &first_write_, nullptr, 0));
    ASSERT_TRUE(winsys::CreatePipe(&second_read_, &second_write_, nullptr, 0));
  }
  void TearDown() override {
    for (winsys::HANDLE h : {first_read_, first_write_, second_read_, second_write_})
      winsys::CloseHandle(h);
  }

  // Handle values in hexadecimal, the form used by the child's --print-handle and --write-handle
  // switches and by its report lines.
  static std::string Hex(winsys::HANDLE handle) {
    std::ostringstream out;
    out << std::hex << reinterpret_cast<uintptr_t>(handle);
    return out.str();
  }

  std::string Report() const {
    return "--print-handle=" + Hex(first_write_) + " --print-handle=" + Hex(second_write_);
  }
  // The expected report line for a handle, where kind is "file" when the child held it and "none"
  // when it did not.
  std::string Line(winsys::HANDLE handle, const char* kind) const {
    return "handle " + Hex(handle) + " " + kind;
  }

  static std::string ReadNow(winsys::HANDLE handle) {
    const int fd = winsys::FileDescriptorForHandle(handle);
    // Non-blocking mode on the underlying descriptor makes a read of an empty pipe fail at once
    // instead of waiting, so "" means nothing was written.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    char buffer[256];
    winsys::DWORD got = 0;
    if (!winsys::ReadFile(handle, buffer, sizeof(buffer), &got, nullptr))
      return "";
    return std::string(buffer, got);
  }

  winsys::HANDLE first_read_ = nullptr, first_write_ = nullptr;
  winsys::HANDLE second_read_ = nullptr, second_write_ = nullptr;
};

TEST_F(LaunchHandlesTest, InheritModes) {
  // Only the second write end carries the caller's own inherit flag, so it tells inheriting
  // everything apart from inheriting only a list.
  winsys::SetHandleInformation(second_write_, winsys::HANDLE_FLAG_INHERIT,
                               winsys::HANDLE_FLAG_INHERIT);
  struct Case {
    const char* name;
    LaunchOptions::Inherit mode;
    bool list_first;
    const char* first;
    const char* second;
  };
  const Case kCases[] = {
      // Only the listed handle, made inheritable by the launch.
      {"list, mode 0", LaunchOptions::Inherit::kSpecific, true, "file", "none"},
      {"list, mode 1", LaunchOptions::Inherit::kAll, true, "file", "none"},
      {"no list, mode 0", LaunchOptions::Inherit::kSpecific, false, "none", "none"},
      // Every inheritable handle: the second only (the first is not).
      {"no list, mode 1", LaunchOptions::Inherit::kAll, false, "none", "file"},
  };
  for (const Case& c : kCases) {
    // Reset each round, because a listed handle is made inheritable by the launch and would
    // otherwise carry that into later cases.
    winsys::SetHandleInformation(first_write_, winsys::HANDLE_FLAG_INHERIT, 0);
    LaunchOptions options;
    options.inherit_mode = c.mode;
    if (c.list_first)
      options.handles_to_inherit = {first_write_};
    ASSERT_EQ(0, Run(Report() + " --write-handle=" + Hex(first_write_) + ":data", options))
        << c.name;
    EXPECT_EQ(Line(first_write_, c.first), Lines().at(0)) << c.name;
    EXPECT_EQ(Line(second_write_, c.second), Lines().at(1)) << c.name;
    // The child's "data" reaches the first pipe only in the cases where it held that write end.
    EXPECT_EQ(c.first == std::string("file") ? "data" : "", ReadNow(first_read_)) << c.name;
  }
}

TEST_F(LaunchHandlesTest, StandardHandles) {
  winsys::HANDLE in_read, in_write;
  ASSERT_TRUE(winsys::CreatePipe(&in_read, &in_write, nullptr, 0));
  LaunchOptions options;
  options.stdin_handle = in_read;
  options.stdout_handle = first_write_;
  options.stderr_handle = second_write_;
  // The output pipe should end up with the echoed input followed by the --stdout text, "in!".
  Process process = LaunchProcess(ChildCommand("--echo-stdin --stdout=! --stderr=err"), options);
  ASSERT_TRUE(process.IsValid());
  winsys::DWORD written = 0;
  ASSERT_TRUE(winsys::WriteFile(in_write, "in", 2, &written, nullptr));
  // Closing the write end gives the child end of input, so --echo-stdin can finish.
  winsys::CloseHandle(in_write);
  winsys::CloseHandle(in_read);
  EXPECT_TRUE(process.WaitForExit(nullptr));
  EXPECT_EQ("in!", ReadNow(first_read_));
  EXPECT_EQ("err", ReadNow(second_read_));

  // With a handle list, one standard handle may go alone.
  LaunchOptions listed;
  listed.stdout_handle = first_write_;
  listed.handles_to_inherit = {first_write_};
  // Only stdout is given, which the handle list allows; the next test shows the same without a
  // list.
  process = LaunchProcess(ChildCommand("--stdout=alone"), listed);
  ASSERT_TRUE(process.IsValid());
  EXPECT_TRUE(process.WaitForExit(nullptr));
  EXPECT_EQ("alone", ReadNow(first_read_));
}

TEST_F(LaunchHandlesTest, OneStandardHandleWithoutListDies) {
  LaunchOptions options;
  options.stdout_handle = first_write_;
  // One standard handle without a handle list breaks a LaunchOptions rule and stops the process.
  EXPECT_DEATH(LaunchProcess(ChildCommand(""), options), "");
}

TEST_F(LaunchHandlesTest, HandleThatCannotBeInheritedDies) {
  winsys::HANDLE closed = winsys::CreateEventW(nullptr, 1, 0, nullptr);
  // The closed event leaves a value that cannot be marked inheritable, and the launch stops with a
  // message naming SetHandleInformation.
  winsys::CloseHandle(closed);
  LaunchOptions options;
  options.handles_to_inherit = {closed};
  EXPECT_DEATH(LaunchProcess(ChildCommand(""), options), "SetHandleInformation");
}

TEST_F(LaunchTest, ShadowStackPolicyOnNewWindows) {
  LaunchOptions options;
  options.disable_shadow_stacks = true;
  Process process = LaunchProcess(ChildCommand(""), options);
  ASSERT_TRUE(process.IsValid());
  // Both words start non-zero so the checks show they were overwritten by the recorded policy.
  uint64_t policy[2] = {1, 1};
  ASSERT_TRUE(winsys::GetProcessMitigationPolicyForTesting(process.Handle(), policy));
  EXPECT_EQ(0u, policy[0]);
  EXPECT_EQ(0x20000000u, policy[1]);
  EXPECT_TRUE(process.WaitForExit(nullptr));
}

// Pretends build 18363, before 19041: the launch must still succeed but record no policy, and the
// copy exits with 0 only when both hold.
TEST(LaunchDeathTest, NoShadowStackPolicyBeforeBuild19041) {
  // In a process of its own: the version is read once per process.
  EXPECT_EXIT(
      {
        winsys::OsFacts facts = winsys::GetOsFacts();
        facts.build = 18363;
        winsys::SetOsFactsForTesting(facts);
        LaunchOptions options;
        options.disable_shadow_stacks = true;
        Process process = LaunchProcess(ChildCommand(""), options);
        uint64_t policy[2];
        const bool recorded =
            winsys::GetProcessMitigationPolicyForTesting(process.Handle(), policy);
        process.WaitForExit(nullptr);
        _exit(process.IsValid() && !recorded ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LaunchTest, JobAndForeground) {
  winsys::HANDLE job = winsys::CreateJobObjectW(nullptr, nullptr);
  LaunchOptions options;
  options.job_handle = job;
  options.grant_foreground_privilege = true;
  // The long sleep keeps the child alive for the checks; Terminate with wait ends it before the
  // job handle is closed.
  Process process = LaunchProcess(ChildCommand("--sleep=30000"), options);
  ASSERT_TRUE(process.IsValid());
  winsys::BOOL in_job = 0;
  ASSERT_TRUE(winsys::IsProcessInJob(process.Handle(), job, &in_job));
  EXPECT_TRUE(in_job);
  EXPECT_TRUE(winsys::IsForegroundAllowedForTesting(process.Pid()));
  EXPECT_TRUE(process.Terminate(0, true));
  winsys::CloseHandle(job);
}

TEST_F(LaunchTest, FailedJobAssignmentLeavesNoChild) {
  winsys::HANDLE not_a_job = winsys::CreateEventW(nullptr, 1, 0, nullptr);
  LaunchOptions options;
  options.job_handle = not_a_job;
  // An event is not a job, so assignment fails with ERROR_INVALID_HANDLE and the launch terminates
  // the child it had created.
  Process process = LaunchProcess(ChildCommand("--sleep=30000"), options);
  EXPECT_FALSE(process.IsValid());
  EXPECT_EQ(winsys::ERROR_INVALID_HANDLE, winsys::GetLastError());
  winsys::CloseHandle(not_a_job);
  // No child with the helper's name is left among this process's children.
  test::ChildrenOfThisProcess children;
  NamedProcessIterator iter(kChildName, &children);
  EXPECT_EQ(nullptr, iter.NextProcessEntry());
}

TEST_F(LaunchTest, UserTokenGetsTheUsersEnvironment) {
  ASSERT_EQ(0, setenv("KV_CALLER_ONLY", "1", 1));
  winsys::HANDLE token = winsys::CreateTokenForIdentity(
      winsys::MakeTokenIdentity(geteuid(), getegid(), /*non_admin=*/true));
  LaunchOptions options;
  options.user_token = token;
  // Not applied on this path.
  options.environment = {{u"KV_CHANGE", u"1"}};
  EXPECT_EQ(0, Run("--print-env=KV_CALLER_ONLY --print-env=KV_CHANGE"
                   " --print-env=WINSYS_NON_ADMIN --print-env=HOME",
                   options));
  // Under a token, the child gets the token user's environment: the caller-only variable and the
  // requested change are both absent, the non-admin marker is set, and HOME starts with "/".
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ("env KV_CALLER_ONLY unset", lines[0]);
  EXPECT_EQ("env KV_CHANGE unset", lines[1]);
  EXPECT_EQ("env WINSYS_NON_ADMIN=1", lines[2]);
  // rfind from position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(0u, lines[3].rfind("env HOME=/", 0));
  winsys::CloseHandle(token);
  unsetenv("KV_CALLER_ONLY");
}

TEST_F(LaunchTest, ElevatedLaunchDropsTheStandardUserSetting) {
  if (geteuid() != 0)
    GTEST_SKIP() << "an elevated start needs root here";
  // Set in the caller so that its absence below shows the elevated child did not inherit it.
  ASSERT_EQ(0, setenv("WINSYS_NON_ADMIN", "1", 1));
  CommandLine command_line{FilePath(Widen(test::kChildPath))};
  command_line.AppendSwitchWithValue("out", Widen(Out()));
  command_line.AppendSwitchWithValue("print-env", u"WINSYS_NON_ADMIN");
  // A code far beyond one byte shows that the full exit code comes back.
  command_line.AppendSwitchWithValue("exit", u"1000000");
  LaunchOptions options;
  options.elevated = true;
  options.wait = true;
  Process process = LaunchProcess(command_line, options);
  ASSERT_TRUE(process.IsValid());
  int code = 0;
  EXPECT_TRUE(process.WaitForExitWithTimeout(TimeDelta(), &code));
  EXPECT_EQ(1000000, code);
  EXPECT_EQ(std::vector<std::string>{"env WINSYS_NON_ADMIN unset"}, Lines());

  // The text form parses the text into a command line first.
  std::filesystem::remove(Out());
  process = LaunchProcess(command_line.GetCommandLineString(), options);
  ASSERT_TRUE(process.IsValid());
  EXPECT_EQ(std::vector<std::string>{"env WINSYS_NON_ADMIN unset"}, Lines());
  unsetenv("WINSYS_NON_ADMIN");
}

TEST(LaunchDeathTest, ElevatedLaunchDeclinedWithoutRoot) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to drop it";
  // The forked copy switches its effective user away from root (exit 2 if that fails), so the
  // elevation is declined; exit 0 means an invalid Process with ERROR_CANCELLED.
  EXPECT_EXIT(
      {
        if (seteuid(65534) != 0)
          _exit(2);
        CommandLine command_line{FilePath(Widen(test::kChildPath))};
        Process process = LaunchElevatedProcess(command_line, false, false);
        _exit(!process.IsValid() && winsys::GetLastError() == winsys::ERROR_CANCELLED ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace base
