// BindOneShot and BindRepeatable: make callbacks from a functor and arguments.
//
//   BindOneShot(functor, bound...) -> OneShotCallback<unbound run type>
//   BindRepeatable(functor, bound...) -> RepeatableCallback<unbound run type>
//
// The functor is one of:
// - a function (or function pointer);
// - an object with one non-template call operator, such as a lambda with or
//   without captures (a repeatable callback calls it as const);
// - a method pointer, whose receiver is the first bound argument: a raw
//   pointer or Unretained(p) (not owned: the caller keeps the object alive),
//   Owned(p), a scoped_refptr (the callback holds a reference), or a WeakPtr
//   (the callback is weak-bound: it does nothing once the WeakPtr is invalid
//   or points at nothing, and must return void);
// - another callback, whose cancellation answers the new callback forwards
//   (a OneShotCallback only into BindOneShot).
//
// Bound arguments are stored in the callback state by value (moved or copied
// in) and come before the run arguments (partial binding). Owned(p) hands the
// heap object p to the state, which deletes it; Unretained(p) and plain
// pointers are not owned. A one-shot run moves the bound arguments into the
// call, so move-only ones (std::unique_ptr, OneShotCallback) can be passed on
// by value; a repeatable run passes them as const references. The bound
// arguments are destroyed with the state, after the last run has returned.
//
// Binding a null function or method pointer stops the process.

#ifndef BASE_FUNCTIONAL_BIND_H_
#define BASE_FUNCTIONAL_BIND_H_

#include <utility>

#include "base/functional/bind_internal.h"
#include "base/functional/callback.h"

namespace base {

// A callback that runs once; see the file comment.
template <typename Functor, typename... Args>
auto BindOneShot(Functor&& functor, Args&&... args) {
  return internal::BindImpl<OneShotCallback>(std::forward<Functor>(functor),
                                             std::forward<Args>(args)...);
}

// A callback that may run many times and be copied; see the file comment.
template <typename Functor, typename... Args>
auto BindRepeatable(Functor&& functor, Args&&... args) {
  return internal::BindImpl<RepeatableCallback>(std::forward<Functor>(functor),
                                                std::forward<Args>(args)...);
}

// Binds |ptr| without ownership: the functor receives |ptr|, and the object
// must outlive every run.
template <typename T>
internal::UnretainedWrapper<T> Unretained(T* ptr) {
  return internal::UnretainedWrapper<T>(ptr);
}

// Binds the heap object |ptr| with ownership: the functor receives |ptr|, and
// the object is deleted when the callback state is destroyed (not when a run
// ends while other handles remain).
template <typename T>
internal::OwnedWrapper<T> Owned(T* ptr) {
  return internal::OwnedWrapper<T>(ptr);
}

}  // namespace base

#endif  // BASE_FUNCTIONAL_BIND_H_
