// The set-up the resource cache's benchmarks share: the library's log sent
// nowhere (as with no log reader), and a private folder whose "system"
// subfolder is the stand-in's root, with the cache's data root inside it;
// the draining of the cache's pumps, and the SHA-256 that checks a body.

#ifndef BENCH_DRAV_CACHE_BENCH_SUPPORT_H_
#define BENCH_DRAV_CACHE_BENCH_SUPPORT_H_

#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "drav/cache/cache_config.h"
#include "drav/common/drav_log.h"
#include "drav/common/kro/task_pump.h"
#include "testing/private_folder.h"

namespace bench {

// Makes "<private folder>/<name>", points the stand-in at its "system"
// subfolder and the cache's data root base at "C:\app\" in there; returns
// the folder, or "" with `error` set. Benchmarks in one process each call it
// with their own name and point WINSYS_ROOT back at their folder before
// they run.
inline std::string MakeCacheBenchRoot(const char* name, std::string* error) {
  static FILE* quiet = fopen("/dev/null", "w");
  drav::SetLogOutputForTesting(quiet);
  const std::string folder = (winsys::test::PrivateFolder("kv-bench") / name).string();
  std::error_code made;
  if (!std::filesystem::create_directories(folder, made)) {
    *error = "cannot make a private folder";
    return std::string();
  }
  setenv("WINSYS_ROOT", (folder + "/system").c_str(), 1);
  if (!drav::cache::CacheConfig::GetInstance().SetDataRootBase("C:\\app\\")) {
    *error = "cannot set the data root";
    return std::string();
  }
  return folder;
}

// Runs everything due on the cache's three pumps, twice over, so that work
// one pump posts to another meanwhile has run too.
inline void DrainPumps() {
  for (int round = 0; round < 2; ++round) {
    for (int type : {kro::kIOThread, kro::kFileThread, kro::kWorkThread})
      kro::PostTask(
          type, [] {}, true);
  }
}

// The SHA-256 of `size` bytes at `data` in lower-case hexadecimal; "" when
// the digest fails.
inline std::string Sha256Hex(const void* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr))
    return std::string();
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

}  // namespace bench

#endif  // BENCH_DRAV_CACHE_BENCH_SUPPORT_H_
