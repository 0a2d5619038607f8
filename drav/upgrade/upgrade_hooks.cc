/*
 * Keeps the two process-wide hook pointers as atomics. A Set call swaps in the new pointer and
 * returns the old one in one step. A Get call loads the pointer with acquire order and falls back
 * to a default that is built on the first call and never freed, so the default it returns cannot
 * be dangling at exit.
 */
#include "drav/upgrade/upgrade_hooks.h"

#include <atomic>

namespace drav::upgrade {

namespace {

std::atomic<BundleRegistryHooks*> g_registry_hooks{nullptr};
std::atomic<BundleVersionSource*> g_version_source{nullptr};

}  // namespace

BundleRegistryHooks* SetBundleRegistryHooks(BundleRegistryHooks* hooks) {
  return g_registry_hooks.exchange(hooks, std::memory_order_acq_rel);
}

BundleVersionSource* SetBundleVersionSource(BundleVersionSource* source) {
  return g_version_source.exchange(source, std::memory_order_acq_rel);
}

BundleRegistryHooks& GetBundleRegistryHooks() {
  // Never destroyed: upgrade tasks may end on other threads at exit.
  static BundleRegistryHooks* const default_hooks = new BundleRegistryHooks();
  BundleRegistryHooks* hooks = g_registry_hooks.load(std::memory_order_acquire);
  return hooks ? *hooks : *default_hooks;
}

BundleVersionSource& GetBundleVersionSource() {
  static BundleVersionSource* const default_source = new BundleVersionSource();
  BundleVersionSource* source = g_version_source.load(std::memory_order_acquire);
  return source ? *source : *default_source;
}

}  // namespace drav::upgrade
