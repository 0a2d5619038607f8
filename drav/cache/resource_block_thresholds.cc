/*
 * Holds the two block thresholds as process-wide atomics, read and replaced without a lock.
 */
#include "drav/cache/resource_block_thresholds.h"

#include <atomic>

namespace drav::cache {
namespace {

std::atomic<int32_t> g_number_threshold{kDefaultBlockNumberThreshold};
std::atomic<int32_t> g_interval_threshold{kDefaultBlockIntervalThresholdMs};

}  // namespace

void SetBlockThresholds(int32_t number, int32_t interval) {
  // Arguments of zero or less leave that threshold as it was, so (0, 30000) changes only the
  // interval.
  if (number > 0)
    g_number_threshold.store(number);
  if (interval > 0)
    g_interval_threshold.store(interval);
}

int32_t GetBlockNumberThreshold() {
  return g_number_threshold.load();
}

int32_t GetBlockIntervalThreshold() {
  return g_interval_threshold.load();
}

void ResetBlockThresholdsForTesting() {
  g_number_threshold.store(kDefaultBlockNumberThreshold);
  g_interval_threshold.store(kDefaultBlockIntervalThresholdMs);
}

}  // namespace drav::cache
