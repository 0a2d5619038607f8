/*
 * Tests of the bundle registry, run against the process-wide manager singleton and the manifest
 * registry, which the fixture resets before and after each test so that every test starts empty.
 * They check that the registry file keeps every package field across a simulated restart, the
 * styled JSON form of both files, that failed and concurrent writes leave a whole file, how
 * loading finds the current or former file and reads it only once, and that loading takes in
 * cached manifests. Further tests cover URL mapping and replacement, disabled versions, the
 * one-second delayed state write, and what observers hear. Packages are flattened to field maps so
 * that a mismatch names its field.
 */
#include "drav/upgrade/upgrade_info_manager.h"

#include <json/reader.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drav/cache/bundle_index.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/file_utils.h"
#include "drav/cache/resource_cache_test_support.h"
#include "drav/cache/resource_service.h"
#include "drav/network/network_request.h"
#include "drav/upgrade/manifest_registry.h"
#include "drav/upgrade/upgrade_hooks.h"
#include "drav/upgrade/upgrade_service.h"
#include "gtest/gtest.h"
#include "testing/run_command.h"

namespace drav::upgrade {
namespace {

using Fields = std::map<std::string, std::string>;

// Every field of a package as text, named as in the registry file.
Fields AllFields(const PackageInfo& p) {
  // Flattening to text lets two packages be compared field by field; list fields are joined in
  // brackets so empty entries still show, e.g. URLs {"a", "", "b"} become "[a][][b]".
  Fields fields;
  fields["name"] = p.GetName();
  fields["version"] = p.GetVersion();
  fields["bundle_type"] = p.GetBundleType();
  fields["bundle_path"] = p.GetBundlePath();
  // to_string keeps the sign, so the size -123456 set by FullPackage must come back as "-123456".
  fields["size"] = std::to_string(p.GetSize());
  fields["md5"] = p.GetMd5();
  fields["resp_type"] = std::to_string(p.GetRespType());
  std::string urls;
  for (const std::string& url : p.GetMatchUrls())
    urls += "[" + url + "]";
  fields["match_urls"] = urls;
  fields["dl_state"] = std::to_string(p.GetDlState());
  fields["dl_manifest_state"] = std::to_string(p.GetDlManifestState());
  std::string extra;
  // Each pair becomes "[key=value]", so an empty value still shows, as in "[empty=]".
  for (const auto& [key, value] : p.GetExtraInfo())
    extra += "[" + key + "=" + value + "]";
  fields["extra_info"] = extra;
  // Flags are recorded as "1" or "0", the same form the registry file writes them in.
  fields["is_empty"] = p.IsEmpty() ? "1" : "0";
  fields["hd"] = p.IsHardCode() ? "1" : "0";
  fields["cut_peak"] = p.IsCutPeak() ? "1" : "0";
  fields["upgrade_type"] = std::to_string(p.GetUpgradeType());
  fields["bundle_url"] = p.GetBundleUrl();
  fields["sec_bundle_url"] = p.GetSecBundleUrl();
  fields["manifest_url"] = p.GetManifestUrl();
  fields["dl_occasion"] = std::to_string(p.GetDlOccasion());
  fields["dl_priority"] = std::to_string(p.GetDlPriority());
  return fields;
}

// A package with every stored field away from its default.
std::shared_ptr<PackageInfo> FullPackage(const std::string& name, bool flags) {
  // Every field differs from its default, so a field the file drops or resets shows up as a
  // mismatch; `flags` lets one package carry all flags set and another all clear, so both values
  // of each flag make the round trip.
  auto p = std::make_shared<PackageInfo>();
  p->SetName(name);
  p->SetVersion("1.2.3.4");
  p->SetBundleType("h5offline");
  p->SetBundlePath("C:\\bundles\\" + name);
  // The negative size and dl_priority check that signs survive the file.
  p->SetSize(-123456);
  p->SetMd5("0123456789abcdef0123456789abcdef");
  p->SetRespType(1);
  // The empty middle entry checks that empty URLs are kept, and kept in place.
  p->SetMatchUrls({"https://" + name + ".test/", "", "https://" + name + ".test/x?a=1"});
  p->SetDlState(DL_STATE_DONE);
  p->SetDlManifestState(DL_STATE_FAILED);
  // Quotes, non-ASCII bytes and an empty value exercise the JSON escaping of extra pairs.
  p->SetExtraInfo({{"sha256", "ab"}, {"k", "v \"quoted\" \xe4\xb8\xad"}, {"empty", ""}});
  p->SetEmpty(flags);
  p->SetHardCode(flags);
  p->SetCutPeak(flags);
  p->SetUpgradeType(5);
  p->SetBundleUrl("https://dl.test/" + name + "_1.2.3.4.pkg");
  p->SetSecBundleUrl("https://dl2.test/" + name + ".pkg");
  p->SetManifestUrl("https://dl.test/" + name + ".json");
  p->SetDlOccasion(kDlOccasionOnDemand);
  p->SetDlPriority(-7);
  return p;
}

// Only the name is set; the "plain" row of the Python check shows that such a package is written
// with an empty digest, clear flags and dl_priority 2.
std::shared_ptr<PackageInfo> NamedPackage(const std::string& name) {
  auto p = std::make_shared<PackageInfo>();
  p->SetName(name);
  return p;
}

// Resetting in both the constructor and the destructor keeps packages, observers, categories and
// manifests of one test from reaching the next, even when a test stops midway.
class UpgradeInfoManagerTest : public cache::test::ResourceCacheTest {
 protected:
  UpgradeInfoManagerTest() {
    Manager().ResetForTesting();
    ManifestRegistry::GetInstance().ResetForTesting();
  }
  ~UpgradeInfoManagerTest() override {
    // Draining comes first because ResetForTesting needs idle pumps, and queued manifest loads,
    // observer tasks or a delayed registry write must not run against the next test's state.
    DrainPumps();
    Manager().ResetForTesting();
    ManifestRegistry::GetInstance().ResetForTesting();
  }

  // GetInstance never destroys the manager, so every test shares it and relies on ResetForTesting.
  static UpgradeInfoManager& Manager() { return UpgradeInfoManager::GetInstance(); }

  // What a new process finds: a manager that has read nothing yet.
  static void RestartManager() {
    // Pending writes land first; the reset then clears loaded(), so the next GetPackages reads the
    // file again. The manifest registry is not reset here and keeps what it holds.
    DrainPumps();
    Manager().ResetForTesting();
  }

  static std::string BundleOfUrl(const std::string& url) {
    // Looks the URL up in the bundle index that AddPackInfo fills; an unmapped URL gives "".
    return cache::BundleIndex::GetInstance().GetBundleNameMapping(url);
  }
};

// Everything the registry writes comes back in a fresh manager, digest and
// flags included; the file itself is JSON that Python reads with the digest
// at the top level and the flags as numbers.
TEST_F(UpgradeInfoManagerTest, TheRegistryFileReloadsEveryField) {
  // Both flag settings and a defaults-only package, so each flag is checked set and clear.
  std::vector<std::shared_ptr<PackageInfo>> written = {FullPackage("news", true),
                                                       FullPackage("shop", false),
                                                       NamedPackage("plain")};
  for (const auto& package : written)
    Manager().AddPackInfo(package, false);
  // Written directly instead of through the delayed write, so the file exists at once.
  ASSERT_TRUE(Manager().DumpBundleInfo(cache::GetBundleInfoPath()));

  RestartManager();
  EXPECT_FALSE(Manager().loaded());
  // GetPackages performs the read; loaded() turns true only then.
  EXPECT_EQ(3u, Manager().GetPackages().size());
  EXPECT_TRUE(Manager().loaded());
  for (const auto& package : written) {
    SCOPED_TRACE(package->GetName());
    std::shared_ptr<PackageInfo> read = Manager().GetPackage(package->GetName());
    ASSERT_TRUE(read);
    // A different object proves the package came from the file and not from the instance kept
    // before the reset.
    EXPECT_NE(package.get(), read.get());
    const Fields expected = AllFields(*package);
    const Fields actual = AllFields(*read);
    // at() cannot throw here, since both maps come from AllFields and have the same keys.
    for (const auto& [field, value] : expected)
      EXPECT_EQ(value, actual.at(field)) << field;
  }
  // The reloaded match URLs are the bundle's in the cache again.
  EXPECT_EQ("news", BundleOfUrl("https://news.test/x?a=1"));

  // An independent parser checks the file's layout: md5 must be at the top level and absent from
  // dl_info, and the flags must be numbers, since Python would print True or False for JSON
  // booleans.
  const winsys::test::CommandResult python = winsys::test::RunCommand(
      {"python3", "-c",
       "import json,sys\n"
       "d=json.load(open(sys.argv[1]))['data']\n"
       "for p in sorted(d,key=lambda p:p['name']):\n"
       "  print(p['name'],p['md5'],p['is_empty'],p['hd'],p['cut_peak'],"
       "'md5' in p['dl_info'],p['dl_info']['dl_priority'])\n",
       HostPath(cache::GetBundleInfoPath())});
  // The script's error output is shown when it fails.
  ASSERT_EQ(0, python.exit_code) << python.err;
  // Rows are sorted by name; "plain" has an empty digest (hence the double space) and the default
  // dl_priority 2, while the others show -7.
  EXPECT_EQ(
      "news 0123456789abcdef0123456789abcdef 1 1 1 False -7\n"
      "plain  0 0 0 False 2\n"
      "shop 0123456789abcdef0123456789abcdef 0 0 0 False -7\n",
      python.out);
}

// Both files are jsoncpp's styled text; the mapping names each bundle's
// folder.
TEST_F(UpgradeInfoManagerTest, FilesAreStyledJson) {
  // An empty registry still writes "data" as an empty array, in jsoncpp's styled layout with
  // three-space indents.
  ASSERT_TRUE(Manager().DumpBundleInfo(cache::GetBundleInfoPath()));
  EXPECT_EQ("{\n   \"data\" : []\n}\n", HostRead(cache::GetBundleInfoPath()));

  Manager().AddPackInfo(NamedPackage("news"), false);
  Manager().AddPackInfo(NamedPackage("app"), false);
  ASSERT_TRUE(Manager().DumpBundleMapping());
  // The keys come out in sorted order ("app" before "news") although "news" was added first, as
  // jsoncpp orders object members by key.
  EXPECT_EQ("{\n   \"app\" : \"" + cache::GetResourceFileName("app") + "\",\n   \"news\" : \"" +
                cache::GetResourceFileName("news") + "\"\n}\n",
            HostRead(cache::GetCacheRootDir() + "mapping.txt"));
  // No temporary file stays behind.
  EXPECT_FALSE(HostExists(cache::GetCacheRootDir() + "mapping.txt.tmp"));
  // The temporary names are the target path plus ".tmp"; none may remain after a successful write.
  EXPECT_FALSE(HostExists(cache::GetBundleInfoPath() + ".tmp"));
}

// A write that cannot be made leaves the file it was to replace whole.
TEST_F(UpgradeInfoManagerTest, AFailedWriteKeepsTheOldFile) {
  Manager().AddPackInfo(NamedPackage("news"), false);
  ASSERT_TRUE(Manager().DumpBundleInfo(cache::GetBundleInfoPath()));
  ASSERT_TRUE(Manager().DumpBundleMapping());
  const std::string info = HostRead(cache::GetBundleInfoPath());
  const std::string mapping = HostRead(cache::GetCacheRootDir() + "mapping.txt");

  // A folder where the temporary file goes makes every write fail.
  HostWrite(cache::GetBundleInfoPath() + ".tmp\\x", "");
  HostWrite(cache::GetCacheRootDir() + "mapping.txt.tmp\\x", "");
  // Adding "shop" makes a successful write differ from the saved text, so the comparisons below
  // show that nothing was replaced.
  Manager().AddPackInfo(NamedPackage("shop"), false);
  // Captures the log to check that the registry write reports its failure.
  cache::test::LogCapture log;
  EXPECT_FALSE(Manager().DumpBundleInfo(cache::GetBundleInfoPath()));
  EXPECT_FALSE(Manager().DumpBundleMapping());
  EXPECT_NE(std::string::npos, log.Text().find("DumpBundleInfo fail. no file")) << log.Text();
  EXPECT_EQ(info, HostRead(cache::GetBundleInfoPath()));
  EXPECT_EQ(mapping, HostRead(cache::GetCacheRootDir() + "mapping.txt"));
}

// Writes from many threads never interleave, and a reader never finds a
// torn or missing file: every read, while they run and after, is a whole
// registry of every bundle.
TEST_F(UpgradeInfoManagerTest, ConcurrentWritesLeaveAWholeFile) {
  // Twenty bundles with alternating flags make each registry text long enough that a torn read
  // would be likely to show.
  constexpr int kBundles = 20;
  for (int i = 0; i < kBundles; ++i)
    Manager().AddPackInfo(FullPackage("bundle" + std::to_string(i), i % 2 == 0), false);
  const std::string info_path = cache::GetBundleInfoPath();
  const std::string mapping_path = cache::GetCacheRootDir() + "mapping.txt";
  // Both files exist before the reader starts, so its very first read must already find twenty
  // bundles.
  ASSERT_TRUE(Manager().DumpBundleInfo(info_path));
  ASSERT_TRUE(Manager().DumpBundleMapping());

  // The number of bundles a file lists, or -1 when it is not whole JSON.
  auto count_bundles = [](const std::string& text, bool mapping) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) ||
        !root.isObject()) {
      return -1;
    }
    if (mapping)
      return static_cast<int>(root.size());
    return root["data"].isArray() ? static_cast<int>(root["data"].size()) : -1;
  };

  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::atomic<int> torn{0};
  // Writers change only dl_state and never the number of bundles, so any read that does not count
  // 20 in either file is a torn or missing file.
  std::thread reader([&] {
    while (!stop.load()) {
      if (count_bundles(HostRead(info_path), false) != kBundles)
        ++torn;
      if (count_bundles(HostRead(mapping_path), true) != kBundles)
        ++torn;
      ++reads;
    }
  });
  std::vector<std::thread> writers;
  // Threads 0 to 3 write the registry and threads 4 and 5 the mapping, so writes of the same file
  // and of different files overlap.
  for (int t = 0; t < 6; ++t) {
    writers.emplace_back([&, t] {
      // Each thread takes its own bundle, bundle0 to bundle5, all stored above.
      std::shared_ptr<PackageInfo> mine = Manager().GetPackage("bundle" + std::to_string(t));
      for (int i = 0; i < 30; ++i) {
        // Each write differs from the others in flight.
        mine->SetDlState(i % 2 == 0 ? DL_STATE_DONE : DL_STATE_FAILED);
        EXPECT_TRUE(t < 4 ? Manager().DumpBundleInfo(info_path) : Manager().DumpBundleMapping());
      }
    });
  }
  for (std::thread& writer : writers)
    writer.join();
  stop = true;
  reader.join();
  // At least one read must have run, or a torn count of zero would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(0, torn.load());
  EXPECT_EQ(kBundles, count_bundles(HostRead(info_path), false));
  EXPECT_EQ(kBundles, count_bundles(HostRead(mapping_path), true));
}

// Records what the registry tells its observers, by bundle name.
class RecordingObserver : public drav::cc::DravObserver {
 public:
  // The fixed answer lets one test compare an observer that wants upgrade news with one that does
  // not.
  explicit RecordingObserver(bool interested = true) : interested_(interested) {}

  // The question itself is recorded, so a test sees that it was asked of an uninterested observer
  // too.
  bool IsInterested(const std::string& bundle_name, const std::string& bundle_type) override {
    Add("interested? " + bundle_name + " " + bundle_type);
    return interested_;
  }
  void OnBundleDownloaded(PackagePtr package, int code) override {
    Add("bundle " + package->GetName() + " " + std::to_string(code));
  }
  void OnManifestLoaded(PackagePtr package, int code) override {
    Add("manifest " + package->GetName() + " " + std::to_string(code) + " " +
        package->GetManifestContent());
  }
  void OnPackageUpdate(PackagePtr package) override { Add("update " + package->GetName()); }
  // Sorting by name makes the record independent of the order the packages arrive in; e.g. "loaded
  // news=<manifest> shop", where a bundle without manifest content appears bare.
  void OnPackagesLoaded(const std::vector<PackagePtr>& packages) override {
    std::map<std::string, std::string> loaded;
    for (const PackagePtr& package : packages)
      loaded[package->GetName()] = package->GetManifestContent();
    std::string text = "loaded";
    for (const auto& [name, content] : loaded)
      text += " " + name + (content.empty() ? "" : "=" + content);
    Add(text);
  }
  // For a bundle that is not stored, the name and version are empty and the record reads "rollback
  // ".
  void OnRollback(PackagePtr package) override {
    Add("rollback " + package->GetName() + " " + package->GetVersion());
  }

  // Returns a copy under the lock, since callbacks can arrive on the pump threads while the test
  // reads.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }

  const bool interested_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// How the registry file is found and what a broken one does.
TEST_F(UpgradeInfoManagerTest, LoadingReadsTheFileOrItsFormerPlaceOnce) {
  // The file names the version "bundle_version"; the test later expects GetVersion to return
  // "2.0".
  const std::string registry = "{\"data\": [{\"name\": \"news\", \"bundle_version\": \"2.0\"}]}";
  struct Case {
    const char* name;
    const char* current;  // null: no file
    const char* former;
    bool loaded;
    std::vector<std::string> packages;
    const char* log_line;
  };
  // The current file wins over the former one ("old" is never read); the former is read only when
  // the current file is missing. Top-level text that is not an object, or that lacks "data", logs
  // the missing key, and a failed read leaves loaded() false.
  const Case kCases[] = {
      {"the current file", registry.c_str(), R"({"data": [{"name": "old"}]})", true, {"news"},
       "LoadBundleInfo path="},
      {"the former file", nullptr, registry.c_str(), true, {"news"}, "LoadBundleInfo path="},
      {"no file", nullptr, nullptr, false, {}, "LoadBundleInfo path="},
      {"not JSON", "{\"data\": [", nullptr, false, {}, "LoadBundleInfo fail. FromJsonString err"},
      {"no data", R"({"packages": []})", nullptr, false, {}, "no key \"data\""},
      {"data is no list", R"({"data": {}})", nullptr, false, {}, "error, data is not array"},
      {"a list", R"([1])", nullptr, false, {}, "no key \"data\""},
      // An entry that fails is still added with what was read before.
      {"a bad entry", R"({"data": [{"bundle_type": "h5offline", "name": "x", "size": "big"}]})",
       nullptr, true, {"x"}, "parse packinfo fail id=0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RestartManager();
    // Both places are cleared, so each case sees only the files it writes; GetBundleInfoFile is
    // the former place.
    cache::RemoveFile(cache::GetBundleInfoPath());
    cache::RemoveFile(cache::GetBundleInfoFile());
    if (c.current)
      HostWrite(cache::GetBundleInfoPath(), c.current);
    if (c.former)
      HostWrite(cache::GetBundleInfoFile(), c.former);
    cache::test::LogCapture log;
    std::vector<std::string> names;
    // GetPackages performs the read; each case yields at most one package, so the unordered map's
    // order does not matter.
    for (const auto& [name, package] : Manager().GetPackages())
      names.push_back(name);
    EXPECT_EQ(c.packages, names);
    EXPECT_EQ(c.loaded, Manager().loaded());
    EXPECT_NE(std::string::npos, log.Text().find(c.log_line)) << log.Text();
    // Lets the manifest loads and observer tasks queued by this read finish before the next case
    // resets the manager.
    DrainPumps();
  }
  // Once loaded, the file is not read again.
  RestartManager();
  HostWrite(cache::GetBundleInfoPath(), registry);
  // Reading twice with different content shows that the second call is ignored once loaded() is
  // true.
  Manager().LoadBundleInfo(cache::GetBundleInfoPath());
  ASSERT_TRUE(Manager().loaded());
  HostWrite(cache::GetBundleInfoPath(), R"({"data": [{"name": "later"}]})");
  Manager().LoadBundleInfo(cache::GetBundleInfoPath());
  EXPECT_FALSE(Manager().GetPackage("later"));
  ASSERT_TRUE(Manager().GetPackage("news"));
  EXPECT_EQ("2.0", Manager().GetPackage("news")->GetVersion());
  // Not found yet: every use tries again, and finds a file written since.
  RestartManager();
  // With no file, loaded() stays false, so the next GetPackages tries again and finds the file
  // written afterwards.
  cache::RemoveFile(cache::GetBundleInfoPath());
  EXPECT_TRUE(Manager().GetPackages().empty());
  HostWrite(cache::GetBundleInfoPath(), registry);
  EXPECT_EQ(1u, Manager().GetPackages().size());
}

// After reading the file the manager loads every stored bundle's manifest
// from the cache into the manifest registry (and its rewrites into the
// bundle index), then tells the observers.
TEST_F(UpgradeInfoManagerTest, LoadingTakesInTheCachedManifests) {
  // The manifest maps one URL prefix to a rewrite, which loading must copy into the bundle index.
  const std::string manifest = R"({"url_rewrite": {"https://news.test/": "https://news.test/a"}})";
  const std::string manifest_url = "https://dl.test/news.json";
  int32_t saved = 0;
  // Stores the manifest in the cache as bundle "news", version 1.0; the callback reports the bytes
  // saved, checked below against the manifest's size.
  Service().SaveResourceAsync(
      manifest_url, manifest.data(), manifest.size(), [&saved](int32_t r) { saved = r; },
      cache::kResourceManifest, "news", "1.0", "h5offline");
  DrainPumps();
  ASSERT_EQ(static_cast<int32_t>(manifest.size()), saved);
  auto news = NamedPackage("news");
  news->SetManifestUrl(manifest_url);
  Manager().AddPackInfo(news, false);
  auto shop = NamedPackage("shop");
  // This manifest is never saved, so its load finds nothing: the registry holds no manifest for
  // "shop" and the observer lists it without content.
  shop->SetManifestUrl("https://dl.test/never-downloaded.json");
  Manager().AddPackInfo(shop, false);
  ASSERT_TRUE(Manager().DumpBundleInfo(cache::GetBundleInfoPath()));

  RestartManager();
  auto observer = std::make_shared<RecordingObserver>();
  // The observer is registered before loading, so it hears OnPackagesLoaded exactly once.
  Manager().AddObserver(observer);
  Manager().LoadBundleInfo(cache::GetBundleInfoPath());
  DrainPumps();
  // One call and nothing else: loading asks no interest questions and reports no upgrades.
  EXPECT_EQ(std::vector<std::string>{"loaded news=" + manifest + " shop"}, observer->calls());
  std::shared_ptr<const ManifestInfo> registered = ManifestRegistry::GetInstance().GetManifest("news");
  ASSERT_TRUE(registered);
  EXPECT_EQ(manifest, registered->content);
  EXPECT_FALSE(ManifestRegistry::GetInstance().GetManifest("shop"));
  EXPECT_EQ((std::map<std::string, std::string>{{"https://news.test/", "https://news.test/a"}}),
            cache::BundleIndex::GetInstance().GetRewriteMappings("news"));
  EXPECT_EQ(manifest, Manager().GetPackage("news")->GetManifestContent());
}

// A stored bundle's match URLs are the bundle's in the cache; a new package
// of the name replaces the old one with its URLs and fresh states.
TEST_F(UpgradeInfoManagerTest, AddedPackagesMapTheirUrlsAndReplaceTheStoredOne) {
  auto first = FullPackage("news", false);
  first->SetMatchUrls({"https://news.test/old/", "https://news.test/both/"});
  Manager().AddPackInfo(first, false);
  EXPECT_EQ("news", BundleOfUrl("https://news.test/old/"));
  EXPECT_EQ("news", BundleOfUrl("https://news.test/both/"));
  // The category comes from the package's bundle_type, "h5offline" from FullPackage.
  EXPECT_EQ("h5offline", Manager().GetPackageCategory("news"));

  auto second = NamedPackage("news");
  second->SetVersion("2.0");
  second->SetBundleType("other");
  second->SetMatchUrls({"https://news.test/both/", "https://news.test/new/"});
  Manager().AddPackInfo(second, false);
  // The registry holds the second object itself, and its dl_state is NONE because no state is
  // carried over from the replaced package, which was DONE.
  EXPECT_EQ(second, Manager().GetPackage("news"));
  EXPECT_EQ(DL_STATE_NONE, Manager().GetPackage("news")->GetDlState());
  // A URL only the old package listed is unmapped; a shared one stays mapped and a new one is
  // added.
  EXPECT_EQ("", BundleOfUrl("https://news.test/old/"));
  EXPECT_EQ("news", BundleOfUrl("https://news.test/both/"));
  EXPECT_EQ("news", BundleOfUrl("https://news.test/new/"));
  // The category is the one remembered at the first question.
  EXPECT_EQ("h5offline", Manager().GetPackageCategory("news"));
  // A bundle not stored has none, and none is remembered for it.
  EXPECT_EQ("", Manager().GetPackageCategory("shop"));
  auto shop = NamedPackage("shop");
  shop->SetBundleType("h5offline");
  Manager().AddPackInfo(shop, false);
  EXPECT_EQ("h5offline", Manager().GetPackageCategory("shop"));
  EXPECT_EQ(2u, Manager().PackageCount());

  // Clearing removes both the package and its URLs from the index, leaving only "shop".
  Manager().ClearByBundle("news");
  EXPECT_FALSE(Manager().GetPackage("news"));
  EXPECT_EQ("", BundleOfUrl("https://news.test/both/"));
  EXPECT_EQ(1u, Manager().PackageCount());
}

// "disable_version" in a package's extra pairs, against the stored version.
TEST_F(UpgradeInfoManagerTest, DisabledVersions) {
  struct Case {
    const char* stored;  // null: nothing stored
    const char* version;
    const char* disable;  // null: no such pair
    bool disabled;
  };
  // An empty stored version or disable value never disables. "OLD_VER" needs a strictly greater
  // version: 2.0 over 1.0 is disabled, 1.0 over 1.0 is not. Any other value compares by number
  // parts against the stored version: 1.0 and 1.0.1 disable 1.0, 0.9 does not, and 1.9 does not
  // disable 1.10 because 9 is less than 10.
  const Case kCases[] = {
      {"1.0", "2.0", nullptr, false},   {"1.0", "2.0", "", false},
      {nullptr, "2.0", "9.0", false},   {"", "2.0", "9.0", false},
      {"1.0", "2.0", "OLD_VER", true},  {"1.0", "1.0", "OLD_VER", false},
      {"2.0", "1.0", "OLD_VER", false}, {"1.0", "5.0", "1.0", true},
      {"1.0", "5.0", "1.0.1", true},    {"1.0", "5.0", "0.9", false},
      {"1.10", "5.0", "1.9", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.stored ? c.stored : "(none)") + " " + c.version + " " +
                 (c.disable ? c.disable : "(none)"));
    // Clearing first makes each case start with only the stored version it names.
    Manager().ClearByBundle("news");
    if (c.stored) {
      auto stored = NamedPackage("news");
      stored->SetVersion(c.stored);
      Manager().AddPackInfo(stored, false);
    }
    auto package = NamedPackage("news");
    package->SetVersion(c.version);
    if (c.disable)
      package->SetExtraInfo({{"disable_version", c.disable}});
    EXPECT_EQ(c.disabled, Manager().IsDisabledVersion(package));
  }
}

// A disabled version is not stored: the bundle's URLs and cached resources
// go, the stored package stays.
TEST_F(UpgradeInfoManagerTest, ADisabledVersionTakesTheBundleAway) {
  auto stored = NamedPackage("disabled");
  stored->SetVersion("1.0");
  stored->SetMatchUrls({"https://disabled.test/"});
  Manager().AddPackInfo(stored, false);
  const std::string url = "https://disabled.test/app.js";
  const std::string body = "go();";
  // A cached resource of the bundle shows that the removal also deletes cached files, both on disk
  // and in the service.
  Service().SaveWebResourceAsync(url, {{"Content-Type", "application/javascript"}}, body.data(),
                                 body.size(), nullptr, "disabled", cache::kCurrentVersion,
                                 "h5offline");
  DrainPumps();
  ASSERT_TRUE(HostExists(BodyPath(url, "disabled")));

  // The check of the bundle that follows the removal finds no network
  // service here: it ends at once instead of waiting for one.
  UpgradeService* service = UpgradeService::GetInstance();
  service->SetTaskTimeout(0);
  service->SetRemovedBundleRecheckInterval(0);
  auto disabling = NamedPackage("disabled");
  disabling->SetVersion("3.0");
  disabling->SetExtraInfo({{"disable_version", "OLD_VER"}});
  // Version 3.0 is greater than the stored 1.0, so "OLD_VER" disables it and the bundle is
  // removed.
  Manager().AddPackInfo(disabling, false);
  DrainPumps();
  // The stored package object stays although its URLs and resources are gone.
  EXPECT_EQ(stored, Manager().GetPackage("disabled"));
  EXPECT_EQ("", BundleOfUrl("https://disabled.test/"));
  EXPECT_FALSE(HostExists(BodyPath(url, "disabled")));
  EXPECT_FALSE(Service().GetResource(url));
  // No task waits any longer: the recheck that follows the removal has already ended.
  EXPECT_EQ(0u, service->WaitingTaskCount());
  // The service singleton outlives the test, so its timeout and recheck interval are restored for
  // later tests.
  service->SetTaskTimeout(net::NetworkRequest::kDefaultTimeoutMs);
  service->SetRemovedBundleRecheckInterval(-1);
}

// State changes reach the file one second after the first of them, in one
// write.
TEST_F(UpgradeInfoManagerTest, DownloadStatesAreWrittenASecondLater) {
  Manager().AddPackInfo(NamedPackage("news"), false);
  const std::string path = cache::GetBundleInfoPath();
  // Both kinds change the one bundle; the stored package shows them at once, before any write.
  Manager().UpdateDownloadState("news", kDownloadBundle, DL_STATE_DONE);
  Manager().UpdateDownloadState("news", kDownloadManifest, DL_STATE_FAILED);
  EXPECT_EQ(DL_STATE_DONE, Manager().GetPackage("news")->GetDlState());
  EXPECT_EQ(DL_STATE_FAILED, Manager().GetPackage("news")->GetDlManifestState());
  // At 999 ms the delayed write has not yet run; one more millisecond reaches the one-second mark
  // and the file appears, written once for both changes.
  StepClock(999);
  DrainPumps();
  EXPECT_FALSE(HostExists(path));
  StepClock(1);
  DrainPumps();
  ASSERT_TRUE(HostExists(path));
  // Reading the file in a fresh manager shows that both states were persisted.
  RestartManager();
  EXPECT_EQ(1u, Manager().GetPackages().size());
  ASSERT_TRUE(Manager().GetPackage("news"));
  EXPECT_EQ(DL_STATE_DONE, Manager().GetPackage("news")->GetDlState());
  EXPECT_EQ(DL_STATE_FAILED, Manager().GetPackage("news")->GetDlManifestState());

  // A bundle that is not stored changes nothing but still writes the file.
  ASSERT_TRUE(cache::RemoveFile(path));
  Manager().UpdateDownloadState("unknown", kDownloadBundle, DL_STATE_DONE);
  EXPECT_FALSE(Manager().GetPackage("unknown"));
  StepClock(1000);
  DrainPumps();
  EXPECT_TRUE(HostExists(path));
}

// Observers hear of upgrades they are interested in, and of rollbacks.
TEST_F(UpgradeInfoManagerTest, ObserversHearOfUpgradesAndRollbacks) {
  auto interested = std::make_shared<RecordingObserver>(true);
  auto indifferent = std::make_shared<RecordingObserver>(false);
  Manager().AddObserver(interested);
  Manager().AddObserver(indifferent);
  auto news = NamedPackage("news");
  news->SetBundleType("h5offline");
  news->SetVersion("1.0");
  // The empty-named package produces no record at all, not even an interest question, while "news"
  // is asked of both observers and only the interested one hears the update.
  Manager().OnPackageUpgrade(news);
  Manager().OnPackageUpgrade(NamedPackage(""));
  Manager().AddPackInfo(news, false);
  // Rollbacks reach both observers without an interest question; the stored "news" shows version
  // 1.0, and the unknown bundle gives empty fields.
  Manager().OnPackageRollback("news");
  Manager().OnPackageRollback("unknown");
  EXPECT_EQ((std::vector<std::string>{"interested? news h5offline", "update news",
                                      "rollback news 1.0", "rollback  "}),
            interested->calls());
  EXPECT_EQ((std::vector<std::string>{"interested? news h5offline", "rollback news 1.0",
                                      "rollback  "}),
            indifferent->calls());
  // Once removed, the observer hears nothing more, so its four records stay.
  Manager().RemoveObserver(interested.get());
  Manager().OnPackageUpgrade(news);
  EXPECT_EQ(4u, interested->calls().size());
}

}  // namespace
}  // namespace drav::upgrade
