/*
 * Tests the token layer: MakeTokenIdentity turns a uid, gid and non-admin choice into user and
 * group SIDs, CreateTokenForIdentity and OpenProcessToken produce tokens, and every query path
 * must report the same identity. The process token follows WINSYS_NON_ADMIN and the effective uid,
 * so expectations are derived from geteuid() and hold whether or not the suite runs as root.
 * Further cases cover per-handle access rights, impersonation levels, thread impersonation, a real
 * child running the token probe, and opening another process's token through the pid resolver.
 */
#include "winsys/security/token.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/run_command.h"
#include "testing/security_test_support.h"
#include "testing/test_support.h"

extern char** environ;

namespace winsys {
namespace {

using test::ScopedEnvironmentVariable;
using test::Sid;
using test::SidText;
using test::Widen;

// What ReadFacts collects from one token: SIDs as text in the order the token lists them, and the
// raw elevation-type and elevation DWORDs.
struct TokenFacts {
  std::u16string user;
  std::vector<std::u16string> groups;
  DWORD elevation_type = 0;
  DWORD elevated = 0;
};

// Queries each variable-size class twice: first with no buffer to learn the size, which must fail
// with ERROR_INSUFFICIENT_BUFFER, then into a buffer of that size. Failures are non-fatal, so a
// partly filled TokenFacts comes back and the caller's comparisons report the rest.
TokenFacts ReadFacts(HANDLE token) {
  TokenFacts facts;
  DWORD needed = 0;
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
  // Rounds the byte count up to whole uint64_t elements so the structure is 8-byte aligned; for
  // example, 44 bytes needed gives 6 elements, or 48 bytes.
  std::vector<uint64_t> buffer((needed + 7) / 8);
  DWORD written = 0;
  if (!GetTokenInformation(token, TokenUser, buffer.data(), needed, &written)) {
    ADD_FAILURE() << "TokenUser " << GetLastError();
    return facts;
  }
  EXPECT_EQ(needed, written);
  facts.user = SidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);

  // Reuses needed for the groups size; assign also zeroes the resized buffer.
  EXPECT_FALSE(GetTokenInformation(token, TokenGroups, nullptr, 0, &needed));
  buffer.assign((needed + 7) / 8, 0);
  if (!GetTokenInformation(token, TokenGroups, buffer.data(), needed, &written)) {
    ADD_FAILURE() << "TokenGroups " << GetLastError();
    return facts;
  }
  const auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buffer.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    facts.groups.push_back(SidText(groups->Groups[i].Sid));
    // Each group the token reports must carry SE_GROUP_ENABLED.
    EXPECT_TRUE(groups->Groups[i].Attributes & SE_GROUP_ENABLED);
  }
  // Fixed-size classes are read straight into the DWORD fields with exactly their size.
  EXPECT_TRUE(GetTokenInformation(token, TokenElevationType, &facts.elevation_type, sizeof(DWORD),
                                  &written));
  EXPECT_TRUE(GetTokenInformation(token, TokenElevation, &facts.elevated, sizeof(DWORD), &written));
  return facts;
}

// Root without the non-admin choice is the only administrator row and the only one whose groups
// include S-1-5-32-544, placed between the gid group and S-1-5-11. The last row shows a uid near
// the 32-bit limit printed in full. Group order matters, since the vectors compare element by
// element.
TEST(TokenIdentityTest, AccountsMapToSidsAndAdministration) {
  struct Case {
    uid_t uid;
    gid_t gid;
    bool non_admin;
    bool administrator;
    std::u16string user;
    std::vector<std::u16string> groups;
  } cases[] = {
      {0, 0, false, true, u"S-1-22-1-0", {u"S-1-1-0", u"S-1-22-2-0", u"S-1-5-32-544", u"S-1-5-11"}},
      {0, 0, true, false, u"S-1-22-1-0", {u"S-1-1-0", u"S-1-22-2-0", u"S-1-5-11"}},
      {1000, 100, false, false, u"S-1-22-1-1000", {u"S-1-1-0", u"S-1-22-2-100", u"S-1-5-11"}},
      {4294967294u,
       7,
       true,
       false,
       u"S-1-22-1-4294967294",
       {u"S-1-1-0", u"S-1-22-2-7", u"S-1-5-11"}},
  };
  for (const Case& c : cases) {
    const TokenIdentity identity = MakeTokenIdentity(c.uid, c.gid, c.non_admin);
    // Administrator and elevated move together for every identity in the table.
    EXPECT_EQ(c.administrator, identity.administrator) << c.uid << " " << c.non_admin;
    EXPECT_EQ(c.administrator, identity.elevated) << c.uid << " " << c.non_admin;
    EXPECT_EQ(c.user, identity.user_sid);
    EXPECT_EQ(c.groups, identity.group_sids) << c.uid << " " << c.non_admin;
  }
}

// For each identity, the fact queries, TokenOwner, TokenIntegrityLevel and GetTokenIdentity must
// agree. The owner is the administrators SID only for full elevation, and the user SID otherwise.
// Root with the non-admin choice gets the limited type, and a plain user gets the default type.
TEST(TokenIdentityTest, TokensReportTheirIdentityThroughEveryQuery) {
  struct Case {
    TokenIdentity identity;
    DWORD elevation_type;
    std::u16string owner;
    std::u16string integrity;
  } cases[] = {
      {MakeTokenIdentity(0, 0, false), TokenElevationTypeFull, u"S-1-5-32-544", u"S-1-16-12288"},
      {MakeTokenIdentity(0, 0, true), TokenElevationTypeLimited, u"S-1-22-1-0", u"S-1-16-8192"},
      {MakeTokenIdentity(1000, 1000, false), TokenElevationTypeDefault, u"S-1-22-1-1000",
       u"S-1-16-8192"},
  };
  for (const Case& c : cases) {
    HANDLE token = CreateTokenForIdentity(c.identity);
    const TokenFacts facts = ReadFacts(token);
    // Narrows the SID into a label for failure messages; SID text holds only ASCII.
    const std::string name(c.identity.user_sid.begin(), c.identity.user_sid.end());
    EXPECT_EQ(c.identity.user_sid, facts.user) << name;
    EXPECT_EQ(c.identity.group_sids, facts.groups) << name;
    EXPECT_EQ(c.elevation_type, facts.elevation_type) << name;
    EXPECT_EQ(c.identity.elevated ? 1u : 0u, facts.elevated) << name;

    alignas(8) unsigned char buffer[128];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenOwner, buffer, sizeof(buffer), &size));
    EXPECT_EQ(c.owner, SidText(reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner)) << name;
    ASSERT_TRUE(GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof(buffer), &size));
    EXPECT_EQ(c.integrity, SidText(reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid))
        << name;

    TokenIdentity read;
    ASSERT_TRUE(GetTokenIdentity(token, &read));
    EXPECT_EQ(c.identity.group_sids, read.group_sids);
    EXPECT_TRUE(CloseHandle(token));
  }
}

// Each row sets WINSYS_NON_ADMIN, with nullptr meaning unset. "1" removes administration even for
// root, while "0" and unset leave it to whether the effective uid is 0. The elevation type then
// follows: full for an administrator, limited for root made non-admin, default for any other uid.
TEST(TokenTest, ProcessTokenFollowsTheNonAdminSetting) {
  const uid_t euid = geteuid();
  struct Case {
    const char* setting;
    bool administrator;
  } cases[] = {
      {nullptr, euid == 0},
      {"1", false},
      {"0", euid == 0},
  };
  for (const Case& c : cases) {
    ScopedEnvironmentVariable env("WINSYS_NON_ADMIN", c.setting);
    const char* name = c.setting ? c.setting : "(unset)";
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    const TokenFacts facts = ReadFacts(token);
    EXPECT_EQ(u"S-1-22-1-" + Widen(std::to_string(euid)), facts.user) << name;
    EXPECT_EQ(c.administrator ? 1u : 0u, facts.elevated) << name;
    EXPECT_EQ(c.administrator ? TokenElevationTypeFull
              : euid == 0     ? TokenElevationTypeLimited
                              : TokenElevationTypeDefault,
              facts.elevation_type)
        << name;
    EXPECT_EQ(c.administrator, IsUserAnAdmin() != 0) << name;

    const std::vector<uint8_t> administrators = Sid(u"BA");
    const std::vector<uint8_t> everyone = Sid(u"WD");
    BOOL member = -1;
    // A null token checks the caller's own token; Everyone must match in every row.
    ASSERT_TRUE(
        CheckTokenMembership(nullptr, const_cast<uint8_t*>(administrators.data()), &member));
    EXPECT_EQ(c.administrator, member != 0) << name;
    ASSERT_TRUE(CheckTokenMembership(nullptr, const_cast<uint8_t*>(everyone.data()), &member));
    EXPECT_TRUE(member) << name;

    // The pseudo handle sees the same token.
    DWORD elevated = 7;
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(GetCurrentProcessToken(), TokenElevation, &elevated,
                                    sizeof(elevated), &size));
    // elevated started at 7, neither 0 nor 1, so a call that left it unwritten cannot match
    // facts.elevated.
    EXPECT_EQ(facts.elevated, elevated) << name;
    EXPECT_TRUE(CloseHandle(token));
  }
}

// Each handle may do only what it was opened for: TOKEN_QUERY to read, TOKEN_DUPLICATE to copy. A
// copy's rights come from the DuplicateTokenEx request, not from its source handle.
TEST(TokenTest, HandlesGrantOnlyTheirAccess) {
  HANDLE query_only = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &query_only));
  HANDLE duplicate_only = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, &duplicate_only));

  DWORD value = 0;
  DWORD size = 0;
  EXPECT_FALSE(GetTokenInformation(duplicate_only, TokenElevation, &value, sizeof(value), &size));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());

  HANDLE copy = nullptr;
  // Fails because the source handle lacks TOKEN_DUPLICATE, even though the copy would only ask for
  // query.
  EXPECT_FALSE(DuplicateTokenEx(query_only, TOKEN_QUERY, nullptr, SecurityImpersonation,
                                TokenPrimary, &copy));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  ASSERT_TRUE(DuplicateTokenEx(duplicate_only, TOKEN_QUERY, nullptr, SecurityImpersonation,
                               TokenPrimary, &copy));
  EXPECT_TRUE(GetTokenInformation(copy, TokenElevation, &value, sizeof(value), &size));

  // Fixed-size classes want their full size; variable ones report it.
  EXPECT_FALSE(GetTokenInformation(copy, TokenElevation, &value, 2, &size));
  // A 2-byte buffer for the 4-byte elevation value still reports the 4 bytes needed.
  EXPECT_EQ(ERROR_BAD_LENGTH, GetLastError());
  EXPECT_EQ(sizeof(DWORD), size);
  alignas(8) unsigned char small[sizeof(TOKEN_USER)];
  // A buffer the size of TOKEN_USER holds the header but not the SID stored after it, so the
  // reported size is larger.
  EXPECT_FALSE(GetTokenInformation(copy, TokenUser, small, sizeof(small), &size));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
  EXPECT_GT(size, sizeof(TOKEN_USER));

  int not_a_token_object = 0;
  // The address of an int and the thread pseudo handle are both rejected as not being tokens.
  EXPECT_FALSE(GetTokenInformation(&not_a_token_object, TokenElevation, &value, 4, &size));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_FALSE(GetTokenInformation(GetCurrentThread(), TokenElevation, &value, 4, &size));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());

  for (HANDLE h : {query_only, duplicate_only, copy})
    EXPECT_TRUE(CloseHandle(h));
}

// CheckTokenMembership takes only impersonation tokens at identification level or above. A primary
// token gives ERROR_NO_IMPERSONATION_TOKEN, and an anonymous copy gives
// ERROR_BAD_IMPERSONATION_LEVEL. An identification copy matches Everyone and its own user SID, but
// not uid 1001's SID.
TEST(TokenTest, MembershipNeedsAnImpersonationTokenOfSufficientLevel) {
  const std::vector<uint8_t> everyone = Sid(u"WD");
  PSID sid = const_cast<uint8_t*>(everyone.data());
  HANDLE primary = CreateTokenForIdentity(MakeTokenIdentity(1000, 1000, false));
  BOOL member = -1;
  EXPECT_FALSE(CheckTokenMembership(primary, sid, &member));
  EXPECT_EQ(ERROR_NO_IMPERSONATION_TOKEN, GetLastError());

  HANDLE identification = nullptr;
  ASSERT_TRUE(DuplicateTokenEx(primary, TOKEN_QUERY | TOKEN_DUPLICATE, nullptr,
                               SecurityIdentification, TokenImpersonation, &identification));
  ASSERT_TRUE(CheckTokenMembership(identification, sid, &member));
  EXPECT_TRUE(member);
  const std::vector<uint8_t> other_user = Sid(u"S-1-22-1-1001");
  ASSERT_TRUE(
      CheckTokenMembership(identification, const_cast<uint8_t*>(other_user.data()), &member));
  EXPECT_FALSE(member);
  const std::vector<uint8_t> user = Sid(u"S-1-22-1-1000");
  ASSERT_TRUE(CheckTokenMembership(identification, const_cast<uint8_t*>(user.data()), &member));
  EXPECT_TRUE(member);

  DWORD level = 0;
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(identification, TokenImpersonationLevel, &level, 4, &size));
  EXPECT_EQ(static_cast<DWORD>(SecurityIdentification), level);

  // A copy cannot claim more than its source allows.
  HANDLE raised = nullptr;
  // Asking for access 0 keeps rights out of it, so the failure comes only from the level.
  EXPECT_FALSE(DuplicateTokenEx(identification, 0, nullptr, SecurityImpersonation,
                                TokenImpersonation, &raised));
  EXPECT_EQ(ERROR_BAD_IMPERSONATION_LEVEL, GetLastError());

  HANDLE anonymous = nullptr;
  ASSERT_TRUE(DuplicateTokenEx(primary, TOKEN_QUERY, nullptr, SecurityAnonymous, TokenImpersonation,
                               &anonymous));
  EXPECT_FALSE(CheckTokenMembership(anonymous, sid, &member));
  EXPECT_EQ(ERROR_BAD_IMPERSONATION_LEVEL, GetLastError());

  // A null SID fails with ERROR_INVALID_SID, though a null token alone is accepted elsewhere.
  EXPECT_FALSE(CheckTokenMembership(nullptr, nullptr, &member));
  EXPECT_EQ(ERROR_INVALID_SID, GetLastError());
  for (HANDLE h : {primary, identification, anonymous})
    EXPECT_TRUE(CloseHandle(h));
}

// The other identity has the opposite administrator status from the process, so every switch shows
// in IsUserAnAdmin and Administrators membership whichever way the suite runs.
TEST(TokenTest, ImpersonationChangesTheThreadsEffectiveToken) {
  // With the variable unset, the process is an administrator exactly when its effective uid is 0.
  ScopedEnvironmentVariable env("WINSYS_NON_ADMIN", nullptr);
  const bool process_admin = geteuid() == 0;
  const std::vector<uint8_t> administrators = Sid(u"BA");
  PSID ba = const_cast<uint8_t*>(administrators.data());

  HANDLE thread_token = nullptr;
  // Before impersonation the thread has no token of its own.
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, true, &thread_token));
  EXPECT_EQ(ERROR_NO_TOKEN, GetLastError());

  const TokenIdentity other =
      MakeTokenIdentity(process_admin ? 1000 : 0, process_admin ? 1000 : 0, false);
  HANDLE primary = CreateTokenForIdentity(other);
  ASSERT_TRUE(ImpersonateLoggedOnUser(primary));
  EXPECT_EQ(!process_admin, IsUserAnAdmin() != 0);
  BOOL member = -1;
  ASSERT_TRUE(CheckTokenMembership(nullptr, ba, &member));
  EXPECT_EQ(!process_admin, member != 0);
  ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, true, &thread_token));
  TokenIdentity seen;
  ASSERT_TRUE(GetTokenIdentity(thread_token, &seen));
  EXPECT_EQ(other.user_sid, seen.user_sid);
  // The effective-token pseudo handle follows the impersonated identity.
  ASSERT_TRUE(GetTokenIdentity(GetCurrentThreadEffectiveToken(), &seen));
  EXPECT_EQ(other.user_sid, seen.user_sid);
  // The process's own token does not change.
  ASSERT_TRUE(GetTokenIdentity(GetCurrentProcessToken(), &seen));
  EXPECT_EQ(CurrentProcessIdentity().user_sid, seen.user_sid);

  ASSERT_TRUE(RevertToSelf());
  EXPECT_EQ(process_admin, IsUserAnAdmin() != 0);
  // After RevertToSelf the thread-token pseudo handle has nothing behind it.
  EXPECT_FALSE(GetTokenIdentity(GetCurrentThreadToken(), &seen));
  EXPECT_EQ(ERROR_NO_TOKEN, GetLastError());
  ASSERT_TRUE(GetTokenIdentity(GetCurrentThreadEffectiveToken(), &seen));
  EXPECT_EQ(CurrentProcessIdentity().user_sid, seen.user_sid);

  // SetThreadToken takes impersonation tokens only.
  EXPECT_FALSE(SetThreadToken(nullptr, primary));
  EXPECT_EQ(ERROR_NO_IMPERSONATION_TOKEN, GetLastError());
  HANDLE impersonation = nullptr;
  ASSERT_TRUE(DuplicateTokenEx(primary, TOKEN_QUERY | TOKEN_IMPERSONATE, nullptr,
                               SecurityImpersonation, TokenImpersonation, &impersonation));
  ASSERT_TRUE(SetThreadToken(nullptr, impersonation));
  EXPECT_EQ(!process_admin, IsUserAnAdmin() != 0);
  ASSERT_TRUE(SetThreadToken(nullptr, nullptr));
  EXPECT_EQ(process_admin, IsUserAnAdmin() != 0);
  // thread_token, opened during impersonation, is still open after the revert and must be closed.
  for (HANDLE h : {primary, thread_token, impersonation})
    EXPECT_TRUE(CloseHandle(h));
}

// Runs the token probe with the current environment, WINSYS_NON_ADMIN left
// out, plus `extra`; what it prints.
std::string RunProbe(const std::vector<std::string>& extra) {
  // The bare name, with no value, is the entry that leaves the variable out; the extra entries are
  // appended after it.
  std::vector<std::string> environment = {"WINSYS_NON_ADMIN"};
  environment.insert(environment.end(), extra.begin(), extra.end());
  const test::CommandResult probe =
      test::RunCommand({KV_TOKEN_PROBE}, {.environment = environment});
  // A nonzero exit is the probe's step code from 1 to 5; the output is still returned so the
  // caller's checks show what was printed.
  EXPECT_EQ(0, probe.exit_code) << probe.err;
  return probe.out;
}

// The child must report the test's effective uid and the Everyone and S-1-5-11 groups. The
// administrators group, admin=1 and elevated=1 appear only when the environment leaves
// administration on and the test runs as root.
TEST(TokenTest, ChildProcessReportsTheTokenItsEnvironmentGives) {
  const uid_t euid = geteuid();
  const std::string user = "user=S-1-22-1-" + std::to_string(euid) + "\n";
  struct Case {
    std::vector<std::string> extra;
    bool administrator;
  } cases[] = {
      {{"WINSYS_NON_ADMIN=1"}, false},
      {{}, euid == 0},
  };
  for (const Case& c : cases) {
    const std::string name = c.extra.empty() ? "(unset)" : c.extra[0];
    const std::string out = RunProbe(c.extra);
    // Searches include the trailing newline so only whole lines match; for example,
    // "user=S-1-22-1-1\n" does not match the line for uid 1000.
    EXPECT_NE(std::string::npos, out.find(user)) << name << "\n" << out;
    EXPECT_NE(std::string::npos, out.find("group=S-1-1-0\n")) << out;
    EXPECT_NE(std::string::npos, out.find("group=S-1-5-11\n")) << out;
    EXPECT_EQ(c.administrator, out.find("group=S-1-5-32-544\n") != std::string::npos)
        << name << "\n"
        << out;
    EXPECT_NE(std::string::npos, out.find(c.administrator ? "admin=1\n" : "admin=0\n"))
        << name << "\n"
        << out;
    EXPECT_NE(std::string::npos, out.find(c.administrator ? "elevated=1\n" : "elevated=0\n"))
        << name << "\n"
        << out;
  }
}

// The resolver lambda captures nothing, so it reaches the child's pid and the fake handle through
// these globals. The address of g_fake_process serves as the fake process handle.
pid_t g_resolved_pid = 0;
int g_fake_process = 0;

// Without a resolver the fake handle is refused. Once the resolver maps it to a live child's pid,
// OpenProcessToken yields that child's token. The child's environment holds only
// WINSYS_NON_ADMIN=1, so it is not an administrator even when the test runs as root.
TEST(TokenTest, OpensTheTokenOfAnotherProcessThroughTheResolver) {
  HANDLE token = nullptr;
  EXPECT_FALSE(OpenProcessToken(&g_fake_process, TOKEN_QUERY, &token));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());

  // A child that says it runs, then waits on its input until the test is
  // done with it.
  int input[2];
  int output[2];
  ASSERT_EQ(0, pipe(input));
  ASSERT_EQ(0, pipe(output));
  pid_t child = 0;
  {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads the input pipe as stdin and writes the output pipe as stdout. Closing its
    // copies of the other ends lets cat see end of input once the parent closes input[1].
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    std::string non_admin = "WINSYS_NON_ADMIN=1";
    char* envp[] = {non_admin.data(), nullptr};
    std::string shell = "/bin/sh";
    std::string dash_c = "-c";
    std::string script = "echo ready; cat";
    char* argv[] = {shell.data(), dash_c.data(), script.data(), nullptr};
    ASSERT_EQ(0, posix_spawn(&child, "/bin/sh", &actions, nullptr, argv, envp));
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    char ready[6] = {};
    // "ready\n" is 6 bytes; reading them shows the child is running before its token is opened.
    ASSERT_EQ(6, read(output[0], ready, sizeof(ready)));
    close(output[0]);
  }
  g_resolved_pid = child;
  SetProcessIdResolver(
      [](HANDLE process) -> pid_t { return process == &g_fake_process ? g_resolved_pid : 0; });
  // The resolver is cleared and the child released and reaped before the assertion, so a failure
  // leaves neither behind.
  const bool opened = OpenProcessToken(&g_fake_process, TOKEN_QUERY, &token);
  SetProcessIdResolver(nullptr);
  close(input[1]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(opened) << GetLastError();
  TokenIdentity identity;
  // The token is still readable after the child has exited and holds the identity taken when it
  // was opened.
  ASSERT_TRUE(GetTokenIdentity(token, &identity));
  EXPECT_EQ(u"S-1-22-1-" + Widen(std::to_string(geteuid())), identity.user_sid);
  EXPECT_FALSE(identity.administrator);
  EXPECT_FALSE(identity.elevated);
  EXPECT_TRUE(CloseHandle(token));

  EXPECT_FALSE(GetProcessIdentity(child, &identity));  // Gone now.
}

}  // namespace
}  // namespace winsys
