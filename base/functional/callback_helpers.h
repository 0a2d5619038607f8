// Helpers over callbacks: a holder that runs its closure on scope exit, and a
// closure that fires a done closure on its N-th run.

#ifndef BASE_FUNCTIONAL_CALLBACK_HELPERS_H_
#define BASE_FUNCTIONAL_CALLBACK_HELPERS_H_

#include <cstdint>

#include "base/functional/callback.h"

namespace base {

// Holds one OneShotClosure (or none) and runs it exactly once: when the holder
// is destroyed or overwritten, whichever comes first. Move-only.
class ScopedCallbackRunner {
 public:
  // Holds nothing.
  ScopedCallbackRunner();
  // Takes |closure| over (the argument is left empty); it may be empty.
  explicit ScopedCallbackRunner(OneShotClosure closure);
  // Takes |other|'s closure; |other| then runs nothing.
  ScopedCallbackRunner(ScopedCallbackRunner&& other);
  // Runs the held closure at once (when there is one), then takes |other|'s.
  // Assigning a holder to itself does nothing.
  ScopedCallbackRunner& operator=(ScopedCallbackRunner&& other);
  ScopedCallbackRunner(const ScopedCallbackRunner&) = delete;
  ScopedCallbackRunner& operator=(const ScopedCallbackRunner&) = delete;
  // Runs the held closure, when there is one.
  ~ScopedCallbackRunner();

 private:
  void RunIfHeld();

  OneShotClosure closure_;
};

// A closure that runs |done| during its |count|-th run, exactly once, however
// many copies run on however many threads; later runs do nothing. A count of 0
// runs |done| before returning and gives a closure that must never run (it
// stops the process). A count above 2,147,483,647 stops the process, as does
// reaching the count with an empty |done|.
RepeatableClosure MakeCountdownClosure(uint64_t count, OneShotClosure done);

}  // namespace base

#endif  // BASE_FUNCTIONAL_CALLBACK_HELPERS_H_
