/*
 * Exercises JsonPrefStore, a pref store that loads one JSON file into a dictionary and writes
 * changes back on a file task runner once a commit interval has passed. The fixture gives each
 * test a temporary folder, a prefs.json path, a mock-time task environment and a runner from
 * JsonPrefStore::CreateFileTaskRunner. Tests build stores with MakeStore, move time with env_,
 * wait for writes with FlushFileRunner, then inspect the folder directly. Most tests run a table
 * of cases in a loop under SCOPED_TRACE and reset the files before each case. The last test forks
 * a writer process and kills it at random moments, checking each time that the file on disk is
 * whole.
 */
#include "components/prefs/json_pref_store.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/functional/bind.h"
#include "base/json/json_reader.h"
#include "base/logging/test_log_capture.h"
#include "base/memory/scoped_refptr.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/values/values.h"
#include "components/prefs/prefs_test_support.h"
#include "gtest/gtest.h"
#include "testing/temp_folder.h"
#include "testing/test_child_process.h"

namespace prefs {
namespace {

using base::Value;
using base::ValueDictionary;
using base::ValueKind;

// The test below pins this down: changes at 0, 4 and 8 s leave no file at 10 s minus 1 ms and give
// one write at exactly 10 s. The interval is therefore counted from the first change, not the
// last.
constexpr base::TimeDelta kCommitInterval = base::TimeDelta::Seconds(10);
// The unsuffixed histogram is used for files without a well-known name such as prefs.json. Its
// sample count is the number of writes done, and WriteCount reads that count.
constexpr char kWriteDurationHistogram[] = "ImportantFile.WriteDuration";

// Records what a store tells its observers.
class RecordingObserver : public PrefStoreObserver {
 public:
  // Keys are appended in notification order, so tests can compare the whole vector against an
  // expected list.
  void OnValueChanged(std::string_view key) override { changed.emplace_back(key); }
  // A vector holding exactly {true} means one successful initialisation notice and no second one.
  void OnStoreInitialized(bool success) override { initialized.push_back(success); }

  std::vector<std::string> changed;
  std::vector<bool> initialized;
};

// Atomic writes done so far in this process (the histogram outlives tests).
int64_t WriteCount() {
  // The histogram exists only once something has recorded into it, so a missing one counts as 0.
  // Because the count spans the whole process, tests compare it against a value taken earlier
  // rather than against a fixed number.
  base::HistogramBase* histogram = base::StatisticsRecorder::FindHistogram(kWriteDurationHistogram);
  return histogram ? histogram->SnapshotSamples()->TotalCount() : 0;
}

// The text of the file at `path`, or "(none)".
std::string TextOrNone(const base::FilePath& path) {
  std::string text;
  // The "(none)" marker lets a closure record that the file was absent as a string, so it can be
  // compared like file text.
  return base::ReadFileToString(path, &text) ? text : "(none)";
}

// A dictionary nesting `levels` dictionaries below itself.
Value NestedDictionary(int levels) {
  // Starts from an empty dictionary and wraps it `levels` times under "n". For example, levels 2
  // gives {"n":{"n":{}}}, which is three dictionaries, so the result always holds levels + 1.
  Value value(ValueKind::kDictionary);
  for (int i = 0; i < levels; ++i) {
    ValueDictionary outer;
    outer.Set("n", std::move(value));
    value = Value(std::move(outer));
  }
  return value;
}

// JSON text of an object holding `depth` nested objects in all.
std::string NestedJson(int depth) {
  // For depth 3 the loop adds two openers, then "{}" and two closers, giving {"n":{"n":{}}}. Depth
  // 1 gives just "{}".
  std::string text;
  for (int i = 1; i < depth; ++i)
    text += "{\"n\":";
  text += "{}";
  text += std::string(depth - 1, '}');
  return text;
}

class JsonPrefStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    // path_ is only a default. Tests may replace it before calling MakeStore, because MakeStore
    // reads path_ at the moment it is called.
    ASSERT_TRUE(folder_.made());
    path_ = File("prefs.json");
  }

  base::FilePath File(std::string_view name) const {
    return base::FilePath::FromUTF8Unsafe(folder_.File(name));
  }

  // Every store shares file_runner_ and has no filter, so FlushFileRunner also waits for writes
  // posted by a store that has already been released.
  base::scoped_refptr<JsonPrefStore> MakeStore(bool read_only = false) {
    return base::MakeRefCounted<JsonPrefStore>(path_, nullptr, file_runner_, read_only);
  }

  void WriteText(std::string_view name, std::string_view text) {
    ASSERT_TRUE(base::WriteFile(File(name), text)) << name;
  }

  // The file's text; none when it cannot be read.
  std::optional<std::string> ReadText(std::string_view name) const {
    std::string text;
    if (!base::ReadFileToString(File(name), &text))
      return std::nullopt;
    return text;
  }

  bool Exists(std::string_view name) const { return base::PathExists(File(name)); }

  // The file parsed as the store reads it; a test failure when it is not an
  // object.
  ValueDictionary ReadDictionary(std::string_view name = "prefs.json") const {
    std::optional<std::string> text = ReadText(name);
    if (!text) {
      ADD_FAILURE() << name << " cannot be read";
      return ValueDictionary();
    }
    // On a failure an empty dictionary is returned, so the caller's later lookups fail softly
    // instead of crashing the test.
    std::optional<Value> value = base::JsonReader::Read(*text, base::kJsonCallerOptions);
    if (!value || value->kind() != ValueKind::kDictionary) {
      ADD_FAILURE() << name << " is not a JSON object: " << text->substr(0, 200);
      return ValueDictionary();
    }
    return value->TakeDictionary();
  }

  // Names in the folder other than the given ones (temporary files left).
  std::vector<std::string> OtherEntries(std::vector<std::string> expected) const {
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      const std::string name = entry.path().filename().string();
      if (std::find(expected.begin(), expected.end(), name) == expected.end())
        others.push_back(name);
    }
    return others;
  }

  // Writes run on file_runner_ rather than on the mock clock. After moving time forward, the test
  // must also flush this runner before it looks at the folder.
  void FlushFileRunner() { test::FlushRunner(file_runner_.get()); }

  // Lets the commit interval pass, then waits for a write it may have
  // started.
  void PassCommitInterval() {
    // Order matters here. Fast-forwarding fires the commit timer, which posts the write, and only
    // the flush that follows waits for that write to finish.
    env_.FastForwardBy(kCommitInterval);
    FlushFileRunner();
  }

  // Declared first, so it is built before the others and destroyed after them; the folder outlives
  // every store's last write.
  winsys::test::TempFolder folder_;
  test::PrefsTaskEnvironment env_;
  // Being declared after env_, the runner is created once the task environment exists.
  base::scoped_refptr<base::SequencedTaskRunner> file_runner_ =
      JsonPrefStore::CreateFileTaskRunner();
  base::FilePath path_;
};

// For each kind of file on disk, checks the read error, read-only state, initialisation notice and
// what happens to the file. Files that fail to parse are moved to prefs.bad. Non-objects, a folder
// and a locked file make the store read only and leave the file in place. Every case, including a
// missing file, still counts as initialised.
TEST_F(JsonPrefStoreTest, ReadOutcomeFollowsTheFile) {
  enum class Setup { kNoFile, kText, kTextWithOlderBad, kLockedText, kFolder };
  struct Case {
    const char* name;
    Setup setup;
    std::string text;
    StoreReadError error;
    bool read_only;
    bool moved_aside;  // prefs.json went to prefs.bad
  };
  // The 199/200 pair marks the reader's nesting limit. The last case with an older prefs.bad
  // expects kUnparsableAgain and the newer text replacing the older one.
  const Case kCases[] = {
      {"no file", Setup::kNoFile, "", StoreReadError::kMissing, false, false},
      {"object", Setup::kText, R"({"a":{"b":1},"s":"t"})", StoreReadError::kNone, false, false},
      {"comments, control characters and \\x escapes",
       Setup::kText, "{/* c */ \"s\": \"\\x41\t\" // end\n}", StoreReadError::kNone, false, false},
      {"199 nested objects", Setup::kText, NestedJson(199), StoreReadError::kNone, false, false},
      {"200 nested objects", Setup::kText, NestedJson(200), StoreReadError::kUnparsable, false,
       true},
      {"empty file", Setup::kText, "", StoreReadError::kUnparsable, false, true},
      {"truncated object", Setup::kText, R"({"a":{"b":1},"s":"t)", StoreReadError::kUnparsable,
       false, true},
      {"trailing comma", Setup::kText, R"({"a":1,})", StoreReadError::kUnparsable, false, true},
      {"truncated, with an older bad file", Setup::kTextWithOlderBad, R"({"a":)",
       StoreReadError::kUnparsableAgain, false, true},
      {"empty array", Setup::kText, "[]", StoreReadError::kNotDictionary, true, false},
      {"string", Setup::kText, "\"text\"", StoreReadError::kNotDictionary, true, false},
      {"number", Setup::kText, "12", StoreReadError::kNotDictionary, true, false},
      {"prefs.json is a folder", Setup::kFolder, "", StoreReadError::kAccessDenied, true, false},
      {"held by an open that denies reading", Setup::kLockedText, R"({"a":1})",
       StoreReadError::kLocked, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // remove_all is needed because the folder case leaves prefs.json as a directory, which plain
    // remove could not delete if it were non-empty.
    std::filesystem::remove_all(folder_.File("prefs.json"));
    std::filesystem::remove(folder_.File("prefs.bad"));
    // Declared outside the switch so that, in the locked case, the file stays open while the store
    // reads it. It is closed again before the text is checked.
    base::File holder;
    switch (c.setup) {
      case Setup::kNoFile:
        break;
      case Setup::kText:
        WriteText("prefs.json", c.text);
        break;
      case Setup::kLockedText:
        WriteText("prefs.json", c.text);
        // Opening the file with shared reads denied is the setup under which the case expects
        // kLocked.
        holder = base::File(path_, base::File::OPEN_IF_EXISTS | base::File::OPEN_READ |
                                       base::File::OPEN_DENY_SHARED_READ);
        ASSERT_TRUE(holder.IsValid());
        break;
      case Setup::kTextWithOlderBad:
        WriteText("prefs.json", c.text);
        WriteText("prefs.bad", "older");
        break;
      case Setup::kFolder:
        ASSERT_TRUE(std::filesystem::create_directory(folder_.File("prefs.json")));
        break;
    }

    base::scoped_refptr<JsonPrefStore> store = MakeStore();
    RecordingObserver observer;
    store->AddObserver(&observer);
    EXPECT_EQ(c.error, store->ReadPrefs());
    EXPECT_EQ(c.error, store->GetReadError());
    // Even on kMissing the store is initialised here. Contrast this with a missing folder, where
    // it is not.
    EXPECT_TRUE(store->IsInitialized());
    EXPECT_EQ(std::vector<bool>{true}, observer.initialized);
    EXPECT_EQ(c.read_only, store->IsReadOnly());
    if (c.moved_aside) {
      EXPECT_FALSE(Exists("prefs.json"));
      EXPECT_EQ(c.text, ReadText("prefs.bad"));  // the newer replaced the older
    } else if (c.setup == Setup::kText || c.setup == Setup::kLockedText) {
      holder.Close();
      EXPECT_EQ(c.text, ReadText("prefs.json"));
      EXPECT_FALSE(Exists("prefs.bad"));
    }
    // The values are empty exactly when an error was reported. No case reads a valid but empty
    // object.
    EXPECT_EQ(c.error != StoreReadError::kNone, store->GetAllValues().empty());
    store->RemoveObserver(&observer);
  }
}

// GetValue splits keys on dots and walks nested dictionaries. A literal "x.y" key in the file is
// therefore not found, and "s.t" fails because "s" is a string. A failed lookup leaves the out
// pointer null.
TEST_F(JsonPrefStoreTest, ReadsValuesUnderDottedPaths) {
  WriteText("prefs.json", R"({"a":{"b":{"c":3}},"x.y":1,"s":"\x41"})");
  base::scoped_refptr<JsonPrefStore> store = MakeStore();
  ASSERT_EQ(StoreReadError::kNone, store->ReadPrefs());
  struct Case {
    const char* key;
    std::optional<int> integer;
    ValueKind kind;
  };
  const Case kCases[] = {
      {"a.b.c", 3, ValueKind::kInteger},  {"a.b", std::nullopt, ValueKind::kDictionary},
      {"x.y", std::nullopt, ValueKind::kNone},  // the flat key is not reached
      {"a.b.d", std::nullopt, ValueKind::kNone}, {"s.t", std::nullopt, ValueKind::kNone},
  };
  for (const Case& c : kCases) {
    const Value* value = nullptr;
    const bool found = store->GetValue(c.key, &value);
    EXPECT_EQ(c.kind != ValueKind::kNone, found) << c.key;
    if (!found) {
      EXPECT_EQ(nullptr, value) << c.key;
      continue;
    }
    EXPECT_EQ(c.kind, value->kind()) << c.key;
    if (c.integer) {
      EXPECT_EQ(*c.integer, value->AsInteger()) << c.key;
    }
  }
  const Value* text = nullptr;
  ASSERT_TRUE(store->GetValue("s", &text));
  // The file's \x41 escape comes back as "A", so the reader accepts that escape form.
  EXPECT_EQ("A", text->AsString());
}

// A file in a missing folder reports kMissing just as a missing file does. Unlike that case,
// though, the store stays uninitialised and observers are told false.
TEST_F(JsonPrefStoreTest, MissingFolderLeavesTheStoreUninitialised) {
  path_ = File("missing").AppendASCII("prefs.json");
  base::scoped_refptr<JsonPrefStore> store = MakeStore();
  RecordingObserver observer;
  store->AddObserver(&observer);
  EXPECT_EQ(StoreReadError::kMissing, store->ReadPrefs());
  EXPECT_FALSE(store->IsInitialized());
  EXPECT_EQ(std::vector<bool>{false}, observer.initialized);
  store->RemoveObserver(&observer);
  // Nothing is made: the folder stays missing.
  store = nullptr;
  FlushFileRunner();
  EXPECT_FALSE(Exists("missing"));
}

TEST_F(JsonPrefStoreTest, ValuesWrittenAreReadBackByANewStore) {
  base::ValueList list;
  list.Append(Value(1));
  list.Append(Value("two"));
  list.Append(Value(false));
  {
    base::scoped_refptr<JsonPrefStore> store = MakeStore();
    ASSERT_EQ(StoreReadError::kMissing, store->ReadPrefs());
    EXPECT_TRUE(store->SetValue("flag", Value(true), kDefaultWriteFlags));
    EXPECT_TRUE(store->SetValue("count", Value(-7), kDefaultWriteFlags));
    EXPECT_TRUE(store->SetValue("ratio", Value(0.25), kDefaultWriteFlags));
    EXPECT_TRUE(store->SetValue("text", Value("h\xC3\xA9llo \"q\"\n"), kDefaultWriteFlags));
    // Setting "a.b.big" creates the dictionaries "a" and "a.b" on the way. The value goes through
    // Int64ToValue, and the file text below holds it as a quoted string.
    EXPECT_TRUE(store->SetValue("a.b.big", base::Int64ToValue(-9007199254740993),
                                kDefaultWriteFlags));
    EXPECT_TRUE(store->SetValue("a.list", Value(std::move(list)), kDefaultWriteFlags));
    // SetValue only schedules a write; nothing reaches disk until the commit.
    EXPECT_FALSE(Exists("prefs.json"));
    test::CommitAndWait(store.get(), env_);
    EXPECT_TRUE(Exists("prefs.json"));
    EXPECT_EQ(std::vector<std::string>{}, OtherEntries({"prefs.json"}));

    // The file is compact JSON in key order.
    EXPECT_EQ(
        "{\"a\":{\"b\":{\"big\":\"-9007199254740993\"},\"list\":[1,\"two\",false]},"
        "\"count\":-7,\"flag\":true,\"ratio\":0.25,\"text\":\"h\xC3\xA9llo \\\"q\\\"\\n\"}",
        ReadText("prefs.json"));
  }
  base::scoped_refptr<JsonPrefStore> reopened = MakeStore();
  ASSERT_EQ(StoreReadError::kNone, reopened->ReadPrefs());
  const Value* value = nullptr;
  ASSERT_TRUE(reopened->GetValue("a.b.big", &value));
  EXPECT_EQ(-9007199254740993, base::ValueToInt64(*value));
  ASSERT_TRUE(reopened->GetValue("text", &value));
  EXPECT_EQ("h\xC3\xA9llo \"q\"\n", value->AsString());
  ASSERT_TRUE(reopened->GetValue("ratio", &value));
  EXPECT_EQ(0.25, value->GetDouble());
  ASSERT_TRUE(reopened->GetValue("a.list", &value));
  EXPECT_EQ(3u, value->AsList().size());
  // Compares the whole reopened store with an independent parse of the file, so no value is lost
  // or added on the round trip.
  EXPECT_TRUE(Value(reopened->GetAllValues()) == Value(ReadDictionary()));
}

// Each case starts from kInitial and deletes the file after reading it, so a scheduled write shows
// up as a recreated file. The table shows what counts as a change. An equal value neither notifies
// nor writes. The WithoutNotify variants write without notifying, and removing an absent key that
// way still writes. Removing the last key of a dictionary removes the dictionary too. A set below
// a string fails and stores nothing.
TEST_F(JsonPrefStoreTest, ChangesNotifyAndWriteOnlyWhenSomethingChanged) {
  using Operation = bool (*)(JsonPrefStore*);
  struct Case {
    const char* name;
    Operation operation;
    bool result;
    std::vector<std::string> notified;
    bool writes;
    const char* file_after;  // the file after the commit interval, when written
  };
  const Case kCases[] = {
      {"set an equal value",
       [](JsonPrefStore* s) { return s->SetValue("a", Value(1), kDefaultWriteFlags); }, true, {},
       false, nullptr},
      {"set a new value",
       [](JsonPrefStore* s) { return s->SetValue("a", Value(2), kDefaultWriteFlags); }, true,
       {"a"}, true, R"({"a":2,"d":{"e":"f"},"s":"t"})"},
      {"set a value of another kind",
       [](JsonPrefStore* s) { return s->SetValue("a", Value("1"), kDefaultWriteFlags); }, true,
       {"a"}, true, R"({"a":"1","d":{"e":"f"},"s":"t"})"},
      {"set below a new dictionary",
       [](JsonPrefStore* s) { return s->SetValue("n.m", Value(true), kDefaultWriteFlags); }, true,
       {"n.m"}, true, R"({"a":1,"d":{"e":"f"},"n":{"m":true},"s":"t"})"},
      {"set below a string",
       [](JsonPrefStore* s) { return s->SetValue("s.x", Value(1), kDefaultWriteFlags); }, false,
       {}, false, nullptr},
      {"set below a string without notifying",
       [](JsonPrefStore* s) { return s->SetValueWithoutNotify("s.x", Value(1), kDefaultWriteFlags); },
       false, {}, false, nullptr},
      {"set an equal value without notifying",
       [](JsonPrefStore* s) { return s->SetValueWithoutNotify("a", Value(1), kDefaultWriteFlags); },
       true, {}, false, nullptr},
      {"set a new value without notifying",
       [](JsonPrefStore* s) { return s->SetValueWithoutNotify("a", Value(3), kDefaultWriteFlags); },
       true, {}, true, R"({"a":3,"d":{"e":"f"},"s":"t"})"},
      {"remove an absent value",
       [](JsonPrefStore* s) {
         s->RemoveValue("zz", kDefaultWriteFlags);
         return true;
       },
       true, {}, false, nullptr},
      {"remove a present value; the emptied dictionary goes too",
       [](JsonPrefStore* s) {
         s->RemoveValue("d.e", kDefaultWriteFlags);
         return true;
       },
       true, {"d.e"}, true, R"({"a":1,"s":"t"})"},
      {"remove an absent value without notifying",
       [](JsonPrefStore* s) {
         s->RemoveValueWithoutNotify("zz", kDefaultWriteFlags);
         return true;
       },
       true, {}, true, R"({"a":1,"d":{"e":"f"},"s":"t"})"},
      {"remove by prefix",
       [](JsonPrefStore* s) {
         s->RemoveByPrefixWithoutNotify("d");
         return true;
       },
       true, {}, true, R"({"a":1,"s":"t"})"},
      {"report a change in place",
       [](JsonPrefStore* s) {
         // An in-place edit through GetMutableValue is only announced by ReportValueChanged. The
         // test expects that call to both notify "d" and schedule a write.
         Value* value = nullptr;
         if (!s->GetMutableValue("d", &value))
           return false;
         value->AsDictionary().SetInteger("g", 5);
         s->ReportValueChanged("d", kDefaultWriteFlags);
         return true;
       },
       true, {"d"}, true, R"({"a":1,"d":{"e":"f","g":5},"s":"t"})"},
  };
  constexpr char kInitial[] = R"({"a":1,"d":{"e":"f"},"s":"t"})";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteText("prefs.json", kInitial);
    base::scoped_refptr<JsonPrefStore> store = MakeStore();
    ASSERT_EQ(StoreReadError::kNone, store->ReadPrefs());
    RecordingObserver observer;
    store->AddObserver(&observer);
    // Whether a write was scheduled shows as a new file once the interval
    // passed.
    ASSERT_TRUE(base::DeleteFile(path_));

    EXPECT_EQ(c.result, c.operation(store.get()));
    EXPECT_EQ(c.notified, observer.changed);
    // A single commit interval is enough for any write scheduled by the operation to reach disk.
    PassCommitInterval();
    EXPECT_EQ(c.writes, Exists("prefs.json"));
    if (c.file_after) {
      EXPECT_EQ(c.file_after, ReadText("prefs.json"));
    }
    if (!c.result) {
      // Nothing was stored: the blocking value is still there.
      const Value* blocking = nullptr;
      ASSERT_TRUE(store->GetValue("s", &blocking));
      EXPECT_EQ("t", blocking->AsString());
    }
    store->RemoveObserver(&observer);
  }
}

// Writes are timed under a histogram chosen by the file's base name. The three well-known names
// get a suffix with spaces turned into underscores, and any other name, even one close to them,
// uses the plain histogram.
TEST_F(JsonPrefStoreTest, WritesOfWellKnownFilesAreTimedUnderTheirName) {
  struct Case {
    const char* file;
    const char* histogram;
  };
  const Case kCases[] = {
      {"prefs.json", "ImportantFile.WriteDuration"},
      {"Preferences", "ImportantFile.WriteDuration.Preferences"},
      {"Local State", "ImportantFile.WriteDuration.Local_State"},
      {"Secure Preferences", "ImportantFile.WriteDuration.Secure_Preferences"},
      {"Other Preferences", "ImportantFile.WriteDuration"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    // Changed before MakeStore, so the new store writes to this file name.
    path_ = File(c.file);
    // Same as WriteCount, but for the histogram of this case.
    const auto count = [&c] {
      base::HistogramBase* histogram = base::StatisticsRecorder::FindHistogram(c.histogram);
      return histogram ? histogram->SnapshotSamples()->TotalCount() : 0;
    };
    const int64_t before = count();
    base::scoped_refptr<JsonPrefStore> store = MakeStore();
    // The result is ignored; the file does not exist yet.
    store->ReadPrefs();
    store->SetValue("k", Value(1), kDefaultWriteFlags);
    test::CommitAndWait(store.get(), env_);
    // Exactly one sample means one write for one commit.
    EXPECT_EQ(before + 1, count());
    EXPECT_EQ(R"({"k":1})", ReadText(c.file));
  }
}

TEST_F(JsonPrefStoreTest, ChangesWithinTheCommitIntervalMakeOneWrite) {
  base::scoped_refptr<JsonPrefStore> store = MakeStore();
  ASSERT_EQ(StoreReadError::kMissing, store->ReadPrefs());
  // Taken after the read, so only the writes made by this test are counted.
  const int64_t writes_before = WriteCount();

  store->SetValue("first", Value(1), kDefaultWriteFlags);
  env_.FastForwardBy(base::TimeDelta::Seconds(4));
  store->SetValue("second", Value(2), kDefaultWriteFlags);
  env_.FastForwardBy(base::TimeDelta::Seconds(4));
  store->SetValue("third", Value(3), kDefaultWriteFlags);
  // The three steps total 10 s minus 1 ms since the first change, just short of the interval.
  env_.FastForwardBy(base::TimeDelta::Seconds(2) - base::TimeDelta::Milliseconds(1));
  FlushFileRunner();
  EXPECT_FALSE(Exists("prefs.json"));
  EXPECT_EQ(writes_before, WriteCount());

  // The last millisecond completes 10 s after the first change, and all three changes arrive in
  // one write.
  env_.FastForwardBy(base::TimeDelta::Milliseconds(1));
  FlushFileRunner();
  EXPECT_EQ(R"({"first":1,"second":2,"third":3})", ReadText("prefs.json"));
  EXPECT_EQ(writes_before + 1, WriteCount());

  // Nothing more without a change.
  env_.FastForwardBy(kCommitInterval * 5);
  FlushFileRunner();
  EXPECT_EQ(writes_before + 1, WriteCount());
  EXPECT_EQ(std::vector<std::string>{}, OtherEntries({"prefs.json"}));
}

// A lossy change alone never schedules a write; six intervals pass with no file.
// ScheduleLossyWrite or an ordinary change then write it after the interval, while
// CommitPendingWrite and destruction write it at once.
TEST_F(JsonPrefStoreTest, LossyChangeWaitsForAnotherWrite) {
  enum class Trigger { kScheduleLossyWrite, kCommitPendingWrite, kDestruction, kOrdinaryChange };
  struct Case {
    const char* name;
    Trigger trigger;
    bool written_at_once;  // without waiting for the commit interval
  };
  const Case kCases[] = {
      {"ScheduleLossyWrite, after the interval", Trigger::kScheduleLossyWrite, false},
      {"CommitPendingWrite", Trigger::kCommitPendingWrite, true},
      {"the store's end", Trigger::kDestruction, true},
      {"an ordinary change, after the interval", Trigger::kOrdinaryChange, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Resets the file left by the previous case. The store of that case is released when it goes
    // out of scope.
    base::DeleteFile(path_);
    base::scoped_refptr<JsonPrefStore> store = MakeStore();
    ASSERT_EQ(StoreReadError::kMissing, store->ReadPrefs());
    store->SetValue("lossy", Value(1), kLossyWrite);
    env_.FastForwardBy(kCommitInterval * 6);
    FlushFileRunner();
    ASSERT_FALSE(Exists("prefs.json"));

    std::string expected = R"({"lossy":1})";
    switch (c.trigger) {
      case Trigger::kScheduleLossyWrite:
        store->ScheduleLossyWrite();
        break;
      case Trigger::kCommitPendingWrite:
        store->CommitPendingWrite(base::OneShotClosure(), base::OneShotClosure());
        break;
      case Trigger::kDestruction:
        store = nullptr;
        break;
      case Trigger::kOrdinaryChange:
        store->SetValue("plain", Value(2), kDefaultWriteFlags);
        expected = R"({"lossy":1,"plain":2})";
        break;
    }
    // The flush alone runs immediate writes only. Scheduled ones need the interval that follows.
    FlushFileRunner();
    EXPECT_EQ(c.written_at_once, Exists("prefs.json"));
    // After this, every trigger must have written the lossy value.
    PassCommitInterval();
    EXPECT_EQ(expected, ReadText("prefs.json"));
  }
}

// Both closures must see the file as it is after the write: the JSON when a change was pending,
// and no file when nothing was pending. The first closure is the reply and fills seen_by_reply;
// the second signals `done`.
TEST_F(JsonPrefStoreTest, CommitPendingWriteRunsItsClosuresAfterTheWrite) {
  struct Case {
    const char* name;
    bool change_pending;
  };
  const Case kCases[] = {{"with a change pending", true}, {"with nothing pending", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's file, so "(none)" is what a skipped write leaves.
    base::DeleteFile(path_);
    base::scoped_refptr<JsonPrefStore> store = MakeStore();
    ASSERT_EQ(StoreReadError::kMissing, store->ReadPrefs());
    if (c.change_pending)
      store->SetValue("k", Value("v"), kDefaultWriteFlags);

    // What the file held when each closure ran.
    std::optional<std::string> seen_by_done, seen_by_reply;
    base::WaitableEvent done;
    store->CommitPendingWrite(
        base::BindOneShot(
            [](std::optional<std::string>* seen, base::FilePath path) {
              *seen = TextOrNone(path);
            },
            &seen_by_reply, path_),
        base::BindOneShot(
            [](std::optional<std::string>* seen, base::FilePath path, base::WaitableEvent* done) {
              *seen = TextOrNone(path);
              done->Signal();
            },
            &seen_by_done, path_, &done));
    // A wait in real time, because the second closure may run on another thread.
    ASSERT_TRUE(done.TimedWait(base::TimeDelta::Seconds(60)));
    FlushFileRunner();  // the reply's empty task is passed too
    EXPECT_EQ(std::nullopt, seen_by_reply);  // the reply runs on this thread
    // Runs the reply, which was posted back to this thread.
    env_.RunUntilIdle();
    const std::string expected = c.change_pending ? R"({"k":"v"})" : "(none)";
    EXPECT_EQ(expected, seen_by_done);
    EXPECT_EQ(expected, seen_by_reply);
  }
}

// Releasing the store with a change still pending writes that change; no commit interval is
// needed.
TEST_F(JsonPrefStoreTest, StoreDestroyedWithAPendingChangeWritesIt) {
  base::scoped_refptr<JsonPrefStore> store = MakeStore();
  ASSERT_EQ(StoreReadError::kMissing, store->ReadPrefs());
  store->SetValue("k", Value(1), kDefaultWriteFlags);
  store = nullptr;
  FlushFileRunner();
  EXPECT_EQ(R"({"k":1})", ReadText("prefs.json"));
}

// The sleeping task keeps the store's write queued behind it. The test expects
// ShutDownJoinAndClear to still finish that write before it returns.
TEST_F(JsonPrefStoreTest, WriteQueuedAtShutdownIsFinished) {
  base::scoped_refptr<JsonPrefStore> store = MakeStore();
  ASSERT_EQ(StoreReadError::kMissing, store->ReadPrefs());
  // Keeps the write queued until shutdown has begun.
  file_runner_->PostTask(FROM_HERE, base::BindOneShot([] {
                           std::this_thread::sleep_for(std::chrono::milliseconds(300));
                         }));
  store->SetValue("k", Value("at exit"), kDefaultWriteFlags);
  store = nullptr;
  // Blocks until the thread pool is shut down and its threads joined.
  base::ThreadPoolInstance::ShutDownJoinAndClear();
  EXPECT_EQ(R"({"k":"at exit"})", ReadText("prefs.json"));
}

// A store is read only when the file is not an object or when the caller asks for it. Changes,
// lossy ones included, still apply in memory and notify. No path writes: not ScheduleLossyWrite,
// the interval, a commit or destruction, and no temporary file appears.
TEST_F(JsonPrefStoreTest, ReadOnlyStoreChangesOnlyInMemory) {
  struct Case {
    const char* name;
    const char* file;
    bool read_only_by_caller;
  };
  const Case kCases[] = {
      {"a JSON array", "[]", false},
      {"a JSON number", "7", false},
      {"made read only", R"({"a":1})", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteText("prefs.json", c.file);
    base::scoped_refptr<JsonPrefStore> store = MakeStore(c.read_only_by_caller);
    store->ReadPrefs();
    EXPECT_TRUE(store->IsReadOnly());
    RecordingObserver observer;
    store->AddObserver(&observer);
    EXPECT_TRUE(store->SetValue("a", Value(2), kDefaultWriteFlags));
    // The lossy change notifies as well, since "l" is expected among the changed keys.
    store->SetValue("l", Value(3), kLossyWrite);
    EXPECT_EQ((std::vector<std::string>{"a", "l"}), observer.changed);
    const Value* value = nullptr;
    ASSERT_TRUE(store->GetValue("a", &value));
    EXPECT_EQ(2, value->AsInteger());

    store->ScheduleLossyWrite();
    PassCommitInterval();
    test::CommitAndWait(store.get(), env_);
    store->RemoveObserver(&observer);
    store = nullptr;
    FlushFileRunner();
    // The original text, byte for byte.
    EXPECT_EQ(c.file, ReadText("prefs.json"));
    EXPECT_EQ(std::vector<std::string>{}, OtherEntries({"prefs.json"}));
  }
}

// A value that cannot be written, whether too deeply nested or binary, must leave the old file
// untouched, with no prefs.bad and no temporary files. It must log exactly one error from
// json_pref_store.cc, even though both a commit and an interval pass. The third case checks that
// removing the value lets writes resume.
TEST_F(JsonPrefStoreTest, ValuesThatCannotBeWrittenLeaveTheFileAsItWas) {
  enum class Via { kScheduledWrite, kLossyWrite };
  struct Case {
    const char* name;
    Value (*make)();
    Via via;
  };
  const Case kCases[] = {
      // With the top-level object and "bad", 200 nested objects: one more
      // than the reader accepts.
      {"nested deeper than the reader accepts", [] { return NestedDictionary(198); },
       Via::kScheduledWrite},
      {"nested too deep, written lossily", [] { return NestedDictionary(198); },
       Via::kLossyWrite},
      {"binary data", [] { return Value(ValueKind::kBinary); }, Via::kScheduledWrite},
  };
  constexpr char kGood[] = R"({"kept":true})";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    base::DeleteFile(File("prefs.bad"));
    WriteText("prefs.json", kGood);
    base::scoped_refptr<JsonPrefStore> store = MakeStore();
    ASSERT_EQ(StoreReadError::kNone, store->ReadPrefs());

    // Capture begins before SetValue, so every attempt to serialise is logged into `log`.
    base::test::ScopedLogCapture log;
    ASSERT_TRUE(store->SetValue("bad", c.make(),
                                c.via == Via::kLossyWrite ? kLossyWrite : kDefaultWriteFlags));
    // Both the immediate commit and the later interval get a chance to write. Only one error may
    // result.
    test::CommitAndWait(store.get(), env_);
    PassCommitInterval();
    EXPECT_EQ(kGood, ReadText("prefs.json"));
    EXPECT_FALSE(Exists("prefs.bad"));
    EXPECT_EQ(std::vector<std::string>{}, OtherEntries({"prefs.json"}));
    int errors = 0;
    for (const base::test::CapturedLine& line : log.lines) {
      if (line.severity == base::LOGGING_ERROR &&
          line.message().find("cannot be written as JSON") != std::string::npos) {
        ++errors;
        EXPECT_EQ("components/prefs/json_pref_store.cc", line.file);
      }
    }
    EXPECT_EQ(1, errors);

    // Once the value is gone the store writes again.
    store->RemoveValue("bad", kDefaultWriteFlags);
    store->SetValue("more", Value(1), kDefaultWriteFlags);
    test::CommitAndWait(store.get(), env_);
    EXPECT_EQ(R"({"kept":true,"more":1})", ReadText("prefs.json"));
  }
}

TEST_F(JsonPrefStoreTest, DeepestReadableValueIsWrittenAndReadBack) {
  // The top-level object and "deep" with 197 objects below it: 199 nested
  // objects, the reader's limit.
  base::scoped_refptr<JsonPrefStore> store = MakeStore();
  ASSERT_EQ(StoreReadError::kMissing, store->ReadPrefs());
  // 197 levels below "deep" make 198 dictionaries; with the top-level object that is 199, the
  // deepest the reader takes.
  ASSERT_TRUE(store->SetValue("deep", NestedDictionary(197), kDefaultWriteFlags));
  test::CommitAndWait(store.get(), env_);
  store = nullptr;

  base::scoped_refptr<JsonPrefStore> reopened = MakeStore();
  EXPECT_EQ(StoreReadError::kNone, reopened->ReadPrefs());
  const Value* deep = nullptr;
  ASSERT_TRUE(reopened->GetValue("deep", &deep));
  // Compared as whole values, so every level came back.
  EXPECT_TRUE(*deep == NestedDictionary(197));
  // A change writes it back unharmed.
  reopened->SetValue("other", Value(1), kDefaultWriteFlags);
  test::CommitAndWait(reopened.get(), env_);
  reopened = nullptr;
  // A third store proves the rewritten file is still readable at that depth.
  base::scoped_refptr<JsonPrefStore> third = MakeStore();
  EXPECT_EQ(StoreReadError::kNone, third->ReadPrefs());
  ASSERT_TRUE(third->GetValue("deep", &deep));
  EXPECT_TRUE(*deep == NestedDictionary(197));
}

// Records read errors for ReadPrefsAsync.
class RecordingReadErrorListener : public ReadErrorListener {
 public:
  // The caller owns the vector. The listener only appends to it.
  explicit RecordingReadErrorListener(std::vector<StoreReadError>* errors) : errors_(errors) {}
  void OnReadError(StoreReadError error) override { errors_->push_back(error); }

 private:
  std::vector<StoreReadError>* const errors_;
};

// ReadPrefsAsync leaves the store uninitialised until the file runner has read the file and the
// reply has run on this thread. The listener hears only errors, while observers are told true even
// for a missing file or an array.
TEST_F(JsonPrefStoreTest, ReadPrefsAsyncReadsOnTheFileRunner) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    StoreReadError error;
    std::vector<StoreReadError> listened;
  };
  const Case kCases[] = {
      {"object", R"({"a":1})", StoreReadError::kNone, {}},
      {"no file", std::nullopt, StoreReadError::kMissing, {StoreReadError::kMissing}},
      {"array", "[1]", StoreReadError::kNotDictionary, {StoreReadError::kNotDictionary}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    base::DeleteFile(path_);
    if (c.file)
      WriteText("prefs.json", *c.file);
    base::scoped_refptr<JsonPrefStore> store = MakeStore();
    RecordingObserver observer;
    store->AddObserver(&observer);
    std::vector<StoreReadError> listened;
    store->ReadPrefsAsync(std::make_unique<RecordingReadErrorListener>(&listened));
    EXPECT_FALSE(store->IsInitialized());
    // The flush runs the read, and RunUntilIdle runs the reply that applies it.
    FlushFileRunner();
    env_.RunUntilIdle();
    EXPECT_TRUE(store->IsInitialized());
    EXPECT_EQ(c.error, store->GetReadError());
    EXPECT_EQ(c.listened, listened);
    EXPECT_EQ(std::vector<bool>{true}, observer.initialized);
    store->RemoveObserver(&observer);
  }

  // A store gone before the reply arrives is not touched by it.
  WriteText("prefs.json", R"({"a":1})");
  base::scoped_refptr<JsonPrefStore> store = MakeStore();
  // A null listener is accepted. The test passes if the reply to the released store does nothing
  // harmful.
  store->ReadPrefsAsync(nullptr);
  store = nullptr;
  FlushFileRunner();
  env_.RunUntilIdle();
}

// A filter that holds the loaded values until the test releases them, and
// registers write callbacks that record where they ran.
class HoldingFilter : public PrefStoreFilter {
 public:
  // Shared with the test. `done` and `loaded` hold what FilterOnLoad received until the test runs
  // the callback itself.
  struct Record {
    std::vector<std::string> updates;
    PostFilterOnLoadCallback done;
    base::ValueDictionary loaded;
    std::vector<std::string> events;  // written on the file runner, read after a flush
    bool deleted = false;
  };
  explicit HoldingFilter(Record* record) : record_(record) {}

  // Keeping the callback without running it is what holds the store in the pending state.
  void FilterOnLoad(PostFilterOnLoadCallback done, base::ValueDictionary prefs) override {
    record_->done = std::move(done);
    record_->loaded = std::move(prefs);
  }
  void FilterUpdate(std::string_view path) override { record_->updates.emplace_back(path); }
  // Adds "filtered" to the dictionary being serialised, so it shows in the file. Returns callbacks
  // run before and after the write that log "before" and the write's success.
  OnWriteCallbackPair FilterSerializeData(base::ValueDictionary& prefs) override {
    prefs.SetString("filtered", "yes");
    return {base::BindOneShot([](Record* r) { r->events.push_back("before"); }, record_),
            base::BindOneShot(
                [](Record* r, bool ok) { r->events.push_back(ok ? "after:ok" : "after:fail"); },
                record_)};
  }
  void OnStoreDeletionFromDisk() override { record_->deleted = true; }

 private:
  Record* const record_;
};

// With a filter, ReadPrefs returns kPending while GetReadError still reports kNone, and nothing is
// initialised until the filter's callback runs. The test then checks that the filter sees updates,
// changes the written data, gets its write callbacks in order, and hears of deletion.
TEST_F(JsonPrefStoreTest, FilterSeesLoadChangesAndWrites) {
  WriteText("prefs.json", R"({"a":1})");
  HoldingFilter::Record record;
  base::scoped_refptr<JsonPrefStore> store = base::MakeRefCounted<JsonPrefStore>(
      path_, std::make_unique<HoldingFilter>(&record), file_runner_, false);
  RecordingObserver observer;
  store->AddObserver(&observer);

  EXPECT_EQ(StoreReadError::kPending, store->ReadPrefs());
  EXPECT_EQ(StoreReadError::kNone, store->GetReadError());
  EXPECT_FALSE(store->IsInitialized());
  EXPECT_TRUE(observer.initialized.empty());
  ASSERT_TRUE(record.done);

  // The filter hands back changed values and asks for a write.
  record.loaded.SetInteger("b", 2);
  // Runs the held callback with the filter's values, and true asks for a write.
  std::move(record.done).Run(std::move(record.loaded), true);
  EXPECT_TRUE(store->IsInitialized());
  EXPECT_EQ(std::vector<bool>{true}, observer.initialized);

  bool replied = false;
  // The reply is expected to run only after the write has succeeded, once RunUntilIdle is called.
  store->RegisterSuccessfulWriteReply(base::BindOneShot([](bool* r) { *r = true; }, &replied));
  store->SetValue("c", Value(3), kDefaultWriteFlags);
  // FilterUpdate gets the changed key, here exactly "c".
  EXPECT_EQ(std::vector<std::string>{"c"}, record.updates);
  test::CommitAndWait(store.get(), env_);
  env_.RunUntilIdle();
  // Holds the values from the filter, the new change and the filter's added key, in key order.
  EXPECT_EQ(R"({"a":1,"b":2,"c":3,"filtered":"yes"})", ReadText("prefs.json"));
  EXPECT_EQ((std::vector<std::string>{"before", "after:ok"}), record.events);
  EXPECT_TRUE(replied);

  // OnStoreDeleted is passed on to the filter's OnStoreDeletionFromDisk.
  store->OnStoreDeleted();
  EXPECT_TRUE(record.deleted);
  store->RemoveObserver(&observer);
}

// The observer is left registered on purpose. The store's end is expected to log a failed
// observers_.empty() check as an error, not to crash the test.
TEST_F(JsonPrefStoreTest, ObserverLeftAtTheEndIsReported) {
  RecordingObserver observer;
  base::test::ScopedLogCapture log;
  {
    base::scoped_refptr<JsonPrefStore> store = MakeStore();
    store->AddObserver(&observer);
  }
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(base::LOGGING_ERROR, log.lines.back().severity);
  EXPECT_NE(std::string::npos, log.lines.back().message().find(
                                   "Check failed: observers_.empty(). \nFor observer stack "
                                   "traces, build with `dcheck_always_on=true`."));
}

// Waits until files in `folder` were written to more than `skip` times (or
// 10 s passed).
void WaitForWrites(const std::string& folder, int skip) {
  // Counts IN_MODIFY events on the folder. The loop ends after skip + 1 events or after 10 s.
  const int inotify = inotify_init1(IN_CLOEXEC);
  ASSERT_NE(-1, inotify);
  ASSERT_NE(-1, inotify_add_watch(inotify, folder.c_str(), IN_MODIFY));
  int writes = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (writes <= skip && std::chrono::steady_clock::now() < deadline) {
    // Polls in 100 ms steps so the deadline is checked even when no event comes.
    pollfd readable = {inotify, POLLIN, 0};
    if (poll(&readable, 1, 100) != 1)
      continue;
    // Aligned for inotify_event, because records are read in place from this buffer.
    alignas(inotify_event) char events[4096];
    const ssize_t size = read(inotify, events, sizeof(events));
    for (ssize_t offset = 0; offset < size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + offset);
      ++writes;
      // Each record is a header plus `len` bytes of name, which gives the offset of the next one.
      offset += sizeof(inotify_event) + event->len;
    }
  }
  close(inotify);
}

// Kills a child that writes preferences without pause, at random moments
// (half of them right after some write to a file of the folder, when a
// writer that wrote in place would be in the middle of the file), and checks
// that the file is whole each time: the old values or the new ones, never a
// mix and never a partial file.
TEST_F(JsonPrefStoreTest, KilledWriterLeavesACompleteFile) {
#if defined(__SANITIZE_THREAD__)
  // A test of the file's atomicity, not of races; the child starts slowly here.
  GTEST_SKIP() << "not run under ThreadSanitizer";
#endif
  // The blob makes each file large, so a write takes long enough to be caught midway.
  constexpr int kKills = 50;
  constexpr size_t kBlobSize = 2 * 1024 * 1024;
  const std::string marker = folder_.File("committed");
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(0, 60);
  std::uniform_int_distribution<int> writes_to_skip(0, 3);
  // Made before fork: the child may only call async-signal-safe functions
  // until it runs the program.
  const std::string blob_size = std::to_string(kBlobSize);
  // The round in the file must rise from one kill to the next. This carries the value across
  // iterations.
  int last_round = 0;
  for (int kill_index = 0; kill_index < kKills; ++kill_index) {
    SCOPED_TRACE("kill " + std::to_string(kill_index));
    std::filesystem::remove(marker);
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    // The child only execs the writer program. _exit(127) covers a failed exec without running the
    // parent's destructors.
    if (child == 0) {
      execl(KV_PREFS_WRITER_TEST_CHILD, KV_PREFS_WRITER_TEST_CHILD, folder_.path().c_str(),
            blob_size.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The child reports the round of its first commit once it is on disk.
    const std::string reported = winsys::test::ReadWhenWritten(marker);
    if (!reported.empty()) {
      // Odd kills wait for some writes in the folder, and even ones sleep 0 to 60 ms.
      if (kill_index % 2)
        WaitForWrites(folder_.path(), writes_to_skip(random));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    }
    // Killed and reaped before any ASSERT, so a failing check never leaves a child running.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_FALSE(reported.empty()) << "the child never committed";
    // The child must have died from this SIGKILL, not exited on its own.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    ASSERT_TRUE(Exists("prefs.json"));
    const ValueDictionary prefs = ReadDictionary();
    const std::optional<int> round = prefs.FindInteger("round");
    ASSERT_TRUE(round.has_value());
    const ValueDictionary* check = prefs.FindDictionary("check");
    ASSERT_TRUE(check);
    // "round" is stored twice in different places, so a file mixing two rounds fails here or on
    // the blob check below.
    EXPECT_EQ(round, check->FindInteger("round"));
    const std::string* blob = prefs.FindString("blob");
    ASSERT_TRUE(blob);
    // WriterChildBlob gives the blob expected for a round. Only the first 20 characters are
    // printed on failure, since the blob is 2 MiB.
    EXPECT_TRUE(*blob == test::WriterChildBlob(*round, kBlobSize))
        << "blob of round " << *round << " starts " << blob->substr(0, 20);
    // Each run goes on from the file the last one left and commits at least
    // once before it reports.
    EXPECT_GE(*round, std::stoi(reported));
    // Each run must have committed beyond the round the previous kill left behind.
    EXPECT_GT(*round, last_round);
    last_round = *round;
  }
}

}  // namespace
}  // namespace prefs
