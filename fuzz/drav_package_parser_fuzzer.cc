// Arbitrary bytes as a resource package, parsed by the package container
// parser into the real cache: whole, and again in pieces cut every which
// way while the parse runs on its own pump. Nothing may crash, hang or read
// outside what it was given, and the two parses must end alike: the same
// result, name, version, URL list, first error and machine state (unless a
// brotli stream is corrupt, see below).
//
// The first byte chooses the memory flag (bit 0) and seeds the piece sizes
// (1 to 64 bytes); the rest is the package, which must name the bundle
// "fuzz". The cache lives in a private system root made at start-up; it is
// emptied after every parse. The log of each parse goes to a temporary file,
// where the harness looks for the decoder's failure. The size limits are lowered so that an input
// cannot spend the run on one huge item.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "drav/cache/cache_config.h"
#include "drav/cache/cache_manager.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/index_storage.h"
#include "drav/cache/memory_cache.h"
#include "drav/common/drav_log.h"
#include "drav/common/drav_log_capture_for_testing.h"
#include "drav/common/kro/task_pump.h"
#include "drav/drav_parser/drav_package_parser.h"
#include "drav/stats/recording_statistic_delegate_for_testing.h"
#include "testing/private_folder.h"
#include "winsys/paths/paths.h"

namespace {

using drav::parser::DravPackageParser;

constexpr char kBundle[] = "fuzz";

void SetUp() {
  static bool done = [] {
    winsys::test::PrivateSystemRoot("drav-package-fuzz");
    drav::cache::CacheConfig& config = drav::cache::CacheConfig::GetInstance();
    if (!config.SetDataRootBase("C:\\app\\"))
      abort();
    config.max_decompressed_item_size = 4 * 1024 * 1024;
    config.max_web_bundle_section_size = 1024 * 1024;
    config.max_diff_item_size = 1024 * 1024;
    config.max_package_dictionary_size = 1024 * 1024;
    config.max_package_extension_size = 1024 * 1024;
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

// Forgets what the parse stored, on disk and in memory.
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

struct Parse {
  int calls = 0;
  int code = 1;
  std::string name;
  std::string version;
  std::vector<std::string> urls;
  std::string error;
  std::string state;
  // The brotli decoder failed on an item (it logs so; the record may hold
  // an earlier error).
  bool decoder_failed = false;

  bool operator==(const Parse& other) const {
    return calls == other.calls && code == other.code && name == other.name &&
           version == other.version && urls == other.urls && error == other.error &&
           state == other.state;
  }
};

Parse Run(const uint8_t* data, size_t size, int memory_flag, uint32_t seed) {
  Parse parse;
  drav::stats::test::RecordingStatisticDelegate statistics;
  drav::test::DravLogCapture log;
  {
    DravPackageParser parser([&parse](int code, const std::string& name,
                                      const std::string& version,
                                      const std::vector<std::string>& urls) {
      ++parse.calls;
      parse.code = code;
      parse.name = name;
      parse.version = version;
      parse.urls = urls;
    });
    parser.SetName(kBundle);
    parser.SetSource(1);
    parser.SetMemoryFlag(memory_flag);
    size_t start = 0;
    while (start < size) {
      size_t length = size - start;
      if (seed) {
        seed = seed * 1103515245u + 12345u;
        const size_t piece = 1 + (seed >> 16) % 64;
        if (piece < length)
          length = piece;
      }
      parser.Append(static_cast<uint32_t>(length), data + start);
      start += length;
    }
    parser.End(0);
    DrainPumps();
  }
  for (const auto& received : statistics.received()) {
    if (received.name != "dravdata")
      continue;
    auto error = received.values.find("e");
    parse.error = error == received.values.end() ? "" : error->second;
    parse.state = received.values.at("state");
  }
  parse.decoder_failed = log.Text().find("BROTLI_DECODER_RESULT_ERROR") != std::string::npos;
  EmptyCache();
  return parse;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUp();
  if (size < 1)
    return 0;
  const int memory_flag = data[0] & 1;
  const uint32_t seed = data[0] | 0x100u;
  const Parse whole = Run(data + 1, size - 1, memory_flag, 0);
  const Parse cut = Run(data + 1, size - 1, memory_flag, seed);
  // A corrupt brotli stream is found after more or less of its output has
  // reached the payload parser, as the input was cut (the decoder drops
  // output it has not flushed when it fails): the parser may fail first, or
  // even finish. Then only the callback must have come.
  const bool corrupt_stream = whole.decoder_failed || cut.decoder_failed;
  if (whole.calls != 1 || cut.calls != 1 || (!corrupt_stream && !(whole == cut))) {
    for (const Parse* parse : {&whole, &cut}) {
      fprintf(stderr, "calls %d code %d name %s version %s urls %zu error %s state %s\n",
              parse->calls, parse->code, parse->name.c_str(), parse->version.c_str(),
              parse->urls.size(), parse->error.c_str(), parse->state.c_str());
    }
    __builtin_trap();
  }
  return 0;
}
