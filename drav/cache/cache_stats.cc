/*
 * Turns cache events into named statistics records. Each Stat call first decides, on the caller's
 * thread, whether to report. Hits are sampled by a per-mille rate from CacheConfig against a
 * seeded draw, deletions by a replaceable sampler, and block and size events are always reported.
 * A reported event posts a lambda holding copies of its arguments to the WorkThread pump, where
 * the value map is built and passed through Send to stats::SendStatistic. CheckCacheSize is the
 * CacheSizeCheck override that turns over-limit sizes into size-error records.
 */
#include "drav/cache/cache_stats.h"

#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "drav/cache/bundle_index.h"
#include "drav/cache/cache_config.h"
#include "drav/cache/cache_manager.h"
#include "drav/cache/index_entries.h"
#include "drav/common/drav_log.h"
#include "drav/common/drav_time.h"
#include "drav/common/kro/task_pump.h"
#include "drav/stats/stat_record.h"

namespace drav::cache {
namespace {

// Added to the clock for every seed, so that lookups in the same millisecond
// draw from different seeds.
std::atomic<uint32_t> g_seed_counter{0};

// Seeds a generator of its own and draws once: the state is the caller's,
// so threads never share it.
uint32_t SystemHitDraw(uint32_t seed) {
  unsigned int state = seed;
  return static_cast<uint32_t>(rand_r(&state));
}

// The records are built and sent on the WorkThread pump. The tasks hold
// copies only, never the CacheStats, so a record posted just before its
// CacheStats goes is still sent.
void Send(const std::string& name, const std::map<std::string, std::string>& values) {
  // For posted records this runs on the WorkThread; ReportStatistic calls it on the caller's
  // thread.
  stats::StatRecord record;
  record.SetValues(values);
  DravLog("ReportStatistic", 1, "cachestats", "stats=%s", stats::JoinKeyValueMap(values).c_str());
  stats::SendStatistic(name.c_str(), &record);
}

void PostRecord(std::function<void()> build) {
  // The closure is moved into the pump's queue; nothing runs here.
  kro::PostTask(kro::kWorkThread, std::move(build));
}

}  // namespace

CacheStats::CacheStats(CacheConfig* config) : config_(config) {
  // The setters install the system defaults when given null, so the constructor reuses them for
  // the fallbacks.
  SetHitDrawForTesting(nullptr);
  SetDeleteSamplerForTesting(nullptr);
}

CacheStats::~CacheStats() = default;

void CacheStats::SetHitDrawForTesting(HitDraw draw) {
  // A null draw falls back to SystemHitDraw.
  hit_draw_ = draw ? std::move(draw) : HitDraw(&SystemHitDraw);
}

void CacheStats::SetDeleteSamplerForTesting(DeleteSampler sampler) {
  // A null sampler falls back to CacheConfig::IsSampled.
  delete_sampler_ = sampler ? std::move(sampler) : DeleteSampler(&CacheConfig::IsSampled);
}

bool CacheStats::ShouldSampleHit(bool main) {
  // Both rates are loaded even for sub lookups, because the main branch logs both. Rates are per
  // mille: 1000 passes every draw, since draw % 1000 is at most 999.
  const int32_t main_rate = config_->main_sampling_rate.load();
  const int32_t sub_rate = config_->sub_sampling_rate.load();
  int32_t rate = sub_rate;
  if (main) {
    rate = main_rate;
    DravLog("GetSampleRate", 1, "cachestats", "main_rate:%zu, sub_rate:%zu",
            static_cast<size_t>(main_rate), static_cast<size_t>(sub_rate));
  }
  // A rate of zero or below returns before a seed is formed, so g_seed_counter does not move.
  if (rate <= 0)
    return false;
  // The clock is truncated to 32 bits and the counter added with unsigned wrap-around.
  const uint32_t seed = static_cast<uint32_t>(CurrentTimeMs()) + g_seed_counter.fetch_add(1);
  // With rate 10, draw 1009 gives 9 and is sampled, while 1010 gives 10 and is not. Draw
  // 4294967295 gives 295, which is sampled only at rates above 295.
  return static_cast<int64_t>(hit_draw_(seed) % 1000) < rate;
}

void CacheStats::StatHitResource(const std::string& bundle_name,
                                 const std::string& url,
                                 bool main,
                                 const std::string& main_url,
                                 const std::shared_ptr<MatchResult>& match) {
  // Sampling comes before the rename below, so an unsampled call leaves `match` untouched.
  if (!match || !ShouldSampleHit(main))
    return;
  // This writes into the caller's shared MatchResult, so the caller sees the replaced name
  // afterwards.
  if (!bundle_name.empty())
    match->bundle_name = bundle_name;
  const bool hit = match->resource != nullptr;
  // A miss with no bundle name is dropped; a hit is reported even without one.
  if (!hit && match->bundle_name.empty())
    return;

  // The fields are copied at posting time, so later changes to `match` do not reach the record,
  // and the task holds no pointer to this object.
  PostRecord([bn = match->bundle_name, hit, main, url, main_url, reason = match->reason,
              status = match->status, list = match->list, rewrite = match->rewrite] {
    std::map<std::string, std::string> values = {
        {"bn", bn}, {"rbn", bn}, {"hit", hit ? "1" : "0"}, {"main", main ? "1" : "0"}, {"url", url},
    };
    // Only sub lookups carry the main page URL.
    if (!main)
      values["murl"] = main_url;
    // A hit carries its match reason; a miss carries its status and the list and rewrite flags as
    // "0" or "1".
    if (hit) {
      values["mrn"] = std::to_string(reason);
    } else {
      values["umrn"] = std::to_string(status);
      values["list"] = std::to_string(static_cast<int>(list));
      values["rewrite"] = std::to_string(static_cast<int>(rewrite));
    }
    if (!bn.empty()) {
      // The version is read when the task runs, under the entry's own lock. A bundle missing from
      // BundleIndex gives no "rver" key.
      if (BundleIndex::EntryPtr bundle = BundleIndex::GetInstance().GetBundle(bn)) {
        std::lock_guard<std::mutex> hold(bundle->lock_);
        values["rver"] = bundle->version_;
      }
    }
    Send("dravmatch", values);
  });
}

void CacheStats::StatDeleteResource(const std::string& bundle_name,
                                    const std::string& url,
                                    uint64_t size,
                                    uint64_t age,
                                    const std::string& reason) {
  // The sampler is asked once per deletion, before anything is posted.
  if (!delete_sampler_())
    return;
  PostRecord([bundle_name, url, size, age, reason] {
    std::map<std::string, std::string> values = {
        {"sttype", "del"},
        {"isdel", "1"},
        {"sz", std::to_string(size)},
        {"age", std::to_string(age)},
        {"rn", reason},
    };
    // An empty bundle name or URL is left out of the map rather than sent empty.
    if (!bundle_name.empty())
      values["bn"] = bundle_name;
    if (!url.empty())
      values["url"] = url;
    Send("dravverr", values);
  });
}

void CacheStats::StatBlockCheck(int count, int interval) {
  PostRecord([count, interval] {
    Send("dravblock", {{"count", std::to_string(count)}, {"interval", std::to_string(interval)}});
  });
}

void CacheStats::StatCacheSizeError(const std::string& bundle_name,
                                    const std::string& url,
                                    const std::string& operation,
                                    uint64_t cache_size,
                                    uint64_t op_size) {
  PostRecord([bundle_name, url, operation, cache_size, op_size] {
    // The fields are logged here, and Send logs them again as joined text.
    DravLog("operator()", 1, "cachestats", "bn=%s, op=%s, size=%llu, opsize=%llu, url=%s",
            bundle_name.c_str(), operation.c_str(), static_cast<unsigned long long>(cache_size),
            static_cast<unsigned long long>(op_size), url.c_str());
    Send("dravverr", {
                         {"sttype", "errsize"},
                         {"url", url},
                         {"op", operation},
                         {"bn", bundle_name},
                         {"csz", std::to_string(cache_size)},
                         {"osz", std::to_string(op_size)},
                     });
  });
}

void CacheStats::CheckCacheSize(const std::string& bundle_name,
                                const std::string& url,
                                const std::string& operation,
                                uint64_t cache_size,
                                uint64_t op_size) {
  // Both limits are strict, so sizes exactly at a limit pass, and either limit alone triggers a
  // report. max_cache_size is read on each call.
  if (op_size > kMaxOperationSize || cache_size > config_->max_cache_size)
    StatCacheSizeError(bundle_name, url, operation, cache_size, op_size);
}

void CacheStats::ReportStatistic(const std::string& name,
                                 const std::map<std::string, std::string>& values) {
  // Sends at once on the caller's thread, without posting.
  Send(name, values);
}

}  // namespace drav::cache
