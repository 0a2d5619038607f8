#include "base/at_exit.h"

#include <atomic>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging/check_error.h"

namespace base {
namespace {

// Read by registering threads while the entry's thread nests registries.
std::atomic<AtExitRegistry*> g_current_registry{nullptr};

}  // namespace

AtExitRegistry::AtExitRegistry() : previous_(g_current_registry.load(std::memory_order_acquire)) {
  g_current_registry.store(this, std::memory_order_release);
}

AtExitRegistry::~AtExitRegistry() {
  if (!g_current_registry.load(std::memory_order_acquire)) {
    TriggerNotReached();
  } else {
    ProcessCallbacksNow();
    g_current_registry.store(previous_, std::memory_order_release);
  }
  // Closures registered while the pass ran are released by closures_ unrun.
}

// static
void AtExitRegistry::RegisterCallback(CallbackFunction function, void* argument) {
  OneShotClosure closure = BindOneShot(function, argument);
  AtExitRegistry* registry = g_current_registry.load(std::memory_order_acquire);
  if (!registry) {
    TriggerNotReached();
    return;
  }
  AutoLock hold(registry->lock_);
  registry->closures_.PushBack(std::move(closure));
}

// static
void AtExitRegistry::ProcessCallbacksNow() {
  AtExitRegistry* registry = g_current_registry.load(std::memory_order_acquire);
  if (!registry) {
    TriggerNotReached();
    return;
  }
  // Run without the lock, so that a closure may register others.
  CircularDeque<OneShotClosure> closures;
  {
    AutoLock hold(registry->lock_);
    closures = std::move(registry->closures_);
  }
  while (!closures.empty()) {
    CHECK(!closures.back().is_null());
    std::move(closures.back()).Run();
    closures.PopBack();
  }
}

}  // namespace base
