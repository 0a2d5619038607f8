// Tests of the registered defaults: PrefValueMap, DefaultPrefStore and
// PrefRegistrySimple.

#include <stdint.h>

#include <limits>
#include <string>
#include <vector>

#include "base/json/json_writer.h"
#include "base/logging/test_log_capture.h"
#include "base/memory/scoped_refptr.h"
#include "base/values/values.h"
#include "components/prefs/default_pref_store.h"
#include "components/prefs/pref_registry_simple.h"
#include "components/prefs/pref_value_map.h"
#include "gtest/gtest.h"

namespace prefs {
namespace {

using base::Value;
using base::ValueKind;

// Serializes a deep copy of `dictionary` as JSON, so a test can compare all of a store's contents
// as one string.
std::string Json(const base::ValueDictionary& dictionary) {
  std::string json;
  EXPECT_TRUE(base::JsonWriter::Write(Value(dictionary.Clone()), &json, 200));
  return json;
}

// Counts each observer call, so a test can check that a store told nothing.
class CountingObserver : public PrefStoreObserver {
 public:
  void OnValueChanged(std::string_view key) override { ++changes; }
  void OnStoreInitialized(bool success) override { ++initializations; }
  int changes = 0;
  int initializations = 0;
};

TEST(PrefValueMap, SetValueAnswersWhetherSomethingChanged) {
  PrefValueMap map;
  struct Step {
    const char* key;
    Value (*make)();
    bool changed;
  };
  // Each step stores a fresh value, checks the answer, then checks that the stored value equals
  // another fresh one; "b" with None answers false yet must still exist for the lookup after it.
  const Step kSteps[] = {
      {"a", [] { return Value(1); }, true},
      {"a", [] { return Value(1); }, false},
      {"a", [] { return Value(2); }, true},
      {"a", [] { return Value("2"); }, true},  // another kind
      {"b", [] { return Value(); }, false},    // a new key starts as None
      {"b", [] { return Value(false); }, true},
      {"c.d", [] { return Value(ValueKind::kDictionary); }, true},
      {"c.d", [] { return Value(ValueKind::kDictionary); }, false},
  };
  for (const Step& step : kSteps) {
    EXPECT_EQ(step.changed, map.SetValue(step.key, step.make())) << step.key;
    const Value* stored = nullptr;
    ASSERT_TRUE(map.GetValue(step.key, &stored)) << step.key;
    EXPECT_TRUE(*stored == step.make()) << step.key;
  }
  // Only "a", "b" and "c.d" exist: replacing the value under a key never adds an entry.
  EXPECT_EQ(3u, map.size());
  // "c.d" is one flat key, so its prefix "c" has no entry; a null result pointer is accepted.
  EXPECT_FALSE(map.GetValue("c", nullptr));  // keys are flat
}

TEST(PrefValueMap, ToDictionaryNestsDottedKeys) {
  PrefValueMap map;
  map.SetValue("z", Value(1));
  map.SetValue("a.b.c", Value("x"));
  map.SetValue("a.d", Value(true));
  map.SetValue("e", Value(ValueKind::kDictionary));
  // Dotted keys become nested dictionaries: "a.b.c" and "a.d" share the dictionary under "a", the
  // empty dictionary under "e" stays, and keys come out sorted.
  EXPECT_EQ(R"({"a":{"b":{"c":"x"},"d":true},"e":{},"z":1})", Json(map.ToDictionary()));
}

// Defaults are loaded from the start, and setting or replacing one tells no observer.
TEST(DefaultPrefStore, LooksUpFullKeysAndTellsNoObserver) {
  auto store = base::MakeRefCounted<DefaultPrefStore>();
  CountingObserver observer;
  store->AddObserver(&observer);
  EXPECT_TRUE(store->HasObservers());
  EXPECT_TRUE(store->IsInitialized());

  store->SetDefaultValue("a.b", Value(1));
  store->SetDefaultValue("a.b", Value(2));  // replaces
  const Value* value = nullptr;
  ASSERT_TRUE(store->GetValue("a.b", &value));
  EXPECT_EQ(2, value->AsInteger());
  value = nullptr;
  // "a" is only a prefix of the flat key "a.b", so the lookup fails and must leave `value`
  // untouched.
  EXPECT_FALSE(store->GetValue("a", &value));
  EXPECT_EQ(nullptr, value);
  EXPECT_EQ(R"({"a":{"b":2}})", Json(store->GetAllValues()));
  EXPECT_EQ(0, observer.changes);
  EXPECT_EQ(0, observer.initializations);

  store->RemoveObserver(&observer);
  EXPECT_FALSE(store->HasObservers());
}

// The test expects destroying a store that still has an observer to leave an ERROR line carrying
// the failed check on observers_ as the last log line.
TEST(DefaultPrefStore, ObserverLeftAtTheEndIsReported) {
  CountingObserver observer;
  base::test::ScopedLogCapture log;
  {
    // This scope holds the only reference, so the store is destroyed before the log is read.
    auto store = base::MakeRefCounted<DefaultPrefStore>();
    store->AddObserver(&observer);
  }
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(base::LOGGING_ERROR, log.lines.back().severity);
  EXPECT_NE(std::string::npos,
            log.lines.back().message().find("Check failed: observers_.empty(). "));
}

TEST(PrefRegistrySimple, RegistersDefaultsOfEachKind) {
  auto registry = base::MakeRefCounted<PrefRegistrySimple>();
  registry->RegisterBooleanPref("b", true);
  registry->RegisterIntegerPref("i", -3);
  registry->RegisterStringPref("s", "text");
  registry->RegisterDictionaryPref("d");
  registry->RegisterInt64Pref("zero", 0);
  registry->RegisterInt64Pref("negative", -5);
  registry->RegisterInt64Pref("max", std::numeric_limits<int64_t>::max());
  registry->RegisterInt64Pref("min", std::numeric_limits<int64_t>::min());
  struct Case {
    const char* path;
    Value (*expected)();
  };
  // Int64 defaults are stored as decimal strings, so the extremes keep every digit: max becomes
  // "9223372036854775807" and min "-9223372036854775808".
  const Case kCases[] = {
      {"b", [] { return Value(true); }},
      {"i", [] { return Value(-3); }},
      {"s", [] { return Value("text"); }},
      {"d", [] { return Value(ValueKind::kDictionary); }},
      {"zero", [] { return Value("0"); }},
      {"negative", [] { return Value("-5"); }},
      {"max", [] { return Value("9223372036854775807"); }},
      {"min", [] { return Value("-9223372036854775808"); }},
  };
  base::scoped_refptr<DefaultPrefStore> defaults = registry->GetDefaults();
  for (const Case& c : kCases) {
    const Value* value = nullptr;
    ASSERT_TRUE(defaults->GetValue(c.path, &value)) << c.path;
    EXPECT_TRUE(*value == c.expected()) << c.path;
  }
}

// A second registration always replaces the default but changes flags only when its own are
// non-zero: "lossy" keeps kLossyPref with default 2, "changed" takes 0x4, and an unknown path has
// no flags.
TEST(PrefRegistrySimple, FlagsOnceSetStay) {
  auto registry = base::MakeRefCounted<PrefRegistrySimple>();
  registry->RegisterIntegerPref("plain", 1);
  registry->RegisterIntegerPref("lossy", 1, kLossyPref);
  registry->RegisterIntegerPref("lossy", 2);  // flags 0 leave the earlier ones
  registry->RegisterIntegerPref("changed", 1, kLossyPref);
  registry->RegisterIntegerPref("changed", 1, 0x4);
  EXPECT_EQ(kNoRegistrationFlags, registry->GetRegistrationFlags("plain"));
  EXPECT_EQ(kLossyPref, registry->GetRegistrationFlags("lossy"));
  EXPECT_EQ(0x4u, registry->GetRegistrationFlags("changed"));
  EXPECT_EQ(kNoRegistrationFlags, registry->GetRegistrationFlags("unknown"));
  const Value* value = nullptr;
  ASSERT_TRUE(registry->GetDefaults()->GetValue("lossy", &value));
  EXPECT_EQ(2, value->AsInteger());
}

}  // namespace
}  // namespace prefs
