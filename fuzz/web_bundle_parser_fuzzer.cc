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
#include <string.h>

#include <string>
#include <vector>

#include "drav/common/drav_log.h"
#include "drav/drav_parser/drav_package_parser.h"
#include "drav/drav_parser/web_bundle_parser.h"
#include "fuzz/package_fuzz_support.h"

namespace {

using drav::parser::ParseStats;
using drav::parser::WebBundleParser;
using fuzz::EmptyCache;
using fuzz::kFuzzBundle;

constexpr size_t kSpare = 9;

void SetUp() {
  static bool done = [] {
    fuzz::MakePackageCacheRoot("web-bundle-fuzz");
    drav::SetLogOutputForTesting(fopen("/dev/null", "w"));
    return true;
  }();
  (void)done;
}

struct Reading {
  int result = -1;
  std::string error;
  std::vector<std::string> urls;
};

Reading Read(const uint8_t* data, size_t size, int memory_flag, uint32_t seed) {
  Reading reading;
  ParseStats stats;
  WebBundleParser parser(&stats, kFuzzBundle, "1.0.0.1", nullptr, "");
  parser.SetMemoryFlag(memory_flag);
  fuzz::PieceCutter cutter(seed);
  size_t start = 0;
  int result = drav::parser::kStateNeedMoreData;
  do {
    const size_t length = cutter.Next(size - start);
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
  const auto [whole, cut] = fuzz::ReadWholeAndCut(data, size, Read);
  if (whole.result != cut.result || whole.error != cut.error || whole.urls != cut.urls)
    __builtin_trap();
  return 0;
}
