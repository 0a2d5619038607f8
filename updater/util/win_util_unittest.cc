/*
 * Tests the win_util helpers against the winsys layer: object names and security descriptors for
 * each updater scope, the shared shutdown event, process and thread SIDs, HRESULT mapping and the
 * scoped holders. Parts turns a self-relative descriptor back into owner, group and DACL entries,
 * so tests compare plain SID texts and masks, and operator== lets EXPECT_EQ compare whole entry
 * vectors. Tests that impersonate call RevertToSelf before their later checks. Tests that change
 * the log handler, the log severity or a named object restore or close it at the end, since those
 * are process-wide.
 */
#include "updater/util/win_util.h"

#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/logging/logging.h"
#include "base/win/sid.h"
#include "gtest/gtest.h"
#include "testing/test_support.h"
#include "updater/util/util.h"
#include "winsys/base/local_memory.h"
#include "winsys/process/process.h"
#include "winsys/security/acl.h"
#include "winsys/security/security_descriptor.h"
#include "winsys/security/token.h"
#include "winsys/sync/named_objects.h"
#include "winsys/sync/sync.h"

namespace updater {
namespace {

// Command of the helper child program given by the build; the shutdown event test runs it with
// wait-event, the event name and 0, then checks its exit code.
const std::string kNamedObjectChild = KV_NAMED_OBJECT_TEST_CHILD;

// Base name used by the descriptor test; GetNamedObjectAttributes builds the full object name from
// it.
constexpr char16_t kInstallLockName[] = u"{37340B0F-1FBF-444B-8630-97D015A260E6}_MINI_INSTALLER";

using winsys::test::Widen;

// SID text the winsys layer gives the effective Unix user, e.g. uid 1000 becomes S-1-22-1-1000;
// the name, owner and DACL checks all expect this form.
std::u16string ProcessUserSid() {
  return u"S-1-22-1-" + Widen(std::to_string(geteuid()));
}

// One DACL entry as the tests compare it; operator== below lets EXPECT_EQ compare whole vectors of
// these.
struct Entry {
  std::u16string sid;
  uint32_t mask;
};

// The DACL entries of a self-relative descriptor, as (SID text, mask); the
// owner and group SID texts into `owner` and `group`.
std::vector<Entry> Parts(const void* descriptor, std::u16string* owner, std::u16string* group) {
  std::vector<Entry> entries;
  // Gives an empty string for a null SID or a failed conversion, and frees the converted text with
  // LocalFree once it is copied.
  auto text = [](const void* sid) {
    char16_t* converted = nullptr;
    std::u16string result;
    if (sid && winsys::ConvertSidToStringSidW(sid, &converted)) {
      result = converted;
      winsys::LocalFree(converted);
    }
    return result;
  };
  winsys::PSID sid = nullptr;
  EXPECT_TRUE(winsys::GetSecurityDescriptorOwner(descriptor, &sid, nullptr));
  *owner = text(sid);
  // Reset so that a failing group lookup cannot leave the owner SID in place to be read as the
  // group.
  sid = nullptr;
  EXPECT_TRUE(winsys::GetSecurityDescriptorGroup(descriptor, &sid, nullptr));
  *group = text(sid);
  winsys::BOOL present = false;
  winsys::PACL dacl = nullptr;
  EXPECT_TRUE(winsys::GetSecurityDescriptorDacl(descriptor, &present, &dacl, nullptr));
  // A descriptor with no DACL yields no entries; every present ACE must be access-allowed with no
  // flags, so a deny or inherited entry fails the test instead of being read as allowed.
  for (winsys::DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    EXPECT_TRUE(winsys::GetAce(dacl, i, &ace));
    const auto* allowed = static_cast<const winsys::ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(winsys::ACCESS_ALLOWED_ACE_TYPE, allowed->Header.AceType);
    EXPECT_EQ(0, allowed->Header.AceFlags);
    // The SID begins at SidStart inside the ACE, so that member's address is the SID to convert.
    entries.push_back({text(&allowed->SidStart), allowed->Mask});
  }
  return entries;
}

bool operator==(const Entry& a, const Entry& b) {
  return a.sid == b.sid && a.mask == b.mask;
}

class WinUtilTest : public ::testing::Test {
 protected:
  winsys::test::ScopedTestSystemRoot root_;
};

TEST_F(WinUtilTest, NamesAndDescriptorsFollowTheScope) {
  struct Case {
    bool non_admin;
    UpdaterScope scope;
  };
  // Both WINSYS_NON_ADMIN settings under user scope, then system scope, and an out-of-range value
  // to show that any scope other than kUser is handled as system.
  const Case kCases[] = {
      {false, UpdaterScope::kUser},
      {true, UpdaterScope::kUser},
      {false, UpdaterScope::kSystem},
      {false, static_cast<UpdaterScope>(7)},  // Anything but user is system.
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.non_admin << " " << static_cast<int>(c.scope));
    // Sets WINSYS_NON_ADMIN to 1, or with nullptr leaves it unset, for this iteration only.
    winsys::test::ScopedEnvironmentVariable non_admin("WINSYS_NON_ADMIN",
                                                      c.non_admin ? "1" : nullptr);
    const bool user = c.scope == UpdaterScope::kUser;
    const NamedObjectAttributes attributes = GetNamedObjectAttributes(kInstallLockName, c.scope);
    // The name is Global\G plus the base name, with the user SID appended only for user scope,
    // e.g. uid 1000 gives Global\G<name>S-1-22-1-1000.
    EXPECT_EQ(std::u16string(u"Global\\G") + kInstallLockName + (user ? ProcessUserSid() : u""),
              attributes.name);
    EXPECT_EQ(sizeof(winsys::SECURITY_ATTRIBUTES), attributes.sa.nLength);
    EXPECT_EQ(0, attributes.sa.bInheritHandle);
    ASSERT_NE(nullptr, attributes.sa.lpSecurityDescriptor);
    // sa must point into the attributes' own descriptor buffer, not at bytes held anywhere else.
    EXPECT_EQ(attributes.descriptor.data(), attributes.sa.lpSecurityDescriptor);
    ASSERT_TRUE(winsys::IsValidSecurityDescriptor(attributes.sa.lpSecurityDescriptor));

    std::u16string owner;
    std::u16string group;
    const std::vector<Entry> entries = Parts(attributes.sa.lpSecurityDescriptor, &owner, &group);
    if (user) {
      // The administrator SID is the owner only when running as root with WINSYS_NON_ADMIN unset;
      // otherwise the process user is the owner.
      const bool administrator = geteuid() == 0 && !c.non_admin;
      EXPECT_EQ(administrator ? u"S-1-5-32-544" : ProcessUserSid(), owner);
      EXPECT_EQ(u"S-1-22-2-" + Widen(std::to_string(getegid())), group);
      // The token's default DACL, then the user's own entry.
      EXPECT_EQ((std::vector<Entry>{{ProcessUserSid(), kGenericAll},
                                    {u"S-1-5-18", kGenericAll},
                                    {ProcessUserSid(), kGenericAll}}),
                entries);
    } else {
      // In system scope the administrator SID is both owner and group, whoever runs the test.
      EXPECT_EQ(u"S-1-5-32-544", owner);
      EXPECT_EQ(u"S-1-5-32-544", group);
      EXPECT_EQ((std::vector<Entry>{{u"S-1-5-18", kGenericAll}, {u"S-1-5-32-544", kGenericAll}}),
                entries);
    }
  }
}

TEST_F(WinUtilTest, AttributesKeepTheirOwnDescriptorCopy) {
  NamedObjectAttributes attributes = GetNamedObjectAttributes(u"moved", UpdaterScope::kSystem);
  // Keeps the system descriptor's bytes to compare after the move and to reuse below as a valid
  // self-relative input.
  const std::vector<uint8_t> bytes = attributes.descriptor;
  NamedObjectAttributes moved(std::move(attributes));
  // After the move, the pointer in sa must follow the buffer that moved now owns, and the
  // moved-from object must give its pointer up.
  EXPECT_EQ(moved.descriptor.data(), moved.sa.lpSecurityDescriptor);
  EXPECT_EQ(bytes, moved.descriptor);
  EXPECT_EQ(nullptr, attributes.sa.lpSecurityDescriptor);  // NOLINT: moved-from is empty.

  // A self-relative descriptor is copied byte for byte; an invalid one
  // leaves none.
  NamedObjectAttributes copy(u"copy", nullptr);
  EXPECT_EQ(nullptr, copy.sa.lpSecurityDescriptor);
  copy.SetSelfRelativeDescriptor(bytes.data());
  EXPECT_EQ(bytes, copy.descriptor);
  EXPECT_EQ(copy.descriptor.data(), copy.sa.lpSecurityDescriptor);
  // A 32-byte block holding one 7 and then zeros is not a valid descriptor; setting it must also
  // drop the valid descriptor set just before.
  const uint8_t garbage[32] = {7};
  copy.SetSelfRelativeDescriptor(garbage);
  EXPECT_TRUE(copy.descriptor.empty());
  EXPECT_EQ(nullptr, copy.sa.lpSecurityDescriptor);
}

TEST_F(WinUtilTest, SystemDescriptorShutsOutStandardUsers) {
  if (!winsys::CurrentProcessIdentity().administrator)
    GTEST_SKIP() << "only an administrator may make the administrators owner";
  const NamedObjectAttributes attributes = GetNamedObjectAttributes(u"sys", UpdaterScope::kSystem);
  // The const_cast only fits the API's non-const parameter type.
  winsys::HANDLE mutex = winsys::CreateMutexW(
      const_cast<winsys::SECURITY_ATTRIBUTES*>(&attributes.sa), 0, attributes.name.c_str());
  ASSERT_NE(nullptr, mutex) << winsys::GetLastError();

  // The same account without administrator rights may not use it.
  winsys::HANDLE standard = winsys::CreateTokenForIdentity(
      winsys::MakeTokenIdentity(geteuid(), getegid(), /*non_admin=*/true));
  ASSERT_TRUE(winsys::ImpersonateLoggedOnUser(standard));
  // GetLastError is read right after the failed open, before any other call can change it.
  EXPECT_EQ(nullptr, winsys::OpenMutexW(winsys::SYNCHRONIZE, 0, attributes.name.c_str()));
  EXPECT_EQ(winsys::ERROR_ACCESS_DENIED, winsys::GetLastError());
  // Reverting before the second open shows that the refusal came from the impersonated token and
  // not from the name.
  ASSERT_TRUE(winsys::RevertToSelf());
  winsys::HANDLE again = winsys::OpenMutexW(winsys::SYNCHRONIZE, 0, attributes.name.c_str());
  EXPECT_NE(nullptr, again);
  winsys::CloseHandle(again);
  winsys::CloseHandle(standard);
  winsys::CloseHandle(mutex);
}

TEST_F(WinUtilTest, ShutdownEventIsSharedAndResetByEitherRunner) {
  const NamedObjectAttributes attributes =
      GetNamedObjectAttributes(kShutdownEventName, UpdaterScope::kUser);
  // Two runners for the same user-scope event, both signaling one named object.
  base::ScopedCallbackRunner first = SignalShutdownEvent(UpdaterScope::kUser);
  base::ScopedCallbackRunner second = SignalShutdownEvent(UpdaterScope::kUser);
  winsys::HANDLE observer = winsys::OpenEventW(winsys::SYNCHRONIZE, 0, attributes.name.c_str());
  ASSERT_NE(nullptr, observer) << winsys::GetLastError();
  // A second wait with zero timeout still succeeds, so the first wait did not reset the event.
  EXPECT_EQ(winsys::WAIT_OBJECT_0, winsys::WaitForSingleObject(observer, 0));
  EXPECT_EQ(winsys::WAIT_OBJECT_0, winsys::WaitForSingleObject(observer, 0)) << "manual reset";

  // Another process of the user sees it signaled.
  {
    // The child gets wait-event, the event's full name and 0; its exit code must equal
    // WAIT_OBJECT_0.
    std::u16string command = Widen(kNamedObjectChild + " wait-event ") + attributes.name + u" 0";
    winsys::STARTUPINFOW startup;
    startup.cb = sizeof(startup);
    winsys::PROCESS_INFORMATION info;
    ASSERT_TRUE(winsys::CreateProcessW(nullptr, command.data(), nullptr, nullptr, 0, 0, nullptr,
                                       nullptr, &startup, &info));
    // Allows the child up to 30 seconds to exit.
    EXPECT_EQ(winsys::WAIT_OBJECT_0, winsys::WaitForSingleObject(info.hProcess, 30000));
    // Starts at a value other than WAIT_OBJECT_0, so an exit code that was never read fails the
    // check.
    winsys::DWORD code = 0xDEAD;
    EXPECT_TRUE(winsys::GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(winsys::WAIT_OBJECT_0, code);
    winsys::CloseHandle(info.hThread);
    winsys::CloseHandle(info.hProcess);
  }

  // Running the first runner resets the event for everyone.
  first = base::ScopedCallbackRunner();
  EXPECT_EQ(winsys::WAIT_TIMEOUT, winsys::WaitForSingleObject(observer, 0));
  // The system scope's event is another one.
  base::ScopedCallbackRunner system = SignalShutdownEvent(UpdaterScope::kSystem);
  // The system name has no user SID suffix, so signaling that event leaves the observed one
  // unsignaled.
  EXPECT_EQ(winsys::WAIT_TIMEOUT, winsys::WaitForSingleObject(observer, 0));
  winsys::CloseHandle(observer);
}

// The lines logged while KeepLine is the handler.
std::mutex g_lines_lock;
std::vector<std::string> g_lines;
// Keeps only the message text after the prefix that ends at start; the lock guards g_lines against
// logging from other threads.
bool KeepLine(base::LogSeverity, const char*, int, size_t start, const std::string& str) {
  std::lock_guard<std::mutex> hold(g_lines_lock);
  g_lines.push_back(str.substr(start));
  return true;
}

TEST_F(WinUtilTest, ShutdownEventThatCannotBeMadeIsOnlyLogged) {
  // A mutex has taken the event's name.
  const NamedObjectAttributes attributes =
      GetNamedObjectAttributes(kShutdownEventName, UpdaterScope::kUser);
  // A mutex already holding the event's name makes the event's creation fail, because the name
  // belongs to an object of another type.
  winsys::HANDLE squatter = winsys::CreateMutexW(nullptr, 0, attributes.name.c_str());
  ASSERT_NE(nullptr, squatter);
  {
    std::lock_guard<std::mutex> hold(g_lines_lock);
    g_lines.clear();
  }
  // Severity -1 lets verbose messages reach KeepLine too; both settings are restored right after,
  // since they are process-wide.
  base::SetMinimumLogSeverity(-1);
  base::SetLogMessageHandler(&KeepLine);
  { base::ScopedCallbackRunner runner = SignalShutdownEvent(UpdaterScope::kUser); }
  base::SetLogMessageHandler(nullptr);
  base::SetMinimumLogSeverity(base::LOGGING_INFO);
  // Exactly one line is expected: the function name followed directly by the message and the error
  // code in hex.
  EXPECT_EQ((std::vector<std::string>{
                "SignalShutdownEventCould not create the shutdown event: 80070006\n"}),
            g_lines);
  winsys::CloseHandle(squatter);
}

TEST_F(WinUtilTest, ProcessAndThreadUser) {
  std::u16string name;
  std::u16string domain;
  std::u16string sid;
  // winsys puts every Unix user under the domain Unix User, and root's account name is root.
  ASSERT_EQ(winsys::S_OK, GetProcessUser(&name, &domain, &sid));
  EXPECT_EQ(ProcessUserSid(), sid);
  EXPECT_EQ(u"Unix User", domain);
  EXPECT_FALSE(name.empty());
  if (geteuid() == 0) {
    EXPECT_EQ(u"root", name);
  }
  std::u16string sid_only;
  // Name and domain may be null when only the SID is wanted; that SID must match the one from the
  // full call.
  EXPECT_EQ(winsys::S_OK, GetProcessUser(nullptr, nullptr, &sid_only));
  EXPECT_EQ(sid, sid_only);

  std::optional<base::win::Sid> binary;
  ASSERT_EQ(winsys::S_OK, GetProcessUserSid(&binary));
  // The binary SID must equal the one parsed from the same SID text.
  EXPECT_EQ(base::win::Sid::FromSddlString(ProcessUserSid()), binary);

  // A thread that impersonates no one has no token of its own.
  std::u16string thread_sid;
  EXPECT_EQ(static_cast<HRESULT>(0x800703F0), GetThreadUserSid(&thread_sid));
  winsys::HANDLE other =
      winsys::CreateTokenForIdentity(winsys::MakeTokenIdentity(4321, 4321, true));
  ASSERT_TRUE(winsys::ImpersonateLoggedOnUser(other));
  EXPECT_EQ(winsys::S_OK, GetThreadUserSid(&thread_sid));
  ASSERT_TRUE(winsys::RevertToSelf());
  // Checked after RevertToSelf: the text copied out while impersonating stays after reverting.
  EXPECT_EQ(u"S-1-22-1-4321", thread_sid);
  winsys::CloseHandle(other);
}

TEST(GetNamedObjectAttributesDeathTest, NullNameStops) {
  // A null name must end the process instead of returning attributes; the empty pattern accepts
  // any death message.
  EXPECT_DEATH(GetNamedObjectAttributes(nullptr, UpdaterScope::kUser), "");
}

TEST(HRESULTFromLastErrorTest, MapsTheLastError) {
  struct Case {
    uint32_t last_error;
    uint32_t hr;
  };
  // 0 becomes 0x80004005; other errors keep their low 16 bits under 0x8007, e.g. 0x12345 gives
  // 0x80072345; values whose high bit is already set pass through unchanged.
  const Case kCases[] = {
      {0, 0x80004005},       {5, 0x80070005},          {2, 0x80070002},
      {0x12345, 0x80072345}, {0x80070057, 0x80070057}, {0x8000FFFF, 0x8000FFFF},
  };
  for (const Case& c : kCases) {
    winsys::SetLastError(c.last_error);
    EXPECT_EQ(static_cast<HRESULT>(c.hr), HRESULTFromLastError()) << std::hex << c.last_error;
  }
}

TEST(ScopedScHandleTest, ClosingKeepsTheLastError) {
  {
    ScopedScHandle manager(winsys::OpenSCManagerW(nullptr, nullptr, winsys::SC_MANAGER_CONNECT));
    ASSERT_TRUE(manager.IsValid());
    // Set just before the block ends and the handle is closed; closing must not overwrite it.
    winsys::SetLastError(1234);
  }
  EXPECT_EQ(1234u, winsys::GetLastError());
  // A default-constructed holder holds no handle.
  EXPECT_FALSE(ScopedScHandle().IsValid());
}

TEST(ScopedWtsMemoryTest, HoldsWhatTheCallHandsBack) {
  // The leak checker of the test build sees memory that is never freed.
  ScopedWtsMemory<winsys::WTS_SESSION_INFOW> sessions;
  winsys::DWORD count = 0;
  ASSERT_TRUE(winsys::WTSEnumerateSessionsW(winsys::WTS_CURRENT_SERVER_HANDLE, 0, 1,
                                            sessions.Receive(), &count));
  // Calling Receive again on the same holder must free the first result, or the leak checker
  // reports it.
  ASSERT_TRUE(winsys::WTSEnumerateSessionsW(winsys::WTS_CURRENT_SERVER_HANDLE, 0, 1,
                                            sessions.Receive(), &count));
  // An empty session list may come back without a buffer; otherwise the holder must hold one.
  EXPECT_TRUE(count == 0 || sessions.get() != nullptr);
}

}  // namespace
}  // namespace updater
