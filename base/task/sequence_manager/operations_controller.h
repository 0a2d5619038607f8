// OperationsController: lets a task queue refuse posts around its shutdown,
// without a lock. Operations are refused before StartAcceptingOperations and
// after shutdown began; ShutdownAndWaitForZeroOperations waits for the
// admitted ones still running.

#ifndef BASE_TASK_SEQUENCE_MANAGER_OPERATIONS_CONTROLLER_H_
#define BASE_TASK_SEQUENCE_MANAGER_OPERATIONS_CONTROLLER_H_

#include <stdint.h>

#include <atomic>

#include "base/synchronization/waitable_event.h"

namespace base::internal {

class OperationsController {
 public:
  // Ends its admitted operation when destroyed; empty when refused.
  class OperationToken {
   public:
    OperationToken(OperationToken&& other);
    OperationToken(const OperationToken&) = delete;
    OperationToken& operator=(const OperationToken&) = delete;
    ~OperationToken();

    explicit operator bool() const { return outer_ != nullptr; }

   private:
    friend class OperationsController;
    explicit OperationToken(OperationsController* outer) : outer_(outer) {}
    OperationsController* outer_;
  };

  OperationsController();
  OperationsController(const OperationsController&) = delete;
  OperationsController& operator=(const OperationsController&) = delete;
  ~OperationsController();

  // Starts admitting operations; answers whether some were refused before.
  bool StartAcceptingOperations();

  // Admits an operation while accepting and not shutting down.
  OperationToken TryBeginOperation();

  // Refuses every later operation and waits until the admitted ones ended.
  void ShutdownAndWaitForZeroOperations();

  // Whether operations are admitted now. Only meaningful on the one thread
  // that also starts and shuts down: there neither can happen meanwhile, so
  // an operation may run there without a token.
  bool IsAcceptingOnControllingThread() const {
    const uint32_t state = state_.load(std::memory_order_relaxed);
    return (state & kFlagsMask) == kAcceptingBit;
  }

 private:
  static constexpr uint32_t kShuttingDownBit = 1u << 31;
  static constexpr uint32_t kAcceptingBit = 1u << 30;
  static constexpr uint32_t kFlagsMask = kShuttingDownBit | kAcceptingBit;
  static constexpr uint32_t kCountMask = ~kFlagsMask;

  void DecrementBy(uint32_t n);

  std::atomic<uint32_t> state_{0};
  WaitableEvent shutdown_complete_;
};

}  // namespace base::internal

#endif  // BASE_TASK_SEQUENCE_MANAGER_OPERATIONS_CONTROLLER_H_
