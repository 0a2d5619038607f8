/*
 * Checks that a notification of PowerMonitor's suspend list reaches each registered observer
 * through the registering thread's default runner, and that registering needs such a runner.
 */
#include "base/power_monitor/power_monitor.h"

#include <thread>

#include "base/task/recording_task_runner.h"
#include "gtest/gtest.h"

namespace base {
namespace {

class SuspendCounter : public PowerSuspendObserver {
 public:
  void OnSuspend() override { ++suspends; }
  void OnResume() override { ++resumes; }
  int suspends = 0;
  int resumes = 0;
};

class PowerMonitorTest : public testing::Test {
 protected:
  // The monitor is process-wide, so resetting at both ends keeps registrations from one test out
  // of the next.
  PowerMonitorTest() { PowerMonitor::ResetForTesting(); }
  ~PowerMonitorTest() override { PowerMonitor::ResetForTesting(); }

  // Declared before current_ so that it exists when current_ installs it as this thread's default
  // runner.
  scoped_refptr<test::RecordingTaskRunner> runner_ = MakeRefCounted<test::RecordingTaskRunner>();
  SequencedTaskRunner::CurrentDefaultHandle current_{runner_};
};

// A registered observer hears a notification of the suspend list on its own
// runner, until it leaves.
TEST_F(PowerMonitorTest, SuspendObserversComeAndGo) {
  SuspendCounter first, second;
  // Add reports whether observers were registered before: false for the first, true for the
  // second.
  EXPECT_FALSE(PowerMonitor::AddPowerSuspendObserver(&first));
  EXPECT_TRUE(PowerMonitor::AddPowerSuspendObserver(&second));

  PowerMonitor::GetInstance()->power_suspend_observers()->Notify(FROM_HERE,
                                                                 &PowerSuspendObserver::OnSuspend);
  // Two observers are registered, so RunUntilIdle is expected to report 2.
  EXPECT_EQ(2u, runner_->RunUntilIdle());
  EXPECT_EQ(1, first.suspends);
  EXPECT_EQ(1, second.suspends);

  EXPECT_TRUE(PowerMonitor::RemovePowerSuspendObserver(&first));
  PowerMonitor::GetInstance()->power_suspend_observers()->Notify(FROM_HERE,
                                                                 &PowerSuspendObserver::OnResume);
  runner_->RunUntilIdle();
  EXPECT_EQ(0, first.resumes);
  EXPECT_EQ(1, second.resumes);

  // No observers remain, so the result is false. The repeat shows that removing an unregistered
  // observer is harmless and still reports false.
  EXPECT_FALSE(PowerMonitor::RemovePowerSuspendObserver(&second));
  EXPECT_FALSE(PowerMonitor::RemovePowerSuspendObserver(&second));
}

// The registration needs a sequence to deliver to.
TEST_F(PowerMonitorTest, RegisteringWithoutACurrentRunnerStopsTheProcess) {
  SuspendCounter observer;
  EXPECT_DEATH(
      {
        std::thread other([&observer] { PowerMonitor::AddPowerSuspendObserver(&observer); });
        other.join();
      },
      "");
}

}  // namespace
}  // namespace base
