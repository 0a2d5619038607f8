// A bundle check end to end over real parts: the upgrade service asks the
// loopback upgrade server, the answer's bundles enter the registry, their
// manifests and packages come from the loopback package server through the
// resource downloader, the packages are parsed into the cache and served
// from it, and the registry's files bring it all back after a restart.

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drav/cache/bundle_index.h"
#include "drav/cache/cache_manager.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/resource_impl.h"
#include "drav/cache/resource_service.h"
#include "drav/upgrade/bundle_registry_test_support.h"
#include "drav/upgrade/manifest_registry.h"
#include "drav/upgrade/upgrade_info_manager.h"
#include "gtest/gtest.h"
#include "testing/run_command.h"

namespace drav::upgrade::test {
namespace {

// A body with every byte value, `size` bytes long.
std::string BinaryBody(size_t size, unsigned seed) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i)
    body[i] = static_cast<char>((i * 131 + seed) & 0xff);
  return body;
}

struct Bundle {
  std::string name;
  std::string version;
  std::vector<WebResource> resources;
  std::string manifest;
  std::string package;
};

std::vector<Bundle> MakeBundles() {
  std::vector<Bundle> bundles = {
      {"news",
       "1.0.0.1",
       {{"https://news.test/index.html",
         {{":status", "200"}, {"content-type", "text/html"}},
         "<html>news</html>"},
        {"https://m.news.test/app.js",
         {{":status", "200"}, {"content-type", "application/javascript"}, {"x-id", "7"}},
         "go();"},
        // Large enough for the download to be cut in the middle.
        {"https://news.test/photo.png",
         {{":status", "200"}, {"content-type", "image/png"}},
         BinaryBody(300'000, 5)}},
       "",
       ""},
      {"shop",
       "2.0.0.0",
       {{"https://shop.test/index.html",
         {{":status", "200"}, {"content-type", "text/html; charset=utf-8"}},
         "<html>shop</html>"},
        {"https://shop.test/style.css",
         {{":status", "200"}, {"content-type", "text/css"}},
         "p{}"}},
       "",
       ""},
      {"mail",
       "3.0.0.0",
       {{"https://mail.test/index.html",
         {{":status", "200"}, {"content-type", "text/html"}},
         "<html>mail</html>"}},
       "",
       ""},
      {"maps",
       "4.0.0.0",
       {{"https://maps.test/tiles.bin",
         {{":status", "200"}, {"content-type", "application/octet-stream"}},
         BinaryBody(5000, 9)}},
       "",
       ""},
  };
  for (Bundle& bundle : bundles) {
    bundle.manifest = R"({"url_rewrite": {"https://)" + bundle.name + R"(.test/home": "https://)" +
                      bundle.name + R"(.test/index.html"}, "name": ")" + bundle.name + "\"}";
    bundle.package = MakePackage(bundle.name, bundle.version, bundle.resources);
  }
  return bundles;
}


class BundleCheckEndToEndTest : public BundleRegistryTest {
 protected:
  // Every resource of `bundles` is served from the cache with its headers
  // and its body; every manifest too.
  void ExpectServedFromCache(const std::vector<Bundle>& bundles) {
    for (const Bundle& bundle : bundles) {
      for (const WebResource& resource : bundle.resources) {
        SCOPED_TRACE(resource.url);
        std::shared_ptr<cache::ResourceImpl> found = Service().GetResource(resource.url);
        ASSERT_TRUE(found);
        const cache::StringRefImpl* raw = found->GetRawHeader();
        ASSERT_TRUE(raw);
        const std::string header(raw->data(), raw->size());
        // The cache's own lines come first, naming the bundle.
        EXPECT_EQ(0u, header.find("x-drav-from: webbundle\r\n")) << header;
        EXPECT_NE(std::string::npos, header.find("\r\nx-drav-bn: " + bundle.name + "\r\n"))
            << header;
        for (const auto& [name, value] : resource.headers) {
          if (name != ":status") {
            EXPECT_NE(std::string::npos, header.find("\r\n" + name + ": " + value + "\r\n"))
                << header;
          }
        }
        EXPECT_EQ(resource.body, ReadAll(*found));
      }
      SCOPED_TRACE(bundle.name + "'s manifest");
      std::shared_ptr<cache::ResourceImpl> manifest =
          cache::LookupResourceByUrl(package_server_.UrlOf("/manifest/" + bundle.name + ".json").c_str());
      ASSERT_TRUE(manifest);
      EXPECT_EQ(bundle.manifest, ReadAll(*manifest));
    }
  }

  // A file of the cache read by Python's json module, as lines the script
  // prints.
  std::string PythonReads(const std::string& windows_path, const std::string& script) {
    const winsys::test::CommandResult python =
        winsys::test::RunCommand({"python3", "-c", script, HostPath(windows_path)});
    EXPECT_EQ(0, python.exit_code) << python.err;
    return python.out;
  }
};

TEST_F(BundleCheckEndToEndTest, ABundleCheckFillsTheCacheFromRealDownloadsAndSurvivesARestart) {
  const std::vector<Bundle> bundles = MakeBundles();
  std::map<std::string, std::string> values = {{"BASE", package_server_.BaseUrl()}};
  for (const Bundle& bundle : bundles) {
    ::testing::LoopbackPackageServer::Behaviour held;
    held.hold = true;
    ::testing::LoopbackPackageServer::Behaviour package_behaviour = held;
    if (bundle.name == "news")
      package_behaviour.drop_after = 100'000;  // The first answer only.
    package_server_.Serve("/pkg/" + bundle.name + ".pkg", bundle.package, package_behaviour);
    package_server_.Serve("/manifest/" + bundle.name + ".json", bundle.manifest, held);
    values["MD5_" + bundle.name] = Digest("md5", bundle.package);
    values["SHA256_" + bundle.name] = Digest("sha256", bundle.package);
    values["SIZE_" + bundle.name] = std::to_string(bundle.package.size());
  }
  ASSERT_GT(bundles[0].package.size(), 200'000u);
  Answer("upgrade_answer_bundles.textproto", values);

  CheckRecorder checks;
  Upgrade()->CheckUpgradeWithProductAndUrl(upgrade_server_.UpgradeUrl(), "vorel",
                                           UpgradeTask::kBundleCheck, {}, checks.Callback());
  ASSERT_TRUE(checks.WaitFor(1));
  ASSERT_EQ(1u, checks.outcomes().size());
  EXPECT_EQ(0, checks.outcomes()[0].result);
  EXPECT_EQ((std::vector<std::string>{"news", "shop", "mail", "maps"}),
            checks.outcomes()[0].components);

  // Eight downloads were asked for; five start, the others wait for them.
  ASSERT_TRUE(package_server_.WaitForRequests(5, 20s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(5u, package_server_.requests().size());
  EXPECT_EQ(5u, package_server_.in_flight());
  package_server_.ReleaseHeld();
  ASSERT_TRUE(WaitForDownloads({"news", "shop", "mail", "maps"}));
  EXPECT_EQ(5u, package_server_.max_concurrent());
  // The cut package was asked for once more, from where it broke off.
  const auto news_requests = package_server_.RequestsFor("/pkg/news.pkg");
  ASSERT_EQ(2u, news_requests.size());
  EXPECT_FALSE(news_requests[0].HasHeader("Range"));
  EXPECT_EQ("Bytes=100000-", news_requests[1].HeaderValue("Range"));
  EXPECT_EQ(9u, package_server_.requests().size());

  for (const Bundle& bundle : bundles) {
    SCOPED_TRACE(bundle.name);
    std::shared_ptr<PackageInfo> package = Manager().GetPackage(bundle.name);
    ASSERT_TRUE(package);
    EXPECT_EQ(DL_STATE_DONE, package->GetDlState());
    EXPECT_EQ(DL_STATE_DONE, package->GetDlManifestState());
    EXPECT_EQ(bundle.version, cache::CacheManager::GetInstance().GetBundleVersion(bundle.name));
  }
  ExpectServedFromCache(bundles);

  // The registry file follows the states a second later; the mapping was
  // written after the answer.
  StepClock(1000);
  DrainPumps();
  const std::string registry_lines =
      "mail 3.0.0.0 1 1\nmaps 4.0.0.0 1 1\nnews 1.0.0.1 1 1\nshop 2.0.0.0 1 1\n";
  EXPECT_EQ(registry_lines,
            PythonReads(cache::GetBundleInfoPath(),
                        "import json,sys\n"
                        "for p in sorted(json.load(open(sys.argv[1]))['data'],"
                        "key=lambda p:p['name']):\n"
                        "  print(p['name'],p['bundle_version'],p['dl_state'],"
                        "p['dl_manifest_state'])\n"));
  std::string mapping_lines;
  for (const char* name : {"mail", "maps", "news", "shop"})
    mapping_lines += std::string(name) + " " + cache::GetResourceFileName(name) + "\n";
  EXPECT_EQ(mapping_lines,
            PythonReads(cache::GetCacheRootDir() + "mapping.txt",
                        "import json,sys\n"
                        "for n,f in sorted(json.load(open(sys.argv[1])).items()):\n"
                        "  print(n,f)\n"));

  // A new process: the cache and the registry read back what they wrote.
  SimulateRestart();
  Manager().ResetForTesting();
  ManifestRegistry::GetInstance().ResetForTesting();
  ExpectServedFromCache(bundles);

  // Its first bundle check reports the stored bundles; the answer announces
  // none, and the download pass finds every stored bundle downloaded.
  Answer("upgrade_answer_minimal.textproto");
  Upgrade()->CheckUpgradeWithProductAndUrl(upgrade_server_.UpgradeUrl(), "vorel",
                                           UpgradeTask::kBundleCheck, {}, checks.Callback());
  ASSERT_TRUE(checks.WaitFor(2));
  ASSERT_TRUE(upgrade_server_.WaitForExchanges(2, 5s));
  const auto exchange = upgrade_server_.exchanges()[1];
  EXPECT_EQ("", exchange.problem);
  std::map<std::string, std::string> reported;
  for (const auto& component : exchange.param.components())
    reported[component.name()] = component.ver();
  EXPECT_EQ((std::map<std::string, std::string>{
                {"mail", "3.0.0.0"}, {"maps", "4.0.0.0"}, {"news", "1.0.0.1"}, {"shop", "2.0.0.0"}}),
            reported);
  DrainPumps();
  EXPECT_EQ(9u, package_server_.requests().size());
  for (const Bundle& bundle : bundles) {
    SCOPED_TRACE(bundle.name);
    std::shared_ptr<PackageInfo> package = Manager().GetPackage(bundle.name);
    ASSERT_TRUE(package);
    EXPECT_EQ(DL_STATE_DONE, package->GetDlState());
    EXPECT_EQ(DL_STATE_DONE, package->GetDlManifestState());
    // The manifests came back from the cache with their rewrites.
    EXPECT_EQ(bundle.manifest, package->GetManifestContent());
    std::shared_ptr<const ManifestInfo> manifest =
        ManifestRegistry::GetInstance().GetManifest(bundle.name);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(bundle.manifest, manifest->content);
    EXPECT_EQ((std::map<std::string, std::string>{
                  {"https://" + bundle.name + ".test/home",
                   "https://" + bundle.name + ".test/index.html"}}),
              cache::BundleIndex::GetInstance().GetRewriteMappings(bundle.name));
  }
}

}  // namespace
}  // namespace drav::upgrade::test
