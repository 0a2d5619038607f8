/*
 * Tests the crash-key calls in two states: with no implementation, where keys are null and every
 * call does nothing, and with a recording implementation that a test installs and then removes.
 */
#include "base/debug/crash_logging.h"

#include <map>
#include <string>

#include "gtest/gtest.h"

namespace base::debug {
namespace {

TEST(CrashKeys, WithoutImplementationKeysAreNullAndInert) {
  CrashKeyString* key = AllocateCrashKey("name", 32);
  EXPECT_EQ(nullptr, key);
  SetCrashKeyValue(key, "value");
  ClearCrashKey(key);
  ScopedCrashKey scoped(key, "value");
}

// Keeps the values of its keys.
class RecordingCrashKeys : public CrashKeyImplementation {
 public:
  CrashKeyString* Allocate(const char* name, size_t max_length) override {
    names.push_back(name);
    // The handle is the 1-based count of names, so even the first key is non-null. For example,
    // the first name gives handle 1, which Name maps back to index 0.
    return reinterpret_cast<CrashKeyString*>(names.size());
  }
  void Set(CrashKeyString* key, std::string_view value) override {
    values[Name(key)] = std::string(value);
  }
  void Clear(CrashKeyString* key) override { values.erase(Name(key)); }

  std::vector<std::string> names;
  std::map<std::string, std::string> values;

 private:
  const std::string& Name(CrashKeyString* key) {
    // at() throws for a handle this recorder never gave out instead of reading past the vector.
    return names.at(reinterpret_cast<size_t>(key) - 1);
  }
};

TEST(CrashKeys, ScopedKeySetsAndClearsThroughTheImplementation) {
  RecordingCrashKeys keys;
  SetCrashKeyImplementationForTesting(&keys);
  CrashKeyString* key = AllocateCrashKey("k", 8);
  ASSERT_NE(nullptr, key);
  {
    ScopedCrashKey scoped(key, "v1");
    EXPECT_EQ("v1", keys.values["k"]);
    // This is destroyed before `scoped`, and its null key reaches neither Set nor Clear.
    ScopedCrashKey null_key(nullptr, "ignored");
  }
  EXPECT_EQ(0u, keys.values.count("k"));
  SetCrashKeyImplementationForTesting(nullptr);
  // A key from the removed implementation is no longer forwarded.
  SetCrashKeyValue(key, "late");
  EXPECT_EQ(0u, keys.values.count("k"));
}

}  // namespace
}  // namespace base::debug
