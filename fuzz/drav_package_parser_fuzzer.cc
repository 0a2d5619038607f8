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

#include <map>
#include <string>
#include <vector>

#include "drav/cache/cache_config.h"
#include "drav/common/drav_log_capture_for_testing.h"
#include "drav/drav_parser/drav_package_parser.h"
#include "drav/stats/recording_statistic_delegate_for_testing.h"
#include "fuzz/package_fuzz_support.h"

namespace {

using drav::parser::DravPackageParser;
using fuzz::DrainPumps;
using fuzz::EmptyCache;
using fuzz::kFuzzBundle;

void SetUp() {
  static bool done = [] {
    fuzz::MakePackageCacheRoot("drav-package-fuzz");
    drav::cache::CacheConfig& config = drav::cache::CacheConfig::GetInstance();
    config.max_decompressed_item_size = 4 * 1024 * 1024;
    config.max_web_bundle_section_size = 1024 * 1024;
    config.max_diff_item_size = 1024 * 1024;
    config.max_package_dictionary_size = 1024 * 1024;
    config.max_package_extension_size = 1024 * 1024;
    return true;
  }();
  (void)done;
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
    parser.SetName(kFuzzBundle);
    parser.SetSource(1);
    parser.SetMemoryFlag(memory_flag);
    fuzz::PieceCutter cutter(seed);
    size_t start = 0;
    while (start < size) {
      const size_t length = cutter.Next(size - start);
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
  const auto [whole, cut] = fuzz::ReadWholeAndCut(data, size, Run);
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
