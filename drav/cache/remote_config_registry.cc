/*
 * A process-wide registry maps each followed remote key to its last value and tells the registered
 * observers whenever UpdateValue stores one, all under one mutex. The constructor seeds every
 * followed key with an empty value, so the map's key set alone decides which keys UpdateValue
 * accepts.
 */
#include "drav/cache/remote_config_registry.h"

namespace drav::cache {

RemoteConfigRegistry& RemoteConfigRegistry::GetInstance() {
  // Allocated once and never deleted, so it stays usable while other statics are being destroyed.
  static RemoteConfigRegistry* const instance = new RemoteConfigRegistry;
  return *instance;
}

const std::vector<std::string>& RemoteConfigRegistry::FollowedKeys() {
  static const std::vector<std::string>* const keys = new std::vector<std::string>{
      "cms_drav_sampling_config",
      "cms_drav_block_config",
      "cms_drav_checkupdate_interval",
      "cms_drav_update_after_roolback",
      "cms_drav_enable_ext_downloader",
      "cms_drav_disable_hardcode_bnlist",
      "cms_drav_enable_as_newcomponent",
      "cms_drav_internal_config",
      "dravcmd",
      "disable_urls",
      "delete_bn_by_ver",
      "cms_drav_mime_type_config",
      "cms_drav_max_resource_valid_time",
      "cms_drav_download_empty_package",
      "cms_drav_enable_dl_pending",
      "cms_drav_memory_config",
      "cms_drav_wait_pending_config",
  };
  return *keys;
}

RemoteConfigRegistry::RemoteConfigRegistry() {
  // This seeding is why find succeeds in UpdateValue only for these keys.
  for (const std::string& key : FollowedKeys())
    values_.emplace(key, std::string());
}

void RemoteConfigRegistry::AddObserver(RemoteConfigObserver* observer) {
  if (!observer)
    return;
  std::lock_guard<std::mutex> hold(lock_);
  observers_.insert(observer);
}

void RemoteConfigRegistry::RemoveObserver(RemoteConfigObserver* observer) {
  if (!observer)
    return;
  std::lock_guard<std::mutex> hold(lock_);
  observers_.erase(observer);
}

bool RemoteConfigRegistry::UpdateValue(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = values_.find(key);
  if (it == values_.end())
    return false;
  it->second = value;
  // lock_ is a non-recursive std::mutex and is still held here, so an observer that calls a
  // locking method of the registry would block on it.
  for (RemoteConfigObserver* observer : observers_)
    observer->OnConfigChanged(key, value);
  return true;
}

std::string RemoteConfigRegistry::GetValue(const std::string& key) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = values_.find(key);
  // Returns a copy taken under the lock, so the caller never holds a reference into the map.
  return it == values_.end() ? std::string() : it->second;
}

}  // namespace drav::cache
