/*
 * Tests the policy sections across threads and processes. Each section is entered and left twice.
 * Leaving from a thread that does not hold a section is refused. Entering a section that another
 * process holds waits until that process is killed.
 */
#include "winsys/userenv/userenv.h"

#include <chrono>
#include <future>
#include <string>

#include "gtest/gtest.h"
#include "testing/test_child_process.h"
#include "testing/test_support.h"
#include "winsys/sync/named_objects.h"
#include "winsys/sync/sync.h"

namespace winsys {
namespace {

class PolicySectionTest : public ::testing::Test {
 protected:
  test::ScopedTestSystemRoot root_;
};

TEST_F(PolicySectionTest, EnterLeaveAndEnterAgain) {
  // Entering each section a second time succeeds only if leaving released it the first time.
  for (BOOL machine : {1, 0}) {
    HANDLE section = EnterCriticalPolicySection(machine);
    ASSERT_NE(nullptr, section) << GetLastError();
    EXPECT_TRUE(LeaveCriticalPolicySection(section));
    section = EnterCriticalPolicySection(machine);
    ASSERT_NE(nullptr, section) << GetLastError();
    EXPECT_TRUE(LeaveCriticalPolicySection(section));
  }
  SetLastError(0);
  EXPECT_FALSE(LeaveCriticalPolicySection(nullptr));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST_F(PolicySectionTest, LeavingFromAnotherThreadIsRefused) {
  HANDLE section = EnterCriticalPolicySection(1);
  ASSERT_NE(nullptr, section);
  // get() waits for the other thread, so its refused leave happens before this thread leaves.
  std::async(std::launch::async, [section] {
    SetLastError(0);
    EXPECT_FALSE(LeaveCriticalPolicySection(section));
    EXPECT_EQ(ERROR_NOT_OWNER, GetLastError());
  }).get();
  EXPECT_TRUE(LeaveCriticalPolicySection(section));
}

// Another process holds the machine section: entering waits until it is
// gone, and then holds the section.
TEST_F(PolicySectionTest, AnotherProcessMakesEnteringWait) {
  // The ready event's name carries this process's id, so concurrent runs do not share it. The
  // child signals the event once it holds the mutex.
  const std::u16string ready =
      u"Global\\policy-section-ready-" + test::Widen(std::to_string(getpid()));
  HANDLE ready_event = CreateEventW(nullptr, 1, 0, ready.c_str());
  ASSERT_NE(nullptr, ready_event);
  test::TestChildProcess holder(std::string(KV_NAMED_OBJECT_TEST_CHILD) + " hold-mutex " +
                                test::Narrow(kMachinePolicySectionName) + " " +
                                test::Narrow(ready));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready_event, 30000));

  std::future<bool> entered = std::async(std::launch::async, [] {
    HANDLE section = EnterCriticalPolicySection(1);
    return section && LeaveCriticalPolicySection(section);
  });
  // Entering returns at once when the holder is ignored.
  EXPECT_EQ(std::future_status::timeout, entered.wait_for(std::chrono::milliseconds(300)));
  // Killing the holder abandons the mutex, and EnterCriticalPolicySection counts an abandoned
  // mutex as held.
  holder.Kill();
  ASSERT_EQ(std::future_status::ready, entered.wait_for(std::chrono::seconds(30)));
  EXPECT_TRUE(entered.get());
  CloseHandle(ready_event);
}

}  // namespace
}  // namespace winsys
