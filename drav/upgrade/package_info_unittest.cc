/*
 * Unit tests for PackageInfo: building it from a ComponentRet announcement, reading it from JSON
 * values and strings, and writing it back with ToJson and ToString. They also cover
 * cc::PackageInfoBridge, which forwards calls to a PackageInfo it does not own. Helpers build a
 * component with fixed fields plus chosen key/value pairs, and a package with every field set away
 * from its defaults. A field-by-field comparison backs most tests. RecordingRegistrar installs
 * itself for its lifetime to show which URL and bundle-name pairs reach the registrar, and
 * test::DravLogCapture collects the log lines a call emits. Table-driven tests build a fresh
 * package for each case, so no state carries over.
 */
#include "drav/upgrade/package_info.h"

#include <json/json.h>

#include <climits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "drav/common/drav_utils.h"
#include "drav/common/drav_log_capture_for_testing.h"
#include "drav/upgrade/upgrade_messages.h"
#include "gtest/gtest.h"

namespace drav::upgrade {
namespace {

using Pairs = std::map<std::string, std::string>;
using Urls = std::vector<std::string>;

// Records what ParseMatchUrl registers, installed for its lifetime.
class RecordingRegistrar : public BundleUrlRegistrar {
 public:
  // The value SetBundleUrlRegistrar returns is kept and handed back to it on destruction, so a
  // registrar made inside a loop body stops recording when that iteration ends and the one in
  // place before it is reinstated.
  RecordingRegistrar() : previous_(SetBundleUrlRegistrar(this)) {}
  ~RecordingRegistrar() override { SetBundleUrlRegistrar(previous_); }

  // Calls are appended in order and duplicates are kept, so tests can compare against an exact
  // ordered vector.
  void AddUrlToBundleMap(const std::string& url, const std::string& bundle_name) override {
    added.emplace_back(url, bundle_name);
  }

  // Pairs of URL and bundle name, in the order they were registered.
  std::vector<std::pair<std::string, std::string>> added;

 private:
  BundleUrlRegistrar* const previous_;
};

// A component as an answer announces it (messages are not copyable, hence
// the pointer).
std::unique_ptr<ComponentRet> MakeComponent(
    int32_t res_type,
    const std::vector<std::pair<std::string, std::string>>& key_values) {
  // The fixed fields differ from PackageInfo's defaults, so tests can see which of them reach the
  // package; ver_code and err_code have no matching getter and do not show up in any expectation.
  auto owned = std::make_unique<ComponentRet>();
  ComponentRet& component = *owned;
  component.name.Assign("news");
  component.ver_code = 77;
  component.ver_name.Assign("1.2.3.4");
  component.res_type = res_type;
  component.err_code = 9;
  component.url.Assign("https://cdn.example/news.pkg");
  component.sec_url.Assign("https://cdn2.example/news.pkg");
  component.size = 4096;
  component.md5.Assign("0123456789abcdef0123456789abcdef");
  // Pairs are added in the given order and repeated keys are kept, which lets tests check whether
  // the first or the last occurrence of a key wins.
  for (const auto& [key, value] : key_values) {
    UpgKeyValue* pair = component.key_val_.Add();
    pair->key.Assign(key);
    pair->value.Assign(value);
  }
  return owned;
}

// EXPECT_TRUE rather than ASSERT_TRUE because gtest's ASSERT macros need a void function; on a bad
// literal the text and parser errors are reported and a null value is returned.
Json::Value Parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors))
      << text << ": " << errors;
  return value;
}

// A package with every field away from its default.
PackageInfo MakeFullPackage() {
  // Values are chosen to differ from the defaults checked in DefaultsAndCopies (upgrade type 2,
  // occasion 1, priority 2, flags false). An empty match URL, an empty extra value and a
  // backslashed path make round trips prove that empties and escapes survive.
  PackageInfo package;
  package.SetName("news");
  package.SetVersion("2.0.0.1");
  package.SetBundleType("h5offline");
  package.SetBundlePath("files\\drav_2\\news");
  package.SetSize(123456);
  package.SetMd5("fedcba9876543210fedcba9876543210");
  package.SetRespType(1);
  package.SetMatchUrls({"https://a.example/", "", "https://b.example/x"});
  package.SetDlState(DL_STATE_DONE);
  package.SetDlManifestState(DL_STATE_FAILED);
  package.SetExtraInfo({{"channel", "beta"}, {"z", ""}});
  package.SetManifestContent("{\"files\":[]}");
  package.SetEmpty(true);
  package.SetHardCode(true);
  package.SetCutPeak(true);
  package.SetUpgradeType(5);
  package.SetBundleUrl("https://cdn.example/news.pkg");
  package.SetSecBundleUrl("https://cdn2.example/news.pkg");
  package.SetManifestUrl("https://cdn.example/news.manifest");
  package.SetDlOccasion(3);
  package.SetDlPriority(-4);
  return package;
}

// Every field of `actual` against `expected`, each named in a failure.
void ExpectSameFields(const PackageInfo& expected, const PackageInfo& actual) {
  // One EXPECT per getter, so a failure names the field; the 21 getters here are the 21 setters
  // MakeFullPackage calls.
  EXPECT_EQ(expected.GetName(), actual.GetName());
  EXPECT_EQ(expected.GetVersion(), actual.GetVersion());
  EXPECT_EQ(expected.GetBundleType(), actual.GetBundleType());
  EXPECT_EQ(expected.GetBundlePath(), actual.GetBundlePath());
  EXPECT_EQ(expected.GetSize(), actual.GetSize());
  EXPECT_EQ(expected.GetMd5(), actual.GetMd5());
  EXPECT_EQ(expected.GetRespType(), actual.GetRespType());
  EXPECT_EQ(expected.GetMatchUrls(), actual.GetMatchUrls());
  EXPECT_EQ(expected.GetDlState(), actual.GetDlState());
  EXPECT_EQ(expected.GetDlManifestState(), actual.GetDlManifestState());
  EXPECT_EQ(expected.GetExtraInfo(), actual.GetExtraInfo());
  EXPECT_EQ(expected.GetManifestContent(), actual.GetManifestContent());
  EXPECT_EQ(expected.IsEmpty(), actual.IsEmpty());
  EXPECT_EQ(expected.IsHardCode(), actual.IsHardCode());
  EXPECT_EQ(expected.IsCutPeak(), actual.IsCutPeak());
  EXPECT_EQ(expected.GetUpgradeType(), actual.GetUpgradeType());
  EXPECT_EQ(expected.GetBundleUrl(), actual.GetBundleUrl());
  EXPECT_EQ(expected.GetSecBundleUrl(), actual.GetSecBundleUrl());
  EXPECT_EQ(expected.GetManifestUrl(), actual.GetManifestUrl());
  EXPECT_EQ(expected.GetDlOccasion(), actual.GetDlOccasion());
  EXPECT_EQ(expected.GetDlPriority(), actual.GetDlPriority());
}

TEST(PackageInfoTest, DefaultsAndCopies) {
  // The nonzero defaults here (upgrade type 2, occasion 1, priority 2) are also what later tests
  // expect when a value is absent or rejected.
  const PackageInfo defaults;
  EXPECT_EQ(0, defaults.GetSize());
  EXPECT_EQ(0, defaults.GetRespType());
  EXPECT_EQ(DL_STATE_NONE, defaults.GetDlState());
  EXPECT_EQ(DL_STATE_NONE, defaults.GetDlManifestState());
  EXPECT_EQ(2, defaults.GetUpgradeType());
  EXPECT_EQ(1, defaults.GetDlOccasion());
  EXPECT_EQ(2, defaults.GetDlPriority());
  EXPECT_FALSE(defaults.IsEmpty() || defaults.IsHardCode() || defaults.IsCutPeak());
  EXPECT_TRUE(defaults.GetName().empty() && defaults.GetMatchUrls().empty() &&
              defaults.GetExtraInfo().empty());

  const PackageInfo full = MakeFullPackage();
  // Copy construction and copy assignment must both carry the containers and flags, not only the
  // scalars.
  const PackageInfo copy(full);
  ExpectSameFields(full, copy);
  PackageInfo assigned;
  assigned = full;
  ExpectSameFields(full, assigned);
}

TEST(PackageInfoTest, FromComponentRetTakesTheAnnouncement) {
  RecordingRegistrar registrar;
  // Known keys become fields, and any other key becomes an extra pair. "disable_version" appears
  // in neither the fields nor the extras of the expectation. The repeated "channel" keeps its
  // first value, "beta", and "region" is kept with an empty value.
  const std::unique_ptr<ComponentRet> component =
      MakeComponent(1, {{"is_empty", "1"},
                        {"match_urls", "https://a.example/|https://b.example/"},
                        {"manifest_url", "https://cdn.example/news.manifest"},
                        {"disable_version", "1.0.0.0"},
                        {"bundle_type", "h5offline"},
                        {"dl_occasion", "3"},
                        {"dl_priority", "5"},
                        {"channel", "beta"},
                        {"channel", "stable"},
                        {"region", ""}});
  // Only the component's name, ver_name, url, sec_url, size, md5 and res_type are expected back;
  // ver_code and err_code leave no trace in the package.
  const std::shared_ptr<PackageInfo> package = PackageInfo::FromComponentRet(*component);
  ASSERT_NE(nullptr, package);

  PackageInfo expected;
  expected.SetName("news");
  expected.SetRespType(1);
  expected.SetVersion("1.2.3.4");
  expected.SetMd5("0123456789abcdef0123456789abcdef");
  expected.SetBundleUrl("https://cdn.example/news.pkg");
  expected.SetSecBundleUrl("https://cdn2.example/news.pkg");
  expected.SetSize(4096);
  expected.SetEmpty(true);
  expected.SetMatchUrls({"https://a.example/", "https://b.example/"});
  expected.SetManifestUrl("https://cdn.example/news.manifest");
  expected.SetBundleType("h5offline");
  expected.SetDlOccasion(3);
  expected.SetDlPriority(5);
  // Unlike the fields, where a later pair wins, extra pairs keep the first value of a key.
  expected.SetExtraInfo({{"channel", "beta"}, {"region", ""}});
  ExpectSameFields(expected, *package);

  // The match_urls value is split at '|' and each piece is registered under the component's name,
  // in order.
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"https://a.example/", "news"},
                                                              {"https://b.example/", "news"}}),
            registrar.added);
}

TEST(PackageInfoTest, ARemovalCarriesOnlyNameAndKind) {
  RecordingRegistrar registrar;
  // With the removal response type, the component's version, URLs, digest and every key/value pair
  // are ignored, and nothing is registered.
  const std::unique_ptr<ComponentRet> component = MakeComponent(
      kRespTypeRemove,
      {{"match_urls", "https://a.example/"}, {"bundle_type", "h5offline"}, {"x", "y"}});
  const std::shared_ptr<PackageInfo> package = PackageInfo::FromComponentRet(*component);
  PackageInfo expected;
  expected.SetName("news");
  expected.SetRespType(kRespTypeRemove);
  ExpectSameFields(expected, *package);
  EXPECT_TRUE(registrar.added.empty());
}

TEST(PackageInfoTest, FromComponentRetReadsFlagsAndNumbersStrictly) {
  struct Case {
    const char* key;
    const char* value;
    bool is_empty;
    int32_t dl_occasion;
    int32_t dl_priority;
  };
  // Each case holds a single pair on top of the defaults (flag false, occasion 1, priority 2).
  // is_empty becomes true only for exactly "1". Numbers must be plain decimal with an optional '-'
  // and must fit 32 bits, so "2147483648", one past INT32_MAX, leaves occasion at 1.
  const Case kCases[] = {
      {"is_empty", "1", true, 1, 2},
      {"is_empty", "0", false, 1, 2},
      {"is_empty", "true", false, 1, 2},
      {"is_empty", "11", false, 1, 2},
      {"is_empty", "", false, 1, 2},
      {"dl_occasion", "3", false, 3, 2},
      {"dl_occasion", "-7", false, -7, 2},
      {"dl_occasion", "2147483647", false, INT32_MAX, 2},
      {"dl_occasion", "-2147483648", false, INT32_MIN, 2},
      // Not a decimal 32-bit integer: the field keeps its value.
      {"dl_occasion", "2147483648", false, 1, 2},
      {"dl_occasion", "12abc", false, 1, 2},
      {"dl_occasion", " 3", false, 1, 2},
      {"dl_occasion", "+3", false, 1, 2},
      {"dl_occasion", "", false, 1, 2},
      {"dl_priority", "0", false, 1, 0},
      {"dl_priority", "0x10", false, 1, 2},
  };
  for (const Case& c : kCases) {
    const std::shared_ptr<PackageInfo> package =
        PackageInfo::FromComponentRet(*MakeComponent(0, {{c.key, c.value}}));
    EXPECT_EQ(c.is_empty, package->IsEmpty()) << c.key << "=" << c.value;
    EXPECT_EQ(c.dl_occasion, package->GetDlOccasion()) << c.key << "=" << c.value;
    EXPECT_EQ(c.dl_priority, package->GetDlPriority()) << c.key << "=" << c.value;
    // These keys never fall through to the extra pairs, even when their value is rejected.
    EXPECT_TRUE(package->GetExtraInfo().empty()) << c.key << "=" << c.value;
  }

  // A later pair of the same key wins for the fields.
  const std::shared_ptr<PackageInfo> package = PackageInfo::FromComponentRet(*MakeComponent(
      0, {{"is_empty", "1"}, {"is_empty", "0"}, {"dl_priority", "1"}, {"dl_priority", "9"}}));
  // "1" then "0" ends false, so a non-"1" value actively clears the flag rather than being
  // ignored.
  EXPECT_FALSE(package->IsEmpty());
  EXPECT_EQ(9, package->GetDlPriority());
}

TEST(PackageInfoTest, ParseMatchUrlSplitsAtBarsAndRegistersEachPiece) {
  struct Case {
    const char* text;
    Urls urls;
  };
  // The text is split at each '|'. Inner and leading empty pieces are kept, but one trailing empty
  // piece is dropped: "a|b||c|" and "a|b||c" both give a, b, "", c. An empty text gives no URLs,
  // and "|" gives a single empty one.
  const Case kCases[] = {
      {"a|b||c|", {"a", "b", "", "c"}},
      {"a|b||c", {"a", "b", "", "c"}},
      {"a", {"a"}},
      {"", {}},
      {"|", {""}},
      {"||", {"", ""}},
      {"|a", {"", "a"}},
  };
  for (const Case& c : kCases) {
    // A fresh registrar per case, so added holds only this case's calls.
    RecordingRegistrar registrar;
    PackageInfo package;
    package.SetName("bn");
    package.SetMatchUrls({"old"});
    package.ParseMatchUrl(c.text);
    // The earlier "old" entry is gone, so parsing replaces the list rather than appending to it.
    EXPECT_EQ(c.urls, package.GetMatchUrls()) << c.text;
    std::vector<std::pair<std::string, std::string>> expected;
    for (const std::string& url : c.urls)
      expected.emplace_back(url, "bn");
    // Every piece, empty ones included, is registered with the package name.
    EXPECT_EQ(expected, registrar.added) << c.text;
  }

  // Without a registrar the URLs are only kept.
  PackageInfo package;
  package.ParseMatchUrl("x|y");
  EXPECT_EQ((Urls{"x", "y"}), package.GetMatchUrls());
}

TEST(PackageInfoTest, ToJsonOfADefaultPackage) {
  const Json::Value json = PackageInfo().ToJson();
  // jsoncpp keeps object members in a sorted map, so getMemberNames comes back alphabetical. A
  // default package has no extra_info member, and the digest and URLs appear only inside dl_info,
  // while bundle_path appears both there and at the top level.
  EXPECT_EQ((std::vector<std::string>{"bundle_path", "bundle_type", "bundle_version", "cut_peak",
                                      "dl_info", "dl_manifest_state", "dl_state", "hd", "is_empty",
                                      "match_urls", "name", "resp_type", "size", "upgrade_type"}),
            json.getMemberNames());
  EXPECT_TRUE(json["match_urls"].isArray());
  EXPECT_EQ(0u, json["match_urls"].size());
  EXPECT_TRUE(json["is_empty"].isBool());
  EXPECT_EQ(2, json["upgrade_type"].asInt());
  EXPECT_EQ((std::vector<std::string>{"bundle_path", "bundle_url", "dl_occasion", "dl_priority",
                                      "manifest_url", "md5", "sec_bundle_url"}),
            json["dl_info"].getMemberNames());
  EXPECT_EQ(1, json["dl_info"]["dl_occasion"].asInt());
  EXPECT_EQ(2, json["dl_info"]["dl_priority"].asInt());
}

TEST(PackageInfoTest, ToJsonWritesEveryMemberButTheManifest) {
  // extra_info appears once it has pairs, and manifest_content is never written. dl_state and
  // dl_manifest_state are written as numbers.
  const Json::Value expected = Parse(R"({
    "bundle_type": "h5offline", "name": "news", "bundle_version": "2.0.0.1",
    "bundle_path": "files\\drav_2\\news", "size": 123456, "resp_type": 1,
    "match_urls": ["https://a.example/", "", "https://b.example/x"],
    "dl_state": 1, "dl_manifest_state": 3,
    "extra_info": {"channel": "beta", "z": ""},
    "is_empty": true, "hd": true, "cut_peak": true, "upgrade_type": 5,
    "dl_info": {"bundle_path": "files\\drav_2\\news",
                "bundle_url": "https://cdn.example/news.pkg",
                "sec_bundle_url": "https://cdn2.example/news.pkg",
                "manifest_url": "https://cdn.example/news.manifest",
                "md5": "fedcba9876543210fedcba9876543210",
                "dl_occasion": 3, "dl_priority": -4}})");
  const Json::Value json = MakeFullPackage().ToJson();
  EXPECT_EQ(expected, json) << json.toStyledString();
  // Json::Value equality alone would not show how each member is typed, so the flags, size and
  // state are checked explicitly.
  EXPECT_TRUE(json["is_empty"].isBool() && json["hd"].isBool() && json["cut_peak"].isBool());
  EXPECT_TRUE(json["size"].isInt() && json["dl_state"].isInt());
}

TEST(PackageInfoTest, JsonRoundTripReadsBackEveryMember) {
  RecordingRegistrar registrar;
  const PackageInfo original = MakeFullPackage();
  // The text goes through the JSON writer and parser, so escapes such as the backslashes in the
  // bundle path are exercised too.
  const std::string text = Json::writeString(Json::StreamWriterBuilder(), original.ToJson());

  PackageInfo read;
  // FromJsonString leaves the manifest content at its default, which is why the expectation below
  // clears it.
  ASSERT_TRUE(read.FromJsonString(text)) << text;

  // Everything but the manifest content comes back, the digest and the
  // flags included.
  PackageInfo expected = original;
  expected.SetManifestContent("");
  ExpectSameFields(expected, read);
  // Match URLs read from a JSON array are stored without being registered.
  EXPECT_TRUE(registrar.added.empty());

  // And again after a second save and load.
  PackageInfo again;
  // A second save and load gives the same fields, so ToJson and FromJson stay stable across
  // repeats.
  ASSERT_TRUE(again.FromJson(read.ToJson()));
  ExpectSameFields(expected, again);
}

TEST(PackageInfoTest, FromJsonStopsAtTheFirstWrongType) {
  struct Case {
    const char* json;
    const char* log;  // null: no wrong type
    const char* bundle_type;
    const char* name;
    int32_t size;
    int32_t dl_manifest_state;
  };
  // Top-level keys are read in a fixed order: bundle_type, name, bundle_version, bundle_path,
  // size, md5, resp_type, upgrade_type, dl_state, dl_manifest_state. The first value of the wrong
  // type logs one line and ends the read with false; keys read before it stay set and later ones
  // stay default. null counts as the wrong type for a string. size must fit an int32, and 7.0 is
  // accepted as 7.
  const Case kCases[] = {
      {R"({"name": 5})", "wrong type for key=name", "", "", 0, 0},
      {R"({"bundle_type": "h5offline", "name": 5, "size": 3})", "wrong type for key=name",
       "h5offline", "", 0, 0},
      {R"({"bundle_type": 1, "name": "n"})", "wrong type for key=bundle_type", "", "", 0, 0},
      {R"({"name": null})", "wrong type for key=name", "", "", 0, 0},
      {R"({"bundle_version": 2})", "wrong type for key=bundle_version", "", "", 0, 0},
      {R"({"bundle_path": []})", "wrong type for key=bundle_path", "", "", 0, 0},
      {R"({"name": "n", "size": 1.5})", "wrong type for key=size", "", "n", 0, 0},
      {R"({"name": "n", "size": "7"})", "wrong type for key=size", "", "n", 0, 0},
      {R"({"size": 2147483648})", "wrong type for key=size", "", "", 0, 0},
      {R"({"size": -2147483648})", nullptr, "", "", INT32_MIN, 0},
      {R"({"size": 7.0})", nullptr, "", "", 7, 0},
      {R"({"size": 9, "md5": 1})", "wrong type for key=md5", "", "", 9, 0},
      {R"({"size": 9, "resp_type": "4"})", "wrong type for key=resp_type", "", "", 9, 0},
      {R"({"upgrade_type": true})", "wrong type for key=upgrade_type", "", "", 0, 0},
      {R"({"dl_state": {}, "dl_manifest_state": 3})", "wrong type for key=dl_state", "", "", 0, 0},
      {R"({"dl_state": 1, "dl_manifest_state": 3})", nullptr, "", "", 0, 3},
      {R"({"dl_manifest_state": 1e10})", "wrong type for key=dl_manifest_state", "", "", 0, 0},
  };
  for (const Case& c : kCases) {
    // A fresh capture per case, so each case sees only its own log lines.
    test::DravLogCapture log;
    PackageInfo package;
    // FromJson returns true exactly when no wrong type was met.
    EXPECT_EQ(c.log == nullptr, package.FromJson(Parse(c.json))) << c.json;
    const std::vector<std::string> expected_log =
        c.log ? std::vector<std::string>{std::string("todo FromJson ") + c.log}
              : std::vector<std::string>{};
    EXPECT_EQ(expected_log, log.Lines()) << c.json;
    EXPECT_EQ(c.bundle_type, package.GetBundleType()) << c.json;
    EXPECT_EQ(c.name, package.GetName()) << c.json;
    EXPECT_EQ(c.size, package.GetSize()) << c.json;
    EXPECT_EQ(c.dl_manifest_state, package.GetDlManifestState()) << c.json;
  }
}

TEST(PackageInfoTest, FromJsonReadsFlagsFromBooleansStringsAndWholeNumbers) {
  struct Case {
    const char* value;
    bool from_false;
    bool from_true;
  };
  // from_false and from_true are the results starting from false and from true. When they are
  // equal the value was assigned, and when they differ the flag was left alone. Booleans are taken
  // as they are, only the string "1" is true, and any whole number is true unless it is 0. 0.5,
  // null and arrays leave the flag alone without failing the read.
  const Case kCases[] = {
      {"true", true, true},  // as ToJson writes them
      {"false", false, false},  {R"("1")", true, true},  {R"("true")", false, false},
      {R"("0")", false, false}, {R"("")", false, false}, {"7", true, true},
      {"-1", true, true},       {"0", false, false},     {"2.0", true, true},
      {"0.5", false, true},  // not a whole number: left alone
      {"null", false, true},    {"[1]", false, true},
  };
  for (const char* key : {"is_empty", "hd", "cut_peak"}) {
    for (const Case& c : kCases) {
      const Json::Value json = Parse(std::string("{\"") + key + "\": " + c.value + "}");
      // Each flag starts at the same value, so any change can only come from the key under test.
      for (const bool start : {false, true}) {
        PackageInfo package;
        package.SetEmpty(start);
        package.SetHardCode(start);
        package.SetCutPeak(start);
        ASSERT_TRUE(package.FromJson(json)) << key << "=" << c.value;
        const bool expected = start ? c.from_true : c.from_false;
        const std::string what =
            std::string(key) + "=" + c.value + " from " + (start ? "true" : "false");
        // Only the flag named by the key may change; the other two must keep the start value.
        EXPECT_EQ(key == std::string("is_empty") ? expected : start, package.IsEmpty()) << what;
        EXPECT_EQ(key == std::string("hd") ? expected : start, package.IsHardCode()) << what;
        EXPECT_EQ(key == std::string("cut_peak") ? expected : start, package.IsCutPeak()) << what;
      }
    }
  }
}

TEST(PackageInfoTest, FromJsonAppendsStringMatchUrlsAndGoesOnPastAWrongType) {
  {
    test::DravLogCapture log;
    PackageInfo package;
    // Array elements that are not strings are dropped silently, while the empty string is kept.
    ASSERT_TRUE(package.FromJson(Parse(R"({"match_urls": ["a", 1, "", null, "b"]})")));
    EXPECT_EQ((Urls{"a", "", "b"}), package.GetMatchUrls());
    EXPECT_TRUE(log.Lines().empty());
  }
  {
    test::DravLogCapture log;
    PackageInfo package;
    // A match_urls value that is not an array is logged but does not fail the read, which goes on
    // to dl_info.
    ASSERT_TRUE(
        package.FromJson(Parse(R"({"match_urls": "a|b", "dl_info": {"bundle_url": "u"}})")));
    EXPECT_TRUE(package.GetMatchUrls().empty());
    EXPECT_EQ("u", package.GetBundleUrl());
    EXPECT_EQ((std::vector<std::string>{"todo FromJson wrong type for key=match_urls"}),
              log.Lines());
  }
}

TEST(PackageInfoTest, FromJsonReadsTheDownloadDescription) {
  struct Case {
    const char* json;
    const char* bundle_path;
    const char* bundle_url;
    int32_t dl_occasion;
    int32_t dl_priority;
    Pairs extra_info;
  };
  // When dl_info is present it decides the bundle path, even when it has none. Numbers of another
  // type read as absent, giving occasion 1 and priority 2. The string members of dl_info that are
  // not download fields become extra pairs, and are read before those of extra_info. So "k" keeps
  // "first", while "md5" from extra_info becomes a pair because dl_info's md5 went to the digest.
  const Case kCases[] = {
      // A dl_info without bundle_path empties the one read before.
      {R"({"bundle_path": "p", "dl_info": {"bundle_url": "u"}})", "", "u", 1, 2, {}},
      {R"({"bundle_path": "p"})", "p", "", 1, 2, {}},
      {R"({"dl_info": {"bundle_path": "q", "dl_occasion": 3, "dl_priority": 0}})",
       "q",
       "",
       3,
       0,
       {}},
      // Numbers of another type read as when absent; so do non-string texts.
      {R"({"dl_info": {"dl_occasion": "3", "dl_priority": 1.5, "bundle_url": 7}})",
       "",
       "",
       1,
       2,
       {}},
      // Other string members become extra pairs; the first value of a key
      // wins. The digest of "dl_info" is the digest, not a pair.
      {R"({"dl_info": {"md5": "m", "flag": true, "n": 1, "e": "", "k": "first"},
           "extra_info": {"md5": "other", "k": "v", "obj": {}}})",
       "",
       "",
       1,
       2,
       {{"md5", "other"}, {"e", ""}, {"k", "first"}}},
  };
  for (const Case& c : kCases) {
    PackageInfo package;
    ASSERT_TRUE(package.FromJson(Parse(c.json))) << c.json;
    EXPECT_EQ(c.bundle_path, package.GetBundlePath()) << c.json;
    EXPECT_EQ(c.bundle_url, package.GetBundleUrl()) << c.json;
    EXPECT_EQ(c.dl_occasion, package.GetDlOccasion()) << c.json;
    EXPECT_EQ(c.dl_priority, package.GetDlPriority()) << c.json;
    EXPECT_EQ(c.extra_info, package.GetExtraInfo()) << c.json;
  }
}

TEST(PackageInfoTest, FromJsonRegistersMatchUrlsOfTheExtraPairs) {
  RecordingRegistrar registrar;
  PackageInfo package;
  // An extra_info "match_urls" entry replaces the array read earlier. It is split like
  // ParseMatchUrl, so "x|y|" gives x and y, and it is registered under the name already read.
  ASSERT_TRUE(package.FromJson(
      Parse(R"({"name": "news", "match_urls": ["kept?"], "extra_info": {"match_urls": "x|y|"}})")));
  EXPECT_EQ((Urls{"x", "y"}), package.GetMatchUrls());
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"x", "news"}, {"y", "news"}}),
            registrar.added);
  // The match_urls pair is consumed rather than kept as an extra pair.
  EXPECT_TRUE(package.GetExtraInfo().empty());
}

TEST(PackageInfoTest, FromJsonSkipsSectionsOfAnotherType) {
  test::DravLogCapture log;
  PackageInfo package;
  // A dl_info that is not an object and an extra_info that is not an object are each logged and
  // skipped, and the read still succeeds; name is still taken.
  ASSERT_TRUE(package.FromJson(Parse(R"({"dl_info": [1], "extra_info": "x", "name": "n"})")));
  EXPECT_EQ("n", package.GetName());
  EXPECT_EQ(1, package.GetDlOccasion());
  EXPECT_TRUE(package.GetExtraInfo().empty());
  EXPECT_EQ((std::vector<std::string>{"todo FromJson wrong type for key=dl_info",
                                      "todo FromJson wrong type for key=extra_info"}),
            log.Lines());
}

TEST(PackageInfoTest, FromJsonStringRefusesWhatIsNotAJsonObject) {
  // Unparseable text, a truncated object and valid JSON whose top level is not an object must all
  // be refused the same way.
  const char* const kTexts[] = {"", "{", R"({"name": })", "not json", "[1, 2]", "\"text\"", "5"};
  for (const char* text : kTexts) {
    test::DravLogCapture log;
    PackageInfo package = MakeFullPackage();
    // A refused text leaves every field as it was, since the package still matches a fresh
    // MakeFullPackage.
    EXPECT_FALSE(package.FromJsonString(text)) << text;
    ExpectSameFields(MakeFullPackage(), package);
    // Exactly one log line per refused text, whichever way it failed.
    EXPECT_EQ((std::vector<std::string>{"todo FromJsonString parse json from data error"}),
              log.Lines())
        << text;
  }

  PackageInfo package;
  // Text that parses as an object still returns false when FromJson meets a wrong type.
  EXPECT_FALSE(package.FromJsonString(R"({"name": 5})"));
  EXPECT_TRUE(package.FromJsonString(R"({"name": "n"})"));
  EXPECT_EQ("n", package.GetName());
}

TEST(PackageInfoTest, ToStringShortAndFull) {
  struct Case {
    // Case holds the package by value, so each table entry is a copy taken at initialisation.
    PackageInfo package;
    bool full;
    const char* text;
  };
  PackageInfo two_urls;
  two_urls.SetName("b");
  two_urls.SetMatchUrls({"u1", ""});
  two_urls.SetExtraInfo({{"k", "v"}, {"a", ""}});
  // The short form gives name, version, resp_type and bundle_type. The full form adds download
  // details, but not the bundle path, manifest state, upgrade type or cut-peak flag. Each match
  // URL is followed by ';', so an empty URL shows as ";;". Extra pairs print as "key:value;" in
  // map order, so "a" comes before "k" even though "k" was set first.
  const Case kCases[] = {
      {PackageInfo(), false, "PackageInfo: {name:,version:,resp_type:0,bundle_type:}"},
      {PackageInfo(), true,
       "PackageInfo: {name:,version:,resp_type:0,bundle_type:,manifest_url:,dl_state_:0,size_:0,"
       "md5_:,bundle_url:,sec_bundle_url:,dl_occasion_:1,dl_priority:2,is_empty_pkg:0,"
       "is_hard_code:0,match_url: {},extrainfo {}}"},
      {MakeFullPackage(), false,
       "PackageInfo: {name:news,version:2.0.0.1,resp_type:1,bundle_type:h5offline}"},
      {MakeFullPackage(), true,
       "PackageInfo: {name:news,version:2.0.0.1,resp_type:1,bundle_type:h5offline,"
       "manifest_url:https://cdn.example/news.manifest,dl_state_:1,size_:123456,"
       "md5_:fedcba9876543210fedcba9876543210,bundle_url:https://cdn.example/news.pkg,"
       "sec_bundle_url:https://cdn2.example/news.pkg,dl_occasion_:3,dl_priority:-4,"
       "is_empty_pkg:1,is_hard_code:1,"
       "match_url: {https://a.example/;;https://b.example/x;},extrainfo {channel:beta;z:;}}"},
      {two_urls, true,
       "PackageInfo: {name:b,version:,resp_type:0,bundle_type:,manifest_url:,dl_state_:0,"
       "size_:0,md5_:,bundle_url:,sec_bundle_url:,dl_occasion_:1,dl_priority:2,"
       "is_empty_pkg:0,is_hard_code:0,match_url: {u1;;},extrainfo {a:;k:v;}}"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.text, c.package.ToString(c.full)) << c.text;
}

TEST(PackageInfoBridgeTest, ForwardsEveryOperationToThePackage) {
  // The bridge gets a raw pointer, and the shared_ptr here is what keeps the package alive,
  // including after the bridge is released.
  auto package = std::make_shared<PackageInfo>();
  // Every setter the bridge offers is driven from the full package, so the comparison below shows
  // each one reaches the right field.
  std::shared_ptr<cc::IPackageInfo> bridge = std::make_shared<cc::PackageInfoBridge>(package.get());

  const PackageInfo full = MakeFullPackage();
  bridge->SetName(full.GetName());
  bridge->SetVersion(full.GetVersion());
  bridge->SetBundleType(full.GetBundleType());
  bridge->SetBundlePath(full.GetBundlePath());
  bridge->SetSize(full.GetSize());
  bridge->SetMd5(full.GetMd5());
  bridge->SetRespType(full.GetRespType());
  bridge->SetDlState(full.GetDlState());
  bridge->SetDlManifestState(full.GetDlManifestState());
  bridge->SetExtraInfo(full.GetExtraInfo());
  bridge->SetManifestContent(full.GetManifestContent());
  bridge->SetEmpty(full.IsEmpty());
  bridge->SetHardCode(full.IsHardCode());
  bridge->SetUpgradeType(full.GetUpgradeType());
  bridge->SetBundleUrl(full.GetBundleUrl());
  bridge->SetSecBundleUrl(full.GetSecBundleUrl());
  bridge->SetManifestUrl(full.GetManifestUrl());
  bridge->SetDlOccasion(full.GetDlOccasion());
  bridge->SetDlPriority(full.GetDlPriority());
  // The bridge has no setter for these two.
  package->SetMatchUrls(full.GetMatchUrls());
  package->SetCutPeak(full.IsCutPeak());
  // The package must now match the full one field by field, whether each field arrived through the
  // bridge or directly.
  ExpectSameFields(full, *package);

  // Getters give the package's own fields.
  EXPECT_EQ(&package->GetName(), &bridge->GetName());
  EXPECT_EQ(&package->GetMatchUrls(), &bridge->GetMatchUrls());
  EXPECT_EQ(&package->GetExtraInfo(), &bridge->GetExtraInfo());
  EXPECT_EQ(full.GetVersion(), bridge->GetVersion());
  EXPECT_EQ(full.GetBundleType(), bridge->GetBundleType());
  EXPECT_EQ(full.GetBundlePath(), bridge->GetBundlePath());
  EXPECT_EQ(full.GetSize(), bridge->GetSize());
  EXPECT_EQ(full.GetMd5(), bridge->GetMd5());
  EXPECT_EQ(full.GetRespType(), bridge->GetRespType());
  EXPECT_EQ(full.GetDlState(), bridge->GetDlState());
  EXPECT_EQ(full.GetDlManifestState(), bridge->GetDlManifestState());
  EXPECT_EQ(full.GetManifestContent(), bridge->GetManifestContent());
  EXPECT_TRUE(bridge->IsEmpty());
  EXPECT_TRUE(bridge->IsHardCode());
  EXPECT_EQ(full.GetUpgradeType(), bridge->GetUpgradeType());
  EXPECT_EQ(full.GetBundleUrl(), bridge->GetBundleUrl());
  EXPECT_EQ(full.GetSecBundleUrl(), bridge->GetSecBundleUrl());
  EXPECT_EQ(full.GetManifestUrl(), bridge->GetManifestUrl());
  EXPECT_EQ(full.GetDlOccasion(), bridge->GetDlOccasion());
  EXPECT_EQ(full.GetDlPriority(), bridge->GetDlPriority());

  // FromJsonString goes to the package and passes its result back: true for a valid object, false
  // for broken text.
  EXPECT_TRUE(bridge->FromJsonString(R"({"bundle_version": "3.0.0.0"})"));
  EXPECT_EQ("3.0.0.0", package->GetVersion());
  EXPECT_FALSE(bridge->FromJsonString("{"));

  // Releasing the bridge leaves the package alone.
  bridge.reset();
  // Destroying the bridge does not touch the package it pointed to.
  EXPECT_EQ("3.0.0.0", package->GetVersion());
}

TEST(PackageInfoBridgeTest, WithoutAPackageGivesNeutralValues) {
  // With a null package, setters do nothing and must not crash.
  cc::PackageInfoBridge bridge(nullptr);
  bridge.SetName("n");
  bridge.SetSize(5);
  bridge.SetDlState(1);
  bridge.SetExtraInfo({{"a", "b"}});
  bridge.SetEmpty(true);
  bridge.SetDlPriority(7);

  // No package means no read, so even a valid object is refused.
  EXPECT_FALSE(bridge.FromJsonString(R"({"name": "n"})"));
  for (const std::string* text :
       {&bridge.GetBundleType(), &bridge.GetName(), &bridge.GetVersion(), &bridge.GetBundlePath(),
        &bridge.GetManifestContent(), &bridge.GetBundleUrl(), &bridge.GetSecBundleUrl(),
        &bridge.GetManifestUrl(), &bridge.GetMd5()}) {
    // String getters return references to one shared EmptyString() rather than to a temporary, so
    // callers may hold the reference.
    EXPECT_EQ(&EmptyString(), text);
  }
  // The container getters behave likewise, returning the shared EmptySequence() and EmptyMap().
  EXPECT_EQ(&EmptySequence(), &bridge.GetMatchUrls());
  EXPECT_EQ(&EmptyMap(), &bridge.GetExtraInfo());
  EXPECT_TRUE(EmptyString().empty() && EmptyMap().empty());
  // Size and upgrade type fall back to 0 and the flags to false, while the five getters below fall
  // back to -1.
  EXPECT_EQ(0, bridge.GetSize());
  EXPECT_EQ(0, bridge.GetUpgradeType());
  EXPECT_FALSE(bridge.IsEmpty());
  EXPECT_FALSE(bridge.IsHardCode());
  for (const int value : {bridge.GetRespType(), bridge.GetDlState(), bridge.GetDlManifestState(),
                          bridge.GetDlOccasion(), bridge.GetDlPriority()}) {
    EXPECT_EQ(-1, value);
  }
}

}  // namespace
}  // namespace drav::upgrade
