/*
 * Exercises CacheConfig on instances of its own: the defaults, validation of the base folder, and
 * how each remote key's text is parsed, clamped or ignored. Most cases are tables run against a
 * fresh configuration per row, so each expectation starts from the defaults. Log output is checked
 * through LogCapture, and the block thresholds are reset around every test because they live
 * outside the configuration. The last tests cover the sampling rate, the single shared instance,
 * and concurrent readers and writers.
 */
#include "drav/cache/cache_config.h"

#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "drav/cache/cache_test_support.h"
#include "drav/cache/resource_block_thresholds.h"
#include "gtest/gtest.h"

namespace drav::cache {
namespace {

using test::LogCapture;

// Each test works on a configuration of its own and the default thresholds.
class CacheConfigTest : public testing::Test {
 protected:
  // The block thresholds are global, so they are reset before and after each test to keep one
  // test's values out of the next.
  CacheConfigTest() { ResetBlockThresholdsForTesting(); }
  ~CacheConfigTest() override { ResetBlockThresholdsForTesting(); }
};

TEST_F(CacheConfigTest, StartsWithTheDefaults) {
  // A local instance rather than GetInstance, so the settings changed here never reach the shared
  // one.
  CacheConfig config;
  EXPECT_EQ("1.0.0.0", config.default_version);
  EXPECT_EQ("old_manifest", config.old_manifest_bundle_name);
  EXPECT_EQ(31104000, config.max_resource_age.load());
  EXPECT_FALSE(config.mime_check_enabled.load());
  EXPECT_TRUE(config.download_pending_enabled.load());
  EXPECT_TRUE(config.bundle_info_fallback_enabled.load());
  EXPECT_FALSE(config.wait_pending_enabled.load());
  EXPECT_EQ(0, config.block_trigger.load());
  EXPECT_EQ(10, config.main_sampling_rate.load());
  EXPECT_EQ(1, config.sub_sampling_rate.load());
  // 200, 190 and 180 MiB in bytes.
  EXPECT_EQ(209715200u, config.max_cache_size);
  EXPECT_EQ(199229440u, config.high_water_mark);
  EXPECT_EQ(188743680u, config.low_water_mark);

  struct BoolCase {
    const char* key;
    bool value;
  };
  // Also includes keys missing from the table, to show they read as false.
  const BoolCase kSwitches[] = {
      {"enable_memory", true},
      {"file_watching", true},
      {"cms_drav_enable_new_drav_root", false},
      {"enable_write_pending", true},
      {"cms_drav_memory_config", true},
      // Asked for by readers, absent from the table.
      {"force_cutpeak", false},
      {"empty_test", false},
      {"dev_env", false},
  };
  for (const BoolCase& c : kSwitches)
    EXPECT_EQ(c.value, config.GetBoolValue(c.key)) << c.key;

  struct IntCase {
    const char* key;
    int32_t value;
  };
  // The last two rows show that unknown and empty keys fall back to 0.
  const IntCase kNumbers[] = {
      {"bundles_limit", 5},
      {"bundle_size_limit", 10485760},
      {"resources_limit", 200},
      {"main", 10},
      {"sub", 1},
      {"del", 2},
      {"save", 1},
      {"size", 1},
      {"cms_memory_flush_pending_interval", 200},
      {"cms_memory_flush_pending_max_dur", 200},
      {"cms_drav_checkupdate_interval", 900000},
      {"not_a_number", 0},
      {"", 0},
  };
  for (const IntCase& c : kNumbers)
    EXPECT_EQ(c.value, config.GetIntValue(c.key)) << c.key;
}

TEST_F(CacheConfigTest, ConstructionLogsTheSizeLimits) {
  // The capture must exist before construction to see the constructor's line; the expected text
  // gives the tag, then the function name, then the message.
  LogCapture log;
  CacheConfig config;
  EXPECT_NE(std::string::npos,
            log.Text().find(" cache SetMaxCacheSize max=209715200,high=199229440,low=188743680\n"))
      << log.Text();
}

TEST_F(CacheConfigTest, SwitchSettersAddOrReplaceTheirEntry) {
  CacheConfig config;
  config.SetEnableMemory(false);
  config.SetFileWatching(false);
  EXPECT_FALSE(config.GetBoolValue("enable_memory"));
  EXPECT_FALSE(config.GetBoolValue("file_watching"));
  // Turning one switch back on leaves the other off, so each setter touches only its own key.
  config.SetFileWatching(true);
  EXPECT_FALSE(config.GetBoolValue("enable_memory"));
  EXPECT_TRUE(config.GetBoolValue("file_watching"));
}

TEST_F(CacheConfigTest, DataRootLiesInTheBaseAndTheFormerRootAtItsDriveRoot) {
  CacheConfig config;
  // Until the host names one, the base is the user's local data folder.
  const std::string base = config.GetDataRootBase();
  // Only the start and end of the default base are checked, since the user's folder name between
  // them varies.
  EXPECT_EQ("C:\\Users\\", base.substr(0, 9)) << base;
  EXPECT_EQ("\\AppData\\Local\\", base.substr(base.size() - 15)) << base;
  EXPECT_EQ(base + "files\\drav\\", config.GetDataRoot());
  // The former root keeps only the drive of the base.
  EXPECT_EQ("C:\\files\\drav\\", config.GetFormerDataRoot());
  EXPECT_EQ("files\\drav_2\\", NewDataRoot());

  struct Case {
    const char* base;
    bool accepted;
    const char* data_root;  // After the call.
    const char* former_root;
  };
  // The rows run in order on one configuration, so each refused base must keep the last accepted
  // one, "E:\a\b\".
  const Case kCases[] = {
      {"D:\\Cache", true, "D:\\Cache\\files\\drav\\", "D:\\files\\drav\\"},
      {"c:/x/y/", true, "c:\\x\\y\\files\\drav\\", "c:\\files\\drav\\"},
      {"E:\\a\\b\\", true, "E:\\a\\b\\files\\drav\\", "E:\\files\\drav\\"},
      // Refused, the last base stays.
      {"C:\\", false, "E:\\a\\b\\files\\drav\\", "E:\\files\\drav\\"},
      {"relative\\dir", false, "E:\\a\\b\\files\\drav\\", "E:\\files\\drav\\"},
      {"\\rooted", false, "E:\\a\\b\\files\\drav\\", "E:\\files\\drav\\"},
      {"/host/dir", false, "E:\\a\\b\\files\\drav\\", "E:\\files\\drav\\"},
      {"C:dir", false, "E:\\a\\b\\files\\drav\\", "E:\\files\\drav\\"},
      {"C:\\a\\..", false, "E:\\a\\b\\files\\drav\\", "E:\\files\\drav\\"},
      {"C:\\a\\.\\b", false, "E:\\a\\b\\files\\drav\\", "E:\\files\\drav\\"},
      {"C:\\a\\\\b", false, "E:\\a\\b\\files\\drav\\", "E:\\files\\drav\\"},
      {"", false, "E:\\a\\b\\files\\drav\\", "E:\\files\\drav\\"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.accepted, config.SetDataRootBase(c.base)) << c.base;
    EXPECT_EQ(c.data_root, config.GetDataRoot()) << c.base;
    EXPECT_EQ(c.former_root, config.GetFormerDataRoot()) << c.base;
  }
}

TEST_F(CacheConfigTest, CheckUpdateIntervalIsMinutesInMilliseconds) {
  struct Case {
    const char* value;
    int32_t interval;
  };
  // Text is read like atoi: leading spaces are skipped, trailing letters ignored, and no digits
  // give 0, which stores -1.
  const Case kCases[] = {
      {"30", 1800000},
      {"1", 60000},
      {"0", -1},
      {"abc", -1},
      {"-3", -1},
      {" 2", 120000},
      {"5x", 300000},
      {"", 900000},  // Left alone.
      {"35791", 2147460000},
      // Milliseconds beyond 32 bits are out of range: left alone.
      {"35792", 900000},
      {"99999999999", 900000},
  };
  for (const Case& c : kCases) {
    // A fresh configuration per row, so every row starts from the 900000 default.
    CacheConfig config;
    config.SetConfig("cms_drav_checkupdate_interval", c.value);
    EXPECT_EQ(c.interval, config.GetIntValue("cms_drav_checkupdate_interval")) << c.value;
  }
}

TEST_F(CacheConfigTest, MaxResourceValidTimeTakesOnlyPositiveSeconds) {
  struct Case {
    const char* value;
    int32_t age;
  };
  // "99999999999" saturates to INT32_MAX, which is positive and therefore kept; "7 days" reads as
  // 7.
  const Case kCases[] = {
      {"86400", 86400}, {"-5", 31104000},           {"0", 31104000}, {"abc", 31104000},
      {"", 31104000},   {"99999999999", INT32_MAX}, {"7 days", 7},
  };
  for (const Case& c : kCases) {
    CacheConfig config;
    config.SetConfig("cms_drav_max_resource_valid_time", c.value);
    EXPECT_EQ(c.age, config.max_resource_age.load()) << c.value;
  }
}

TEST_F(CacheConfigTest, BlockConfigSetsTriggerAndThresholds) {
  struct Case {
    const char* value;
    int32_t trigger;
    int32_t number;
    int32_t interval;
  };
  // The first row shows a zero interval being ignored while the number is applied; the defaults
  // are number 10 and interval 60000.
  const Case kCases[] = {
      {"trigger=2;disable_number=20;disable_interval=0", 2, 20, 60000},
      {"trigger=3", 0, 10, 60000},
      {"trigger=-1", 0, 10, 60000},
      {"trigger=1;disable_interval=30000", 1, 10, 30000},
      {"disable_number=0;disable_interval=-7", 0, 10, 60000},
      // Items that are not exactly name=value are skipped.
      {"trigger;trigger=2=2;=2;disable_number=15;", 0, 15, 60000},
      {"TRIGGER=2", 0, 10, 60000},
      {"", 0, 10, 60000},
  };
  for (const Case& c : kCases) {
    // The reset comes before the configuration is made, so each row starts from the default
    // thresholds.
    ResetBlockThresholdsForTesting();
    CacheConfig config;
    config.SetConfig("cms_drav_block_config", c.value);
    EXPECT_EQ(c.trigger, config.block_trigger.load()) << c.value;
    EXPECT_EQ(c.number, GetBlockNumberThreshold()) << c.value;
    EXPECT_EQ(c.interval, GetBlockIntervalThreshold()) << c.value;
  }

  // Letters read as 0, which is a valid trigger.
  CacheConfig config;
  config.SetConfig("cms_drav_block_config", "trigger=2");
  // The second value replaces the trigger 2 set just before it.
  config.SetConfig("cms_drav_block_config", "trigger=off");
  EXPECT_EQ(0, config.block_trigger.load());
}

TEST_F(CacheConfigTest, MemoryConfigSetsBothSwitchesAndTheBundleLimit) {
  struct Case {
    const char* value;
    bool memory;  // Both "enable_memory" and "file_watching".
    int32_t bundles_limit;
  };
  // Any enable_memory value but 1 turns both switches off; a bundle limit of 0 is kept, while a
  // negative one is not.
  const Case kCases[] = {
      {"enable_memory=0", false, 5},
      {"enable_memory=2", false, 5},
      {"enable_memory=1", true, 5},
      {"enable_memory=x", false, 5},
      {"bundles_limit=7", true, 7},
      {"bundles_limit=0", true, 0},
      {"bundles_limit=-1", true, 5},
      {"enable_memory=0;bundles_limit=3", false, 3},
      {"", true, 5},
  };
  for (const Case& c : kCases) {
    CacheConfig config;
    config.SetConfig("cms_drav_memory_config", c.value);
    EXPECT_EQ(c.memory, config.GetBoolValue("enable_memory")) << c.value;
    EXPECT_EQ(c.memory, config.GetBoolValue("file_watching")) << c.value;
    EXPECT_EQ(c.bundles_limit, config.GetIntValue("bundles_limit")) << c.value;
  }
}

TEST_F(CacheConfigTest, MemoryConfigSetsTheMemoryCacheBoundInKiB) {
  struct Case {
    const char* value;
    uint64_t bytes;
  };
  // The default bound is 64 MiB; zero, negative and non-numeric values keep it.
  const Case kCases[] = {
      {"", 64ull << 20},
      {"max_memory_kb=1", 1024},
      {"max_memory_kb=1024", 1ull << 20},
      {"max_memory_kb=0", 64ull << 20},
      {"max_memory_kb=-5", 64ull << 20},
      {"max_memory_kb=x", 64ull << 20},
      {"max_memory_kb=2147483647", 2147483647ull * 1024},
      {"enable_memory=1;max_memory_kb=512", 512ull * 1024},
  };
  for (const Case& c : kCases) {
    CacheConfig config;
    config.SetConfig("cms_drav_memory_config", c.value);
    EXPECT_EQ(c.bytes, config.max_memory_cache_bytes.load()) << c.value;
  }
}

TEST_F(CacheConfigTest, SamplingConfigTakesRatesFrom0To1000) {
  struct Case {
    const char* value;
    int32_t main;
    int32_t sub;
  };
  // Out-of-range items are skipped one at a time, "abc" reads as 0, which is a valid rate, and
  // "main 5" has no '=' and is dropped.
  const Case kCases[] = {
      {"main=500;sub=0", 500, 0}, {"main=1000", 1000, 1}, {"main=1001;sub=-1", 10, 1},
      {"sub=abc", 10, 0},         {"main 5", 10, 1},      {"", 10, 1},
  };
  for (const Case& c : kCases) {
    CacheConfig config;
    config.SetConfig("cms_drav_sampling_config", c.value);
    EXPECT_EQ(c.main, config.main_sampling_rate.load()) << c.value;
    EXPECT_EQ(c.sub, config.sub_sampling_rate.load()) << c.value;
  }
}

TEST_F(CacheConfigTest, MimeTypeConfigAddsTypesAndSwitchesTheCheck) {
  CacheConfig config;
  // These types arrive while the check is still off.
  config.SetConfig("cms_drav_mime_type_config", "list=text/html|image/png");
  // The list is kept, but unused while the check is off.
  EXPECT_FALSE(config.IsMimeTypeListed("text/html"));

  // Items apply in order within one value; here enable comes before the list.
  config.SetConfig("cms_drav_mime_type_config", "enable=1;list=text/css");
  EXPECT_TRUE(config.mime_check_enabled.load());
  struct Case {
    const char* type;
    bool listed;
  };
  // Lookups are exact, so case, a trailing space or a prefix does not match.
  const Case kListed[] = {
      {"text/html", true},   {"image/png", true}, {"text/css", true}, {"Text/HTML", false},
      {"text/html ", false}, {"text", false},     {"", false},
  };
  for (const Case& c : kListed)
    EXPECT_EQ(c.listed, config.IsMimeTypeListed(c.type)) << c.type;

  // Anything but "0" or "1" leaves the check; "0" turns it off.
  config.SetConfig("cms_drav_mime_type_config", "enable=yes");
  EXPECT_TRUE(config.IsMimeTypeListed("image/png"));
  config.SetConfig("cms_drav_mime_type_config", "enable=0");
  EXPECT_FALSE(config.IsMimeTypeListed("image/png"));
}

TEST_F(CacheConfigTest, PendingSwitchesTakeOnlyTheirExactValues) {
  struct Case {
    const char* key;
    const char* value;
    bool download_pending;
    bool wait_pending;
  };
  // Each row starts fresh, with download pending true and wait pending false.
  const Case kCases[] = {
      {"cms_drav_enable_dl_pending", "true", false, false},
      {"cms_drav_enable_dl_pending", "0", false, false},
      {"cms_drav_enable_dl_pending", "1", true, false},
      {"cms_drav_enable_dl_pending", "", true, false},
      {"cms_drav_wait_pending_config", "1", true, true},
      {"cms_drav_wait_pending_config", "2", true, false},
      {"cms_drav_wait_pending_config", "true", true, false},
  };
  for (const Case& c : kCases) {
    CacheConfig config;
    config.SetConfig(c.key, c.value);
    EXPECT_EQ(c.download_pending, config.download_pending_enabled.load()) << c.key << c.value;
    EXPECT_EQ(c.wait_pending, config.wait_pending_enabled.load()) << c.key << c.value;
  }

  // In sequence, "0" after "1" clears wait pending.
  CacheConfig config;
  config.SetConfig("cms_drav_wait_pending_config", "1");
  config.SetConfig("cms_drav_wait_pending_config", "0");
  EXPECT_FALSE(config.wait_pending_enabled.load());
}

TEST_F(CacheConfigTest, OtherKeysChangeNothing) {
  // Near-miss keys (a trailing space, upper case) show that key matching is exact; the value would
  // change several settings if any branch took it.
  const char* const kKeys[] = {
      "cms_drav_update_after_roolback",
      "dravcmd",
      "disable_urls",
      "cms_drav_block_config ",
      "CMS_DRAV_BLOCK_CONFIG",
      "unknown",
      "",
  };
  for (const char* key : kKeys) {
    CacheConfig config;
    config.SetConfig(key, "trigger=2;enable_memory=0;main=5;1");
    EXPECT_EQ(0, config.block_trigger.load()) << key;
    EXPECT_TRUE(config.GetBoolValue("enable_memory")) << key;
    EXPECT_EQ(10, config.main_sampling_rate.load()) << key;
    EXPECT_EQ(900000, config.GetIntValue("cms_drav_checkupdate_interval")) << key;
  }
}

TEST_F(CacheConfigTest, SetConfigLogsEveryKey) {
  CacheConfig config;
  // Created after the configuration, so only SetConfig's lines are captured.
  LogCapture log;
  config.SetConfig("cms_drav_memory_config", "enable_memory=1");
  config.SetConfig("unknown", "v");
  const std::string text = log.Text();
  EXPECT_NE(
      std::string::npos,
      text.find(" cache SetConfig config key=cms_drav_memory_config, value=enable_memory=1\n"))
      << text;
  EXPECT_NE(std::string::npos, text.find(" todo SetConfig dravmem config=enable_memory=1\n"))
      << text;
  // Unknown keys are logged too, before they are ignored.
  EXPECT_NE(std::string::npos, text.find(" cache SetConfig config key=unknown, value=v\n")) << text;
}

TEST_F(CacheConfigTest, IsSampledAboutTwoInAThousand) {
  // 100000 calls at a rate of 0.002 give a mean of 200 and a standard deviation of about 14.
  constexpr int kCalls = 100000;
  int sampled = 0;
  for (int i = 0; i < kCalls; ++i)
    sampled += CacheConfig::IsSampled();
  // 200 expected; the bounds are more than five standard deviations away.
  EXPECT_GT(sampled, 120);
  EXPECT_LT(sampled, 290);
}

TEST_F(CacheConfigTest, GetInstanceIsOneConfiguration) {
  CacheConfig& config = CacheConfig::GetInstance();
  EXPECT_EQ(&config, &CacheConfig::GetInstance());
  // Another thread must see the same address, because the static is initialized only once.
  std::thread other([&config] { EXPECT_EQ(&config, &CacheConfig::GetInstance()); });
  other.join();
}

// Readers and remote values on several threads at once (run under
// ThreadSanitizer too).
TEST_F(CacheConfigTest, SettingsMayBeReadWhileRemoteValuesArrive) {
  // A local instance, so the concurrent writes stay away from the shared configuration.
  CacheConfig config;
  LogCapture log;  // Keeps the many lines out of the test's output.
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&config, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Each thread and round adds a unique type, so all 800 must be listed afterwards.
        const std::string type = "type/" + std::to_string(t) + "-" + std::to_string(i);
        config.SetConfig("cms_drav_mime_type_config", "enable=1;list=" + type);
        config.SetConfig("cms_drav_memory_config", i % 2 ? "enable_memory=1" : "enable_memory=0");
        config.SetConfig("cms_drav_sampling_config", "main=" + std::to_string(i));
        config.SetConfig("cms_drav_block_config", "trigger=" + std::to_string(i % 3));
        // Every thread sends enable=1 and types are never removed, so no other thread's writes can
        // make this false.
        EXPECT_TRUE(config.IsMimeTypeListed(type));
        config.GetBoolValue("file_watching");
        config.GetIntValue("bundles_limit");
        config.main_sampling_rate.load();
        config.GetDataRoot();
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRounds; ++i) {
      const std::string type = "type/" + std::to_string(t) + "-" + std::to_string(i);
      EXPECT_TRUE(config.IsMimeTypeListed(type)) << type;
    }
  }
  // Each thread's last round stores main=199, so whatever the interleaving, the final rate is
  // kRounds - 1.
  EXPECT_EQ(kRounds - 1, config.main_sampling_rate.load());
}

}  // namespace
}  // namespace drav::cache
