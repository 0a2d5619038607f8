// The two thresholds of the resource block watcher: how many lookups must be
// in flight (number) and how long no lookup may have ended (interval, in
// milliseconds) before the lookups count as stuck. The remote configuration
// sets them (CacheConfig::SetConfig, "cms_drav_block_config"); the watcher
// reads them around every lookup. Process-wide, any thread, no lock.
//
// Only the settings live here; the watcher itself is not in this file.

#ifndef DRAV_CACHE_RESOURCE_BLOCK_THRESHOLDS_H_
#define DRAV_CACHE_RESOURCE_BLOCK_THRESHOLDS_H_

#include <cstdint>

namespace drav::cache {

inline constexpr int32_t kDefaultBlockNumberThreshold = 10;
inline constexpr int32_t kDefaultBlockIntervalThresholdMs = 60000;

// Replaces the number threshold when `number` > 0 and the interval threshold
// when `interval` > 0; zero and negative values keep the old one.
void SetBlockThresholds(int32_t number, int32_t interval);

// The current thresholds (the defaults above until SetBlockThresholds).
int32_t GetBlockNumberThreshold();
int32_t GetBlockIntervalThreshold();

// Puts both thresholds back to their defaults.
void ResetBlockThresholdsForTesting();

}  // namespace drav::cache

#endif  // DRAV_CACHE_RESOURCE_BLOCK_THRESHOLDS_H_
