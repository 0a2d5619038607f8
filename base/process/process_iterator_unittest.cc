/*
 * Tests the process walk and the name-based wait, kill and cleanup helpers. Each test runs against
 * children of the test child program that it starts itself. The mine_ filter keeps every walk and
 * helper to this process's direct children, and TearDown terminates those children when the test
 * ends.
 */
#include "base/process/process_iterator.h"

#include <unistd.h>

#include <set>
#include <vector>

#include "base/process/kill.h"
#include "base/process/launch.h"
#include "base/process/process_test_support.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using test::AcceptsNothing;
using test::ChildCommand;
using test::ChildrenOfThisProcess;
using test::kChildName;

// Ids are gathered into a set, so the comparisons do not depend on the order of the snapshot.
std::set<ProcessId> Walk(ProcessIterator& iter) {
  std::set<ProcessId> pids;
  while (const ProcessEntry* entry = iter.NextProcessEntry())
    pids.insert(entry->th32ProcessID);
  return pids;
}

// Children of this test with the test child's name, started per test.
class ProcessCleanupTest : public ::testing::Test {
 protected:
  // A failed launch ends only this helper. Children launched before it are still in children_ and
  // are ended in TearDown.
  void StartChildren(int count, const std::string& arguments) {
    for (int i = 0; i < count; ++i) {
      children_.push_back(LaunchProcess(ChildCommand(arguments), LaunchOptions()));
      ASSERT_TRUE(children_.back().IsValid());
    }
  }
  std::set<ProcessId> ChildPids() const {
    std::set<ProcessId> pids;
    for (const Process& child : children_)
      pids.insert(child.Pid());
    return pids;
  }
  void TearDown() override {
    for (Process& child : children_)
      child.Terminate(0, true);
  }

  ChildrenOfThisProcess mine_;
  std::vector<Process> children_;
};

// All three spellings of the name must find exactly the two children, and nothing else.
TEST_F(ProcessCleanupTest, NamedIteratorMatchesWithoutCase) {
  StartChildren(2, "--sleep=30000");
  for (const char16_t* name :
       {u"kv_process_test_child", u"KV_PROCESS_TEST_CHILD", u"Kv_Process_Test_Child"}) {
    NamedProcessIterator iter(name, &mine_);
    EXPECT_EQ(ChildPids(), Walk(iter)) << std::string(name, name + 5);
  }
  // This name is one character short, so a prefix is not enough for a match.
  NamedProcessIterator other(u"kv_process_test_chil", &mine_);
  EXPECT_TRUE(Walk(other).empty());
  // The name matches here, but the filter still refuses every entry, so nothing is returned.
  AcceptsNothing nothing;
  NamedProcessIterator none(kChildName, &nothing);
  EXPECT_TRUE(Walk(none).empty());
  // Without a filter the walk includes this process itself.
  ProcessIterator all(nullptr);
  EXPECT_TRUE(Walk(all).count(static_cast<ProcessId>(getpid())));
}

// The child starts after the snapshot is taken, so the walk cannot see it. Once the walk is
// exhausted, further calls keep returning null.
TEST_F(ProcessCleanupTest, SnapshotIsTakenAtConstruction) {
  NamedProcessIterator iter(kChildName, &mine_);
  StartChildren(1, "--sleep=30000");
  EXPECT_TRUE(Walk(iter).empty());
  EXPECT_EQ(nullptr, iter.NextProcessEntry());
}

// With no matching process, the helpers report success. The final zero wait fails, which shows
// that the child was not killed.
TEST_F(ProcessCleanupTest, NoMatchMeansSuccessAndNoKill) {
  StartChildren(1, "--sleep=30000");
  AcceptsNothing nothing;
  EXPECT_TRUE(WaitForProcessesToExit(kChildName, TimeDelta(), &nothing));
  EXPECT_TRUE(KillProcesses(kChildName, 1, &nothing));
  EXPECT_TRUE(CleanupProcesses(kChildName, TimeDelta(), 1, &nothing));
  EXPECT_TRUE(WaitForProcessesToExit(u"no-such-program", TimeDelta(), nullptr));
  EXPECT_TRUE(KillProcesses(u"no-such-program", 1, nullptr));
  EXPECT_FALSE(children_[0].WaitForExitWithTimeout(TimeDelta(), nullptr));
}

// A zero wait only polls, so it fails while the children sleep. Cleanup then kills them with code
// 77, and after that the same poll succeeds.
TEST_F(ProcessCleanupTest, ZeroWaitPollsThenCleanupKills) {
  StartChildren(2, "--sleep=30000");
  EXPECT_FALSE(WaitForProcessesToExit(kChildName, TimeDelta(), &mine_));
  EXPECT_FALSE(CleanupProcesses(kChildName, TimeDelta(), 77, &mine_));
  for (const Process& child : children_) {
    int code = 0;
    EXPECT_TRUE(child.WaitForExitWithTimeout(TimeDelta(), &code));
    EXPECT_EQ(77, code);
  }
  EXPECT_TRUE(WaitForProcessesToExit(kChildName, TimeDelta(), &mine_));
}

// The children exit with 5 after about 200 ms, well inside the 20 s limit. Cleanup therefore
// succeeds without killing them, and their codes stay 5 rather than 77.
TEST_F(ProcessCleanupTest, ProcessesThatEndInTimeAreNotKilled) {
  StartChildren(2, "--sleep=200 --exit=5");
  EXPECT_TRUE(CleanupProcesses(kChildName, TimeDelta::Seconds(20), 77, &mine_));
  for (const Process& child : children_) {
    int code = 0;
    EXPECT_TRUE(child.WaitForExit(&code));
    EXPECT_EQ(5, code);
  }
}

TEST_F(ProcessCleanupTest, WaitTooLongForThirtyTwoBitsIsUnlimited) {
  StartChildren(1, "--sleep=1000");
  // 2^32 + 50 ms must not wrap to a 50 ms wait, which ends before the child.
  EXPECT_TRUE(
      WaitForProcessesToExit(kChildName, TimeDelta::Milliseconds((int64_t{1} << 32) + 50), &mine_));
  EXPECT_TRUE(WaitForProcessesToExit(kChildName, TimeDelta::Max(), &mine_));
  // Min only polls. It succeeds here because the waits above have already seen the child end.
  EXPECT_TRUE(WaitForProcessesToExit(kChildName, TimeDelta::Min(), &mine_));
}

TEST_F(ProcessCleanupTest, KillProcessesEndsEveryMatch) {
  StartChildren(2, "--sleep=30000");
  // An exit code as large as 1000000 must come back unchanged from each child.
  EXPECT_TRUE(KillProcesses(kChildName, 1000000, &mine_));
  for (const Process& child : children_) {
    int code = 0;
    EXPECT_TRUE(child.WaitForExitWithTimeout(TimeDelta(), &code));
    EXPECT_EQ(1000000, code);
  }
}

}  // namespace
}  // namespace base
