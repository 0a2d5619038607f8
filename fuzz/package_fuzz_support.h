// The harness the package parser fuzz targets share: a cache in a private
// system root, the piece sizes an input's first byte chooses, and the
// draining and emptying of the cache between two readings of one input.
// What each target feeds and compares stays in the target.

#ifndef FUZZ_PACKAGE_FUZZ_SUPPORT_H_
#define FUZZ_PACKAGE_FUZZ_SUPPORT_H_

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "drav/cache/cache_config.h"
#include "drav/cache/cache_manager.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/index_storage.h"
#include "drav/cache/memory_cache.h"
#include "drav/common/kro/task_pump.h"
#include "testing/private_folder.h"
#include "winsys/paths/paths.h"

namespace fuzz {

// The bundle every package target parses into.
inline constexpr char kFuzzBundle[] = "fuzz";

// Makes the private system root `root_name` and points the cache's data
// root at "C:\app\" in it; aborts when that fails. Call once per process.
inline void MakePackageCacheRoot(const char* root_name) {
  winsys::test::PrivateSystemRoot(root_name);
  if (!drav::cache::CacheConfig::GetInstance().SetDataRootBase("C:\\app\\"))
    abort();
}

// Runs everything due on the three pumps, twice over, so that work one pump
// posts to another meanwhile has run too.
inline void DrainPumps() {
  for (int round = 0; round < 2; ++round) {
    for (int type : {kro::kIOThread, kro::kFileThread, kro::kWorkThread})
      kro::PostTask(
          type, [] {}, true);
  }
}

// Forgets what a reading stored in kFuzzBundle, on disk and in memory.
inline void EmptyCache() {
  DrainPumps();
  drav::cache::IndexStorage::ResetForTesting();
  drav::cache::CacheManager::GetInstance().ResetForTesting();
  drav::cache::MemoryCache::GetInstance().ResetForTesting();
  DrainPumps();
  const std::string folder = drav::cache::GetBundleDir(kFuzzBundle);
  const std::optional<std::string> host =
      winsys::ToLinuxPath(std::u16string(folder.begin(), folder.end()));
  std::error_code ignored;
  if (host)
    std::filesystem::remove_all(*host, ignored);
}

// The seed of the piece sizes an input's first byte gives (never 0).
inline uint32_t PieceSeed(uint8_t first_byte) {
  return first_byte | 0x100u;
}

// Cuts an input into pieces of 1 to 64 bytes drawn from a seed; seed 0
// gives the whole rest at once.
class PieceCutter {
 public:
  explicit PieceCutter(uint32_t seed) : seed_(seed) {}

  // The length of the next piece when `left` bytes are left (at most
  // `left`).
  size_t Next(size_t left) {
    if (!seed_)
      return left;
    seed_ = seed_ * 1103515245u + 12345u;
    const size_t piece = 1 + (seed_ >> 16) % 64;
    return piece < left ? piece : left;
  }

 private:
  uint32_t seed_;
};

// Reads an input of at least one byte twice past its first byte, through
// `read(data, size, memory_flag, seed)`: whole (seed 0), then in the pieces
// the first byte seeds; bit 0 of the first byte is the memory flag. Gives
// {whole, cut}.
template <typename Read>
auto ReadWholeAndCut(const uint8_t* data, size_t size, Read read) {
  const int memory_flag = data[0] & 1;
  auto whole = read(data + 1, size - 1, memory_flag, 0u);
  auto cut = read(data + 1, size - 1, memory_flag, PieceSeed(data[0]));
  return std::make_pair(std::move(whole), std::move(cut));
}

}  // namespace fuzz

#endif  // FUZZ_PACKAGE_FUZZ_SUPPORT_H_
