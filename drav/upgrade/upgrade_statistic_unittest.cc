/*
 * Drives the process-wide UpgradeStatistic and checks what reaches the recording delegate and the
 * log capture. Each check first flushes the WorkThread pump, so the tasks posted by the test have
 * run before anything is read. The last test holds the pump to control how tasks interleave. That
 * shows a commit's erase runs as a later task of its own, not inside the commit.
 */
#include "drav/upgrade/upgrade_statistic.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "drav/common/kro/task_pump.h"
#include "drav/stats/recording_statistic_delegate_for_testing.h"
#include "drav/common/drav_log_capture_for_testing.h"
#include "gtest/gtest.h"

namespace drav::upgrade {
namespace {

using Values = std::map<std::string, std::string>;

// The sync flag makes this wait for the pump to reach the empty task. Since tasks run in posting
// order, every earlier task has run by then.
void FlushWorkThread() {
  kro::PostTask(
      kro::kWorkThread, [] {}, /*sync=*/true);
}

// Installs a recording delegate and reads what the library logs. Each test
// uses bundle names of its own: the instance lives for the whole process.
class UpgradeStatisticTest : public testing::Test {
 protected:
  // Leaves no task of this test pending when the delegate and the log capture are destroyed.
  void TearDown() override { FlushWorkThread(); }

  std::vector<stats::test::ReceivedStatistic> Received() {
    FlushWorkThread();
    return delegate_.received();
  }

  std::vector<std::string> LogLines() {
    FlushWorkThread();
    return log_.Lines();
  }

  UpgradeStatistic* statistic_ = UpgradeStatistic::GetInstance();
  stats::test::RecordingStatisticDelegate delegate_;
  test::DravLogCapture log_;
};

TEST_F(UpgradeStatisticTest, CommitSendsTheBundlesPairsWithItsNameThenForgetsThem) {
  // The second AddStat replaces the first value, so the one record carries rp:1.
  statistic_->AddStat("rp", "0", "b1");
  statistic_->AddStat("rp", "1", "b1");
  statistic_->CommitBn("b1");

  const std::vector<stats::test::ReceivedStatistic> received = Received();
  ASSERT_EQ(1u, received.size());
  EXPECT_EQ("dravpkg", received[0].name);
  EXPECT_EQ((Values{{"bn", "b1"}, {"rp", "1"}}), received[0].values);
  // The delegate is called on the thread that ran the commit task.
  EXPECT_EQ(kro::GetTaskPump(kro::kWorkThread)->thread_id(), received[0].thread_id);

  // AddStat's own line is a trace and is not written.
  EXPECT_EQ((std::vector<std::string>{"todo operator() CommitBn bn=bn:b1,rp:1,"}), LogLines());

  // b1's pairs were forgotten after the first commit, so this one sends nothing and only logs the
  // missing bundle.
  statistic_->CommitBn("b1");
  EXPECT_EQ(1u, Received().size());
  EXPECT_EQ((std::vector<std::string>{"todo operator() CommitBn bn=bn:b1,rp:1,",
                                      "todo operator() commit bn can't find n=b1"}),
            LogLines());
}

TEST_F(UpgradeStatisticTest, CommitOfABundleWithoutPairsOnlyLogs) {
  statistic_->CommitBn("never-added");
  EXPECT_TRUE(Received().empty());
  EXPECT_EQ((std::vector<std::string>{"todo operator() commit bn can't find n=never-added"}),
            LogLines());
}

TEST_F(UpgradeStatisticTest, TheBundleNameReplacesACallersOwnBn) {
  // The caller's "bn" of "mine" is overwritten in the sent copy by the bundle name.
  statistic_->AddStat("bn", "mine", "b2");
  statistic_->AddStat("gp", "0", "b2");
  statistic_->CommitBn("b2");
  const std::vector<stats::test::ReceivedStatistic> received = Received();
  ASSERT_EQ(1u, received.size());
  EXPECT_EQ((Values{{"bn", "b2"}, {"gp", "0"}}), received[0].values);
}

TEST_F(UpgradeStatisticTest, BundlesKeepPairsOfTheirOwn) {
  statistic_->AddStat("chk", "1", "public-3");
  statistic_->AddStat("chk_prd", "prd", "public-3");
  statistic_->AddStat("rm", "1", "b3");
  statistic_->CommitBn("public-3");
  // This is added after public-3's commit, yet it still joins b3's record, because a commit erases
  // only its own bundle.
  statistic_->AddStat("rp", "1", "b3");
  statistic_->CommitBn("b3");

  const std::vector<stats::test::ReceivedStatistic> received = Received();
  ASSERT_EQ(2u, received.size());
  EXPECT_EQ((Values{{"bn", "public-3"}, {"chk", "1"}, {"chk_prd", "prd"}}), received[0].values);
  EXPECT_EQ((Values{{"bn", "b3"}, {"rm", "1"}, {"rp", "1"}}), received[1].values);
}

TEST_F(UpgradeStatisticTest, ClearForgetsTheBundlesPairs) {
  statistic_->AddStat("up", "0", "b4");
  statistic_->ClearBn("b4");
  statistic_->ClearBn("b4");  // nothing left to forget: no effect
  // After the clear, only pairs added later reach the commit, so up:0 is gone.
  statistic_->AddStat("upret", "-101", "b4");
  statistic_->CommitBn("b4");
  const std::vector<stats::test::ReceivedStatistic> received = Received();
  ASSERT_EQ(1u, received.size());
  EXPECT_EQ((Values{{"bn", "b4"}, {"upret", "-101"}}), received[0].values);
}

TEST_F(UpgradeStatisticTest, APairAddedWhileTheCommitRunsIsForgottenWithTheBundle) {
  // Hold the pump so that the commit and the next AddStat are queued before
  // the commit runs and queues its ClearBn.
  std::mutex mutex;
  std::condition_variable released;
  bool go = false;
  // Blocks the pump until go is set, so the next three tasks wait in the queue behind it.
  kro::PostTask(kro::kWorkThread, [&] {
    std::unique_lock<std::mutex> lock(mutex);
    released.wait(lock, [&] { return go; });
  });
  statistic_->AddStat("rm", "1", "b5");
  statistic_->CommitBn("b5");
  // This runs before the ClearBn that the commit will queue. gp lands in b5's map after its record
  // is sent, and then it is erased.
  statistic_->AddStat("gp", "1", "b5");
  {
    std::lock_guard<std::mutex> lock(mutex);
    go = true;
  }
  released.notify_one();
  // The commit has now run and queued its ClearBn; a commit posted after
  // this one comes after it.
  FlushWorkThread();

  // Posted after the flush, so it runs behind the ClearBn, finds no pairs and only logs.
  statistic_->CommitBn("b5");
  const std::vector<stats::test::ReceivedStatistic> received = Received();
  ASSERT_EQ(1u, received.size());
  EXPECT_EQ((Values{{"bn", "b5"}, {"rm", "1"}}), received[0].values);
  EXPECT_EQ("todo operator() commit bn can't find n=b5", LogLines().back());
}

}  // namespace
}  // namespace drav::upgrade
