// DelayedTaskHandle: the caller's hold on one cancelable delayed task.
//
// The handle owns the delegate that the accepting runner made for the task;
// the task counts as pending while the delegate says it is valid (neither
// run nor destroyed nor cancelled). Cancelling destroys the delegate, so the
// task never runs. An empty handle is never valid.

#ifndef BASE_TASK_DELAYED_TASK_HANDLE_H_
#define BASE_TASK_DELAYED_TASK_HANDLE_H_

#include <memory>

namespace base {

class DelayedTaskHandle {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Whether the task is still pending.
    virtual bool IsValid() const = 0;
    // Makes sure the task never runs.
    virtual void CancelTask() = 0;
  };

  DelayedTaskHandle();
  explicit DelayedTaskHandle(std::unique_ptr<Delegate> delegate);
  DelayedTaskHandle(DelayedTaskHandle&&);
  // Takes the other handle's delegate and destroys the one held before.
  DelayedTaskHandle& operator=(DelayedTaskHandle&&);
  ~DelayedTaskHandle();

  // True while a delegate is held and it says the task is pending.
  bool IsValid() const;

  // Cancels the task and destroys the delegate; nothing without a delegate.
  void CancelTask();

 private:
  std::unique_ptr<Delegate> delegate_;
};

}  // namespace base

#endif  // BASE_TASK_DELAYED_TASK_HANDLE_H_
