// Saves web resources through the resource service in a loop until it is
// killed, for the cache's crash test. A fixed set of keys is saved over and
// over; a key's body always has the same size and is one byte repeated, a
// different byte each turn, so a torn body shows. Both index files are saved
// after every other save. It starts from the index files the last run left,
// and writes the marker file (data root + "saver_started") after its first
// save.
// Runs in the test's system root (WINSYS_ROOT).

#include <cstdint>
#include <random>
#include <string>

#include "drav/cache/cache_config.h"
#include "drav/cache/cache_manager.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/file_utils.h"
#include "drav/cache/resource_service.h"

int main() {
  using namespace drav::cache;
  if (!CacheConfig::GetInstance().SetDataRootBase("C:\\app\\"))
    return 2;
  constexpr uint64_t kKeyCount = 48;
  ResourceServiceImpl& service = ResourceServiceImpl::GetInstance();
  // A lookup loads both index files.
  service.GetResource("https://crash.test/not-saved");
  // Each run starts at another key, so that over the runs every key is
  // saved anew while older index files list it.
  const uint64_t first = std::random_device()() % kKeyCount;
  for (uint64_t turn = first;; ++turn) {
    const uint64_t key = turn % kKeyCount;
    const std::string url = "https://crash.test/" + std::to_string(key);
    const std::string body(100 + key * 97, static_cast<char>('a' + turn % 26));
    const std::string header =
        "Content-Type: text/plain\r\nX-Turn: " + std::to_string(turn) + "\r\n\r\n";
    service.SaveWebResourceSync(url, header, body.data(), body.size(), "crash", kCurrentVersion,
                                "h5offline");
    if (turn % 2 == 1)
      CacheManager::GetInstance().SaveIndex(true);
    if (turn == first) {
      const std::string marker = GetCacheRootDir() + "saver_started";
      if (SaveFile(marker, "1", 1) != 1)
        return 3;
    }
  }
}
