/*
 * Checks the answers of the provider from CreateBuiltInConstants and its reference counting.
 * Delays are compared in microseconds. URLs are checked by validity, scheme and path suffix,
 * because the hosts are build settings. Two tests watch HasOneRef to confirm that references taken
 * by a chained provider, and by copies made on eight threads, are released again.
 */
#include "updater/util/built_in_constants.h"

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace updater {
namespace {

TEST(BuiltInConstantsTest, DefaultDelaysAndSwitches) {
  const base::scoped_refptr<BuiltInConstants> constants = CreateBuiltInConstants();
  ASSERT_TRUE(constants);
  // The factory's result is the sole reference, so the later HasOneRef checks start from one.
  EXPECT_TRUE(constants->HasOneRef());

  struct Case {
    const char* name;
    base::TimeDelta delta;
    int64_t microseconds;
  };
  // Each expected value is the delay in seconds times 1'000'000: 60 s gives 60'000'000
  // microseconds.
  const Case kCases[] = {
      {"InitialDelay", constants->InitialDelay(), 60'000'000},
      {"ShortDelay", constants->ShortDelay(), 10'000'000},
      {"MediumDelay", constants->MediumDelay(), 120'000'000},
      {"ServerFirstTaskDelay", constants->ServerFirstTaskDelay(), 300'000'000},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.microseconds, c.delta.InMicroseconds()) << c.name;

  EXPECT_TRUE(constants->UpdateSwitch());
  EXPECT_EQ(2, constants->IntegerSetting());
  EXPECT_TRUE(constants->DictionaryPolicies().empty());
  // No override: the managed-device test decides.
  EXPECT_FALSE(constants->IsMachineManagedOverride().has_value());
  // Differential updates stay off.
  EXPECT_FALSE(constants->DiffUpdatesEnabled());
}

TEST(BuiltInConstantsTest, UrlsAreParsedFromTheirTexts) {
  const base::scoped_refptr<BuiltInConstants> constants = CreateBuiltInConstants();

  // One URL that is not usable: consumers see no update address.
  const std::vector<url::Url> update_urls = constants->UpdateUrls();
  ASSERT_EQ(1u, update_urls.size());
  EXPECT_FALSE(update_urls[0].valid());
  // The empty text is kept as given even though it does not parse.
  EXPECT_EQ("", update_urls[0].text());

  EXPECT_FALSE(constants->SecondaryUrl().valid());
  EXPECT_EQ("", constants->SecondaryUrl().text());

  struct Case {
    const char* name;
    url::Url url;
    const char* path;
  };
  const Case kCases[] = {
      {"CrashUploadUrl", constants->CrashUploadUrl(), "/monitor/crash/collect/"},
      {"AppLogoUrl", constants->AppLogoUrl(), "/update2/installers/icons/"},
  };
  // Only the path is fixed, since the origin is set at build time, so the path is checked as a
  // suffix of the spec.
  for (const Case& c : kCases) {
    ASSERT_TRUE(c.url.valid()) << c.name << ": " << c.url.text();
    EXPECT_TRUE(c.url.IsHttpOrHttps()) << c.name;
    const std::string& spec = c.url.spec();
    // Guards the substr below: a spec shorter than the path would make the start index wrap
    // around, and substr would then throw.
    ASSERT_GE(spec.size(), std::string(c.path).size()) << c.name;
    EXPECT_EQ(c.path, spec.substr(spec.size() - std::string(c.path).size())) << c.name;
  }
}

TEST(BuiltInConstantsTest, ReleasesTheNextProvider) {
  const base::scoped_refptr<BuiltInConstants> next = CreateBuiltInConstants();
  {
    base::scoped_refptr<BuiltInConstants> first =
        base::MakeRefCounted<DefaultBuiltInConstants>(next);
    // `first` holds a second reference to `next` through its next_provider_ field.
    EXPECT_FALSE(next->HasOneRef());
    // The chain's first member answers on its own.
    EXPECT_EQ(60'000'000, first->InitialDelay().InMicroseconds());
  }
  // Leaving the scope destroys `first`, whose destructor drops its reference to `next`.
  EXPECT_TRUE(next->HasOneRef());
}

TEST(BuiltInConstantsTest, SharedBetweenThreads) {
  const base::scoped_refptr<BuiltInConstants> constants = CreateBuiltInConstants();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Each thread captures its own copy, and each loop pass takes and drops one more reference: 8
    // × 200 such pairs spread across threads.
    threads.emplace_back([constants] {
      for (int j = 0; j < 200; ++j) {
        base::scoped_refptr<BuiltInConstants> copy = constants;
        EXPECT_EQ(300'000'000, copy->ServerFirstTaskDelay().InMicroseconds());
        EXPECT_TRUE(copy->CrashUploadUrl().valid());
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // Once every thread is joined, all captured and loop copies are gone, so only `constants` still
  // holds a reference.
  EXPECT_TRUE(constants->HasOneRef());
}

}  // namespace
}  // namespace updater
