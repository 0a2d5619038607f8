// The settings of a sequence manager, its time domain interface, and the
// functions that create one.

#ifndef BASE_TASK_SEQUENCE_MANAGER_SEQUENCE_MANAGER_H_
#define BASE_TASK_SEQUENCE_MANAGER_SEQUENCE_MANAGER_H_

#include <stdint.h>

#include <memory>
#include <optional>

#include "base/message_loop/message_pump.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/threading/message_pump_type.h"
#include "base/time/tick_clock.h"

namespace base::sequence_manager {

namespace internal {
class SequenceManagerImpl;
}

struct SequenceManagerSettings {
  MessagePumpType message_loop_type = MessagePumpType::kDefault;
  // Samples the thread time of one task in a hundred (or all, rarely).
  bool randomised_sampling_enabled = false;
  const TickClock* clock = SystemTickClock::GetInstance();
  // Posted tasks record their queue time.
  bool add_queue_time_to_tasks = false;
  // Passed to the thread controller (no effect in this system).
  bool controller_option = false;
  uint8_t priority_count = 1;
  QueuePriority default_priority = 0;
  // Used only when writing trace events.
  int32_t (*priority_to_trace)(QueuePriority) = [](QueuePriority) { return 5; };
};

// A replacement clock with its own wake-up policy (a test's virtual time).
class TimeDomain : public TickClock {
 public:
  ~TimeDomain() override = default;

  // Offered the next wake-up when the thread goes idle; answers whether it
  // advanced the clock (the thread then looks for work again).
  virtual bool MaybeFastForwardToWakeUp(std::optional<WakeUp> next_wake_up,
                                        bool quit_when_idle_requested) = 0;
  virtual const char* GetName() const = 0;

 protected:
  friend class internal::SequenceManagerImpl;
  void OnAssignedToSequenceManager(internal::SequenceManagerImpl* sequence_manager) {
    sequence_manager_ = sequence_manager;
  }
  internal::SequenceManagerImpl* sequence_manager_ = nullptr;
};

// A manager not yet bound to a thread: bind it with BindToMessagePump or
// BindToCurrentThread on the thread that will run it.
std::unique_ptr<internal::SequenceManagerImpl> CreateUnboundSequenceManager(
    SequenceManagerSettings settings = SequenceManagerSettings());

// A manager bound to the calling thread and to `message_pump`.
std::unique_ptr<internal::SequenceManagerImpl> CreateSequenceManagerOnCurrentThreadWithPump(
    std::unique_ptr<MessagePump> message_pump,
    SequenceManagerSettings settings = SequenceManagerSettings());

}  // namespace base::sequence_manager

#endif  // BASE_TASK_SEQUENCE_MANAGER_SEQUENCE_MANAGER_H_
