/*
 * Holds the installed service in an atomic pointer and keeps a mutex-guarded, id-keyed list of
 * callbacks that run whenever a non-null service is installed.
 */
#include "drav/network/network_service.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace drav::net {
namespace {

std::atomic<NetworkService*> g_service{nullptr};

struct InstalledCallbacks {
  std::mutex mutex;
  int last_id = 0;                                 // guarded by mutex
  std::map<int, std::function<void()>> callbacks;  // guarded by mutex
};

InstalledCallbacks& Callbacks() {
  // Allocated once and never freed, so the list stays usable even from code that runs during
  // static destruction.
  static auto* callbacks = new InstalledCallbacks;
  return *callbacks;
}

}  // namespace

NetworkService* NetworkService::GetNetworkService() {
  return g_service.load(std::memory_order_acquire);
}

void NetworkService::SetNetworkService(NetworkService* service) {
  // Stored before the callbacks run, so each of them sees the new service through
  // GetNetworkService.
  g_service.store(service, std::memory_order_release);
  if (!service)
    return;
  // Copying the callbacks under the lock and running them after it is released lets a callback add
  // or remove callbacks without deadlocking on the non-recursive mutex.
  std::vector<std::function<void()>> to_run;
  {
    std::lock_guard<std::mutex> lock(Callbacks().mutex);
    for (const auto& [id, callback] : Callbacks().callbacks)
      to_run.push_back(callback);
  }
  for (const std::function<void()>& callback : to_run)
    callback();
}

int NetworkService::AddServiceInstalledCallback(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(Callbacks().mutex);
  // Ids start at 1 and are never reused, so removing one id cannot drop a callback added later.
  const int id = ++Callbacks().last_id;
  Callbacks().callbacks.emplace(id, std::move(callback));
  return id;
}

void NetworkService::RemoveServiceInstalledCallback(int id) {
  std::lock_guard<std::mutex> lock(Callbacks().mutex);
  Callbacks().callbacks.erase(id);
}

}  // namespace drav::net
