// AtExitRegistry: teardown closures run when the process's registry ends.
//
// The program's entry constructs one registry on its stack before anything
// else and destroys it last; process-wide objects register their teardown
// with RegisterCallback, from any thread, and the closures run last-registered
// first when the registry is destroyed (or at ProcessCallbacksNow). Registries
// nest: a new one shadows the current one until it is destroyed, which lets a
// test run its own teardown without touching the process's.

#ifndef BASE_AT_EXIT_H_
#define BASE_AT_EXIT_H_

#include "base/containers/circular_deque.h"
#include "base/functional/callback.h"
#include "base/synchronization/lock.h"

namespace base {

class AtExitRegistry {
 public:
  using CallbackFunction = void (*)(void*);

  // Becomes the current registry, shadowing the one current before.
  AtExitRegistry();
  AtExitRegistry(const AtExitRegistry&) = delete;
  AtExitRegistry& operator=(const AtExitRegistry&) = delete;

  // Runs the current registry's closures, then makes the shadowed registry
  // current again (a not-reached report when there is no current registry).
  // Closures that were registered while those ran are released unrun.
  ~AtExitRegistry();

  // Registers `function(argument)` with the current registry; `argument` is
  // not owned. Without a registry: a not-reached report and nothing will run.
  static void RegisterCallback(CallbackFunction function, void* argument);

  // Runs the current registry's closures now, last-registered first, and
  // empties it. Closures registered by a running closure wait for the next
  // pass. Without a registry: a not-reached report.
  static void ProcessCallbacksNow();

 private:
  Lock lock_;
  CircularDeque<OneShotClosure> closures_;
  AtExitRegistry* const previous_;
};

}  // namespace base

#endif  // BASE_AT_EXIT_H_
