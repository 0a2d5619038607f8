// kv_package_download_bench: the parts of package_download_bench.sh, which
// times downloading 50 resource packages through the resource downloader
// against `curl --parallel --parallel-max 5`, each as a whole command.
//
//   serve DIR
//       Serves every "*.drav" file of DIR at "/packages/<file name>" from the
//       loopback package server, prints "listening on <base URL>", and on
//       SIGTERM or SIGINT prints "requests <n> max_concurrent <m>" (as the
//       server counted them) and exits.
//   fetch ROOT MODE URL_LIST
//       Downloads every URL of the file URL_LIST (one a line) through the
//       resource downloader over the real network service (the host's HTTP
//       client), five at a time as the downloader allows, into the cache of
//       the system root ROOT/system. MODE "packages": each a bundle package
//       (bundle name: the file name without ".drav"), streamed into the
//       container parser as it arrives and parsed into the cache, as the
//       bundle registry downloads them; "files": each a single web resource,
//       held whole and saved as one cached file (body and header file). Ends
//       when every download has told its listener, the work it posted to the
//       cache's pumps has run and the cache index is saved (as before an
//       exit). Exit 0 when all succeeded.
//   check ROOT MODE DIR URL_LIST
//       In a new process on what fetch left in ROOT, checks through the
//       resource service that the cache serves, for "packages", every
//       resource of each package's list DIR/<name>.tsv (made by
//       package_bench_make.py) with the body of its SHA-256, and for
//       "files", each package URL with the bytes of DIR/<file name>. Exit 0
//       when everything matches; prints the counts.

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/drav_cache_bench_support.h"
#include "drav/cache/cache_config.h"
#include "drav/cache/cache_manager.h"
#include "drav/cache/resource_impl.h"
#include "drav/cache/resource_service.h"
#include "drav/common/drav_log.h"
#include "drav/network/download_task_info.h"
#include "drav/network/network_service.h"
#include "drav/network/resource_downloader.h"
#include "testing/loopback_package_server.h"
#include "winsys/network_service/network_service.h"

namespace {

using bench::DrainPumps;
using bench::Sha256Hex;

constexpr char kVersion[] = "1.0.0.1";
constexpr char kPackageSuffix[] = ".drav";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty())
      lines.push_back(line);
  }
  return lines;
}

// The file name at the end of `url`, and the bundle name it gives.
std::string FileNameOf(const std::string& url) {
  return url.substr(url.rfind('/') + 1);
}

std::string BundleOf(const std::string& url) {
  std::string name = FileNameOf(url);
  if (name.ends_with(kPackageSuffix))
    name.resize(name.size() - (sizeof(kPackageSuffix) - 1));
  return name;
}

// Points the stand-in at ROOT/system and the cache at "C:\app\" in there;
// the library's log goes nowhere, as with no log reader.
bool UseRoot(const std::string& root) {
  static FILE* quiet = fopen("/dev/null", "w");
  drav::SetLogOutputForTesting(quiet);
  setenv("WINSYS_ROOT", (root + "/system").c_str(), 1);
  return drav::cache::CacheConfig::GetInstance().SetDataRootBase("C:\\app\\");
}

int Serve(const std::string& dir) {
  // Before any thread starts, so that the signals reach sigwait only.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  testing::LoopbackPackageServer server;
  size_t served = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(kPackageSuffix))
      continue;
    if (!server.ServeFile("/packages/" + name, entry.path().string())) {
      fprintf(stderr, "cannot read %s\n", entry.path().c_str());
      return 1;
    }
    ++served;
  }
  if (served == 0 || !server.Start()) {
    fprintf(stderr, "nothing to serve in %s, or the server did not start\n", dir.c_str());
    return 1;
  }
  printf("listening on %s\n", server.BaseUrl().c_str());
  fflush(stdout);
  int signal = 0;
  sigwait(&signals, &signal);
  server.Stop();
  printf("requests %zu max_concurrent %zu\n", server.requests().size(), server.max_concurrent());
  return 0;
}

// Counts the outcomes of every download.
class Outcomes {
 public:
  explicit Outcomes(size_t expected) : expected_(expected) {}

  void Add(bool ok, const std::string& url, int code) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++ended_;
    if (ok) {
      ++ok_;
    } else {
      fprintf(stderr, "failed with %d: %s\n", code, url.c_str());
    }
    if (ended_ == expected_)
      all_ended_.notify_all();
  }

  // Waits for every outcome; the number of successes.
  size_t Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    all_ended_.wait(lock, [&] { return ended_ == expected_; });
    return ok_;
  }

 private:
  const size_t expected_;
  std::mutex mutex_;
  std::condition_variable all_ended_;
  size_t ended_ = 0;  // guarded by mutex_
  size_t ok_ = 0;     // guarded by mutex_
};

class Listener : public drav::upgrade::DownLoadListener {
 public:
  explicit Listener(Outcomes* outcomes) : DownLoadListener(1, nullptr), outcomes_(outcomes) {}
  void onBegin(const std::shared_ptr<drav::net::DownloadTaskInfo>&) override {}
  void onFinish(const std::shared_ptr<drav::net::DownloadTaskInfo>& task) override {
    outcomes_->Add(true, task->url_, 0);
  }
  void onError(const std::shared_ptr<drav::net::DownloadTaskInfo>& task, int code) override {
    outcomes_->Add(false, task->url_, code);
  }

 private:
  Outcomes* const outcomes_;
};

int Fetch(const std::string& root, bool packages, const std::string& url_list) {
  const std::vector<std::string> urls = ReadLines(url_list);
  if (urls.empty() || !UseRoot(root)) {
    fprintf(stderr, "no URLs, or no cache root\n");
    return 2;
  }
  drav::net::NetworkService::SetNetworkService(&winsys::HttpNetworkService::Get());
  const auto start = std::chrono::steady_clock::now();
  Outcomes outcomes(urls.size());
  auto listener = std::make_shared<Listener>(&outcomes);
  for (const std::string& url : urls) {
    drav::net::ResourceDownloader::GetInstance().AddTask(
        std::make_shared<drav::net::DownloadTaskInfo>(
            BundleOf(url), url, "",
            packages ? drav::net::kDownloadTypeBundle : drav::net::kDownloadTypeWebResource, 0, "",
            listener, kVersion));
  }
  const size_t ok = outcomes.Wait();
  DrainPumps();
  // The cache saves its index 30 s after a change, or before the process
  // exits: here, now, so that the next process is served.
  drav::cache::CacheManager::GetInstance().SaveIndex(true);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  printf("%zu downloads, %zu ok, %.3f s in the process\n", urls.size(), ok, took.count());
  fflush(stdout);
  // The network service's and the pumps' threads are still about: leave
  // without running the destructors of what they may use.
  _Exit(ok == urls.size() ? 0 : 1);
}

// The whole body the cache serves for `url`, or nothing.
std::optional<std::string> Served(const std::string& url) {
  std::shared_ptr<drav::cache::ResourceImpl> resource =
      drav::cache::ResourceServiceImpl::GetInstance().GetResource(url);
  if (!resource)
    return std::nullopt;
  std::string body;
  char piece[65536];
  int32_t read;
  while ((read = resource->Read(piece, sizeof(piece))) > 0)
    body.append(piece, static_cast<size_t>(read));
  if (read != drav::cache::ResourceImpl::kReadEnd)
    return std::nullopt;
  return body;
}

int Check(const std::string& root,
          bool packages,
          const std::string& dir,
          const std::string& url_list) {
  const std::vector<std::string> urls = ReadLines(url_list);
  if (urls.empty() || !UseRoot(root))
    return 2;
  size_t checked = 0;
  size_t wrong = 0;
  for (const std::string& url : urls) {
    if (!packages) {
      const std::optional<std::string> body = Served(url);
      ++checked;
      if (!body || *body != ReadFile(dir + "/" + FileNameOf(url))) {
        fprintf(stderr, "not served as downloaded: %s\n", url.c_str());
        ++wrong;
      }
      continue;
    }
    const std::vector<std::string> lines = ReadLines(dir + "/" + BundleOf(url) + ".tsv");
    size_t resources = 0;
    for (const std::string& line : lines) {
      if (line[0] == '#')
        continue;
      std::istringstream fields(line);
      std::string resource_url;
      size_t size = 0;
      std::string sha256;
      std::getline(fields, resource_url, '\t');
      fields >> size >> sha256;
      const std::optional<std::string> body = Served(resource_url);
      ++checked;
      ++resources;
      if (!body || body->size() != size || Sha256Hex(body->data(), body->size()) != sha256) {
        fprintf(stderr, "not served as listed: %s\n", resource_url.c_str());
        ++wrong;
      }
    }
    if (resources == 0) {
      fprintf(stderr, "no resource list for %s\n", url.c_str());
      ++wrong;
    }
  }
  printf("%zu of %zu %s served as %s\n", checked - wrong, checked,
         packages ? "resources" : "packages", packages ? "listed" : "downloaded");
  fflush(stdout);
  DrainPumps();
  _Exit(wrong == 0 ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  const std::string mode = argc > 3 ? argv[3] : "";
  if (mode != "" && mode != "packages" && mode != "files")
    return 2;
  if (command == "serve" && argc == 3)
    return Serve(argv[2]);
  if (command == "fetch" && argc == 5)
    return Fetch(argv[2], mode == "packages", argv[4]);
  if (command == "check" && argc == 6)
    return Check(argv[2], mode == "packages", argv[4], argv[5]);
  fprintf(stderr,
          "usage: %s serve DIR | fetch ROOT packages|files URL_LIST |"
          " check ROOT packages|files DIR URL_LIST\n",
          argv[0]);
  return 2;
}
