/*
 * Gives the storage its installed collaborators, falling back to static defaults that do nothing.
 * Each Set stores into an atomic pointer and each Get loads it and returns the default when it is
 * null, so no lock is taken.
 */
#include "drav/cache/index_storage_seams.h"

#include <atomic>

namespace drav::cache {
namespace {

// The defaults live for the whole process, so a Get always returns a usable object.
CacheSizeTotal g_default_total;
CacheSizeCheck g_default_check;
ResourceEventSink g_default_sink;
std::atomic<CacheSizeTotal*> g_total{nullptr};
std::atomic<CacheSizeCheck*> g_check{nullptr};
std::atomic<ResourceEventSink*> g_sink{nullptr};

}  // namespace

void SetCacheSizeTotal(CacheSizeTotal* total) {
  g_total.store(total);
}

CacheSizeTotal& GetCacheSizeTotal() {
  CacheSizeTotal* total = g_total.load();
  return total ? *total : g_default_total;
}

void SetCacheSizeCheck(CacheSizeCheck* check) {
  g_check.store(check);
}

CacheSizeCheck& GetCacheSizeCheck() {
  CacheSizeCheck* check = g_check.load();
  return check ? *check : g_default_check;
}

void SetResourceEventSink(ResourceEventSink* sink) {
  g_sink.store(sink);
}

ResourceEventSink& GetResourceEventSink() {
  ResourceEventSink* sink = g_sink.load();
  return sink ? *sink : g_default_sink;
}

}  // namespace drav::cache
