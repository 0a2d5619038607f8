// Test support for the task machinery: a clock tests step by hand, a time
// domain that jumps to the next wake-up when the thread goes idle, and a pump
// that counts its wake-ups.

#ifndef BASE_TASK_SEQUENCE_MANAGER_TEST_TEST_SUPPORT_H_
#define BASE_TASK_SEQUENCE_MANAGER_TEST_TEST_SUPPORT_H_

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "base/message_loop/message_pump.h"
#include "base/message_loop/message_pump_default.h"
#include "base/synchronization/lock.h"
#include "base/task/sequence_manager/sequence_manager.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/time/tick_clock.h"

namespace base::sequence_manager {
namespace internal {
class SequenceManagerImpl;
}
}  // namespace base::sequence_manager

namespace base::sequence_manager::test {

// A tick clock that moves only when told. Starts at a non-null time.
class ManualTickClock : public TickClock {
 public:
  ManualTickClock() = default;
  TimeTicks NowTicks() const override {
    AutoLock lock(lock_);
    return now_;
  }
  void Advance(TimeDelta delta) {
    AutoLock lock(lock_);
    now_ = now_ + delta;
  }
  void SetNowTicks(TimeTicks now) {
    AutoLock lock(lock_);
    now_ = now;
  }

 private:
  mutable Lock lock_;
  TimeTicks now_ = TimeTicks() + TimeDelta::Seconds(1000);
};

// Virtual time: when the thread goes idle with a delayed wake-up pending, the
// clock jumps to it (unless disabled), so delayed tasks run at exactly their
// times without waiting.
class VirtualTimeDomain : public TimeDomain {
 public:
  TimeTicks NowTicks() const override { return clock_.NowTicks(); }
  bool MaybeFastForwardToWakeUp(std::optional<WakeUp> next_wake_up,
                                bool quit_when_idle_requested) override {
    ++fast_forward_queries_;
    if (!auto_advance_ || !next_wake_up || next_wake_up->time.is_max() ||
        next_wake_up->time > limit_) {
      return false;
    }
    if (next_wake_up->time <= NowTicks())
      return true;
    clock_.SetNowTicks(next_wake_up->time);
    return true;
  }
  const char* GetName() const override { return "VirtualTimeDomain"; }

  void Advance(TimeDelta delta) { clock_.Advance(delta); }
  void SetNowTicks(TimeTicks now) { clock_.SetNowTicks(now); }
  void set_auto_advance(bool auto_advance) { auto_advance_ = auto_advance; }
  // Wake-ups after `limit` are not jumped to.
  void set_limit(TimeTicks limit) { limit_ = limit; }
  int fast_forward_queries() const { return fast_forward_queries_; }

 private:
  ManualTickClock clock_;
  bool auto_advance_ = true;
  TimeTicks limit_ = TimeTicks::Max();
  int fast_forward_queries_ = 0;
};

// The default pump, counting ScheduleWork calls and delayed-work requests.
class CountingMessagePump : public MessagePump {
 public:
  struct Counters {
    std::atomic<int> schedule_work{0};
    std::atomic<int> schedule_delayed_work{0};
    std::atomic<int64_t> last_delayed_run_time_us{0};
  };

  explicit CountingMessagePump(Counters* counters) : counters_(counters) {}

  void Run(Delegate* delegate) override { pump_.Run(delegate); }
  void Quit() override { pump_.Quit(); }
  void ScheduleWork() override {
    counters_->schedule_work.fetch_add(1);
    pump_.ScheduleWork();
  }
  void ScheduleDelayedWork(const NextWorkInfo& info) override {
    counters_->schedule_delayed_work.fetch_add(1);
    counters_->last_delayed_run_time_us.store(
        (info.delayed_run_time - TimeTicks()).InMicroseconds());
    pump_.ScheduleDelayedWork(info);
  }

 private:
  MessagePumpDefault pump_;
  Counters* const counters_;
};

// A sequence manager bound to the calling thread on virtual time, with one
// default queue whose runner is the thread's current default.
class SingleThreadTaskEnvironment {
 public:
  SingleThreadTaskEnvironment();
  ~SingleThreadTaskEnvironment();

  const scoped_refptr<SingleThreadTaskRunner>& runner() const;
  internal::SequenceManagerImpl* manager() { return manager_.get(); }
  VirtualTimeDomain& time_domain() { return time_domain_; }
  TimeTicks Now() const { return time_domain_.NowTicks(); }

  // Runs every task that is ready, jumping over delays (virtual time).
  void RunUntilIdle();
  // Runs the tasks due within `delta`, then sets the clock to now + delta.
  void FastForwardBy(TimeDelta delta);

 private:
  VirtualTimeDomain time_domain_;
  std::unique_ptr<internal::SequenceManagerImpl> manager_;
  std::optional<TaskQueue> queue_;
};

}  // namespace base::sequence_manager::test

#endif  // BASE_TASK_SEQUENCE_MANAGER_TEST_TEST_SUPPORT_H_
