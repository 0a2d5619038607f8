// The upgrade service's bundle paths through the real bundle registry and
// resource service: what a bundle check reports, the repeated check, the
// check that follows a bundle taken away, and the registry's download pass
// against the loopback package server.

#include <climits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "drav/cache/bundle_index.h"
#include "drav/cache/cache_config.h"
#include "drav/cache/resource_service.h"
#include "drav/upgrade/bundle_registry_test_support.h"
#include "drav/upgrade/upgrade_info_manager.h"
#include "drav/upgrade/upgrade_service.h"
#include "gtest/gtest.h"

namespace drav::upgrade::test {
namespace {

using Components = std::map<std::string, std::pair<std::string, int>>;

// The components a recorded request reported: name -> (version, type).
Components Reported(const ::testing::LoopbackUpgradeServer::Exchange& exchange) {
  EXPECT_EQ("", exchange.problem);
  Components reported;
  for (const auto& component : exchange.param.components())
    reported[component.name()] = {component.ver(), component.type()};
  return reported;
}

class UpgradeServiceBundlePathsTest : public BundleRegistryTest {
 protected:
  // A bundle the cache holds at `version` (one saved resource), as a parse
  // leaves it.
  void CacheBundle(const std::string& bundle_name, const std::string& version) {
    const std::string url = "https://" + bundle_name + ".test/app.js";
    const std::string body = "go();";
    int32_t saved = 0;
    Service().SaveResourceAsync(
        url, body.data(), body.size(), [&saved](int32_t r) { saved = r; }, cache::kResourceScript,
        bundle_name, version, "h5offline");
    DrainPumps();
    ASSERT_EQ(static_cast<int32_t>(body.size()), saved);
  }

  static std::shared_ptr<PackageInfo> Stored(const std::string& name,
                                             const std::string& version,
                                             int32_t upgrade_type) {
    auto package = std::make_shared<PackageInfo>();
    package->SetName(name);
    package->SetVersion(version);
    package->SetUpgradeType(upgrade_type);
    package->SetBundleType("h5offline");
    package->SetMatchUrls({"https://" + name + ".test/"});
    return package;
  }
};

// A component check asks for the named bundles at the versions the cache
// holds, and for every bundle of the registry file at its stored version
// and type.
TEST_F(UpgradeServiceBundlePathsTest, AComponentCheckReportsCachedAndStoredVersions) {
  CacheBundle("cached", "3.2.1.0");
  Manager().AddPackInfo(Stored("news", "1.0.0.1", 7), false);
  ASSERT_TRUE(Manager().DumpBundleInfo(cache::GetBundleInfoPath()));
  Manager().ResetForTesting();  // Read back from the file by the check.
  Answer("upgrade_answer_minimal.textproto");

  CheckRecorder checks;
  Upgrade()->UpgradeComponents({"cached", "unknown"}, checks.Callback(), std::string(), true,
                               false);
  ASSERT_TRUE(checks.WaitFor(1));
  ASSERT_EQ(1u, upgrade_server_.exchanges().size());
  const auto exchange = upgrade_server_.exchanges()[0];
  EXPECT_EQ(UpgradeTask::kBundleCheck, exchange.param.upd_type());
  EXPECT_EQ((Components{{"cached", {"3.2.1.0", 1}}, {"news", {"1.0.0.1", 7}}, {"unknown", {"", 1}}}),
            Reported(exchange));
  EXPECT_TRUE(Manager().loaded());
}

// A repeated check runs again every interval, without a callback, through
// the same registry.
TEST_F(UpgradeServiceBundlePathsTest, ARepeatedCheckRunsEveryInterval) {
  CacheBundle("cached", "3.2.1.0");
  Answer("upgrade_answer_minimal.textproto");
  CheckRecorder checks;
  Upgrade()->UpgradeComponents({"cached"}, checks.Callback(), std::string(), false, true);
  ASSERT_TRUE(checks.WaitFor(1));
  ASSERT_TRUE(WaitUntil([] { return !Upgrade()->FindUpgradeTask("drav"); }));
  EXPECT_EQ(1u, upgrade_server_.exchanges().size());

  Manager().AddPackInfo(Stored("news", "1.0.0.1", 2), false);
  StepClock(static_cast<uint64_t>(
      cache::CacheConfig::GetInstance().GetIntValue("cms_drav_checkupdate_interval")));
  DrainPumps();
  ASSERT_TRUE(upgrade_server_.WaitForExchanges(2, 20s));
  ASSERT_TRUE(WaitUntil([] { return !Upgrade()->FindUpgradeTask("drav"); }));
  EXPECT_EQ((Components{{"cached", {"3.2.1.0", 1}}, {"news", {"1.0.0.1", 2}}}),
            Reported(upgrade_server_.exchanges()[1]));
  // Only the first check reports to a callback.
  DrainPumps();
  EXPECT_EQ(1u, checks.outcomes().size());
}

// An answer that takes a stored bundle away: its URLs and cached resources
// go, the stored package stays, and the bundle is checked again once its
// resources are gone.
TEST_F(UpgradeServiceBundlePathsTest, ABundleTakenAwayIsDeletedAndCheckedAgain) {
  // A second removal within the interval waits beyond the test.
  Upgrade()->SetRemovedBundleRecheckInterval(INT_MAX / 2);
  Manager().AddPackInfo(Stored("gone", "1.0", 2), false);
  CacheBundle("gone", "1.0");
  ASSERT_TRUE(Service().GetResource("https://gone.test/app.js"));
  ASSERT_EQ("gone", cache::BundleIndex::GetInstance().GetBundleNameMapping("https://gone.test/"));
  Answer("upgrade_answer_rollback.textproto", {{"BASE", package_server_.BaseUrl()}});

  CheckRecorder checks;
  Upgrade()->CheckUpgradeWithProductAndUrl(upgrade_server_.UpgradeUrl(), "vorel",
                                           UpgradeTask::kBundleCheck,
                                           {{"drav_param_auto_dl", "0"}}, checks.Callback());
  ASSERT_TRUE(checks.WaitFor(1));
  EXPECT_EQ(std::vector<std::string>{"gone"}, checks.outcomes()[0].components);
  // The check of the bundle alone, at the version the registry keeps.
  ASSERT_TRUE(upgrade_server_.WaitForExchanges(2, 20s));
  ASSERT_TRUE(WaitUntil([] { return !Upgrade()->FindUpgradeTask("drav"); }));
  DrainPumps();
  EXPECT_EQ((Components{{"gone", {"1.0", 2}}}), Reported(upgrade_server_.exchanges()[1]));
  EXPECT_FALSE(Service().GetResource("https://gone.test/app.js"));
  EXPECT_EQ("", cache::BundleIndex::GetInstance().GetBundleNameMapping("https://gone.test/"));
  ASSERT_TRUE(Manager().GetPackage("gone"));
  EXPECT_EQ("1.0", Manager().GetPackage("gone")->GetVersion());
  EXPECT_EQ(0u, package_server_.requests().size());
}

// The download pass over the registry: manifests, then bundles, each
// skipped when it is downloaded already (or, for a bundle, only downloaded
// on demand), the pass going on with the next bundle. Each download's end
// sets its state.
TEST_F(UpgradeServiceBundlePathsTest, TheDownloadPassSkipsWhatIsDownloadedAndGoesOn) {
  struct Stub {
    const char* name;
    int32_t manifest_state;
    int32_t bundle_state;
    int32_t occasion;
    int status;  // of the bundle's answer
  };
  const Stub kStubs[] = {
      {"a", DL_STATE_DONE, DL_STATE_NONE, 1, 200},
      {"b", DL_STATE_NONE, DL_STATE_NONE, 1, 200},
      {"c", DL_STATE_NONE, DL_STATE_NONE, kDlOccasionOnDemand, 200},
      {"d", DL_STATE_FAILED, DL_STATE_DONE, 1, 200},
      {"e", DL_STATE_NONE, DL_STATE_NONE, 1, 404},
  };
  for (const Stub& stub : kStubs) {
    const std::string name = stub.name;
    const std::string package =
        MakePackage(name, "1.0.0.0",
                    {{"https://" + name + ".test/index.html",
                      {{":status", "200"}, {"content-type", "text/html"}},
                      "<p>" + name + "</p>"}});
    ::testing::LoopbackPackageServer::Behaviour behaviour;
    behaviour.status = stub.status;
    package_server_.Serve("/pkg/" + name + ".pkg", package, behaviour);
    package_server_.Serve("/manifest/" + name + ".json", "{}");
    auto stored = Stored(name, "1.0.0.0", 2);
    stored->SetBundleUrl(package_server_.UrlOf("/pkg/" + name + ".pkg"));
    stored->SetManifestUrl(package_server_.UrlOf("/manifest/" + name + ".json"));
    stored->SetMd5(Digest("md5", package));
    stored->SetDlOccasion(stub.occasion);
    stored->SetDlManifestState(stub.manifest_state);
    stored->SetDlState(stub.bundle_state);
    Manager().AddPackInfo(stored, false);
  }
  // A package without URLs asks for nothing and stops nothing.
  Manager().AddPackInfo(Stored("0-no-urls", "1.0", 2), false);

  Manager().DownloadResourcesByPkgList();
  const std::set<std::string> expected = {"/manifest/b.json", "/manifest/c.json",
                                          "/manifest/d.json", "/manifest/e.json",
                                          "/pkg/a.pkg",       "/pkg/b.pkg",
                                          "/pkg/e.pkg"};
  ASSERT_TRUE(package_server_.WaitForRequests(expected.size(), 20s));
  ASSERT_TRUE(WaitUntil([&] {
    net::ResourceDownloader& downloader = net::ResourceDownloader::GetInstance();
    return downloader.RunningCountForTesting() == 0 && downloader.WaitingCountForTesting() == 0;
  }));
  DrainPumps();
  std::set<std::string> asked;
  for (const auto& request : package_server_.requests())
    asked.insert(request.path);
  EXPECT_EQ(expected, asked);
  EXPECT_EQ(expected.size(), package_server_.requests().size());

  const std::map<std::string, std::pair<int32_t, int32_t>> states = {
      {"a", {DL_STATE_DONE, DL_STATE_DONE}},   {"b", {DL_STATE_DONE, DL_STATE_DONE}},
      {"c", {DL_STATE_DONE, DL_STATE_NONE}},   {"d", {DL_STATE_DONE, DL_STATE_DONE}},
      {"e", {DL_STATE_DONE, DL_STATE_FAILED}},
  };
  for (const auto& [name, state] : states) {
    SCOPED_TRACE(name);
    std::shared_ptr<PackageInfo> package = Manager().GetPackage(name);
    ASSERT_TRUE(package);
    EXPECT_EQ(state.first, package->GetDlManifestState());
    EXPECT_EQ(state.second, package->GetDlState());
  }
  EXPECT_TRUE(Service().GetResource("https://b.test/index.html"));
  EXPECT_FALSE(Service().GetResource("https://c.test/index.html"));
}

}  // namespace
}  // namespace drav::upgrade::test
