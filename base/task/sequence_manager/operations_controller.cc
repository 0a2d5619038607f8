/*
 * Packs two flags and a count into one atomic word: the top bit marks shutdown, the next marks
 * accepting, and the low bits count operations. Before accepting, each attempt leaves its
 * increment behind as a refused operation, and StartAcceptingOperations later subtracts these.
 * Once accepting, the count holds the admitted operations whose tokens are still alive. Shutdown
 * sets its flag and, if admitted operations remain, blocks until the decrement that takes the
 * count to zero signals the event.
 */
#include "base/task/sequence_manager/operations_controller.h"

#include <utility>

namespace base::internal {

OperationsController::OperationsController() = default;
OperationsController::~OperationsController() = default;

// The moved-from token is left empty, so only one of the two ends the operation.
OperationsController::OperationToken::OperationToken(OperationToken&& other)
    : outer_(std::exchange(other.outer_, nullptr)) {}

OperationsController::OperationToken::~OperationToken() {
  if (outer_)
    outer_->DecrementBy(1);
}

bool OperationsController::StartAcceptingOperations() {
  uint32_t previous = state_.load(std::memory_order_relaxed);
  while (!state_.compare_exchange_weak(previous, previous | kAcceptingBit,
                                       std::memory_order_acq_rel)) {
  }
  // The operations refused so far no longer count.
  const uint32_t rejected = previous & kCountMask;
  // New operations may already have been admitted after the bit went on, so only the refused
  // amount read in the same exchange is taken off.
  if (rejected != 0)
    DecrementBy(rejected);
  return rejected != 0;
}

OperationsController::OperationToken OperationsController::TryBeginOperation() {
  const uint32_t previous = state_.fetch_add(1, std::memory_order_acq_rel);
  // An attempt made during shutdown undoes its own increment; if it was the last one counted,
  // DecrementBy signals.
  if (previous & kShuttingDownBit) {
    DecrementBy(1);
    return OperationToken(nullptr);
  }
  if (previous & kAcceptingBit)
    return OperationToken(this);
  // Rejecting: the 1 stays counted as a refused operation.
  return OperationToken(nullptr);
}

void OperationsController::DecrementBy(uint32_t n) {
  const uint32_t previous = state_.fetch_sub(n, std::memory_order_acq_rel);
  // The event fires only when shutdown has begun and this subtraction takes the count to zero, for
  // example count 1 and n 1.
  if ((previous & kShuttingDownBit) && (previous & kCountMask) == n)
    shutdown_complete_.Signal();
}

void OperationsController::ShutdownAndWaitForZeroOperations() {
  uint32_t previous = state_.load(std::memory_order_relaxed);
  do {
    if (previous & kShuttingDownBit)
      return;
  } while (!state_.compare_exchange_weak(previous, previous | kShuttingDownBit,
                                         std::memory_order_acq_rel));
  const uint32_t count = previous & kCountMask;
  if (!(previous & kAcceptingBit)) {
    // Never accepted: only refused attempts are counted.
    if (count != 0)
      DecrementBy(count);
    return;
  }
  if (count != 0)
    shutdown_complete_.Wait();
}

}  // namespace base::internal
