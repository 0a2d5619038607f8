// Loads arbitrary bytes as the cache's index files ("cache_index_v2" and
// "bundle_index_v2"), through the first lookups as the cache does. Nothing
// may crash, leak or read outside the file, and an index that loaded whole
// must save and load again to the same records.
//
// The first byte chooses the file(s): bit 0 the cache index, bit 1 the
// bundle index (both get the rest of the input). The files live in a
// private system root made at start-up and removed at exit.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <map>
#include <string>

#include "drav/cache/bundle_index.h"
#include "drav/cache/cache_config.h"
#include "drav/cache/cache_index.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/file_utils.h"
#include "drav/cache/index_storage.h"
#include "drav/common/drav_log.h"
#include "drav/common/drav_time.h"
#include "drav/common/kro/task_pump.h"
#include "testing/private_folder.h"

namespace {

using drav::cache::BundleIndex;
using drav::cache::CacheIndex;
using drav::cache::IndexStorage;

// The clock moves past the storage's 180 s deletion on each input, so the
// delayed task of every storage made runs instead of piling up.
std::atomic<uint64_t> g_now_ms{1'704'067'200'000ull};
double Seconds() {
  return static_cast<double>(g_now_ms.load()) / 1000.0;
}
uint64_t FileTime() {
  return (g_now_ms.load() * 1000 + drav::kMicrosecondsFrom1601To1970) * 10;
}

void SetUp() {
  static bool done = [] {
    winsys::test::PrivateSystemRoot("index-fuzz");
    drav::SetLogOutputForTesting(fopen("/dev/null", "w"));
    drav::SetClockSourcesForTesting(&Seconds, &FileTime);
    if (!drav::cache::CacheConfig::GetInstance().SetDataRootBase("C:\\app\\"))
      abort();
    return true;
  }();
  (void)done;
}

std::map<std::string, std::string> CacheRecords() {
  std::map<std::string, std::string> records;
  for (const auto& [key, entry] : CacheIndex::GetInstance().Snapshot())
    records[key] = entry->ToString();
  return records;
}

std::map<std::string, std::string> BundleRecords() {
  std::map<std::string, std::string> records;
  for (const auto& [key, entry] : BundleIndex::GetInstance().Snapshot()) {
    std::string text = entry->name_ + '\0' + entry->version_ + '\0' + entry->url_;
    for (const auto& [file, url] : entry->url_list_)
      text += '\0' + file + '\0' + url;
    records[key] = text;
  }
  return records;
}

void WriteOrRemove(const std::string& path, bool write, const uint8_t* data, size_t size) {
  if (write)
    drav::cache::SaveFile(path, data, size);
  else if (drav::cache::PathExists(path))
    drav::cache::DeleteFileAtPath(path);
}

void Load() {
  IndexStorage::ResetForTesting();
  CacheIndex::GetInstance().GetIndex("");
  BundleIndex::GetInstance().GetBundle("");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUp();
  if (size < 1)
    return 0;
  g_now_ms += 200'000;
  kro::PostTask(
      kro::kFileThread, [] {}, true);
  const uint8_t which = data[0];
  WriteOrRemove(drav::cache::GetCacheIndexPath(), which & 1, data + 1, size - 1);
  WriteOrRemove(drav::cache::GetBundleIndexPath(), which & 2, data + 1, size - 1);
  Load();

  const bool cache_loaded = IndexStorage::GetInstance().cache_handler().IsLoaded();
  const bool bundle_loaded = IndexStorage::GetInstance().bundle_handler().IsLoaded();
  const auto cache_records = CacheRecords();
  const auto bundle_records = BundleRecords();
  // Saves are flushed to storage and slow: only what loaded records is
  // saved and loaded again.
  if ((!cache_loaded || cache_records.empty()) && (!bundle_loaded || bundle_records.empty()))
    return 0;
  IndexStorage::GetInstance().Save(true);
  Load();
  // Load made a new storage: reach it afresh.
  IndexStorage& storage = IndexStorage::GetInstance();
  if (cache_loaded && CacheRecords() != cache_records)
    __builtin_trap();
  if (bundle_loaded && BundleRecords() != bundle_records)
    __builtin_trap();
  if (!storage.cache_handler().IsLoaded() || !storage.bundle_handler().IsLoaded())
    __builtin_trap();  // what we wrote must load
  return 0;
}
