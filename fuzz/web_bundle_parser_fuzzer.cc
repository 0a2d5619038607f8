// Arbitrary bytes as the payload of a resource package, read by the web
// bundle parser into the real cache: whole, and again in pieces cut every
// which way. Nothing may crash or read outside what it was given, and the
// two readings must end alike: the same result, the same first error and
// the same URL list.
//
// The first byte chooses the memory flag (bit 0) and seeds the piece sizes
// (1 to 64 bytes); the rest is the bundle. The cache lives in a private
// system root made at start-up and removed at exit; it is emptied after
// every reading.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "drav/cache/cache_config.h"
#include "drav/cache/cache_manager.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/index_storage.h"
#include "drav/cache/memory_cache.h"
#include "drav/common/drav_log.h"
#include "drav/common/kro/task_pump.h"
#include "drav/drav_parser/drav_package_parser.h"
#include "drav/drav_parser/web_bundle_parser.h"
#include "testing/private_folder.h"
#include "winsys/paths/paths.h"

namespace {

using drav::parser::ParseStats;
using drav::parser::WebBundleParser;

constexpr char kBundle[] = "fuzz";
constexpr size_t kSpare = 9;

void SetUp() {
  static bool done = [] {
    winsys::test::PrivateSystemRoot("web-bundle-fuzz");
    drav::SetLogOutputForTesting(fopen("/dev/null", "w"));
    if (!drav::cache::CacheConfig::GetInstance().SetDataRootBase("C:\\app\\"))
      abort();
    return true;
  }();
  (void)done;
}

void DrainPumps() {
  for (int round = 0; round < 2; ++round) {
    for (int type : {kro::kIOThread, kro::kFileThread, kro::kWorkThread})
      kro::PostTask(
          type, [] {}, true);
  }
}

// Forgets what the reading stored, on disk and in memory.
void EmptyCache() {
  DrainPumps();
  drav::cache::IndexStorage::ResetForTesting();
  drav::cache::CacheManager::GetInstance().ResetForTesting();
  drav::cache::MemoryCache::GetInstance().ResetForTesting();
  DrainPumps();
  const std::string folder = drav::cache::GetBundleDir(kBundle);
  const std::optional<std::string> host =
      winsys::ToLinuxPath(std::u16string(folder.begin(), folder.end()));
  std::error_code ignored;
  if (host)
    std::filesystem::remove_all(*host, ignored);
}

struct Reading {
  int result = -1;
  std::string error;
  std::vector<std::string> urls;
};

Reading Read(const uint8_t* data, size_t size, int memory_flag, uint32_t seed) {
  Reading reading;
  ParseStats stats;
  WebBundleParser parser(&stats, kBundle, "1.0.0.1", nullptr, "");
  parser.SetMemoryFlag(memory_flag);
  size_t start = 0;
  int result = drav::parser::kStateNeedMoreData;
  do {
    size_t length = size - start;
    if (seed) {
      seed = seed * 1103515245u + 12345u;
      const size_t piece = 1 + (seed >> 16) % 64;
      if (piece < length)
        length = piece;
    }
    std::vector<uint8_t> chunk(kSpare + length);
    if (length)
      memcpy(chunk.data() + kSpare, data + start, length);
    parser.SetBackBuffer(chunk.data(), kSpare);
    result = parser.Append(chunk.data() + kSpare, length);
    start += length;
  } while (result == drav::parser::kStateNeedMoreData && start < size);
  reading.result = result;
  reading.error = stats.e;
  reading.urls = parser.urls();
  EmptyCache();
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUp();
  if (size < 1)
    return 0;
  const int memory_flag = data[0] & 1;
  const uint32_t seed = data[0] | 0x100u;
  const Reading whole = Read(data + 1, size - 1, memory_flag, 0);
  const Reading cut = Read(data + 1, size - 1, memory_flag, seed);
  if (whole.result != cut.result || whole.error != cut.error || whole.urls != cut.urls)
    __builtin_trap();
  return 0;
}
