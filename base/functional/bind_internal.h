// Internals of binding: what a functor looks like, the BindState that holds it
// with its bound arguments, and the invoke functions generated for each
// combination. Callers include bind.h, never this file.

#ifndef BASE_FUNCTIONAL_BIND_INTERNAL_H_
#define BASE_FUNCTIONAL_BIND_INTERNAL_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/check.h"
#include "base/functional/callback.h"
#include "base/functional/callback_internal.h"
#include "base/memory/weak_ptr.h"

namespace base::internal {

// Argument wrappers.

// A pointer bound without ownership; the caller keeps the object alive.
template <typename T>
class UnretainedWrapper {
 public:
  explicit UnretainedWrapper(T* ptr) : ptr_(ptr) {}
  T* get() const { return ptr_; }

 private:
  T* ptr_;
};

// A heap object owned by the callback state and deleted with it.
template <typename T>
class OwnedWrapper {
 public:
  explicit OwnedWrapper(T* ptr) : ptr_(ptr) {}
  T* get() const { return ptr_.get(); }

 private:
  std::unique_ptr<T> ptr_;
};

// What the functor receives for a stored bound argument: the wrapped pointer
// for a wrapper, the argument itself (as the given reference) otherwise.
template <typename Stored>
struct BoundArgUnwrapper {
  template <typename U>
  static U&& Unwrap(U&& value) {
    return std::forward<U>(value);
  }
};
template <typename T>
struct BoundArgUnwrapper<UnretainedWrapper<T>> {
  static T* Unwrap(const UnretainedWrapper<T>& wrapper) { return wrapper.get(); }
};
template <typename T>
struct BoundArgUnwrapper<OwnedWrapper<T>> {
  static T* Unwrap(const OwnedWrapper<T>& wrapper) { return wrapper.get(); }
};

// Functor traits: the full run type (a method's receiver first) and the kind.

template <typename T>
struct IsCallbackHandle : std::false_type {};
template <typename Signature>
struct IsCallbackHandle<OneShotCallback<Signature>> : std::true_type {};
template <typename Signature>
struct IsCallbackHandle<RepeatableCallback<Signature>> : std::true_type {};

template <typename T>
struct IsWeakPtr : std::false_type {};
template <typename T>
struct IsWeakPtr<WeakPtr<T>> : std::true_type {};

template <typename F>
struct FunctorTraits;

struct PlainFunctorKind {
  static constexpr bool kIsMethod = false;
  static constexpr bool kIsCallback = false;
  static constexpr bool kIsNullable = false;
};

template <typename R, typename... A>
struct FunctorTraits<R (*)(A...)> : PlainFunctorKind {
  using RunType = R(A...);
  static constexpr bool kIsNullable = true;
};

template <typename R, typename C, typename... A>
struct FunctorTraits<R (C::*)(A...)> : PlainFunctorKind {
  using RunType = R(C*, A...);
  static constexpr bool kIsMethod = true;
  static constexpr bool kIsNullable = true;
};

template <typename R, typename C, typename... A>
struct FunctorTraits<R (C::*)(A...) const> : PlainFunctorKind {
  using RunType = R(const C*, A...);
  static constexpr bool kIsMethod = true;
  static constexpr bool kIsNullable = true;
};

template <typename Signature>
struct FunctorTraits<OneShotCallback<Signature>> : PlainFunctorKind {
  using RunType = Signature;
  static constexpr bool kIsCallback = true;
};

template <typename Signature>
struct FunctorTraits<RepeatableCallback<Signature>> : PlainFunctorKind {
  using RunType = Signature;
  static constexpr bool kIsCallback = true;
};

// A lambda or other object with one non-template call operator.
template <typename CallOperator>
struct CallOperatorSignature;
template <typename R, typename C, typename... A>
struct CallOperatorSignature<R (C::*)(A...)> {
  using Type = R(A...);
};
template <typename R, typename C, typename... A>
struct CallOperatorSignature<R (C::*)(A...) const> {
  using Type = R(A...);
};

template <typename F>
requires std::is_class_v<F> && requires {
  &F::operator();
}
struct FunctorTraits<F> : PlainFunctorKind {
  using RunType = typename CallOperatorSignature<decltype(&F::operator())>::Type;
};

// The run type left after binding the first N parameters.

template <size_t N, typename Signature>
struct DropParams;
template <typename R, typename... A>
struct DropParams<0, R(A...)> {
  using Type = R(A...);
};
template <size_t N, typename R, typename First, typename... Rest>
requires(N > 0) struct DropParams<N, R(First, Rest...)> {
  using Type = typename DropParams<N - 1, R(Rest...)>::Type;
};

template <typename Signature>
struct Arity;
template <typename R, typename... A>
struct Arity<R(A...)> {
  static constexpr size_t kValue = sizeof...(A);
};

template <typename... T>
struct FirstType {
  using Type = void;
};
template <typename First, typename... Rest>
struct FirstType<First, Rest...> {
  using Type = First;
};

// The state of one bound callback: the functor, then the bound arguments.
template <typename Functor, typename... Bound>
class BindState final : public CallbackState {
 public:
  // A method whose receiver is a WeakPtr: running it after the receiver is
  // gone does nothing.
  static constexpr bool kIsWeakMethod =
      FunctorTraits<Functor>::kIsMethod && IsWeakPtr<typename FirstType<Bound...>::Type>::value;

  template <typename F, typename... B>
  BindState(InvokeFunction invoke, F&& functor, B&&... bound)
      : CallbackState(invoke, &Destroy, ChooseCancellationQuery()),
        functor_(std::forward<F>(functor)),
        bound_(std::forward<B>(bound)...) {}

  Functor& functor() { return functor_; }
  const Functor& functor() const { return functor_; }
  std::tuple<Bound...>& bound() { return bound_; }
  const std::tuple<Bound...>& bound() const { return bound_; }

 private:
  static constexpr CancellationQuery ChooseCancellationQuery() {
    if constexpr (kIsWeakMethod)
      return &WeakReceiverQuery;
    else if constexpr (FunctorTraits<Functor>::kIsCallback)
      return &ForwardingQuery;
    else
      return &CallbackState::DefaultCancellationQuery;
  }

  static void Destroy(CallbackState* state) { delete static_cast<BindState*>(state); }

  static bool WeakReceiverQuery(const CallbackState* base, CancellationQueryMode mode) {
    const auto& receiver = std::get<0>(static_cast<const BindState*>(base)->bound_);
    if (mode == CancellationQueryMode::kIsCancelled)
      return !receiver;  // Invalid flag or null object.
    return receiver.MaybeValid();
  }

  static bool ForwardingQuery(const CallbackState* base, CancellationQueryMode mode) {
    const Functor& inner = static_cast<const BindState*>(base)->functor_;
    if (mode == CancellationQueryMode::kIsCancelled)
      return inner.IsCancelled();
    return inner.MightStillRun();
  }

  Functor functor_;
  std::tuple<Bound...> bound_;
};

// The invoke functions of one BindState for the run type left after binding.
// A one-shot run moves the functor and the bound arguments into the call; a
// repeatable run passes them as const references, since other runs may follow
// or happen at the same time.
template <typename State, typename UnboundRunType>
struct Invoker;

template <typename Functor, typename... Bound, typename R, typename... RunArgs>
struct Invoker<BindState<Functor, Bound...>, R(RunArgs...)> {
  using State = BindState<Functor, Bound...>;

  static R RunOneShot(CallbackState* base, PassingType<RunArgs>... args) {
    State* state = static_cast<State*>(base);
    return Call(std::move(state->functor()), std::move(state->bound()),
                std::index_sequence_for<Bound...>(), std::forward<RunArgs>(args)...);
  }

  static R RunRepeatable(CallbackState* base, PassingType<RunArgs>... args) {
    const State* state = static_cast<const State*>(base);
    return Call(state->functor(), state->bound(), std::index_sequence_for<Bound...>(),
                std::forward<RunArgs>(args)...);
  }

 private:
  template <typename F, typename BoundTuple, size_t... I>
  static R Call(F&& functor,
                BoundTuple&& bound,
                std::index_sequence<I...>,
                PassingType<RunArgs>... args) {
    if constexpr (State::kIsWeakMethod) {
      // Skipped when the flag is invalid or the object pointer is null; the
      // call itself goes through the checked dereference.
      if (!std::get<0>(bound))
        return;
    }
    if constexpr (FunctorTraits<Functor>::kIsCallback) {
      return std::forward<F>(functor).Run(
          BoundArgUnwrapper<Bound>::Unwrap(std::get<I>(std::forward<BoundTuple>(bound)))...,
          std::forward<RunArgs>(args)...);
    } else {
      return std::invoke(
          std::forward<F>(functor),
          BoundArgUnwrapper<Bound>::Unwrap(std::get<I>(std::forward<BoundTuple>(bound)))...,
          std::forward<RunArgs>(args)...);
    }
  }
};

// Builds the state for |functor| and |bound| and returns the handle of type
// CallbackT<run type left after binding> that adopts it.
template <template <typename> class CallbackT, typename Functor, typename... Args>
auto BindImpl(Functor&& functor, Args&&... args) {
  using F = std::decay_t<Functor>;
  using Traits = FunctorTraits<F>;
  using State = BindState<F, std::decay_t<Args>...>;
  constexpr bool kOneShot = std::is_same_v<CallbackT<void()>, OneShotCallback<void()>>;

  static_assert(sizeof...(Args) <= Arity<typename Traits::RunType>::kValue,
                "more bound arguments than the functor takes");
  static_assert(!Traits::kIsMethod || sizeof...(Args) >= 1,
                "a method needs its receiver as the first bound argument");
  static_assert(kOneShot || !std::is_same_v<F, OneShotCallback<typename Traits::RunType>>,
                "a one-shot callback cannot be bound into a repeatable one");

  using UnboundRunType = typename DropParams<sizeof...(Args), typename Traits::RunType>::Type;
  using Callback = CallbackT<UnboundRunType>;
  static_assert(!State::kIsWeakMethod || std::is_void_v<typename Callback::ResultType>,
                "a method bound to a WeakPtr must return void");

  if constexpr (Traits::kIsNullable)
    CHECK(functor != nullptr);

  using StateInvoker = Invoker<State, UnboundRunType>;
  typename Callback::InvokeFunction invoke;
  if constexpr (kOneShot)
    invoke = &StateInvoker::RunOneShot;
  else
    invoke = &StateInvoker::RunRepeatable;

  return Callback(new State(reinterpret_cast<CallbackState::InvokeFunction>(invoke),
                            std::forward<Functor>(functor), std::forward<Args>(args)...));
}

}  // namespace base::internal

#endif  // BASE_FUNCTIONAL_BIND_INTERNAL_H_
