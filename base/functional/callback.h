// OneShotCallback and RepeatableCallback: the handles of bound work.
//
// Every unit of work in the system (a posted task, a reply, a completion
// notice, a timer task) is one of these. A handle is one pointer to a shared,
// reference-counted state that holds the functor and its bound arguments; a
// null pointer is the empty callback. Callbacks are made by BindOneShot and
// BindRepeatable (bind.h).
//
// - OneShotCallback<R(Args...)>: move-only; Run consumes it, so the bound
//   arguments may be moved into the functor. OneShotClosure takes and returns
//   nothing.
// - RepeatableCallback<R(Args...)>: copyable (copies share the state) and may
//   run many times, from any thread that holds a copy. RepeatableClosure takes
//   and returns nothing. It converts to a OneShotCallback of the same signature.
//
// Running an empty callback stops the process; test it first when it may be
// empty. Moving a handle never touches the count. Two handles are the same
// callback when they share a state (operator==).

#ifndef BASE_FUNCTIONAL_CALLBACK_H_
#define BASE_FUNCTIONAL_CALLBACK_H_

#include <cstddef>
#include <utility>

#include "base/check.h"
#include "base/functional/callback_internal.h"

namespace base {

template <typename Signature>
class OneShotCallback;
template <typename Signature>
class RepeatableCallback;

template <typename R, typename... Args>
class OneShotCallback<R(Args...)> : public internal::CallbackBase {
 public:
  using ResultType = R;
  using RunType = R(Args...);
  using InvokeFunction = R (*)(internal::CallbackState*, internal::PassingType<Args>...);

  // The empty callback.
  OneShotCallback() = default;
  OneShotCallback(std::nullptr_t) {}
  // Adopts a newly bound state (used by the binding functions).
  explicit OneShotCallback(internal::CallbackState* state) : CallbackBase(state) {}

  OneShotCallback(OneShotCallback&&) = default;
  OneShotCallback& operator=(OneShotCallback&&) = default;
  OneShotCallback(const OneShotCallback&) = delete;
  OneShotCallback& operator=(const OneShotCallback&) = delete;

  // A one-shot view of a repeatable callback: shares its state (copy) or takes
  // it over (move).
  OneShotCallback(const RepeatableCallback<R(Args...)>& other) : CallbackBase(other) {}
  OneShotCallback(RepeatableCallback<R(Args...)>&& other) : CallbackBase(std::move(other)) {}
  OneShotCallback& operator=(const RepeatableCallback<R(Args...)>& other) {
    CallbackBase::operator=(other);
    return *this;
  }
  OneShotCallback& operator=(RepeatableCallback<R(Args...)>&& other) {
    CallbackBase::operator=(std::move(other));
    return *this;
  }

  // Runs the callback and consumes it: the handle is empty from the start of
  // the run, also for the code the callback runs. The bound arguments are
  // destroyed after the functor returns, when no other handle shares them.
  R Run(Args... args) && {
    CHECK(state_);
    internal::CallbackState* state = std::exchange(state_, nullptr);
    internal::ScopedStateRelease release(state);
    return reinterpret_cast<InvokeFunction>(state->invoke())(state, std::forward<Args>(args)...);
  }

  friend bool operator==(const OneShotCallback& a, const OneShotCallback& b) {
    return a.state_ == b.state_;
  }
};

template <typename R, typename... Args>
class RepeatableCallback<R(Args...)> : public internal::CallbackBase {
 public:
  using ResultType = R;
  using RunType = R(Args...);
  using InvokeFunction = R (*)(internal::CallbackState*, internal::PassingType<Args>...);

  // The empty callback.
  RepeatableCallback() = default;
  RepeatableCallback(std::nullptr_t) {}
  // Adopts a newly bound state (used by the binding functions).
  explicit RepeatableCallback(internal::CallbackState* state) : CallbackBase(state) {}

  // Copies share the state; copying stops the process when the count would
  // pass 2,147,483,647.
  RepeatableCallback(const RepeatableCallback&) = default;
  RepeatableCallback& operator=(const RepeatableCallback&) = default;
  RepeatableCallback(RepeatableCallback&&) = default;
  RepeatableCallback& operator=(RepeatableCallback&&) = default;

  // Runs the callback; the handle is unchanged. The run holds a reference of
  // its own, so the functor may destroy or reassign the handle running it.
  R Run(Args... args) const& {
    internal::CallbackState* state = state_;
    CHECK(state);
    state->AddRefChecked();
    internal::ScopedStateRelease release(state);
    return reinterpret_cast<InvokeFunction>(state->invoke())(state, std::forward<Args>(args)...);
  }

  friend bool operator==(const RepeatableCallback& a, const RepeatableCallback& b) {
    return a.state_ == b.state_;
  }
};

using OneShotClosure = OneShotCallback<void()>;
using RepeatableClosure = RepeatableCallback<void()>;

}  // namespace base

#endif  // BASE_FUNCTIONAL_CALLBACK_H_
