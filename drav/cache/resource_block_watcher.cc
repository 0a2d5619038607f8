#include "drav/cache/resource_block_watcher.h"

#include <atomic>

#include "drav/cache/cache_config.h"
#include "drav/cache/cache_manager.h"
#include "drav/cache/cache_stats.h"
#include "drav/cache/resource_block_thresholds.h"
#include "drav/common/drav_log.h"
#include "drav/common/drav_time.h"

namespace drav::cache {
namespace {

// Shared by every watcher. Each item is atomic on its own; there is no
// ordering between them, so a watcher may see a slightly stale count or time.
std::atomic<int32_t> g_pending_count{0};
// Set at program start, so the first lookups measure from there.
std::atomic<uint64_t> g_last_end_ms{CurrentTimeMs()};
// Goes from false to true at most once, outside tests.
std::atomic<bool> g_blocked{false};

}  // namespace

ResourceBlockWatcher::ResourceBlockWatcher()
    : trigger_(CacheConfig::GetInstance().block_trigger.load()) {
  if (trigger_ == 0)
    return;
  const int32_t pending = g_pending_count.load();
  // A gap of more than about 24 days wraps; a clock set back gives a
  // negative interval, which never counts as stuck.
  const int32_t interval = static_cast<int32_t>(CurrentTimeMs() - g_last_end_ms.load());
  DravLog("ResourceBlockWatcher", 1, "resourceblock", "this=%p, pendings=%d, inter=%d, trigger=%d",
          static_cast<void*>(this), pending, interval, trigger_);
  if (pending < GetBlockNumberThreshold() || interval <= GetBlockIntervalThreshold()) {
    g_pending_count.fetch_add(1);
    return;
  }
  // Stuck: this lookup is not counted, so its end must not be subtracted.
  g_blocked.store(true);
  should_block_ = 1;
  CacheManager::GetInstance().stats().StatBlockCheck(pending, interval);
}

ResourceBlockWatcher::~ResourceBlockWatcher() {
  if (trigger_ == 0)
    return;
  DravLog("~ResourceBlockWatcher", 1, "resourceblock", "this=%p, should=%d",
          static_cast<void*>(this), should_block_);
  if (should_block_ == 0)
    g_pending_count.fetch_sub(1);
  g_last_end_ms.store(CurrentTimeMs());
}

bool ResourceBlockWatcher::IsBlocked() const {
  return trigger_ == 2 && g_blocked.load();
}

int32_t ResourceBlockWatcher::GetPendingCountForTesting() {
  return g_pending_count.load();
}

uint64_t ResourceBlockWatcher::GetLastEndTimeForTesting() {
  return g_last_end_ms.load();
}

bool ResourceBlockWatcher::IsBlockFlagSetForTesting() {
  return g_blocked.load();
}

void ResourceBlockWatcher::ResetForTesting() {
  g_pending_count.store(0);
  g_last_end_ms.store(CurrentTimeMs());
  g_blocked.store(false);
  ResetBlockThresholdsForTesting();
}

}  // namespace drav::cache
