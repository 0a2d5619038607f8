// The set-up the resource cache's benchmarks share: the library's log sent
// nowhere (as with no log reader), and a private folder whose "system"
// subfolder is the stand-in's root, with the cache's data root inside it.

#ifndef BENCH_DRAV_CACHE_BENCH_SUPPORT_H_
#define BENCH_DRAV_CACHE_BENCH_SUPPORT_H_

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "drav/cache/cache_config.h"
#include "drav/common/drav_log.h"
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

}  // namespace bench

#endif  // BENCH_DRAV_CACHE_BENCH_SUPPORT_H_
