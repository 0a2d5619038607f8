/*
 * Tests CreateNamedLock across processes by starting the lock test program as a child that holds a
 * lock, tries one or squats on a lock's name. A child exits with 0 when it takes the lock and with
 * 10 plus the NamedLockFailure otherwise. Ready events that any user may set let a test wait until
 * a holder or squatter owns its mutex before the test tries the lock. Names carry the process id
 * and a per-test counter, so no two runs or cases share a lock. Tests that start a child as
 * another user need root, the system-squat test needs an administrator, and each skips otherwise.
 */
#include "updater/util/lock.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/logging.h"
#include "gtest/gtest.h"
#include "testing/security_descriptors.h"
#include "testing/test_support.h"
#include "updater/util/util.h"
#include "updater/util/win_util.h"
#include "winsys/process/process.h"
#include "winsys/security/security_descriptor.h"
#include "winsys/security/token.h"
#include "winsys/sync/named_objects.h"
#include "winsys/sync/sync.h"

namespace updater {
namespace {

// Path of the child program, given by the build.
const std::string kChild = KV_LOCK_TEST_CHILD;

using Clock = std::chrono::steady_clock;

int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

using winsys::test::Widen;

// Narrows each UTF-16 unit to one char, which only holds for ASCII; every lock and event name here
// is ASCII.
std::string N(const std::u16string& text) {
  return std::string(text.begin(), text.end());
}

// Mirrors the child's exit code for a failed lock: kTimedOut gives 11 and kForeignOwner gives 13.
int ExitFor(NamedLockFailure failure) {
  return 10 + static_cast<int>(failure);
}

// A child process of the lock test program; killed (if still running) and
// closed when it goes.
class Child {
 public:
  // With a token the child runs as that token's account; the command line is the program path
  // followed by the arguments.
  Child(const std::string& arguments, winsys::HANDLE token = nullptr) {
    std::u16string command = Widen(kChild + " " + arguments);
    winsys::STARTUPINFOW startup;
    startup.cb = sizeof(startup);
    const winsys::BOOL started =
        token ? winsys::CreateProcessAsUserW(token, nullptr, command.data(), nullptr, nullptr, 0, 0,
                                             nullptr, nullptr, &startup, &info_)
              : winsys::CreateProcessW(nullptr, command.data(), nullptr, nullptr, 0, 0, nullptr,
                                       nullptr, &startup, &info_);
    EXPECT_TRUE(started) << winsys::GetLastError();
  }
  ~Child() {
    if (!info_.hProcess)
      return;
    // A child that is still running (a zero wait does not find it signaled) is killed first, so a
    // holder never outlives its test while keeping its lock.
    if (winsys::WaitForSingleObject(info_.hProcess, 0) != winsys::WAIT_OBJECT_0)
      Kill();
    winsys::CloseHandle(info_.hThread);
    winsys::CloseHandle(info_.hProcess);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Kill() {
    // SIGKILL gives the child no chance to release, so its mutex is left abandoned.
    kill(static_cast<pid_t>(info_.dwProcessId), SIGKILL);
    EXPECT_EQ(winsys::WAIT_OBJECT_0, winsys::WaitForSingleObject(info_.hProcess, 30000));
  }

  // The exit code once the child ended (within 30 s).
  winsys::DWORD ExitCode() {
    EXPECT_EQ(winsys::WAIT_OBJECT_0, winsys::WaitForSingleObject(info_.hProcess, 30000));
    winsys::DWORD code = 0xDEAD;
    EXPECT_TRUE(winsys::GetExitCodeProcess(info_.hProcess, &code));
    return code;
  }

 private:
  winsys::PROCESS_INFORMATION info_;
};

// Keeps the lines logged while it lives.
class LogCapture {
 public:
  LogCapture() {
    SetLines({});
    // Severity -2 lets VLOG(2) lines through, and NamedLock logs taking and releasing at that
    // level.
    base::SetMinimumLogSeverity(-2);
    base::SetLogMessageHandler(&Handle);
  }
  ~LogCapture() {
    base::SetLogMessageHandler(nullptr);
    base::SetMinimumLogSeverity(base::LOGGING_INFO);
  }

  // Returns a copy taken under the mutex, since the handler may add lines from another thread.
  static std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(Lock());
    return *Storage();
  }

 private:
  // The handler is a plain function, so its state lives in function statics that every LogCapture
  // shares.
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<std::string>* Storage() {
    static std::vector<std::string> lines;
    return &lines;
  }
  static void SetLines(std::vector<std::string> lines) {
    std::lock_guard<std::mutex> hold(Lock());
    *Storage() = std::move(lines);
  }
  static bool Handle(base::LogSeverity, const char*, int, size_t start, const std::string& str) {
    std::lock_guard<std::mutex> hold(Lock());
    // Drops the prefix before start and one trailing newline, leaving just the message text the
    // test compares.
    std::string message = str.substr(start);
    if (!message.empty() && message.back() == '\n')
      message.pop_back();
    Storage()->push_back(message);
    return true;
  }
};

class NamedLockTest : public ::testing::Test {
 protected:
  // A lock name of this test.
  std::string Name(const std::string& base) {
    // The process id keeps names apart between test runs; count_, which ReadyEvent shares, keeps
    // them apart within one test.
    return base + "-" + std::to_string(getpid()) + "-" + std::to_string(++count_);
  }

  // A ready event that any user may set.
  winsys::HANDLE ReadyEvent(std::string* name) {
    *name = "Global\\ready-" + std::to_string(getpid()) + "-" + std::to_string(++count_);
    // A null DACL lets a child running as another account open and set the event, which is
    // manual-reset and starts unset.
    std::vector<uint8_t> descriptor = winsys::test::NullDaclDescriptor();
    winsys::SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.data(), 0};
    winsys::HANDLE event = winsys::CreateEventW(&attributes, 1, 0, Widen(*name).c_str());
    EXPECT_NE(nullptr, event) << winsys::GetLastError();
    events_.push_back(event);
    return event;
  }

  // Events are closed only here, after every child of the test has gone.
  void TearDown() override {
    for (winsys::HANDLE event : events_)
      winsys::CloseHandle(event);
  }

  winsys::test::ScopedTestSystemRoot root_;
  std::vector<winsys::HANDLE> events_;
  int count_ = 0;
};

TEST_F(NamedLockTest, HeldByAnotherProcessTimesOutThenIsTakenAtOnceWhenHolderIsKilled) {
  const std::string name = Name("install");
  std::string ready_name;
  winsys::HANDLE ready = ReadyEvent(&ready_name);
  Child holder("hold " + name + " 1 " + ready_name);
  ASSERT_EQ(winsys::WAIT_OBJECT_0, winsys::WaitForSingleObject(ready, 30000));

  // A 1 s wait must fail no sooner than 1000 ms; the 2500 ms bound catches a wait that ignores its
  // limit.
  NamedLockFailure failure = NamedLockFailure::kNone;
  Clock::time_point start = Clock::now();
  EXPECT_EQ(nullptr,
            CreateNamedLock(name, UpdaterScope::kUser, base::TimeDelta::Seconds(1), &failure));
  EXPECT_EQ(NamedLockFailure::kTimedOut, failure);
  EXPECT_GE(MillisecondsSince(start), 1000);
  EXPECT_LT(MillisecondsSince(start), 2500);

  // Killing the holder abandons its mutex, and a zero timeout must then still take it, within 500
  // ms.
  holder.Kill();
  start = Clock::now();
  std::unique_ptr<NamedLock> lock =
      CreateNamedLock(name, UpdaterScope::kUser, base::TimeDelta(), &failure);
  ASSERT_NE(nullptr, lock) << "an abandoned lock is taken";
  EXPECT_EQ(NamedLockFailure::kNone, failure);
  EXPECT_LT(MillisecondsSince(start), 500);

  // Held here now: another process gets none, and gets it once released.
  Child second_try("try " + name + " 1 0");
  // The child tries with 0 ms while this process holds the lock, so it exits with 11.
  EXPECT_EQ(ExitFor(NamedLockFailure::kTimedOut), static_cast<int>(second_try.ExitCode()));
  lock.reset();
  Child third_try("try " + name + " 1 0");
  EXPECT_EQ(0, static_cast<int>(third_try.ExitCode()));
}

TEST_F(NamedLockTest, ShortTimeoutsOnlyTestAndTheLargestWaitsForTheHolder) {
  const std::string name = Name("timeouts");
  std::string ready_name;
  winsys::HANDLE ready = ReadyEvent(&ready_name);
  Child holder("hold " + name + " 2 " + ready_name);
  ASSERT_EQ(winsys::WAIT_OBJECT_0, winsys::WaitForSingleObject(ready, 30000));

  // 999 microseconds rounds toward zero to 0 ms, and the negative and minimum deltas clamp to 0,
  // so each call only tests and returns within 300 ms.
  const base::TimeDelta kTests[] = {base::TimeDelta(), base::TimeDelta::Microseconds(999),
                                    base::TimeDelta::Seconds(-5), base::TimeDelta::Min()};
  for (const base::TimeDelta timeout : kTests) {
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(nullptr, CreateNamedLock(name, UpdaterScope::kSystem, timeout))
        << timeout.InMicroseconds();
    EXPECT_LT(MillisecondsSince(start), 300) << timeout.InMicroseconds();
  }

  // Without a limit the wait lasts until the holder dies.
  std::thread killer([&] {
    // The holder dies after 300 ms, so the unlimited wait can only end through the abandonment.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.Kill();
  });
  const Clock::time_point start = Clock::now();
  std::unique_ptr<NamedLock> lock =
      CreateNamedLock(name, UpdaterScope::kSystem, base::TimeDelta::Max());
  // Joined before the checks, so the thread is done with holder before holder is destroyed.
  killer.join();
  EXPECT_NE(nullptr, lock);
  EXPECT_GE(MillisecondsSince(start), 300);
}

TEST_F(NamedLockTest, LogsTakingAndReleasing) {
  const std::string name = Name("logged");
  LogCapture capture;
  {
    // The lock goes out of scope at the closing brace, so "Lock released." is logged before the
    // lines are read.
    std::unique_ptr<NamedLock> lock = CreateNamedLock(name, UpdaterScope::kUser, base::TimeDelta());
    ASSERT_NE(nullptr, lock);
  }
  EXPECT_EQ((std::vector<std::string>{"Trying to acquire the lock: " + name + ": User",
                                      "Lock acquired: " + name + ": User", "Lock released."}),
            LogCapture::Lines());
}

TEST_F(NamedLockTest, UsersDoNotExcludeEachOther) {
  if (geteuid() != 0)
    GTEST_SKIP() << "starting a process as another user needs root";
  winsys::test::OpenTestRootToOthers();
  const std::string name = Name("per-user");
  std::unique_ptr<NamedLock> mine = CreateNamedLock(name, UpdaterScope::kUser, base::TimeDelta());
  ASSERT_NE(nullptr, mine);
  // uid and gid 65534 with the non-admin flag give a token for a different account without
  // administrator rights.
  winsys::HANDLE token =
      winsys::CreateTokenForIdentity(winsys::MakeTokenIdentity(65534, 65534, true));
  {
    // A user-scope name ends with the user's SID, so the other account's lock is a different
    // mutex, which it takes at once.
    Child other("try " + name + " 1 0", token);
    EXPECT_EQ(0, static_cast<int>(other.ExitCode()));
  }
  // A system-scope lock is one for the machine: a standard user's token may
  // not even open the administrators' mutex.
  std::unique_ptr<NamedLock> machine =
      CreateNamedLock(name, UpdaterScope::kSystem, base::TimeDelta());
  ASSERT_NE(nullptr, machine);
  {
    Child other("try " + name + " 2 0", token);
    // The other account may not open the system mutex; the create fails with access denied, which
    // CreateNamedLock reports as kForeignOwner (exit 13).
    EXPECT_EQ(ExitFor(NamedLockFailure::kForeignOwner), static_cast<int>(other.ExitCode()));
  }
  winsys::CloseHandle(token);
}

TEST_F(NamedLockTest, SquattedNameOfAnotherOwnerIsReportedAtOnce) {
  if (geteuid() != 0)
    GTEST_SKIP() << "starting a process as another user needs root";
  winsys::test::OpenTestRootToOthers();
  winsys::HANDLE token =
      winsys::CreateTokenForIdentity(winsys::MakeTokenIdentity(65534, 65534, true));
  // Another user makes this user's lock name first: open to everyone (so the
  // open succeeds and only the owner tells), or with its default security.
  for (const char* everyone : {"1", "0"}) {
    const std::string name = Name("squatted");
    // The squatter gets the full name from GetNamedObjectAttributes, so it creates exactly the
    // mutex that this user's lock would use.
    const NamedObjectAttributes attributes =
        GetNamedObjectAttributes(Widen(name).c_str(), UpdaterScope::kUser);
    std::string ready_name;
    winsys::HANDLE ready = ReadyEvent(&ready_name);
    Child squatter("squat " + N(attributes.name) + " " + ready_name + " " + everyone, token);
    ASSERT_EQ(winsys::WAIT_OBJECT_0, winsys::WaitForSingleObject(ready, 30000)) << everyone;

    NamedLockFailure failure = NamedLockFailure::kNone;
    const Clock::time_point start = Clock::now();
    // The call may wait 20 s, yet it must fail within 1 s. The open mutex is turned away by the
    // owner check after the create, and the default-secured one by the access denial on the
    // create; neither case waits.
    EXPECT_EQ(nullptr,
              CreateNamedLock(name, UpdaterScope::kUser, base::TimeDelta::Seconds(20), &failure));
    EXPECT_EQ(NamedLockFailure::kForeignOwner, failure) << everyone;
    EXPECT_LT(MillisecondsSince(start), 1000) << everyone;
  }
  winsys::CloseHandle(token);
}

TEST_F(NamedLockTest, SystemLockMadeByAStandardUserIsNotTrusted) {
  if (!winsys::CurrentProcessIdentity().administrator)
    GTEST_SKIP() << "needs an administrator";
  // The same account without administrator rights makes the machine's lock
  // name first; it cannot give the mutex the administrators as owner.
  const std::string name = Name("system-squat");
  const NamedObjectAttributes attributes =
      GetNamedObjectAttributes(Widen(name).c_str(), UpdaterScope::kSystem);
  std::string ready_name;
  winsys::HANDLE ready = ReadyEvent(&ready_name);
  // Same uid and gid but without administrator rights, so the mutex it makes is owned neither by
  // LocalSystem nor by the Administrators group.
  winsys::HANDLE token = winsys::CreateTokenForIdentity(
      winsys::MakeTokenIdentity(geteuid(), getegid(), /*non_admin=*/true));
  Child squatter("squat " + N(attributes.name) + " " + ready_name + " 1", token);
  ASSERT_EQ(winsys::WAIT_OBJECT_0, winsys::WaitForSingleObject(ready, 30000));
  NamedLockFailure failure = NamedLockFailure::kNone;
  // kForeignOwner shows that a system name with any other owner is refused, even when the account
  // is the caller's own.
  EXPECT_EQ(nullptr,
            CreateNamedLock(name, UpdaterScope::kSystem, base::TimeDelta::Seconds(20), &failure));
  EXPECT_EQ(NamedLockFailure::kForeignOwner, failure);
  winsys::CloseHandle(token);
}

}  // namespace
}  // namespace updater
