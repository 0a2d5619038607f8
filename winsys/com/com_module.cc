/*
 * Keeps one process-wide ComModule behind an atomic pointer and counts live objects with atomic
 * operations. Create builds it lazily with a lock-free fast path and a mutex for the first build.
 * Get only reads the pointer and never creates. ResetForTesting swaps the pointer out under the
 * same mutex and deletes the module, and a decrement that would pass zero traps.
 */
#include "winsys/com/com_module.h"

#include <mutex>

namespace winsys {
namespace {

std::atomic<ComModule*> g_module{nullptr};
std::mutex g_create_lock;

}  // namespace

ComModule& ComModule::Create() {
  if (ComModule* module = g_module.load(std::memory_order_acquire))
    return *module;
  std::lock_guard<std::mutex> hold(g_create_lock);
  // Relaxed is enough here because the mutex orders this load after any store made under it.
  ComModule* module = g_module.load(std::memory_order_relaxed);
  if (!module) {
    module = new ComModule();
    // The release store publishes the fully built module to the acquire loads in Create and Get.
    g_module.store(module, std::memory_order_release);
  }
  return *module;
}

ComModule* ComModule::Get() {
  return g_module.load(std::memory_order_acquire);
}

void ComModule::ResetForTesting() {
  std::lock_guard<std::mutex> hold(g_create_lock);
  ComModule* module = g_module.exchange(nullptr, std::memory_order_acq_rel);
  if (module && module->GetObjectCount() != 0)
    __builtin_trap();
  delete module;
}

ULONG ComModule::IncrementObjectCount() {
  // fetch_add answers the old value, so adding one gives the count after the change.
  return object_count_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG ComModule::DecrementObjectCount() {
  ULONG count = object_count_.load(std::memory_order_relaxed);
  // On failure compare_exchange_weak reloads count, so the zero check runs again before each
  // retry; from 1 it stores 0 and answers 0.
  do {
    if (count == 0)
      __builtin_trap();
  } while (!object_count_.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel,
                                                std::memory_order_relaxed));
  return count - 1;
}

ULONG ComModule::GetObjectCount() const {
  return object_count_.load(std::memory_order_acquire);
}

}  // namespace winsys
