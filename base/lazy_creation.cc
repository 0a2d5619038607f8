/*
 * Implements the claim, wait and publish steps on a lazily created instance's state word, and a
 * waiter yields and then sleeps while another thread creates the instance.
 */
#include "base/lazy_creation.h"

#include "base/at_exit.h"
#include "base/threading/platform_thread.h"
#include "base/time/time.h"

namespace base {

bool ClaimLazyCreation(std::atomic<uintptr_t>* state) {
  uintptr_t seen = 0;
  // Only a word still at 0 becomes 1. On failure, `seen` receives the current value, which is
  // either an address or 1.
  if (state->compare_exchange_strong(seen, kLazyCreationInProgress, std::memory_order_acquire,
                                     std::memory_order_acquire)) {
    return true;
  }
  if (seen != kLazyCreationInProgress)
    return false;

  // Creation is usually quick: spin politely for the first millisecond, then
  // stop burning the processor while a slow creator finishes.
  const TimeTicks start = TimeTicks::Now();
  do {
    // Past 999 µs, each poll sleeps 1 ms instead of yielding.
    if (TimeTicks::Now() - start > TimeDelta::Microseconds(999))
      PlatformThread::Sleep(TimeDelta::Milliseconds(1));
    else
      PlatformThread::YieldCurrentThread();
  } while (state->load(std::memory_order_acquire) == kLazyCreationInProgress);
  return false;
}

void CompleteLazyCreation(std::atomic<uintptr_t>* state,
                          void* instance,
                          void (*destructor)(void*),
                          void* argument) {
  // The release store pairs with the waiters' acquire loads, so they see a fully built instance.
  state->store(reinterpret_cast<uintptr_t>(instance), std::memory_order_release);
  if (instance && destructor)
    AtExitRegistry::RegisterCallback(destructor, argument);
}

}  // namespace base
