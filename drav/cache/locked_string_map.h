// LockedStringMap: a hash map from text to a value, guarded by its own
// mutex, that the cache's indexes are made of. Each operation holds the
// mutex for its own lookup, store or removal only; values are copied out
// (shared pointers or texts), so callers use them without the lock.
// Iteration order is not defined.

#ifndef DRAV_CACHE_LOCKED_STRING_MAP_H_
#define DRAV_CACHE_LOCKED_STRING_MAP_H_

#include <algorithm>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace drav::cache {

template <typename V>
class LockedStringMap {
 public:
  using Map = std::unordered_map<std::string, V>;

  LockedStringMap() = default;
  LockedStringMap(const LockedStringMap&) = delete;
  LockedStringMap& operator=(const LockedStringMap&) = delete;

  // The value of `key`, or a default V (null pointer, empty text).
  V Get(const std::string& key) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = map_.find(key);
    return it == map_.end() ? V() : it->second;
  }

  bool Contains(const std::string& key) const {
    std::lock_guard<std::mutex> hold(lock_);
    return map_.count(key) != 0;
  }

  // Stores `value` under `key`, replacing any.
  void Set(const std::string& key, V value) {
    std::lock_guard<std::mutex> hold(lock_);
    map_[key] = std::move(value);
  }

  // Stores `value` when `key` is absent; false (nothing changed) otherwise.
  bool InsertIfAbsent(const std::string& key, V value) {
    std::lock_guard<std::mutex> hold(lock_);
    return map_.emplace(key, std::move(value)).second;
  }

  // True when `key` was there.
  bool Remove(const std::string& key) {
    std::lock_guard<std::mutex> hold(lock_);
    return map_.erase(key) != 0;
  }

  size_t Size() const {
    std::lock_guard<std::mutex> hold(lock_);
    return map_.size();
  }

  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    map_.clear();
  }

  // Every pair, in ascending byte order of the key, taken in one hold (and
  // sorted after it: a vector, as a save of 100,000 records spent most of
  // its time making and freeing the nodes of an ordered map).
  std::vector<std::pair<std::string, V>> Snapshot() const {
    std::vector<std::pair<std::string, V>> pairs;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // One walk of the hash map (assign would walk it twice, to count).
      pairs.reserve(map_.size());
      for (const auto& pair : map_)
        pairs.emplace_back(pair);
    }
    std::sort(pairs.begin(), pairs.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return pairs;
  }

  // Runs `work` on the map under the lock, for steps that must be one.
  template <typename F>
  auto WithLock(F&& work) {
    std::lock_guard<std::mutex> hold(lock_);
    return work(map_);
  }
  template <typename F>
  auto WithLock(F&& work) const {
    std::lock_guard<std::mutex> hold(lock_);
    return work(static_cast<const Map&>(map_));
  }

 private:
  mutable std::mutex lock_;
  Map map_;  // Guarded by lock_.
};

}  // namespace drav::cache

#endif  // DRAV_CACHE_LOCKED_STRING_MAP_H_
