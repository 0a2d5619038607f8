// Internals of callbacks: the shared CallbackState record and the handle base.
// Callers include callback.h and bind.h, never this file.

#ifndef BASE_FUNCTIONAL_CALLBACK_INTERNAL_H_
#define BASE_FUNCTIONAL_CALLBACK_INTERNAL_H_

#include <atomic>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "base/check.h"

namespace base::internal {

// The two questions a cancellation query answers; the values are the mode.
enum class CancellationQueryMode : int {
  kIsCancelled = 0,
  kMightStillRun = 1,
};

// The reference-counted record behind every callback: the count, the
// functions generated at binding time, then (in the derived BindState) the
// functor and the bound arguments. Only the count ever changes after binding.
class CallbackState {
 public:
  // Stored type-erased; each handle casts it back to its exact signature
  // R(*)(CallbackState*, PassingType<Args>...).
  using InvokeFunction = void (*)();
  using DestroyFunction = void (*)(CallbackState*);
  using CancellationQuery = bool (*)(const CallbackState*, CancellationQueryMode);

  // Count 1, with the default cancellation query.
  CallbackState(InvokeFunction invoke, DestroyFunction destroy)
      : CallbackState(invoke, destroy, &DefaultCancellationQuery) {}
  // Count 1, with an explicit cancellation query.
  CallbackState(InvokeFunction invoke, DestroyFunction destroy, CancellationQuery query)
      : invoke_(invoke), destroy_(destroy), query_(query) {}
  CallbackState(const CallbackState&) = delete;
  CallbackState& operator=(const CallbackState&) = delete;

  // Destroys the functor and the bound arguments and frees the state.
  static void Destroy(CallbackState* state) { state->destroy_(state); }

  // The query of ordinary callbacks: never cancelled, might always run.
  static bool DefaultCancellationQuery(const CallbackState* state, CancellationQueryMode mode);

  // Takes one more reference for a copy or a run; stops the process when the
  // count was not positive or would pass 2,147,483,647.
  void AddRefChecked() {
    const int32_t before = ref_count_.fetch_add(1);
    CHECK(before > 0 && before != std::numeric_limits<int32_t>::max());
  }

  // Drops one reference and destroys the state when it was the last.
  void Release() {
    if (ref_count_.fetch_sub(1) == 1)
      Destroy(this);
  }

  bool IsCancelled() const {
    // Ordinary callbacks pay one comparison and no call.
    if (query_ == &DefaultCancellationQuery)
      return false;
    return query_(this, CancellationQueryMode::kIsCancelled);
  }
  bool MightStillRun() const { return query_(this, CancellationQueryMode::kMightStillRun); }

  InvokeFunction invoke() const { return invoke_; }

 protected:
  // Only the destroy function destroys a state.
  ~CallbackState() = default;

 private:
  friend class CallbackTestPeer;

  std::atomic<int32_t> ref_count_{1};
  const InvokeFunction invoke_;
  const DestroyFunction destroy_;
  const CancellationQuery query_;
};

// Releases a state at the end of a run, after the result has been built.
class ScopedStateRelease {
 public:
  explicit ScopedStateRelease(CallbackState* state) : state_(state) {}
  ScopedStateRelease(const ScopedStateRelease&) = delete;
  ScopedStateRelease& operator=(const ScopedStateRelease&) = delete;
  ~ScopedStateRelease() { state_->Release(); }

 private:
  CallbackState* const state_;
};

// How a run argument travels through the invoke function: scalars by value,
// everything else by reference.
template <typename T>
using PassingType = std::conditional_t<std::is_scalar_v<T>, T, T&&>;

// The part shared by every handle: one pointer to a state, owning one of its
// references, or null for the empty callback.
class CallbackBase {
 public:
  // Whether the handle holds no callback.
  bool is_null() const { return state_ == nullptr; }
  explicit operator bool() const { return state_ != nullptr; }

  // Empties the handle, then releases the state; code run by the state's
  // destruction already sees the handle empty.
  void Reset();

  // Whether running would certainly do nothing (the receiver of a weak-bound
  // callback is gone). The handle must not be empty.
  bool IsCancelled() const;

  // False only when the callback can never do anything any more. The handle
  // must not be empty.
  bool MightStillRun() const;

 protected:
  CallbackBase() = default;
  // Adopts the initial reference of a new state.
  explicit CallbackBase(CallbackState* state) : state_(state) {}
  // Shares |other|'s state with one more reference.
  CallbackBase(const CallbackBase& other);
  // Takes |other|'s state; |other| becomes empty and the count is unchanged.
  CallbackBase(CallbackBase&& other);
  // Takes a reference of the new state before releasing the old one.
  CallbackBase& operator=(const CallbackBase& other);
  // Takes |other|'s state, stores it, then releases the state held before.
  CallbackBase& operator=(CallbackBase&& other);
  ~CallbackBase();

  CallbackState* state_ = nullptr;

 private:
  friend class CallbackTestPeer;
};

}  // namespace base::internal

#endif  // BASE_FUNCTIONAL_CALLBACK_INTERNAL_H_
