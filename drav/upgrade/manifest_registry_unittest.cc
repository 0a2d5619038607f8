#include "drav/upgrade/manifest_registry.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drav/cache/bundle_index.h"
#include "drav/cache/file_utils.h"
#include "drav/cache/resource_cache_test_support.h"
#include "drav/cache/resource_service.h"
#include "gtest/gtest.h"

namespace drav::upgrade {
namespace {

using Rewrites = std::map<std::string, std::string>;

class ManifestRegistryTest : public cache::test::ResourceCacheTest {
 protected:
  ManifestRegistryTest() { ManifestRegistry::GetInstance().ResetForTesting(); }
  ~ManifestRegistryTest() override {
    ManifestRegistry::GetInstance().ResetForTesting();
    cache::BundleIndex::GetInstance().ClearForTesting();
  }

  static ManifestRegistry& Registry() { return ManifestRegistry::GetInstance(); }

  static Rewrites IndexRewrites(const std::string& bundle_name) {
    return cache::BundleIndex::GetInstance().GetRewriteMappings(bundle_name);
  }

  // Saves `content` as the manifest of `bundle_name` at `url`, as the
  // downloader does, and waits until it is written.
  void SaveManifest(const std::string& url,
                    const std::string& bundle_name,
                    const std::string& content) {
    int32_t result = 0;
    Service().SaveResourceAsync(
        url, content.data(), content.size(), [&result](int32_t r) { result = r; },
        cache::kResourceManifest, bundle_name, "1.0.0.0", "h5offline");
    DrainPumps();
    ASSERT_EQ(static_cast<int32_t>(content.size()), result);
  }

  static std::shared_ptr<PackageInfo> Package(const std::string& name,
                                              const std::string& manifest_url) {
    auto package = std::make_shared<PackageInfo>();
    package->SetName(name);
    package->SetManifestUrl(manifest_url);
    return package;
  }
};

// The URL rewrites a manifest gives, from the manifest's texts as the
// upgrade server may send them; the table is the contract of the parse.
TEST_F(ManifestRegistryTest, RewritesComeFromTheUrlRewriteObjectOnly) {
  struct Case {
    const char* name;
    const char* manifest;
    Rewrites rewrites;
  };
  const Case kCases[] = {
      {"strings, taken in name order",
       R"({"url_rewrite": {"https://b.test/": "https://cdn.test/b.html",
                           "https://a.test/": "https://cdn.test/a.html"}, "other": 1})",
       {{"https://a.test/", "https://cdn.test/a.html"},
        {"https://b.test/", "https://cdn.test/b.html"}}},
      {"an empty object", R"({"url_rewrite": {}})", {}},
      {"no url_rewrite", R"({"version": "1.0"})", {}},
      {"a null url_rewrite", R"({"url_rewrite": null})", {}},
      {"a url_rewrite that is text", R"({"url_rewrite": "https://a.test/"})", {}},
      {"a url_rewrite that is a list", R"({"url_rewrite": ["https://a.test/"]})", {}},
      {"numbers, flags and null as text",
       R"({"url_rewrite": {"n": 5, "neg": -7, "t": true, "f": false, "z": null, "w": 5.0}})",
       {{"n", "5"}, {"neg", "-7"}, {"t", "true"}, {"f", "false"}, {"z", ""}, {"w", "5"}}},
      {"list and object values are skipped",
       R"({"url_rewrite": {"a": [1], "b": {"c": "d"}, "e": "f"}})",
       {{"e", "f"}}},
      {"a manifest that is a list", R"([{"url_rewrite": {"a": "b"}}])", {}},
      {"a manifest that is a number", "17", {}},
      {"not JSON", R"({"url_rewrite": {"a": )", {}},
      {"empty text", "", {}},
  };
  int index = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string bundle = "bundle" + std::to_string(index++);
    Registry().AddManifestContent(bundle, c.manifest);
    std::shared_ptr<const ManifestInfo> stored = Registry().GetManifest(bundle);
    ASSERT_TRUE(stored);
    // The text is stored whole, rewrites or not.
    EXPECT_EQ(bundle, stored->bundle_name);
    EXPECT_EQ(c.manifest, stored->content);
    EXPECT_EQ(c.rewrites, stored->url_rewrites);
    EXPECT_EQ(c.rewrites, IndexRewrites(bundle));
  }
  EXPECT_EQ(static_cast<size_t>(index), Registry().Size());
}

TEST_F(ManifestRegistryTest, AManifestThatIsNotJsonIsLoggedWhole) {
  cache::test::LogCapture log;
  Registry().AddManifestContent("news", "{not json");
  EXPECT_NE(std::string::npos, log.Text().find("parse fail. bn=news,manifest={not json"))
      << log.Text();
}

// A second manifest replaces the first in the registry; the bundle index
// keeps what both registered, the second's values winning.
TEST_F(ManifestRegistryTest, ASecondManifestReplacesTheFirstAndAddsToTheIndex) {
  Registry().AddManifestContent("news", R"({"url_rewrite": {"a": "1", "b": "2"}})");
  Registry().AddManifestContent("news", R"({"url_rewrite": {"b": "3", "c": "4"}})");
  std::shared_ptr<const ManifestInfo> stored = Registry().GetManifest("news");
  ASSERT_TRUE(stored);
  EXPECT_EQ((Rewrites{{"b", "3"}, {"c", "4"}}), stored->url_rewrites);
  EXPECT_EQ((Rewrites{{"a", "1"}, {"b", "3"}, {"c", "4"}}), IndexRewrites("news"));
  EXPECT_EQ(1u, Registry().Size());

  // A broken one still replaces the stored manifest; the index keeps its
  // rewrites.
  Registry().AddManifestContent("news", "[");
  stored = Registry().GetManifest("news");
  ASSERT_TRUE(stored);
  EXPECT_EQ("[", stored->content);
  EXPECT_TRUE(stored->url_rewrites.empty());
  EXPECT_EQ((Rewrites{{"a", "1"}, {"b", "3"}, {"c", "4"}}), IndexRewrites("news"));
  // Other bundles are untouched.
  EXPECT_FALSE(Registry().GetManifest("other"));
  EXPECT_TRUE(IndexRewrites("other").empty());
}

// The manifest comes back from the cache byte for byte, also after a
// restart; anything missing gives the empty text with its log line.
TEST_F(ManifestRegistryTest, LoadManifestContentReadsTheCachedManifest) {
  const std::string url = "https://dl.test/news/manifest.json";
  // Binary-safe and longer than one read piece.
  std::string content = R"({"url_rewrite": {"https://news.test/": "https://news.test/i.html"}})";
  content += std::string(10000, ' ');
  content += "\r\n\x01";
  SaveManifest(url, "news", content);
  EXPECT_EQ(content, LoadManifestContentByBn(Package("news", url)));
  SimulateRestart();
  EXPECT_EQ(content, LoadManifestContentByBn(Package("news", url)));

  struct Case {
    const char* name;
    std::shared_ptr<PackageInfo> package;
    const char* log_line;
  };
  const Case kCases[] = {
      {"no package", nullptr, "LoadManifestContentByBn url null"},
      {"no manifest URL", Package("news", ""), "LoadManifestContentByBn url null"},
      {"not cached", Package("news", "https://dl.test/other.json"),
       "LoadManifestContentByBn no res"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    cache::test::LogCapture log;
    EXPECT_EQ("", LoadManifestContentByBn(c.package));
    EXPECT_NE(std::string::npos, log.Text().find(c.log_line)) << log.Text();
  }

  // A body file that went away (the index still names it) gives nothing.
  ASSERT_TRUE(cache::RemoveFile(BodyPath(url, "news")));
  EXPECT_EQ("", LoadManifestContentByBn(Package("news", url)));
}

}  // namespace
}  // namespace drav::upgrade
