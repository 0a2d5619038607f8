// The library's remote-configuration registry: the fixed set of remote keys
// the library follows, their last values, and the observers that apply a
// value when one arrives (CacheConfig is the one observer in the system).
//
// Nothing in the system fetches remote configuration, so no value arrives
// and every setting keeps its default. A host that does fetch it hands each
// value to UpdateValue, which stores it and tells the observers.

#ifndef DRAV_CACHE_REMOTE_CONFIG_REGISTRY_H_
#define DRAV_CACHE_REMOTE_CONFIG_REGISTRY_H_

#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace drav::cache {

// Applies one remote value. Called on the thread of whoever hands the value
// to the registry.
class RemoteConfigObserver {
 public:
  virtual ~RemoteConfigObserver() = default;
  virtual void OnConfigChanged(const std::string& key, const std::string& value) = 0;
};

class RemoteConfigRegistry {
 public:
  // The one registry, made on first use and never destroyed.
  static RemoteConfigRegistry& GetInstance();

  // The followed keys, in the order the registry takes them in.
  static const std::vector<std::string>& FollowedKeys();

  RemoteConfigRegistry(const RemoteConfigRegistry&) = delete;
  RemoteConfigRegistry& operator=(const RemoteConfigRegistry&) = delete;

  // Adds `observer` (not owned) unless it is null or already there.
  void AddObserver(RemoteConfigObserver* observer);
  // Removes `observer` when it is there; null is ignored.
  void RemoveObserver(RemoteConfigObserver* observer);

  // Stores `value` under `key` and hands both to every observer. The lock is
  // held while the observers run, so an observer that removes itself (as
  // its destructor does) waits until no call into it is under way; an
  // observer must therefore not add or remove observers from
  // OnConfigChanged. A key the library does not follow is refused: false,
  // nothing stored, nobody told.
  bool UpdateValue(const std::string& key, const std::string& value);

  // The last value of `key`; empty for a followed key that got none yet and
  // for a key that is not followed.
  std::string GetValue(const std::string& key) const;

 private:
  RemoteConfigRegistry();
  ~RemoteConfigRegistry() = default;

  mutable std::mutex lock_;
  std::set<RemoteConfigObserver*> observers_;            // Guarded by lock_.
  std::unordered_map<std::string, std::string> values_;  // Guarded by lock_.
};

}  // namespace drav::cache

#endif  // DRAV_CACHE_REMOTE_CONFIG_REGISTRY_H_
