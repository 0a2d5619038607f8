/*
 * Builds a sequence manager on the calling thread over the virtual time domain, with one default
 * queue. Teardown drops the queue before the manager. Tasks run through RunLoop, and FastForwardBy
 * caps how far virtual time may jump.
 */
#include "base/task/sequence_manager/test/test_support.h"

#include "base/task/run_loop.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"

namespace base::sequence_manager::test {

SingleThreadTaskEnvironment::SingleThreadTaskEnvironment() {
  manager_ = CreateSequenceManagerOnCurrentThreadWithPump(std::make_unique<MessagePumpDefault>());
  manager_->SetTimeDomain(&time_domain_);
  queue_.emplace(manager_->CreateTaskQueue(TaskQueueSpec{.name = DEFAULT_TQ}));
  manager_->SetDefaultTaskRunner(queue_->task_runner());
}

SingleThreadTaskEnvironment::~SingleThreadTaskEnvironment() {
  queue_.reset();
  manager_.reset();
}

const scoped_refptr<SingleThreadTaskRunner>& SingleThreadTaskEnvironment::runner() const {
  return queue_->task_runner();
}

void SingleThreadTaskEnvironment::RunUntilIdle() {
  RunLoop().RunUntilIdle();
}

void SingleThreadTaskEnvironment::FastForwardBy(TimeDelta delta) {
  const TimeTicks end = Now() + delta;
  // Wake-ups after end are not jumped to, so the first run stops at tasks due by end.
  time_domain_.set_limit(end);
  RunLoop().RunUntilIdle();
  // If no wake-up carried the clock to end, it is set there, and the second run handles what is
  // ready then.
  if (Now() < end)
    time_domain_.SetNowTicks(end);
  RunLoop().RunUntilIdle();
  // The limit is lifted so that later runs jump freely again.
  time_domain_.set_limit(TimeTicks::Max());
}

}  // namespace base::sequence_manager::test
