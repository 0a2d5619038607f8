/*
 * Tests Process and the process-id functions against the current process and against children of
 * the test child program. The tests cover the pseudo handle of the current process, ownership and
 * moves, opening and duplicating, exit codes that need more than 8 bits, how wait timeouts are
 * turned into limits, and termination. Death tests check the process-stopping paths.
 */
#include "base/process/process.h"

#include <unistd.h>

#include <cstdint>

#include "base/process/launch.h"
#include "base/process/process_handle.h"
#include "base/process/process_test_support.h"
#include "gtest/gtest.h"
#include "winsys/process/process.h"
#include "winsys/sync/sync.h"

namespace base {
namespace {

using test::ChildCommand;

Process StartChild(const std::string& arguments) {
  return LaunchProcess(ChildCommand(arguments), LaunchOptions());
}

TEST(Process, CurrentUsesThePseudoHandle) {
  Process current = Process::Current();
  EXPECT_TRUE(current.IsValid());
  EXPECT_EQ(winsys::GetCurrentProcess(), current.Handle());
  EXPECT_EQ(static_cast<ProcessId>(getpid()), current.Pid());
  EXPECT_EQ(static_cast<ProcessId>(getpid()), GetCurrentProcId());
  EXPECT_EQ(winsys::GetCurrentProcess(), GetCurrentProcessHandle());

  // Duplicating the current process gives back the pseudo handle itself. The open-handle count
  // must therefore stay the same.
  const int handles = winsys::GetOpenHandleCountForTesting();
  Process copy = current.Duplicate();
  EXPECT_TRUE(copy.IsValid());
  EXPECT_EQ(winsys::GetCurrentProcess(), copy.Handle());
  EXPECT_EQ(handles, winsys::GetOpenHandleCountForTesting());

  const Time created = current.CreationTime();
  EXPECT_FALSE(created.is_null());
  EXPECT_LE(created, Time::Now());
}

TEST(ProcessDeathTest, PseudoHandleIsNeverOwned) {
  // A Process built to own the pseudo handle must stop the process.
  EXPECT_DEATH(Process(winsys::GetCurrentProcess()), "");
}

TEST(ProcessDeathTest, UnknownHandleHasNoId) {
  // The event is closed before the call, so its handle is unknown to the system. GetProcId then
  // reaches its CHECK on ERROR_INVALID_HANDLE.
  winsys::HANDLE event = winsys::CreateEventW(nullptr, 1, 0, nullptr);
  winsys::CloseHandle(event);
  EXPECT_DEATH(GetProcId(event), "");
}

TEST(Process, IdOfNullIsZero) {
  EXPECT_EQ(0u, GetProcId(nullptr));
  EXPECT_EQ(0u, Process().Pid());
}

// After a move, through either the constructor or assignment, the source must be left holding a
// null handle.
TEST(Process, MoveLeavesTheSourceEmpty) {
  Process child = StartChild("--sleep=30000");
  ASSERT_TRUE(child.IsValid());
  const ProcessId pid = child.Pid();
  Process moved(std::move(child));
  EXPECT_FALSE(child.IsValid());
  EXPECT_EQ(nullptr, child.Handle());
  EXPECT_EQ(pid, moved.Pid());

  Process current = Process::Current();
  Process target;
  target = std::move(current);
  EXPECT_FALSE(current.IsValid());
  EXPECT_EQ(nullptr, current.Handle());
  EXPECT_EQ(winsys::GetCurrentProcess(), target.Handle());

  // Setting a new handle keeps the last error a failed call left.
  winsys::SetLastError(1234);
  Process replaced = std::move(moved);
  Process fresh(winsys::OpenProcess(winsys::SYNCHRONIZE, 0, 0));
  // Since 1234 was set just before, this error can only come from OpenProcess failing on id 0, and
  // it must still be there after the Process is built from the null result.
  EXPECT_EQ(winsys::ERROR_INVALID_PARAMETER, winsys::GetLastError());
  EXPECT_FALSE(fresh.IsValid());
  // The moved child is ended here so that it does not keep sleeping after the test.
  EXPECT_TRUE(replaced.Terminate(0, true));
}

TEST(Process, OpenAndDuplicate) {
  EXPECT_FALSE(Process::Open(0x7FFFFFF0).IsValid());
  EXPECT_FALSE(Process().Duplicate().IsValid());

  Process child = StartChild("--sleep=200 --exit=1000000");
  ASSERT_TRUE(child.IsValid());
  Process opened = Process::Open(child.Pid());
  ASSERT_TRUE(opened.IsValid());
  // Open and Duplicate each produce a handle of their own, distinct from the one they started
  // from.
  EXPECT_NE(child.Handle(), opened.Handle());
  Process copy = opened.Duplicate();
  ASSERT_TRUE(copy.IsValid());
  EXPECT_NE(opened.Handle(), copy.Handle());
  EXPECT_EQ(child.Pid(), copy.Pid());
  EXPECT_FALSE(copy.CreationTime().is_null());

  int code = 0;
  EXPECT_TRUE(copy.WaitForExit(&code));
  EXPECT_EQ(1000000, code);
  opened.Close();
  EXPECT_FALSE(opened.IsValid());
}

TEST(Process, WaitReadsWholeExitCodes) {
  struct Case {
    const char* code;
    int expected;
  };
  // Each of these codes needs more than 8 bits. The last one has its top bit set, so as an int it
  // is negative.
  const Case kCases[] = {
      {"1000000", 1000000},
      {"3010", 3010},
      {"0x80070005", static_cast<int>(0x80070005)},
  };
  for (const Case& c : kCases) {
    Process child = StartChild(std::string("--exit=") + c.code);
    ASSERT_TRUE(child.IsValid()) << c.code;
    int code = 0;
    EXPECT_TRUE(child.WaitForExit(&code)) << c.code;
    EXPECT_EQ(c.expected, code) << c.code;
  }
}

TEST(Process, TimeoutConversion) {
  Process child = StartChild("--sleep=300 --exit=5");
  ASSERT_TRUE(child.IsValid());
  int code = -7;
  // A negative timeout only polls, however small.
  EXPECT_FALSE(child.WaitForExitWithTimeout(TimeDelta::Milliseconds(-1), &code));
  EXPECT_FALSE(child.WaitForExitWithTimeout(TimeDelta::Min(), &code));
  // Waits that fail leave the out-parameter untouched, which is why code still holds -7 after all
  // three.
  EXPECT_FALSE(child.WaitForExitWithTimeout(TimeDelta::Milliseconds(10), &code));
  EXPECT_EQ(-7, code);
  // 2^32 ms does not fit the wait: it waits without limit instead of
  // wrapping to a poll.
  EXPECT_TRUE(child.WaitForExitWithTimeout(TimeDelta::Milliseconds(int64_t{1} << 32), &code));
  EXPECT_EQ(5, code);
  // Without an out-parameter.
  EXPECT_TRUE(child.WaitForExitWithTimeout(TimeDelta::Milliseconds(0), nullptr));
}

TEST(Process, Terminate) {
  Process child = StartChild("--sleep=30000");
  ASSERT_TRUE(child.IsValid());
  EXPECT_TRUE(child.Terminate(42, true));
  int code = 0;
  EXPECT_TRUE(child.WaitForExitWithTimeout(TimeDelta::Milliseconds(0), &code));
  EXPECT_EQ(42, code);
  // Already ended: the termination fails, the process handle is signaled.
  EXPECT_TRUE(child.Terminate(43, false));
  // The second termination did not change the exit code, which is still the 42 from the first.
  EXPECT_TRUE(child.WaitForExit(&code));
  EXPECT_EQ(42, code);
}

}  // namespace
}  // namespace base
