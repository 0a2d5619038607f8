// Saves resources and both indexes in a loop until it is killed, for the
// index storage's crash test: each turn writes a resource's body and header
// files, then adds its record, then saves both indexes. It starts from the
// indexes the last run left. Runs in the test's system root (WINSYS_ROOT).

#include <cstdio>
#include <memory>
#include <string>

#include "drav/cache/bundle_index.h"
#include "drav/cache/cache_config.h"
#include "drav/cache/cache_index.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/file_utils.h"
#include "drav/cache/index_entries.h"
#include "drav/cache/index_storage.h"

int main() {
  using namespace drav::cache;
  if (!CacheConfig::GetInstance().SetDataRootBase("C:\\app\\"))
    return 2;
  CacheIndex& index = CacheIndex::GetInstance();
  index.GetIndex("");
  BundleIndex::GetInstance().GetBundle("");
  BundleIndex::GetInstance().Add(
      "bundle", std::make_shared<BundleIndexEntry>("bundle", "1.0.0.0", "",
                                                   std::map<std::string, std::string>{}));
  for (size_t i = index.Size();; ++i) {
    const std::string url = "https://resource.test/" + std::to_string(i);
    const std::string name = GetResourceFileName(url);
    const std::string body_path = GetFullPathForFile(name, "bundle", "1.0.0.0");
    const std::string body(100 + i % 1000, 'b');
    const std::string header = "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\n";
    if (SaveFile(body_path, body.data(), body.size()) != static_cast<int64_t>(body.size()) ||
        SaveFile(GetHeaderFilePath(body_path), header.data(), header.size()) !=
            static_cast<int64_t>(header.size())) {
      return 3;
    }
    index.Add(name, std::make_shared<CacheIndexEntry>(body.size(), 1, 0, 3, 600, 0, "bundle"));
    BundleIndex::GetInstance().GetBundle("bundle")->url_list_[name] = url;
    IndexStorage::GetInstance().Save(true);
  }
}
