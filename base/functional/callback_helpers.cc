#include "base/functional/callback_helpers.h"

#include <atomic>
#include <limits>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/immediate_crash.h"

namespace base {

namespace {

// The counter of one countdown closure, owned by its callback state.
struct CountdownClosure {
  CountdownClosure(int32_t count, OneShotClosure done) : remaining(count), done(std::move(done)) {}

  // Only the run that takes the count from 1 to 0 runs |done|; earlier and
  // later runs only count.
  static void Run(CountdownClosure* counter) {
    if (counter->remaining.fetch_sub(1) != 1)
      return;
    std::move(counter->done).Run();
  }

  std::atomic<int32_t> remaining;
  OneShotClosure done;
};

[[noreturn]] void CrashIfRun() {
  IMMEDIATE_CRASH();
}

}  // namespace

ScopedCallbackRunner::ScopedCallbackRunner() = default;

ScopedCallbackRunner::ScopedCallbackRunner(OneShotClosure closure) : closure_(std::move(closure)) {}

ScopedCallbackRunner::ScopedCallbackRunner(ScopedCallbackRunner&& other) = default;

ScopedCallbackRunner& ScopedCallbackRunner::operator=(ScopedCallbackRunner&& other) {
  if (this == &other)
    return *this;
  RunIfHeld();
  closure_ = std::move(other.closure_);
  return *this;
}

ScopedCallbackRunner::~ScopedCallbackRunner() {
  RunIfHeld();
}

void ScopedCallbackRunner::RunIfHeld() {
  // Run takes the closure out, so the holder is empty while it runs.
  if (closure_)
    std::move(closure_).Run();
}

RepeatableClosure MakeCountdownClosure(uint64_t count, OneShotClosure done) {
  if (count == 0) {
    std::move(done).Run();
    return BindRepeatable(&CrashIfRun);
  }
  CHECK_LE(count, static_cast<uint64_t>(std::numeric_limits<int32_t>::max()));
  return BindRepeatable(&CountdownClosure::Run,
                        Owned(new CountdownClosure(static_cast<int32_t>(count), std::move(done))));
}

}  // namespace base
