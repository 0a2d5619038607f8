// CacheStats turns the cache's events (lookups, deletions, stuck lookups,
// size anomalies) into statistics records and hands them to the process-wide
// statistics delegate. Hit and deletion records are sampled; the sampling is
// decided on the caller's thread, and the record is built on the WorkThread
// pump, in posting order.
//
// The cache manager owns one and installs it as the index storage's size
// check. Tests make their own over a configuration of their own and may
// replace the random draws behind the sampling.

#ifndef DRAV_CACHE_CACHE_STATS_H_
#define DRAV_CACHE_CACHE_STATS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "drav/cache/index_storage_seams.h"

namespace drav::cache {

class CacheConfig;
struct MatchResult;

// An operation larger than this is reported by CheckCacheSize (20 MiB).
inline constexpr uint64_t kMaxOperationSize = 20 * 1024 * 1024;

class CacheStats : public CacheSizeCheck {
 public:
  // The draw behind the hit sampling: a number from the generator seeded with
  // `seed`; a lookup is sampled when it modulo 1000 is below the rate.
  using HitDraw = std::function<uint32_t(uint32_t seed)>;
  // The sampling decision for a deletion.
  using DeleteSampler = std::function<bool()>;

  // `config` must outlive this object.
  explicit CacheStats(CacheConfig* config);
  ~CacheStats() override;

  CacheStats(const CacheStats&) = delete;
  CacheStats& operator=(const CacheStats&) = delete;

  // A lookup's outcome ("dravmatch"), sampled by the main or the sub rate.
  // A non-empty `bundle_name` replaces the bundle name inside `match`.
  void StatHitResource(const std::string& bundle_name,
                       const std::string& url,
                       bool main,
                       const std::string& main_url,
                       const std::shared_ptr<MatchResult>& match);

  // A deletion ("dravverr", "del"), sampled by CacheConfig::IsSampled.
  void StatDeleteResource(const std::string& bundle_name,
                          const std::string& url,
                          uint64_t size,
                          uint64_t age,
                          const std::string& reason);

  // Stuck lookups seen by the block watcher ("dravblock"); every call.
  void StatBlockCheck(int count, int interval);

  // A size anomaly ("dravverr", "errsize"); every call.
  void StatCacheSizeError(const std::string& bundle_name,
                          const std::string& url,
                          const std::string& operation,
                          uint64_t cache_size,
                          uint64_t op_size);

  // Reports a size anomaly when `op_size` is above kMaxOperationSize or
  // `cache_size` above the configured maximum cache size.
  void CheckCacheSize(const std::string& bundle_name,
                      const std::string& url,
                      const std::string& operation,
                      uint64_t cache_size,
                      uint64_t op_size) override;

  // Logs the record and hands it to the statistics delegate under `name`.
  // Called on the WorkThread pump by the events above.
  void ReportStatistic(const std::string& name,
                       const std::map<std::string, std::string>& values);

  // Replace the random draws; null puts the system's back. Call before the
  // object is used from other threads.
  void SetHitDrawForTesting(HitDraw draw);
  void SetDeleteSamplerForTesting(DeleteSampler sampler);

 private:
  bool ShouldSampleHit(bool main);

  CacheConfig* const config_;
  HitDraw hit_draw_;
  DeleteSampler delete_sampler_;
};

}  // namespace drav::cache

#endif  // DRAV_CACHE_CACHE_STATS_H_
