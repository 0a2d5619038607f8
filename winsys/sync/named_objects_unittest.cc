/*
 * Tests the named mutexes and events of winsys/sync/named_objects.h in this process, across
 * threads, and across child processes started from a test child program. Each test builds unique
 * names with NamedObjectsTest::Name, so concurrent runs and repeated cases never meet an object
 * left by another. Cross-process tests start with a ReadyEvent: the child sets it once it holds
 * what the test needs, and the test waits on it before acting. A child reports its result through
 * its exit code, which the tests compare against wait results or error values.
 */
#include "winsys/sync/named_objects.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/test_child_process.h"
#include "testing/test_support.h"
#include "winsys/process/process.h"
#include "winsys/security/security_descriptor.h"
#include "winsys/security/sid.h"
#include "winsys/security/token.h"
#include "winsys/sync/sync.h"

namespace winsys {
namespace {

// Command of the test child program; every Child puts it in front of its own arguments.
const std::string kChild = KV_NAMED_OBJECT_TEST_CHILD;

using Clock = std::chrono::steady_clock;

// Whole milliseconds elapsed since `start`, truncated toward zero, used to bound how long a timed
// wait really slept.
int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

using winsys::test::Widen;

// A self-relative descriptor of the given parts.
std::vector<uint8_t> Descriptor(const char16_t* owner, bool null_dacl, const char16_t* allowed) {
  // A null `owner` leaves the owner out, so creation falls back to the creator's user. `null_dacl`
  // takes precedence over `allowed`. With neither, no DACL is present at all.
  internal::SecurityParts parts;
  if (owner)
    parts.owner = internal::SidBytes(owner);
  if (null_dacl) {
    // A present DACL with no entries is a null DACL, which allows everyone.
    parts.dacl_present = true;
  } else if (allowed) {
    std::vector<internal::AceEntry> entries(1);
    entries[0].mask = 0x10000000;  // GENERIC_ALL
    entries[0].sid = internal::SidBytes(allowed);
    parts.dacl_present = true;
    parts.dacl = internal::EncodeAcl(entries);
  }
  return internal::BuildSecurityDescriptor(parts);
}

// A child process of the test child program.
class Child : public test::TestChildProcess {
 public:
  // `token`, when given, is the token the child runs under; the default null starts it as this
  // process's user.
  explicit Child(const std::string& arguments, HANDLE token = nullptr)
      : TestChildProcess(kChild + " " + arguments, token) {}
};

class NamedObjectsTest : public ::testing::Test {
 protected:
  // A unique object name of this test.
  std::u16string Name(const std::string& base) {
    // For example, base "m" in process 1234 gives "Global\m-1234-1" first and then
    // "Global\m-1234-2", because count_ is incremented before use.
    return Widen("Global\\" + base + "-" + std::to_string(getpid()) + "-" +
                 std::to_string(++count_));
  }

  // A ready event any user may set.
  HANDLE ReadyEvent(const std::u16string& name) {
    // A null DACL lets a child running as another user open and set the event. It is manual reset
    // and starts unsignaled, so once set it stays signaled for every wait.
    std::vector<uint8_t> everyone = Descriptor(nullptr, true, nullptr);
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), everyone.data(), 0};
    HANDLE event = CreateEventW(&attributes, 1, 0, name.c_str());
    EXPECT_NE(nullptr, event) << GetLastError();
    return event;
  }

  test::ScopedTestSystemRoot root_;
  int count_ = 0;
};

TEST_F(NamedObjectsTest, CreateReportsExistingAndKindClash) {
  const std::u16string name = Name("m");
  // A nonzero sentinel proves that a create of a new object clears the last error to 0, rather
  // than leaving it untouched.
  SetLastError(77);
  HANDLE first = CreateMutexW(nullptr, 0, name.c_str());
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(ERROR_SUCCESS, GetLastError());
  HANDLE second = CreateMutexW(nullptr, 1, name.c_str());
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  // The second create did not take the mutex (initial ownership is ignored
  // for an existing object), so another thread can.
  std::thread([&] { EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(first, 0)); }).join();

  // The name is a mutex's: events may not use it, and the reverse.
  EXPECT_EQ(nullptr, CreateEventW(nullptr, 1, 0, name.c_str()));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_EQ(nullptr, OpenEventW(SYNCHRONIZE, 0, name.c_str()));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  const std::u16string event_name = Name("e");
  HANDLE event = CreateEventW(nullptr, 1, 0, event_name.c_str());
  ASSERT_NE(nullptr, event);
  EXPECT_EQ(nullptr, CreateMutexW(nullptr, 0, event_name.c_str()));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_FALSE(ReleaseMutex(event));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_FALSE(SetEvent(first));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());

  // Two handles of one object are one object to a wait.
  const HANDLE both[] = {first, second};
  // With wait-all, the same object reached through two handles is refused as a parameter error
  // instead of being waited on.
  EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(2, both, 1, 0));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());

  // Closing every handle ends the object: the name is free again.
  CloseHandle(first);
  CloseHandle(second);
  // After the last handle closes, opening reports that no object exists, and the next create is a
  // fresh object with error 0.
  EXPECT_EQ(nullptr, OpenMutexW(SYNCHRONIZE, 0, name.c_str()));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  HANDLE again = CreateMutexW(nullptr, 0, name.c_str());
  ASSERT_NE(nullptr, again);
  EXPECT_EQ(ERROR_SUCCESS, GetLastError());
  CloseHandle(again);
  CloseHandle(event);
}

TEST_F(NamedObjectsTest, NamesAreCheckedAndCaseSensitive) {
  struct Case {
    std::u16string name;
    DWORD error;
  };
  // "Global\" is 7 characters, so 254 more make 261, one over MAX_PATH. A second '\' after the
  // namespace, or nothing after it, is refused before length matters.
  const Case kCases[] = {
      {u"Global\\a\\b", ERROR_PATH_NOT_FOUND},
      {u"Global\\", ERROR_INVALID_NAME},
      {u"Local\\", ERROR_INVALID_NAME},
      {u"Global\\" + std::u16string(254, u'x'), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : kCases) {
    SetLastError(0);
    EXPECT_EQ(nullptr, CreateMutexW(nullptr, 0, c.name.c_str())) << c.name.size();
    EXPECT_EQ(c.error, GetLastError()) << c.name.size();
  }
  // 7 + 253 = 260 characters, exactly the limit.
  HANDLE longest = CreateMutexW(nullptr, 0, (u"Global\\" + std::u16string(253, u'y')).c_str());
  EXPECT_NE(nullptr, longest) << "260 characters are allowed";
  CloseHandle(longest);

  // The namespace prefix is not case-sensitive and a bare name is local;
  // the rest of the name is.
  HANDLE local = CreateMutexW(nullptr, 0, u"Local\\kv-case");
  ASSERT_NE(nullptr, local);
  struct Alias {
    const char16_t* name;
    DWORD error;
  };
  // The bare name and "local\" reach the object created as "Local\kv-case". Different case after
  // the prefix, or the other namespace, names a new object.
  const Alias kAliases[] = {
      {u"kv-case", ERROR_ALREADY_EXISTS},
      {u"local\\kv-case", ERROR_ALREADY_EXISTS},
      {u"Local\\KV-case", ERROR_SUCCESS},
      {u"Global\\kv-case", ERROR_SUCCESS},
  };
  for (const Alias& alias : kAliases) {
    HANDLE handle = CreateMutexW(nullptr, 0, alias.name);
    ASSERT_NE(nullptr, handle);
    // Only the first five characters are narrowed for the failure message, enough to tell the
    // cases apart.
    EXPECT_EQ(alias.error, GetLastError()) << std::string(alias.name, alias.name + 5);
    CloseHandle(handle);
  }
  CloseHandle(local);
}

TEST_F(NamedObjectsTest, OwnershipIsRecursiveAndPerThread) {
  // Created owned, so the zero-timeout wait on the next line adds a second level of ownership
  // rather than blocking.
  HANDLE mutex = CreateMutexW(nullptr, 1, Name("r").c_str());
  ASSERT_NE(nullptr, mutex);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0));  // Second level.
  std::thread([&] {
    // Not the owner: no release, and a timed wait honours its timeout.
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(ERROR_NOT_OWNER, GetLastError());
    const Clock::time_point start = Clock::now();
    // A non-owner's wait must sleep the full timeout; the lower bound checks that it does not
    // return early.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(mutex, 150));
    EXPECT_GE(MillisecondsSince(start), 150);
  }).join();
  // Drops to one level: the thread below still cannot take it.
  EXPECT_TRUE(ReleaseMutex(mutex));
  // Still owned once.
  std::thread([&] { EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(mutex, 0)); }).join();
  EXPECT_TRUE(ReleaseMutex(mutex));
  // Both levels are gone, so one more release has nothing to give up.
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(ERROR_NOT_OWNER, GetLastError());

  // A waiting thread gets it as soon as it is released.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0));
  HANDLE taken = CreateEventW(nullptr, 1, 0, nullptr);
  std::thread waiter([&] {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 30000));
    SetEvent(taken);
    EXPECT_TRUE(ReleaseMutex(mutex));
  });
  // The waiter must still be blocked while this thread owns the mutex; 50 ms gives it time to have
  // started its wait.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(taken, 50));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(taken, 30000));
  waiter.join();
  CloseHandle(taken);
  CloseHandle(mutex);
}

TEST_F(NamedObjectsTest, ThreadThatEndsOwningAbandons) {
  // The same abandonment rule is checked for a shared named mutex and for an unnamed one of this
  // process.
  for (const bool named : {true, false}) {
    const std::u16string name = Name("a");
    HANDLE mutex = CreateMutexW(nullptr, 0, named ? name.c_str() : nullptr);
    ASSERT_NE(nullptr, mutex);
    // The thread ends owning the mutex without releasing it, which abandons it.
    std::thread([&] { EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0)); }).join();
    // The abandoned mutex is taken at once and owned by this thread, so the release below
    // succeeds.
    EXPECT_EQ(WAIT_ABANDONED_0, WaitForSingleObject(mutex, 1000)) << named;
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0)) << "abandoned once only";
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
  }
}

TEST_F(NamedObjectsTest, KilledHolderProcessAbandonsAtOnce) {
  const std::u16string name = Name("k");
  const std::u16string ready_name = Name("ready");
  HANDLE ready = ReadyEvent(ready_name);
  Child holder("hold-mutex " + std::string(name.begin(), name.end()) + " " +
               std::string(ready_name.begin(), ready_name.end()));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 30000));

  // SYNCHRONIZE allows the waits and MUTEX_MODIFY_STATE the release later; the child still holds
  // the mutex.
  HANDLE mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, 0, name.c_str());
  ASSERT_NE(nullptr, mutex) << GetLastError();
  Clock::time_point start = Clock::now();
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(mutex, 300));
  EXPECT_GE(MillisecondsSince(start), 300);
  // The upper bound only catches a wait that overslept by a wide margin.
  EXPECT_LT(MillisecondsSince(start), 3000);

  // A wait already sleeping wakes when the holder is killed.
  std::thread killer([&] {
    // The delay lets the main thread already be asleep in its wait when the holder dies, so the
    // wake-up comes from the death and not from the first check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    holder.Kill();
  });
  start = Clock::now();
  EXPECT_EQ(WAIT_ABANDONED_0, WaitForSingleObject(mutex, 30000));
  killer.join();
  EXPECT_LT(MillisecondsSince(start), 2000);
  EXPECT_TRUE(ReleaseMutex(mutex));

  // Another process takes it now without waiting, and not as abandoned.
  Child waiter("wait-mutex " + std::string(name.begin(), name.end()) + " 0");
  EXPECT_EQ(WAIT_OBJECT_0, waiter.ExitCode());
  CloseHandle(mutex);
  CloseHandle(ready);
}

TEST_F(NamedObjectsTest, WaitForAllReportsTheAbandonedIndex) {
  const std::u16string name = Name("w");
  const std::u16string ready_name = Name("ready");
  HANDLE ready = ReadyEvent(ready_name);
  Child holder("hold-mutex " + std::string(name.begin(), name.end()) + " " +
               std::string(ready_name.begin(), ready_name.end()));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 30000));
  HANDLE mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, 0, name.c_str());
  ASSERT_NE(nullptr, mutex);
  // Automatic reset, so any wait that succeeds on it consumes the signal; that consumption is what
  // the checks below observe.
  HANDLE event = CreateEventW(nullptr, 0, 1, nullptr);  // Automatic, signaled.
  const HANDLE handles[] = {event, mutex};

  // While the other process holds the mutex, a wait for all takes nothing.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, handles, 1, 100));
  // This zero wait consumes the signal, and the SetEvent on the next line restores it for the
  // second wait-all.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0)) << "the event kept its signal";
  ASSERT_TRUE(SetEvent(event));
  holder.Kill();
  // The mutex is index 1 of `handles`, so abandonment is reported as WAIT_ABANDONED_0 + 1. The
  // event is taken in the same wait.
  EXPECT_EQ(WAIT_ABANDONED_0 + 1, WaitForMultipleObjects(2, handles, 1, 30000));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0)) << "the event's signal was taken";
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(event);
  CloseHandle(mutex);
  CloseHandle(ready);
}

TEST_F(NamedObjectsTest, EventsAreSignaledAcrossProcesses) {
  // Manual reset: another process sets it, every wait here sees it.
  const std::u16string manual_name = Name("manual");
  HANDLE manual = CreateEventW(nullptr, 1, 0, manual_name.c_str());
  ASSERT_NE(nullptr, manual);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(manual, 0));
  Child setter("set-event " + std::string(manual_name.begin(), manual_name.end()));
  EXPECT_EQ(0u, setter.ExitCode());
  // A manual-reset event stays signaled, so two consecutive waits both succeed.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manual, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manual, 0));
  ASSERT_TRUE(ResetEvent(manual));
  // After the reset, a child waiting 100 ms times out and exits with WAIT_TIMEOUT.
  Child timed_out("wait-event " + std::string(manual_name.begin(), manual_name.end()) + " 100");
  EXPECT_EQ(WAIT_TIMEOUT, timed_out.ExitCode());

  // Automatic reset: a waiting process takes the signal.
  const std::u16string automatic_name = Name("auto");
  HANDLE automatic = CreateEventW(nullptr, 0, 0, automatic_name.c_str());
  ASSERT_NE(nullptr, automatic);
  Child waiter("wait-event " + std::string(automatic_name.begin(), automatic_name.end()) +
               " 30000");
  // Gives the child time to reach its wait before the signal is set.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(SetEvent(automatic));
  EXPECT_EQ(WAIT_OBJECT_0, waiter.ExitCode());
  // The waiter took the signal.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(automatic, 0));
  CloseHandle(manual);
  CloseHandle(automatic);
}

TEST_F(NamedObjectsTest, EventReferenceKeepsTheNamedEventAndItsAccess) {
  const std::u16string name = Name("reference");
  HANDLE event = CreateEventW(nullptr, 1, 0, name.c_str());
  ASSERT_NE(nullptr, event);
  // Holds SYNCHRONIZE only, no EVENT_MODIFY_STATE.
  HANDLE wait_only = OpenEventW(SYNCHRONIZE, 0, name.c_str());
  ASSERT_NE(nullptr, wait_only) << GetLastError();
  const EventReference full(event);
  const EventReference limited(wait_only);
  // Without EVENT_MODIFY_STATE a set is refused and changes nothing.
  SetLastError(0);
  EXPECT_FALSE(limited.Set());
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_EQ(WAIT_TIMEOUT, limited.Wait(0));
  // Both name the one shared object.
  ASSERT_TRUE(full.Set());
  // A set through one handle is seen through the other handle, both by the wrapper and by a plain
  // wait.
  EXPECT_EQ(WAIT_OBJECT_0, limited.Wait(0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(wait_only, 0));
  ASSERT_TRUE(full.Reset());
  EXPECT_EQ(WAIT_TIMEOUT, limited.Wait(0));
  CloseHandle(wait_only);
  CloseHandle(event);
}

TEST_F(NamedObjectsTest, DescriptorGuardsOpensAndOwnerIsTheCreator) {
  // Only LocalSystem may use this one: the creator (not LocalSystem) cannot
  // open it for use again, though as its owner it may read its security.
  const std::u16string name = Name("s");
  // Its DACL grants GENERIC_ALL to S-1-5-18 (LocalSystem) alone. Creation itself succeeds, since
  // the descriptor is checked only on later opens.
  std::vector<uint8_t> system_only = Descriptor(nullptr, false, u"S-1-5-18");
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), system_only.data(), 0};
  HANDLE mutex = CreateMutexW(&attributes, 0, name.c_str());
  ASSERT_NE(nullptr, mutex) << GetLastError();
  // Creating an existing mutex opens it with MUTEX_ALL_ACCESS, which this DACL denies to the
  // creator.
  EXPECT_EQ(nullptr, CreateMutexW(nullptr, 0, name.c_str()));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_EQ(nullptr, OpenMutexW(SYNCHRONIZE, 0, name.c_str()));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  HANDLE reader = OpenMutexW(READ_CONTROL, 0, name.c_str());
  ASSERT_NE(nullptr, reader) << GetLastError();
  EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(reader, 0)) << "no SYNCHRONIZE";

  DWORD needed = 0;
  // A null buffer of length 0 fails with ERROR_INSUFFICIENT_BUFFER but sets `needed`, and the
  // vector is sized from it for the second call.
  EXPECT_FALSE(GetKernelObjectSecurity(reader, OWNER_SECURITY_INFORMATION, nullptr, 0, &needed));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
  std::vector<uint8_t> descriptor(needed);
  ASSERT_TRUE(GetKernelObjectSecurity(reader, OWNER_SECURITY_INFORMATION, descriptor.data(), needed,
                                      &needed));
  PSID owner = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor.data(), &owner, nullptr));
  ASSERT_NE(nullptr, owner);
  // The descriptor named no owner, so the creator's user became the owner.
  EXPECT_EQ(internal::SidBytes(CurrentProcessIdentity().user_sid),
            std::vector<uint8_t>(static_cast<uint8_t*>(owner),
                                 static_cast<uint8_t*>(owner) + GetLengthSid(owner)));

  // An owner the creator may not set is refused.
  std::vector<uint8_t> forged = Descriptor(u"S-1-5-18", true, nullptr);
  SECURITY_ATTRIBUTES forged_attributes{sizeof(SECURITY_ATTRIBUTES), forged.data(), 0};
  EXPECT_EQ(nullptr, CreateMutexW(&forged_attributes, 0, Name("f").c_str()));
  EXPECT_EQ(ERROR_INVALID_OWNER, GetLastError());
  CloseHandle(reader);
  CloseHandle(mutex);
}

TEST_F(NamedObjectsTest, AnotherUserIsCheckedAgainstTheDescriptor) {
  if (geteuid() != 0)
    GTEST_SKIP() << "starting a process as another user needs root";
  // Done before any object of this test is created.
  test::OpenTestRootToOthers();
  // The default descriptor allows the creator and LocalSystem only; a null
  // DACL allows everyone.
  const std::u16string private_name = Name("private");
  HANDLE private_mutex = CreateMutexW(nullptr, 0, private_name.c_str());
  ASSERT_NE(nullptr, private_mutex);
  const std::u16string open_name = Name("open");
  std::vector<uint8_t> everyone = Descriptor(nullptr, true, nullptr);
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), everyone.data(), 0};
  HANDLE open_mutex = CreateMutexW(&attributes, 0, open_name.c_str());
  ASSERT_NE(nullptr, open_mutex);

  // The children below run under this token, whose user is not the creator.
  HANDLE token = CreateTokenForIdentity(MakeTokenIdentity(65534, 65534, true));
  {
    // The private mutex has the default descriptor, so this user is refused. The child's exit code
    // is 0x10000 plus the error of its failed open.
    Child denied("open-mutex " + std::string(private_name.begin(), private_name.end()) + " 100000",
                 token);
    EXPECT_EQ(0x10000u + ERROR_ACCESS_DENIED, denied.ExitCode());
    // The null DACL lets the same user open this mutex, and the child exits with 0.
    Child allowed("open-mutex " + std::string(open_name.begin(), open_name.end()) + " 100000",
                  token);
    EXPECT_EQ(0u, allowed.ExitCode());
  }
  // The block above has already destroyed both Child objects before the token they were started
  // with is closed.
  CloseHandle(token);
  CloseHandle(open_mutex);
  CloseHandle(private_mutex);
}

}  // namespace
}  // namespace winsys
