/*
 * Exercises the singleton registry through its public calls. Every test shares the one instance
 * and its stored values, so each test removes its own observers before it ends and checks only the
 * calls made while they were registered. The last test checks that values reach CacheConfig
 * objects.
 */
#include "drav/cache/remote_config_registry.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "drav/cache/cache_config.h"
#include "gtest/gtest.h"

namespace drav::cache {
namespace {

// Records the values it is handed.
class RecordingObserver : public RemoteConfigObserver {
 public:
  void OnConfigChanged(const std::string& key, const std::string& value) override {
    // Stores each call in order, so a test can compare the whole sequence.
    calls.emplace_back(key, value);
  }
  std::vector<std::pair<std::string, std::string>> calls;
};

TEST(RemoteConfigRegistryTest, FollowsTheLibrarysKeysInOrder) {
  const std::vector<std::string> kKeys = {
      "cms_drav_sampling_config",         "cms_drav_block_config",
      "cms_drav_checkupdate_interval",    "cms_drav_update_after_roolback",
      "cms_drav_enable_ext_downloader",   "cms_drav_disable_hardcode_bnlist",
      "cms_drav_enable_as_newcomponent",  "cms_drav_internal_config",
      "dravcmd",                          "disable_urls",
      "delete_bn_by_ver",                 "cms_drav_mime_type_config",
      "cms_drav_max_resource_valid_time", "cms_drav_download_empty_package",
      "cms_drav_enable_dl_pending",       "cms_drav_memory_config",
      "cms_drav_wait_pending_config",
  };
  // The list must match in both content and order.
  EXPECT_EQ(kKeys, RemoteConfigRegistry::FollowedKeys());
  EXPECT_EQ(&RemoteConfigRegistry::GetInstance(), &RemoteConfigRegistry::GetInstance());
}

TEST(RemoteConfigRegistryTest, StoresFollowedKeysAndRefusesOthers) {
  RemoteConfigRegistry& registry = RemoteConfigRegistry::GetInstance();
  RecordingObserver observer;
  registry.AddObserver(&observer);

  EXPECT_TRUE(registry.UpdateValue("dravcmd", "first"));
  EXPECT_TRUE(registry.UpdateValue("dravcmd", "second"));
  EXPECT_EQ("second", registry.GetValue("dravcmd"));

  // Keys are matched exactly: an unknown key and a differently cased key are both refused and
  // never reach the observer.
  EXPECT_FALSE(registry.UpdateValue("cms_drav_enable_new_drav_root", "1"));
  EXPECT_FALSE(registry.UpdateValue("DRAVCMD", "x"));
  EXPECT_EQ("", registry.GetValue("cms_drav_enable_new_drav_root"));

  registry.RemoveObserver(&observer);
  const std::vector<std::pair<std::string, std::string>> kExpected = {{"dravcmd", "first"},
                                                                      {"dravcmd", "second"}};
  // Only the two accepted updates were recorded.
  EXPECT_EQ(kExpected, observer.calls);
}

TEST(RemoteConfigRegistryTest, AnObserverIsTheresOnceUntilRemoved) {
  RemoteConfigRegistry& registry = RemoteConfigRegistry::GetInstance();
  RecordingObserver observer;
  RecordingObserver other;
  registry.AddObserver(nullptr);
  registry.AddObserver(&observer);
  // Adding twice leaves one entry because observers_ is a set, so one update gives one call.
  registry.AddObserver(&observer);
  registry.RemoveObserver(&other);  // Absent: nothing happens.
  registry.RemoveObserver(nullptr);
  registry.UpdateValue("disable_urls", "a");
  EXPECT_EQ(1u, observer.calls.size());

  registry.RemoveObserver(&observer);
  registry.UpdateValue("disable_urls", "b");
  EXPECT_EQ(1u, observer.calls.size());
  EXPECT_TRUE(other.calls.empty());
}

TEST(RemoteConfigRegistryTest, ConfigurationAppliesValuesWhileItLives) {
  RemoteConfigRegistry& registry = RemoteConfigRegistry::GetInstance();
  CacheConfig& instance = CacheConfig::GetInstance();
  auto config = std::make_unique<CacheConfig>();
  ASSERT_TRUE(registry.UpdateValue("cms_drav_checkupdate_interval", "30"));
  // The value 30 becomes 30 × 60000 = 1800000, which both the new configuration and the shared
  // instance report after one update.
  EXPECT_EQ(1800000, config->GetIntValue("cms_drav_checkupdate_interval"));
  EXPECT_EQ(1800000, instance.GetIntValue("cms_drav_checkupdate_interval"));

  // A configuration that is gone is no longer told (AddressSanitizer would
  // catch the call otherwise).
  config.reset();
  // After the reset, the registry must not call the destroyed configuration; the shared instance
  // still applies 15 × 60000 = 900000.
  EXPECT_TRUE(registry.UpdateValue("cms_drav_checkupdate_interval", "15"));
  EXPECT_EQ(900000, instance.GetIntValue("cms_drav_checkupdate_interval"));
}

}  // namespace
}  // namespace drav::cache
