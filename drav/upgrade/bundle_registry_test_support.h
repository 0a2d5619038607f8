// Support for the tests of the bundle registry over real parts: the whole
// cache in a private root (ResourceCacheTest), the process's network
// service over libcurl, the loopback upgrade server answering the upgrade
// service, and the loopback package server serving the packages and
// manifests the answers announce. Packages are made at test time by the
// test writers of drav/drav_parser/testdata (a web bundle written with
// cbor2, in a "drav" container); their digests come from Python's hashlib.
// For tests only.

#ifndef DRAV_UPGRADE_BUNDLE_REGISTRY_TEST_SUPPORT_H_
#define DRAV_UPGRADE_BUNDLE_REGISTRY_TEST_SUPPORT_H_

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "drav/cache/resource_cache_test_support.h"
#include "drav/drav_parser/package_test_support.h"
#include "drav/network/network_request.h"
#include "drav/network/network_service.h"
#include "drav/network/resource_downloader.h"
#include "drav/upgrade/manifest_registry.h"
#include "drav/upgrade/upgrade_info_manager.h"
#include "drav/upgrade/upgrade_service.h"
#include "gtest/gtest.h"
#include "testing/loopback_package_server.h"
#include "testing/loopback_upgrade_server.h"
#include "testing/run_command.h"
#include "winsys/network_service/network_service.h"

namespace drav::upgrade::test {

using namespace std::chrono_literals;
using parser::test::Hex;
using parser::test::JsonText;

// One response of a web bundle.
struct WebResource {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // ":status" comes first
  std::string body;
};

// What a Python script prints for `input`, its last line break dropped; a
// test failure when it fails.
inline std::string RunPython(const std::vector<std::string>& argv, const std::string& input) {
  winsys::test::CommandOptions options;
  options.input = input;
  std::vector<std::string> command = {KV_DRAV_PYTHON_WITH_CBOR2};
  command.insert(command.end(), argv.begin(), argv.end());
  const winsys::test::CommandResult result = winsys::test::RunCommand(command, options);
  EXPECT_EQ(0, result.exit_code) << result.err;
  std::string out = result.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

// A web bundle of `resources`, as web_bundle_writer.py writes it.
inline std::string MakeWebBundle(const std::vector<WebResource>& resources) {
  std::string json = R"({"sections":[{"name":"index"},{"name":"responses"}],"responses":[)";
  for (size_t i = 0; i < resources.size(); ++i) {
    const WebResource& r = resources[i];
    json += std::string(i ? "," : "") + "{\"url\":" + JsonText(r.url) + ",\"headers\":[";
    for (size_t h = 0; h < r.headers.size(); ++h) {
      json += std::string(h ? "," : "") + "[" + JsonText(r.headers[h].first) + "," +
              JsonText(r.headers[h].second) + "]";
    }
    json += "],\"body\":\"" + Hex(r.body) + "\"}";
  }
  json += "]}";
  const std::vector<uint8_t> bundle = parser::test::RunWriter(KV_DRAV_WEB_BUNDLE_WRITER, json);
  return std::string(bundle.begin(), bundle.end());
}

// A resource package (container type 0) named `bundle_name` at `version`,
// listing the resources' URLs and carrying their web bundle as its payload,
// as drav_package_writer.py writes it.
inline std::string MakePackage(const std::string& bundle_name,
                               const std::string& version,
                               const std::vector<WebResource>& resources) {
  std::string urls = "[";
  for (size_t i = 0; i < resources.size(); ++i)
    urls += std::string(i ? "," : "") + JsonText(resources[i].url);
  urls += "]";
  const std::string url_list = RunPython(
      {"-c", "import cbor2,json,sys\n"
             "print(cbor2.dumps([u.encode() for u in json.load(sys.stdin)]).hex())\n"},
      urls);
  const std::string description =
      "{\"type\":0,\"name\":" + JsonText(bundle_name) + ",\"versions\":[" + JsonText(version) +
      "," + JsonText(version) + "],\"extensions\":[{\"type\":0,\"compressed\":0,\"data\":\"" +
      url_list + "\"}],\"payload\":[{\"compressed\":0,\"data\":\"" +
      Hex(MakeWebBundle(resources)) + "\"}]}";
  const std::vector<uint8_t> package =
      parser::test::RunWriter(KV_DRAV_PACKAGE_WRITER, description);
  return std::string(package.begin(), package.end());
}

// The hexadecimal digest of `bytes` ("md5" or "sha256") by Python's hashlib.
inline std::string Digest(const std::string& algorithm, const std::string& bytes) {
  return RunPython({"-c", "import hashlib,sys\n"
                          "print(hashlib.new(sys.argv[1], sys.stdin.buffer.read()).hexdigest())\n",
                    algorithm},
                   bytes);
}

// The text of a file in drav/upgrade/testdata with every "@KEY@" replaced.
inline std::string FixtureText(const std::string& name,
                               const std::map<std::string, std::string>& values) {
  std::ifstream in(::testing::LoopbackUpgradeServer::FixturePath(name), std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  std::string text = read.str();
  EXPECT_FALSE(text.empty()) << name;
  for (const auto& [key, value] : values) {
    const std::string mark = "@" + key + "@";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
      text.replace(at, mark.size(), value);
  }
  EXPECT_EQ(std::string::npos, text.find("@")) << "a value is missing:\n" << text;
  return text;
}

// What an upgrade check's callback saw.
struct CheckOutcome {
  int32_t result = 0;
  std::vector<std::string> components;
};

// Collects the outcomes of checks.
class CheckRecorder {
 public:
  UpgradeResultCallback Callback() {
    return [this](UpgradeResultInfo* info) {
      CheckOutcome outcome;
      outcome.result = info->result;
      for (const auto& component : info->components)
        outcome.components.push_back(component->GetName());
      std::lock_guard<std::mutex> lock(mutex_);
      outcomes_.push_back(std::move(outcome));
      called_.notify_all();
    };
  }
  bool WaitFor(size_t count, std::chrono::milliseconds timeout = 30s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return called_.wait_for(lock, timeout, [&] { return outcomes_.size() >= count; });
  }
  std::vector<CheckOutcome> outcomes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outcomes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable called_;
  std::vector<CheckOutcome> outcomes_;
};

class BundleRegistryTest : public cache::test::ResourceCacheTest {
 protected:
  BundleRegistryTest() {
    Manager().ResetForTesting();
    ManifestRegistry::GetInstance().ResetForTesting();
    EXPECT_TRUE(upgrade_server_.Start());
    EXPECT_TRUE(package_server_.Start());
    Upgrade()->SetUpgradeUrl(upgrade_server_.UpgradeUrl());
    Upgrade()->SetTaskTimeout(20000);
    net::NetworkService::SetNetworkService(&winsys::HttpNetworkService::Get());
  }

  ~BundleRegistryTest() override {
    // Nothing may still run against the servers or the root.
    EXPECT_TRUE(WaitUntil([] {
      net::ResourceDownloader& downloader = net::ResourceDownloader::GetInstance();
      return downloader.RunningCountForTesting() == 0 &&
             downloader.WaitingCountForTesting() == 0;
    }));
    for (const char* product : {"drav", "vorel"})
      EXPECT_TRUE(WaitUntil([product] { return !Upgrade()->FindUpgradeTask(product); }));
    DrainPumps();
    net::NetworkService::SetNetworkService(nullptr);
    Upgrade()->SetUpgradeUrl(std::string());
    Upgrade()->SetTaskTimeout(net::NetworkRequest::kDefaultTimeoutMs);
    Upgrade()->SetRemovedBundleRecheckInterval(-1);
    package_server_.Stop();
    upgrade_server_.Stop();
    Manager().ResetForTesting();
    ManifestRegistry::GetInstance().ResetForTesting();
  }

  static UpgradeInfoManager& Manager() { return UpgradeInfoManager::GetInstance(); }
  static UpgradeService* Upgrade() { return UpgradeService::GetInstance(); }

  // Polls `done` (every 10 ms, for at most `timeout`); true once it holds.
  template <typename Done>
  static bool WaitUntil(Done done, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Waits until the manifest and bundle downloads of `bundles` have ended
  // (their states are set), the downloader is idle and what the downloads
  // posted has run.
  bool WaitForDownloads(const std::vector<std::string>& bundles) {
    const bool ended = WaitUntil([&] {
      for (const std::string& name : bundles) {
        std::shared_ptr<PackageInfo> package = Manager().GetPackage(name);
        if (!package || package->GetDlState() == DL_STATE_NONE ||
            package->GetDlManifestState() == DL_STATE_NONE) {
          return false;
        }
      }
      net::ResourceDownloader& downloader = net::ResourceDownloader::GetInstance();
      return downloader.RunningCountForTesting() == 0 && downloader.WaitingCountForTesting() == 0;
    });
    DrainPumps();
    return ended;
  }

  // Answers the next checks with the fixture `name`.
  void Answer(const std::string& name, const std::map<std::string, std::string>& values = {}) {
    std::string error;
    ASSERT_TRUE(upgrade_server_.SetAnswerText(FixtureText(name, values), &error)) << error;
  }

  ::testing::LoopbackUpgradeServer upgrade_server_;
  ::testing::LoopbackPackageServer package_server_;
};

}  // namespace drav::upgrade::test

#endif  // DRAV_UPGRADE_BUNDLE_REGISTRY_TEST_SUPPORT_H_
