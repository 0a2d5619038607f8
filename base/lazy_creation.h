// Lazy creation: a process-wide instance made on first use by exactly one thread.
//
// Each instance has a state word in static storage, zero-initialised:
// 0 means not yet created, 1 means being created, anything else is the
// instance's address. A user reads the word; below 2 it calls
// ClaimLazyCreation, and the one caller that is told to create builds the
// instance and publishes it with CompleteLazyCreation, while every other
// caller waits until the address is there:
//
//   uintptr_t value = state.load(std::memory_order_acquire);
//   if (value < 2) {
//     if (ClaimLazyCreation(&state))
//       CompleteLazyCreation(&state, new (&storage) Thing, &DestroyThing, &storage);
//     value = state.load(std::memory_order_acquire);
//   }
//   Thing* thing = reinterpret_cast<Thing*>(value);
//
// The word never goes back to 0. A creator must complete: waiters wait
// without limit.

#ifndef BASE_LAZY_CREATION_H_
#define BASE_LAZY_CREATION_H_

#include <stdint.h>

#include <atomic>

namespace base {

// The state word's value while one thread creates the instance.
inline constexpr uintptr_t kLazyCreationInProgress = 1;

// True when the caller won the right to create the instance and must call
// CompleteLazyCreation. False when the instance exists, after waiting for
// another thread's creation to finish if one was running: the word then holds
// the address.
bool ClaimLazyCreation(std::atomic<uintptr_t>* state);

// Publishes `instance` in the word, waking the waiters. When the instance is
// non-null and `destructor` is given, registers destructor(argument) with the
// AtExitRegistry; with a null destructor the instance lives until the process
// ends.
void CompleteLazyCreation(std::atomic<uintptr_t>* state,
                          void* instance,
                          void (*destructor)(void*),
                          void* argument);

}  // namespace base

#endif  // BASE_LAZY_CREATION_H_
