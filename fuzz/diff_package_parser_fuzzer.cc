// Arbitrary bytes as the payload of a diff package, read by the diff
// package parser through the item writer, as the container parser feeds a
// plain item: whole, and again in windows cut every which way. The cache
// holds two bodies of the bundle for patches to start from. Nothing may
// crash or read outside what it was given, and the two readings must end
// alike: the same result, first error, state and item count.
//
// The first byte seeds the window sizes (1 to 64 bytes); the rest is the
// payload. The cache lives in a private system root made at start-up; it is
// emptied and seeded again for every reading. The item size limit is
// lowered so that an input cannot spend the run on one huge body.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "drav/cache/cache_config.h"
#include "drav/cache/resource_service.h"
#include "drav/common/drav_log.h"
#include "drav/drav_parser/cbor_reader.h"
#include "drav/drav_parser/diffpkg_parser.h"
#include "drav/drav_parser/drav_package_parser.h"
#include "fuzz/package_fuzz_support.h"

namespace {

using drav::parser::CborReader;
using drav::parser::DiffPackageParser;
using drav::parser::ParseStats;
using drav::parser::PayloadItemWriter;
using fuzz::EmptyCache;
using fuzz::kFuzzBundle;

constexpr size_t kSpare = drav::parser::kMaxCborHeaderLength;
// The package's URL list, and the cached bodies patches start from.
const std::vector<std::string> kUrls = {"https://fuzz.test/a.js", "https://fuzz.test/b.css",
                                        "https://fuzz.test/c.html"};
constexpr char kBodyA[] = "function a() { return 1; }\nfunction b() { return 2; }\n";
constexpr char kBodyB[] = "body { color: red; }\n";

void SetUp() {
  static bool done = [] {
    fuzz::MakePackageCacheRoot("diff-package-fuzz");
    drav::SetLogOutputForTesting(fopen("/dev/null", "w"));
    drav::cache::CacheConfig::GetInstance().max_diff_item_size = 1024 * 1024;
    return true;
  }();
  (void)done;
}

void SeedCache() {
  drav::cache::ResourceServiceImpl& service = drav::cache::ResourceServiceImpl::GetInstance();
  service.SaveWebResourceSync(kUrls[0], "content-type: text/javascript\r\n", kBodyA,
                              strlen(kBodyA), kFuzzBundle, drav::cache::kCurrentVersion,
                              "h5offline");
  service.SaveWebResourceSync(kUrls[1], "content-type: text/css\r\n", kBodyB, strlen(kBodyB),
                              kFuzzBundle, drav::cache::kCurrentVersion, "h5offline");
}

struct Reading {
  int result = -1;
  std::string error;
  int state = -1;
  uint32_t items = 0;

  bool operator==(const Reading& other) const {
    return result == other.result && error == other.error && state == other.state &&
           items == other.items;
  }
};

Reading Read(const uint8_t* data, size_t size, uint32_t seed) {
  SeedCache();
  Reading reading;
  ParseStats stats;
  DiffPackageParser parser(&stats, kFuzzBundle, kUrls);
  PayloadItemWriter writer(size, false, drav::parser::kDecompressOutputSize, &parser, &stats);
  fuzz::PieceCutter cutter(seed);
  size_t start = 0;
  int result = drav::parser::kStateNeedMoreData;
  while (start < size && !writer.finished() && result < drav::parser::kStateNeedMoreBuffer) {
    const size_t length = cutter.Next(size - start);
    std::vector<uint8_t> window(kSpare + length);
    memcpy(window.data() + kSpare, data + start, length);
    CborReader reader(window.data() + kSpare, length, window.data(), kSpare);
    do {
      result = writer.Write(&reader);
    } while (writer.HasPendingWork());
    start += length;
  }
  reading.result = result;
  reading.error = stats.e;
  reading.state = parser.state();
  reading.items = parser.item_index();
  EmptyCache();
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUp();
  if (size < 2)
    return 0;
  const uint32_t seed = fuzz::PieceSeed(data[0]);
  const Reading whole = Read(data + 1, size - 1, 0);
  const Reading cut = Read(data + 1, size - 1, seed);
  if (!(whole == cut))
    __builtin_trap();
  return 0;
}
