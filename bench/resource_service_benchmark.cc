// The resource service's lookup (ResourceServiceImpl::GetResource) over a
// cache of 10,000 files, against the least a lookup of a file on disk can do:
// a plain stat and open (and close) of the same body file.
// - hit, ours: keys of cached files in turn, in bundles saved with a version
//   ("1.0.0.0"); each lookup gives a resource (made, not read), as a caller
//   gets it, and lets it go;
// - hit_current_version, ours: the same in bundles saved under "0.0.0.0",
//   the current version (as the downloader saves web resources), whose paths
//   are made with the bundle folder scanned for version folders;
// - stat_open of each: stat, open and close of each key's body file;
// - miss, ours: keys never saved; each lookup gives null;
// - miss, stat_open: stat and open of where such a key's body would be, both
//   failing.
// The cache is made at start-up in a private system root (removed at exit):
// 10,000 web resources of 2 KiB in 20 bundles of 500 saved through the
// service, the index files saved, and the cache forgotten, so the first
// lookup loads the index files as after a restart. Before timing, every hit
// key is checked to give a resource (two in 100 with their whole bodies read
// back as saved) and every miss key to give null.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/drav_cache_bench_support.h"
#include "drav/cache/cache_config.h"
#include "drav/cache/cache_manager.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/index_storage.h"
#include "drav/cache/resource_impl.h"
#include "drav/cache/resource_service.h"
#include "winsys/base/text_util.h"
#include "winsys/paths/paths.h"

namespace {

using drav::cache::ResourceServiceImpl;

constexpr int kFiles = 10'000;
constexpr int kBundles = 20;
constexpr size_t kBodySize = 2048;

struct Setup {
  std::string error;
  std::string folder;
  // Keys in bundles with a version, and in bundles under "0.0.0.0".
  std::vector<std::string> hit_keys;
  std::vector<std::string> hit_paths;  // Host paths of their body files.
  std::vector<std::string> current_keys;
  std::vector<std::string> current_paths;
  std::vector<std::string> miss_keys;
  std::vector<std::string> miss_paths;
};

std::string Url(const char* kind, int i) {
  return "https://site" + std::to_string(i % kBundles) + ".test/" + kind + "/" +
         std::to_string(i) + ".js";
}

std::string BundleOf(int i) {
  return "bundle" + std::to_string(i % kBundles);
}

// Even bundles are saved with a version, odd ones under "0.0.0.0".
bool HasVersion(int i) {
  return i % kBundles % 2 == 0;
}

std::optional<std::string> HostBodyPath(const std::string& url, const std::string& bundle) {
  return winsys::ToLinuxPath(winsys::Utf8ToUtf16(drav::cache::GetFullPathForFile(
      drav::cache::GetResourceFileName(url), bundle, drav::cache::kCurrentVersion)));
}

std::string Body(int i) {
  std::string body(kBodySize, '\0');
  for (size_t j = 0; j < body.size(); ++j)
    body[j] = static_cast<char>((j * 7 + static_cast<size_t>(i)) & 0xff);
  return body;
}

// Forgets the cache in memory, so the next lookup loads the index files.
void ForgetCache() {
  drav::cache::IndexStorage::ResetForTesting();
  drav::cache::CacheManager::GetInstance().ResetForTesting();
}

Setup MakeSetup() {
  Setup setup;
  // A level-3 line per lookup goes nowhere, as it would with no log reader.
  setup.folder = bench::MakeCacheBenchRoot("lookup", &setup.error);
  if (setup.folder.empty())
    return setup;
  ForgetCache();

  ResourceServiceImpl& service = ResourceServiceImpl::GetInstance();
  const std::string header =
      "Content-Type: application/javascript\r\nCache-Control: max-age=600\r\n\r\n";
  for (int i = 0; i < kFiles; ++i) {
    const std::string url = Url("cached", i);
    const std::string body = Body(i);
    service.SaveWebResourceSync(url, header, body.data(), body.size(), BundleOf(i),
                                HasVersion(i) ? "1.0.0.0" : drav::cache::kCurrentVersion,
                                "h5offline");
    std::optional<std::string> path = HostBodyPath(url, BundleOf(i));
    std::optional<std::string> miss_path = HostBodyPath(Url("missing", i), BundleOf(i));
    if (!path || !miss_path) {
      setup.error = "no host path";
      return setup;
    }
    (HasVersion(i) ? setup.hit_keys : setup.current_keys).push_back(url);
    (HasVersion(i) ? setup.hit_paths : setup.current_paths).push_back(*path);
    setup.miss_keys.push_back(Url("missing", i));
    setup.miss_paths.push_back(*miss_path);
  }
  drav::cache::CacheManager::GetInstance().SaveIndex(true);
  ForgetCache();

  for (int i = 0; i < kFiles; ++i) {
    const std::string& key = HasVersion(i) ? setup.hit_keys[i / 2] : setup.current_keys[i / 2];
    const std::string& path =
        HasVersion(i) ? setup.hit_paths[i / 2] : setup.current_paths[i / 2];
    std::shared_ptr<drav::cache::ResourceImpl> resource = service.GetResource(key);
    if (!resource) {
      setup.error = "a saved file is not found: " + key;
      return setup;
    }
    if (i % 100 < 2) {
      std::string read(kBodySize + 1, '\0');
      size_t got = 0;
      for (int32_t n; (n = resource->Read(read.data() + got,
                                          static_cast<uint32_t>(read.size() - got))) > 0;) {
        got += static_cast<size_t>(n);
      }
      read.resize(got);
      if (read != Body(i)) {
        setup.error = "a body does not read back as saved: " + key;
        return setup;
      }
    }
    if (service.GetResource(setup.miss_keys[i])) {
      setup.error = "a key never saved is found: " + setup.miss_keys[i];
      return setup;
    }
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || info.st_size != kBodySize ||
        stat(setup.miss_paths[i].c_str(), &info) == 0) {
      setup.error = "the files on disk are not as saved";
      return setup;
    }
  }
  return setup;
}

const Setup& GetSetup() {
  static const Setup* setup = new Setup(MakeSetup());
  // Another benchmark of this program may have pointed the system root
  // elsewhere meanwhile.
  setenv("WINSYS_ROOT", (setup->folder + "/system").c_str(), 1);
  return *setup;
}

void LookUp(benchmark::State& state, const std::vector<std::string>& keys) {
  ResourceServiceImpl& service = ResourceServiceImpl::GetInstance();
  size_t i = 0;
  for (auto _ : state) {
    std::shared_ptr<drav::cache::ResourceImpl> resource = service.GetResource(keys[i]);
    benchmark::DoNotOptimize(resource.get());
    if (++i == keys.size())
      i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void StatAndOpen(benchmark::State& state, const std::vector<std::string>& paths) {
  size_t i = 0;
  for (auto _ : state) {
    struct stat info;
    benchmark::DoNotOptimize(stat(paths[i].c_str(), &info));
    const int fd = open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
    benchmark::DoNotOptimize(fd);
    if (fd >= 0)
      close(fd);
    if (++i == paths.size())
      i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_HitOurs(benchmark::State& state) {
  const Setup& setup = GetSetup();
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  LookUp(state, setup.hit_keys);
}

void BM_HitStatOpen(benchmark::State& state) {
  const Setup& setup = GetSetup();
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  StatAndOpen(state, setup.hit_paths);
}

void BM_HitCurrentOurs(benchmark::State& state) {
  const Setup& setup = GetSetup();
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  LookUp(state, setup.current_keys);
}

void BM_HitCurrentStatOpen(benchmark::State& state) {
  const Setup& setup = GetSetup();
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  StatAndOpen(state, setup.current_paths);
}

void BM_MissOurs(benchmark::State& state) {
  const Setup& setup = GetSetup();
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  LookUp(state, setup.miss_keys);
}

void BM_MissStatOpen(benchmark::State& state) {
  const Setup& setup = GetSetup();
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  StatAndOpen(state, setup.miss_paths);
}

}  // namespace

BENCHMARK(BM_HitOurs)->Name("resource_lookup_hit/ours")->UseRealTime();
BENCHMARK(BM_HitStatOpen)->Name("resource_lookup_hit/stat_open")->UseRealTime();
BENCHMARK(BM_HitCurrentOurs)->Name("resource_lookup_hit_current_version/ours")->UseRealTime();
BENCHMARK(BM_HitCurrentStatOpen)
    ->Name("resource_lookup_hit_current_version/stat_open")
    ->UseRealTime();
BENCHMARK(BM_MissOurs)->Name("resource_lookup_miss/ours")->UseRealTime();
BENCHMARK(BM_MissStatOpen)->Name("resource_lookup_miss/stat_open")->UseRealTime();
