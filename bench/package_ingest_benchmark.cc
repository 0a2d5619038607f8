// Ingesting one resource package of 2,000 resources (about 20 MB raw, a third
// of it in pictures that do not compress; 7.6 MB as packed) into the cache:
// - package_ingest/ours: a DravPackageParser fed the package in 16 KiB
//   pieces, as a download brings them, into a private cache root through
//   the real resource service: the brotli item decoded, the web bundle read,
//   every response written as its body file and header file, until the
//   completion callback, and then until the work the package posted to the
//   cache's pumps has run (the cache schedules its index save 30 s after a
//   change, as always: not timed). Every iteration starts from an empty
//   cache (outside the timing).
// Throughput is counted in raw bytes (the resources' bodies) and resources.
//
// The package and its resource list (URL, size, SHA-256 of each body, from
// the generator) are made by bench/package_bench_make.py with the test-only
// cbor2 writers and the brotli tool: in the directory KV_PACKAGE_INGEST_DIR
// names (ingest.drav, ingest.tsv), or, without it, made here in the private
// folder. Before timing, one ingest is checked against the list: the
// callback reports success with every URL, the cache serves every URL with
// the body of that SHA-256, and the bundle's folder holds exactly a body
// file and a header file per resource.
//
// The peer, `brotli -d` plus a Python cbor2 extractor writing the same
// files, cannot run in here: bench/package_ingest_bench.sh runs this case
// and bench/package_ingest_cbor2_bench.py on the same package in one run.

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "bench/drav_cache_bench_support.h"
#include "drav/cache/cache_manager.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/index_storage.h"
#include "drav/cache/memory_cache.h"
#include "drav/cache/resource_impl.h"
#include "drav/cache/resource_service.h"
#include "drav/drav_parser/drav_package_parser.h"
#include "winsys/base/text_util.h"
#include "winsys/paths/paths.h"

namespace {

using bench::DrainPumps;
using bench::Sha256Hex;
using drav::parser::DravPackageParser;
using Bytes = std::vector<uint8_t>;

// What a download hands the parser at a time.
constexpr size_t kChunkSize = 16 * 1024;

struct Resource {
  std::string url;
  uint64_t size = 0;
  std::string sha256;  // lower-case hexadecimal
};

struct Setup {
  std::string error;
  std::string folder;
  std::string bundle;
  Bytes package;
  std::vector<Resource> resources;
  uint64_t raw_bytes = 0;
};

std::optional<std::string> HostPath(const std::string& windows_path) {
  return winsys::ToLinuxPath(winsys::Utf8ToUtf16(windows_path));
}

// Reads "#bundle", "#raw_bytes" and the "URL SIZE SHA-256" lines of the
// generator's list; false when it is not such a list.
bool ReadResourceList(const std::string& path, Setup* setup) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string first;
    std::getline(fields, first, '\t');
    if (first == "#bundle") {
      std::getline(fields, setup->bundle);
    } else if (first == "#raw_bytes") {
      fields >> setup->raw_bytes;
    } else if (!first.empty() && first[0] != '#') {
      Resource resource;
      resource.url = first;
      fields >> resource.size >> resource.sha256;
      if (resource.sha256.size() != 64)
        return false;
      setup->resources.push_back(std::move(resource));
    }
  }
  return !setup->bundle.empty() && !setup->resources.empty() && setup->raw_bytes > 0;
}

// An empty cache: no bundle folder, nothing of it in memory.
bool EmptyCache(const std::string& bundle) {
  DrainPumps();
  const std::optional<std::string> folder = HostPath(drav::cache::GetBundleDir(bundle));
  if (!folder)
    return false;
  std::error_code error;
  std::filesystem::remove_all(*folder, error);
  drav::cache::IndexStorage::ResetForTesting();
  drav::cache::CacheManager::GetInstance().ResetForTesting();
  drav::cache::MemoryCache::GetInstance().ResetForTesting();
  return !error;
}

struct Outcome {
  int code = 1;
  std::vector<std::string> urls;
};

// Feeds the package to a new parser in pieces and waits for its callback
// and for the work it left on the pumps.
Outcome Ingest(const Setup& setup) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  Outcome outcome;
  auto parser = std::make_unique<DravPackageParser>(
      [&](int code, const std::string&, const std::string&, const std::vector<std::string>& urls) {
        std::lock_guard<std::mutex> lock(mutex);
        outcome.code = code;
        outcome.urls = urls;
        done = true;
        ended.notify_all();
      });
  parser->SetName(setup.bundle);
  parser->SetSource(1);
  const Bytes& package = setup.package;
  for (size_t at = 0; at < package.size(); at += kChunkSize) {
    const size_t take = std::min(kChunkSize, package.size() - at);
    parser->Append(static_cast<uint32_t>(take), package.data() + at);
  }
  parser->End(0);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ended.wait(lock, [&] { return done; });
  }
  // The callback runs inside a task of the work pump: after the drain it
  // has returned, and the parser may go.
  DrainPumps();
  parser.reset();
  return outcome;
}

// The ingest's result against the generator's list; "" when it matches.
std::string CheckIngest(const Setup& setup, const Outcome& outcome) {
  if (outcome.code != 0)
    return "the parser failed with " + std::to_string(outcome.code);
  if (outcome.urls.size() != setup.resources.size())
    return "the parser reported " + std::to_string(outcome.urls.size()) + " URLs, not " +
           std::to_string(setup.resources.size());
  drav::cache::ResourceServiceImpl& service = drav::cache::ResourceServiceImpl::GetInstance();
  std::string body;
  for (const Resource& resource : setup.resources) {
    std::shared_ptr<drav::cache::ResourceImpl> served = service.GetResource(resource.url);
    if (!served)
      return "not served: " + resource.url;
    body.clear();
    char piece[65536];
    int32_t read;
    while ((read = served->Read(piece, sizeof(piece))) > 0)
      body.append(piece, static_cast<size_t>(read));
    if (read != drav::cache::ResourceImpl::kReadEnd || body.size() != resource.size ||
        Sha256Hex(body.data(), body.size()) != resource.sha256) {
      return "served with another body: " + resource.url;
    }
  }
  const std::optional<std::string> folder = HostPath(drav::cache::GetBundleDir(setup.bundle));
  if (!folder)
    return "no host path for the bundle's folder";
  size_t files = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(*folder, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++files;
  }
  if (error || files != 2 * setup.resources.size())
    return "the bundle's folder holds " + std::to_string(files) + " files, not " +
           std::to_string(2 * setup.resources.size());
  return std::string();
}

Setup MakeSetup() {
  Setup setup;
  setup.folder = bench::MakeCacheBenchRoot("ingest", &setup.error);
  if (setup.folder.empty())
    return setup;
  std::string made;
  if (const char* given = getenv("KV_PACKAGE_INGEST_DIR"); given && *given) {
    made = given;
  } else {
    made = setup.folder + "/made";
    const std::string command = std::string("'") + KV_BENCH_PYTHON_WITH_CBOR2 + "' '" +
                                KV_BENCH_PACKAGE_MAKER + "' '" + made + "' >&2";
    if (std::system(command.c_str()) != 0) {
      setup.error = "the package maker failed: " + command;
      return setup;
    }
  }
  if (!ReadResourceList(made + "/ingest.tsv", &setup)) {
    setup.error = "no resource list in " + made;
    return setup;
  }
  std::ifstream in(made + "/ingest.drav", std::ios::binary);
  setup.package.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (setup.package.empty()) {
    setup.error = "no package in " + made;
    return setup;
  }
  if (!EmptyCache(setup.bundle)) {
    setup.error = "cannot empty the cache";
    return setup;
  }
  setup.error = CheckIngest(setup, Ingest(setup));
  return setup;
}

const Setup& GetSetup() {
  static const Setup* setup = new Setup(MakeSetup());
  // Another benchmark of this program may have pointed the system root
  // elsewhere meanwhile.
  setenv("WINSYS_ROOT", (setup->folder + "/system").c_str(), 1);
  return *setup;
}

void BM_IngestOurs(benchmark::State& state) {
  const Setup& setup = GetSetup();
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const bool emptied = EmptyCache(setup.bundle);
    state.ResumeTiming();
    const Outcome outcome = Ingest(setup);
    if (!emptied || outcome.code != 0 || outcome.urls.size() != setup.resources.size()) {
      state.SkipWithError("an ingest failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * setup.raw_bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * setup.resources.size()));
  state.counters["package_bytes"] = static_cast<double>(setup.package.size());
}

}  // namespace

BENCHMARK(BM_IngestOurs)
    ->Name("package_ingest/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
