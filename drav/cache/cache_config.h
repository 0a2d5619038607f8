// CacheConfig, the one settings object of the resource-package library: the
// cache's size limits and water marks, its data root, the default lifetime
// of a cached resource, named switches and numbers, the block-check trigger,
// the MIME types the resource reader may report, and a few flags.
//
// It is made on first use (GetInstance) and lives until the process ends.
// It observes the remote-configuration registry and applies a remote value
// with SetConfig; as nothing in the system hands values to the registry,
// every setting keeps its default at run time.
//
// The data root ("files\drav\", or "files\drav_2\" with the new-root switch)
// and the former data root ("\files\drav\", at the root of the drive) are
// relative to a base folder: the data root lies in the base, the former one
// at the root of the base's drive. The host names the base
// (SetDataRootBase) before the library touches its files; until then it is
// the user's local application data folder. The process's working folder is
// never used.
//
// Readers read the public settings directly; the switch and number tables,
// the MIME list and the data root are reached through their functions, each
// under its own lock.

#ifndef DRAV_CACHE_CACHE_CONFIG_H_
#define DRAV_CACHE_CACHE_CONFIG_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "drav/cache/remote_config_registry.h"

namespace drav::cache {

// The relative data roots.
inline constexpr char kDataRoot[] = "files\\drav\\";
inline constexpr char kFormerDataRoot[] = "\\files\\drav\\";
// The root the switch "cms_drav_enable_new_drav_root" chooses.
const std::string& NewDataRoot();

class CacheConfig : public RemoteConfigObserver {
 public:
  // The one configuration, made on the first call (any thread).
  static CacheConfig& GetInstance();

  // A configuration of its own with the defaults, registered with the
  // remote-configuration registry while it lives. The system uses only
  // GetInstance; tests make their own to change settings freely.
  CacheConfig();
  ~CacheConfig() override;

  CacheConfig(const CacheConfig&) = delete;
  CacheConfig& operator=(const CacheConfig&) = delete;

  // The switch `key`, or false when the table lacks it.
  bool GetBoolValue(const std::string& key);
  // The number `key`, or 0 when the table lacks it.
  int32_t GetIntValue(const std::string& key);

  // The data root: the base, then the relative root chosen at construction.
  // It ends with "\".
  std::string GetDataRoot() const;
  // The folder of the index files of the former layout: the root of the
  // base's drive, then "files\drav\". Never the data root.
  std::string GetFormerDataRoot() const;

  // Makes `base` (an absolute drive path such as "C:\ProgramData\App", with
  // or without its last "\") the folder the data root lies in. Anything
  // else ("dir", "\dir", "/host/dir", "C:dir") is refused and the base kept.
  bool SetDataRootBase(const std::string& base);
  // The base, ending with "\".
  std::string GetDataRootBase() const;

  // Set the switch "enable_memory" or "file_watching".
  void SetEnableMemory(bool enable);
  void SetFileWatching(bool enable);

  // Whether the resource reader may report `mime_type`: false while the MIME
  // check is off, else whether the list holds it exactly.
  bool IsMimeTypeListed(const std::string& mime_type);

  // True for about 2 calls in 1000, drawn from the system's random source.
  static bool IsSampled();

  // Applies one remote value (SetConfig).
  void OnConfigChanged(const std::string& key, const std::string& value) override;
  void SetConfig(const std::string& key, const std::string& value);

  // Settings that readers take directly.
  const std::string default_version = "1.0.0.0";
  const std::string old_manifest_bundle_name = "old_manifest";
  std::atomic<int32_t> max_resource_age{31104000};  // Seconds (360 days).
  std::atomic<bool> mime_check_enabled{false};
  std::atomic<bool> download_pending_enabled{true};
  std::atomic<bool> bundle_info_fallback_enabled{true};
  std::atomic<bool> wait_pending_enabled{false};
  // 0 off, 1 watch and report, 2 watch, report and block.
  std::atomic<int32_t> block_trigger{0};
  // Per mille of sampled lookups of main and of other resources.
  std::atomic<int32_t> main_sampling_rate{10};
  std::atomic<int32_t> sub_sampling_rate{1};
  uint64_t max_cache_size = 0;
  uint64_t low_water_mark = 0;
  uint64_t high_water_mark = 0;
  // The body bytes the memory cache may hold; set in KiB by the item
  // "max_memory_kb" of "cms_drav_memory_config".
  std::atomic<uint64_t> max_memory_cache_bytes{64 * 1024 * 1024};
  // The largest upgrade answer read (bytes); a larger one is refused before
  // it is decoded.
  std::atomic<uint64_t> max_upgrade_answer_size{16 * 1024 * 1024};
  // The most bytes one compressed package item may decode to; a longer
  // item fails its package (a small item can claim any size).
  std::atomic<uint64_t> max_decompressed_item_size{1024ull * 1024 * 1024};
  // The largest diff-package item, and the largest patched body, that the
  // diff package parser holds in memory; a larger length read from the
  // package fails it before anything is allocated.
  std::atomic<uint64_t> max_diff_item_size{128 * 1024 * 1024};
  // The largest web bundle section or response (bytes) that the web bundle
  // parser collects; a longer one read from the bundle fails it before a
  // buffer is sized by it.
  std::atomic<uint64_t> max_web_bundle_section_size{64 * 1024 * 1024};
  // The largest manifest or single web resource (bytes) a download collects
  // in memory; a larger announced length, or more bytes, fail the download
  // before a buffer is sized by them.
  std::atomic<uint64_t> max_download_memory_size{32 * 1024 * 1024};
  // The largest zip package (bytes) written to its archive file; a longer
  // download fails the package.
  std::atomic<uint64_t> max_zip_package_size{512ull * 1024 * 1024};
  // The largest file (bytes) one entry of a zip package may unpack to; a
  // larger entry fails the package before anything is unpacked.
  std::atomic<uint64_t> max_zip_entry_size{128 * 1024 * 1024};
  // The longest package name or version (bytes) a package's header may
  // give; a longer one fails the package before a buffer is sized by it.
  std::atomic<uint64_t> max_package_text_size{64 * 1024};
  // The largest custom dictionary (bytes) a package may carry.
  std::atomic<uint64_t> max_package_dictionary_size{16 * 1024 * 1024};
  // The most bytes an extension item (a URL list) may bring, decoded.
  std::atomic<uint64_t> max_package_extension_size{16 * 1024 * 1024};

 private:
  void SetMaxCacheSize(uint64_t max, uint64_t high, uint64_t low);
  void SetBoolValue(const std::string& key, bool value);
  void SetIntValue(const std::string& key, int32_t value);
  void ApplyBlockConfig(const std::string& value);
  void ApplyMemoryConfig(const std::string& value);
  void ApplySamplingConfig(const std::string& value);
  void ApplyMimeTypeConfig(const std::string& value);

  std::mutex mime_lock_;
  std::set<std::string> mime_types_;  // Guarded by mime_lock_.

  std::mutex bool_lock_;
  std::unordered_map<std::string, bool> bool_values_;  // Guarded by bool_lock_.
  const bool absent_bool_value_ = false;

  std::mutex int_lock_;
  std::unordered_map<std::string, int32_t> int_values_;  // Guarded by int_lock_.
  const int32_t absent_int_value_ = 0;

  mutable std::mutex data_root_lock_;
  std::string data_root_;       // Relative; fixed at construction.
  std::string data_root_base_;  // Guarded by data_root_lock_.
};

}  // namespace drav::cache

#endif  // DRAV_CACHE_CACHE_CONFIG_H_
