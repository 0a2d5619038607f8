// ResourceBlockWatcher guards one resource lookup. It counts the lookups in
// flight and remembers when the last one ended; when many are in flight and
// none has ended for a long time the lookups are taken to be stuck. The
// watcher then reports this once to the cache statistics and, with the
// configuration's block trigger at 2, switches lookups off for the rest of
// the process's life.
//
// Use it as a stack object around the lookup: make it, skip the lookup when
// IsBlocked, and let it go when the lookup returns. The state it shares is
// process-wide (a static initialiser sets the last end time at program
// start) and read and written atomically from any thread, without a lock.

#ifndef DRAV_CACHE_RESOURCE_BLOCK_WATCHER_H_
#define DRAV_CACHE_RESOURCE_BLOCK_WATCHER_H_

#include <cstdint>

namespace drav::cache {

class ResourceBlockWatcher {
 public:
  ResourceBlockWatcher();
  ~ResourceBlockWatcher();

  ResourceBlockWatcher(const ResourceBlockWatcher&) = delete;
  ResourceBlockWatcher& operator=(const ResourceBlockWatcher&) = delete;

  // True when this watcher's trigger is 2 and stuck lookups were seen.
  bool IsBlocked() const;

  // The process-wide state, for tests.
  static int32_t GetPendingCountForTesting();
  static uint64_t GetLastEndTimeForTesting();
  static bool IsBlockFlagSetForTesting();

  // Puts the process-wide state back: no lookup in flight, the last end time
  // now, the blocked flag clear, the thresholds at their defaults.
  static void ResetForTesting();

 private:
  int32_t trigger_;
  int32_t should_block_ = 0;
};

}  // namespace drav::cache

#endif  // DRAV_CACHE_RESOURCE_BLOCK_WATCHER_H_
