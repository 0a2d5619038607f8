// Tests of the pref service over a real JSON store in a private folder, with
// the real thread pool doing the file work: PrefService, PrefServiceFactory,
// PrefValueStore, PrefNotifierImpl and ScopedUserPrefUpdate.

#include "components/prefs/pref_service.h"

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/debug/crash_logging.h"
#include "base/debug/dump_without_crashing.h"
#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/functional/bind.h"
#include "base/logging/test_log_capture.h"
#include "base/memory/scoped_refptr.h"
#include "base/synchronization/waitable_event.h"
#include "base/time/time.h"
#include "base/values/values.h"
#include "components/prefs/default_pref_store.h"
#include "components/prefs/json_pref_store.h"
#include "components/prefs/pref_notifier_impl.h"
#include "components/prefs/pref_observer.h"
#include "components/prefs/pref_registry_simple.h"
#include "components/prefs/pref_service_factory.h"
#include "components/prefs/prefs_test_support.h"
#include "components/prefs/scoped_user_pref_update.h"
#include "gtest/gtest.h"
#include "testing/temp_folder.h"

namespace prefs {
namespace {

using base::Value;
using base::ValueKind;

// Fast-forwarding the mock clock by this much lets a scheduled write run. The lossy test waits six
// times as long to show that nothing was scheduled.
constexpr base::TimeDelta kCommitInterval = base::TimeDelta::Seconds(10);
// Matched as a substring of logged error lines; each refused write in the tests below is expected
// to produce exactly one.
constexpr char kNotReached[] =
    "Check failed: false. NOTREACHED log messages are omitted in official builds. Sorry!";

// Records each call as "<name>:<path>".
class RecordingPrefObserver : public PrefObserver {
 public:
  // The vector is borrowed and must outlive the observer. Several observers may share one vector,
  // so the order of calls across all of them is recorded.
  RecordingPrefObserver(std::string name, std::vector<std::string>* calls)
      : name_(std::move(name)), calls_(calls) {}
  // The call is recorded before on_change runs, so a hook that removes this observer still leaves
  // its own call in the list.
  void OnPrefChanged(PrefService* service, std::string_view path) override {
    calls_->push_back(name_ + ":" + std::string(path));
    if (on_change)
      on_change(service, path);
  }

  // Optional hook run after recording, so a test can act from inside a notification, for example
  // by removing the observer.
  std::function<void(PrefService*, std::string_view)> on_change;

 private:
  const std::string name_;
  std::vector<std::string>* const calls_;
};

// Each bool adds one when a line has the given severity and contains text anywhere in its message.
// For example, two matching warnings and one error give 2 for LOGGING_WARNING.
int CountLines(const base::test::ScopedLogCapture& log,
               base::LogSeverity severity,
               std::string_view text) {
  int count = 0;
  for (const base::test::CapturedLine& line : log.lines)
    count += line.severity == severity && line.message().find(text) != std::string::npos;
  return count;
}

// Each test gets a fresh temp folder, a mock-time task environment, a file runner and a registry
// filled in SetUp. The registry is reused by every CreateService call, so a second service started
// in the same test sees the same registrations.
class PrefServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    // Every later step uses paths in this folder, so the test stops here instead of failing later
    // on file operations.
    ASSERT_TRUE(folder_.made());
    path_ = File("prefs.json");
    // These defaults are what the tests expect when the user has no value: flag false, count 3,
    // name "default name", and an empty dictionary for apps.
    registry_->RegisterBooleanPref("flag", false);
    registry_->RegisterIntegerPref("count", 3);
    registry_->RegisterStringPref("name", "default name");
    registry_->RegisterDictionaryPref("apps");
    registry_->RegisterInt64Pref("last_checked", 0);
    registry_->RegisterInt64Pref("big", 0);
    // Registered as lossy, so its writes carry kLossyWrite and wait for an explicit commit.
    registry_->RegisterIntegerPref("lossy", 0, kLossyPref);
    // A dotted path; the nested update test expects it written to the file as
    // {"nested":{"dict":...}}.
    registry_->RegisterDictionaryPref("nested.dict");
  }

  base::FilePath File(std::string_view name) const {
    return base::FilePath::FromUTF8Unsafe(folder_.File(name));
  }

  // An ASSERT inside a void helper ends only this helper, not the calling test.
  void WriteText(std::string_view text) { ASSERT_TRUE(base::WriteFile(path_, text)); }

  // Returns nullopt when the file can't be read, so comparing the result with expected JSON also
  // fails when the file is missing.
  std::optional<std::string> ReadText() const {
    std::string text;
    if (!base::ReadFileToString(path_, &text))
      return std::nullopt;
    return text;
  }

  // A service over a new store of `path_`; the store is kept in `store_`.
  std::unique_ptr<PrefService> CreateService(bool async = false) {
    // Each call makes a new store on the same path, so a second call acts as a restart that reads
    // the file the first one wrote. File work goes to the shared file_runner_.
    store_ = base::MakeRefCounted<JsonPrefStore>(path_, nullptr, file_runner_);
    PrefServiceFactory factory;
    factory.set_user_prefs(store_);
    factory.set_async(async);
    // Each reported read error is appended to read_errors_. With async false, the error is already
    // there when Create returns, as the first test checks.
    factory.set_read_error_callback(base::BindRepeatable(
        [](std::vector<StoreReadError>* errors, StoreReadError error) {
          errors->push_back(error);
        },
        &read_errors_));
    return factory.Create(registry_);
  }

  // Runs everything already posted to the file runner, so queued writes are on disk before a test
  // looks at the file.
  void FlushFileRunner() { test::FlushRunner(file_runner_.get()); }

  // A real event is needed because the write runs on the thread pool, not under the mock clock.
  // The 60-second limit only keeps a hung write from stalling the run.
  void CommitAndWait(PrefService* service) {
    base::WaitableEvent done;
    service->CommitPendingWrite(
        base::OneShotClosure(),
        base::BindOneShot(&base::WaitableEvent::Signal, base::Unretained(&done)));
    ASSERT_TRUE(done.TimedWait(base::TimeDelta::Seconds(60)));
  }

  // Whether a write is pending shows as a new file once the interval passed.
  bool WritesAfterTheInterval() {
    // The file is deleted first, so if it exists afterwards it was written during this interval.
    // Callers lose the earlier contents and rewrite the file when they need it again.
    base::DeleteFile(path_);
    env_.FastForwardBy(kCommitInterval);
    FlushFileRunner();
    return base::PathExists(path_);
  }

  // Declared first, so it is destroyed last, after the service, store and runner that use its
  // files.
  winsys::test::TempFolder folder_;
  test::PrefsTaskEnvironment env_;
  // Shared by every store a test creates, so FlushFileRunner covers their writes too.
  base::scoped_refptr<base::SequencedTaskRunner> file_runner_ =
      JsonPrefStore::CreateFileTaskRunner();
  base::scoped_refptr<PrefRegistrySimple> registry_ =
      base::MakeRefCounted<PrefRegistrySimple>();
  // Kept so tests can read or change the user's layer directly, without going through the service.
  base::scoped_refptr<JsonPrefStore> store_;
  base::FilePath path_;
  std::vector<StoreReadError> read_errors_;
};

TEST_F(PrefServiceTest, FirstStartCreatesTheFileAndARestartReadsIt) {
  // Times are stored as decimal microseconds inside a JSON string, as the expected file text below
  // shows.
  const base::Time checked = base::Time::FromDeltaSinceWindowsEpoch(
      base::TimeDelta::Microseconds(13'350'000'000'123'456));
  {
    std::unique_ptr<PrefService> service = CreateService();
    EXPECT_EQ(PrefInitStatus::kCreatedNew, service->GetInitializationStatus());
    // On a first start the only read error is kMissing, and the status is kCreatedNew, not kError.
    EXPECT_EQ(std::vector<StoreReadError>{StoreReadError::kMissing}, read_errors_);
    EXPECT_FALSE(service->GetBoolean("flag"));
    EXPECT_EQ(3, service->GetInteger("count"));
    EXPECT_EQ("default name", service->GetString("name"));
    EXPECT_TRUE(service->GetDict("apps").empty());
    EXPECT_TRUE(service->GetTime("last_checked").is_null());

    // One pref of each kind is set, so the written file covers booleans, integers, strings,
    // dictionaries and times.
    service->SetBoolean("flag", true);
    service->SetInteger("count", -4);
    service->SetString("name", "n\xC3\xA4me");
    base::ValueDictionary apps;
    apps.SetString("id", "1.2");
    service->SetDict("apps", std::move(apps));
    service->SetTime("last_checked", checked);
    // A non-lossy write is only scheduled at this point; nothing reaches the disk until the commit
    // below.
    EXPECT_FALSE(base::PathExists(path_));
    CommitAndWait(service.get());
    // Keys come out sorted, and prefs still at their defaults (big, lossy, nested.dict) are absent
    // because only user values are written.
    EXPECT_EQ(
        R"({"apps":{"id":"1.2"},"count":-4,"flag":true,"last_checked":"13350000000123456",)"
        "\"name\":\"n\xC3\xA4me\"}",
        ReadText());
  }
  // Cleared so the restarted service's single report can be checked on its own.
  read_errors_.clear();
  std::unique_ptr<PrefService> service = CreateService();
  EXPECT_EQ(PrefInitStatus::kSuccess, service->GetInitializationStatus());
  EXPECT_EQ(std::vector<StoreReadError>{StoreReadError::kNone}, read_errors_);
  EXPECT_TRUE(service->GetBoolean("flag"));
  EXPECT_EQ(-4, service->GetInteger("count"));
  EXPECT_EQ("n\xC3\xA4me", service->GetString("name"));
  EXPECT_EQ("1.2", *service->GetDict("apps").FindString("id"));
  EXPECT_EQ(checked, service->GetTime("last_checked"));
}

TEST_F(PrefServiceTest, InitializationStatusFollowsTheFile) {
  enum class Setup { kNoFile, kText, kTextTwice, kNoFolder };
  struct Case {
    const char* name;
    Setup setup;
    const char* text;
    PrefInitStatus status;
    std::vector<StoreReadError> read_errors;
  };
  // In kTextTwice, unparsable text is read by two services in turn; the second start reports
  // kUnparsableAgain after the first start's kUnparsable.
  const Case kCases[] = {
      {"no file", Setup::kNoFile, "", PrefInitStatus::kCreatedNew, {StoreReadError::kMissing}},
      {"an object", Setup::kText, R"({"count":9})", PrefInitStatus::kSuccess,
       {StoreReadError::kNone}},
      {"invalid JSON", Setup::kText, R"({"count":)", PrefInitStatus::kError,
       {StoreReadError::kUnparsable}},
      {"invalid JSON at two starts", Setup::kTextTwice, "{", PrefInitStatus::kError,
       {StoreReadError::kUnparsable, StoreReadError::kUnparsableAgain}},
      {"an array", Setup::kText, "[1]", PrefInitStatus::kError,
       {StoreReadError::kNotDictionary}},
      {"no folder", Setup::kNoFolder, "", PrefInitStatus::kWaiting, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // path_ is reset because the no-folder case points it elsewhere. Both files are deleted so no
    // case inherits one left by the case before it.
    path_ = File("prefs.json");
    base::DeleteFile(path_);
    base::DeleteFile(File("prefs.bad"));
    read_errors_.clear();
    std::unique_ptr<PrefService> service;
    switch (c.setup) {
      case Setup::kNoFile:
        break;
      case Setup::kText:
        WriteText(c.text);
        break;
      case Setup::kTextTwice:
        WriteText(c.text);
        service = CreateService();
        // The first service is destroyed before the text is written again, so the second start
        // reads the same unparsable content.
        service = nullptr;
        WriteText(c.text);
        break;
      case Setup::kNoFolder:
        // The folder doesn't exist, so the read reports no error at all and the status stays
        // kWaiting.
        path_ = File("missing").AppendASCII("prefs.json");
        break;
    }
    service = CreateService();
    EXPECT_EQ(c.status, service->GetInitializationStatus());
    EXPECT_EQ(c.read_errors, read_errors_);
    // Reads give the file's values, or the defaults when it has none.
    EXPECT_EQ(c.status == PrefInitStatus::kSuccess ? 9 : 3, service->GetInteger("count"));
  }
}

TEST_F(PrefServiceTest, UserValueOfAnotherKindIsSkippedWithAWarning) {
  // flag holds a string and count a double, both kinds other than the ones registered; name holds
  // a matching string.
  WriteText(R"({"flag":"true","count":2.5,"name":"mine"})");
  std::unique_ptr<PrefService> service = CreateService();
  ASSERT_EQ(PrefInitStatus::kSuccess, service->GetInitializationStatus());
  base::test::ScopedLogCapture log;
  EXPECT_FALSE(service->GetBoolean("flag"));
  // Read twice to show that each read warns again, which gives two warnings for flag.
  EXPECT_FALSE(service->GetBoolean("flag"));
  EXPECT_EQ(3, service->GetInteger("count"));
  EXPECT_EQ("mine", service->GetString("name"));
  EXPECT_EQ(2, CountLines(log, base::LOGGING_WARNING,
                          "Expected type for flag is boolean but got string in store 5"));
  EXPECT_EQ(1, CountLines(log, base::LOGGING_WARNING,
                          "Expected type for count is integer but got double in store 5"));
  // Three lines in all: two for flag, one for count and none for the matching name.
  EXPECT_EQ(3u, log.lines.size());
  EXPECT_EQ("components/prefs/pref_value_store.cc", log.lines[0].file);
  // The wrong values stay in the file.
  service = nullptr;
  FlushFileRunner();
  EXPECT_EQ(R"({"flag":"true","count":2.5,"name":"mine"})", ReadText());
}

TEST_F(PrefServiceTest, WritesNotifyAndPersistOnlyChanges) {
  WriteText(R"({"count":5})");
  std::unique_ptr<PrefService> service = CreateService();
  std::vector<std::string> calls;
  RecordingPrefObserver observer("o", &calls);
  service->AddPrefObserver("count", &observer);
  service->AddPrefObserver("flag", &observer);

  struct Step {
    const char* name;
    void (*write)(PrefService*);
    std::vector<std::string> calls;
    bool writes;
  };
  const Step kSteps[] = {
      {"the user's value again", [](PrefService* s) { s->SetInteger("count", 5); }, {}, false},
      {"a new value", [](PrefService* s) { s->SetInteger("count", 6); }, {"o:count"}, true},
      // Compared with the user's store only: a value equal to the default is
      // stored when the user has none.
      {"the default, without a user value", [](PrefService* s) { s->SetBoolean("flag", false); },
       {"o:flag"}, true},
      {"the default again", [](PrefService* s) { s->SetBoolean("flag", false); }, {}, false},
  };
  // Each step's write check deletes the file first, so one step's result doesn't depend on an
  // earlier step.
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.name);
    calls.clear();
    step.write(service.get());
    EXPECT_EQ(step.calls, calls);
    EXPECT_EQ(step.writes, WritesAfterTheInterval());
  }
  // flag's false is now a real user value, not just the default showing through.
  const Value* stored = nullptr;
  ASSERT_TRUE(store_->GetValue("flag", &stored));
  EXPECT_FALSE(stored->AsBoolean());
  service->RemovePrefObserver("count", &observer);
  service->RemovePrefObserver("flag", &observer);
}

TEST_F(PrefServiceTest, WritesOfAnotherKindOrUnregisteredPathsStoreNothing) {
  std::unique_ptr<PrefService> service = CreateService();
  std::vector<std::string> calls;
  RecordingPrefObserver observer("o", &calls);
  service->AddPrefObserver("count", &observer);
  struct Case {
    const char* name;
    void (*write)(PrefService*);
  };
  const Case kCases[] = {
      {"a string into an integer", [](PrefService* s) { s->SetString("count", "4"); }},
      {"a boolean into a string", [](PrefService* s) { s->SetBoolean("name", true); }},
      {"a dictionary into an integer",
       [](PrefService* s) { s->SetDict("count", base::ValueDictionary()); }},
      {"a time into a boolean", [](PrefService* s) { s->SetTime("flag", base::Time::Now()); }},
      {"an unregistered path", [](PrefService* s) { s->SetInteger("unknown", 1); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    base::test::ScopedLogCapture log;
    c.write(service.get());
    // Each refused write logs one not-reached report and nothing else reaches the store or the
    // observer.
    EXPECT_EQ(1, CountLines(log, base::LOGGING_ERROR, kNotReached));
    // The user's store stays empty after every case, so no refused write left even a partial
    // value.
    EXPECT_TRUE(store_->GetAllValues().empty());
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(WritesAfterTheInterval());
  }
  service->RemovePrefObserver("count", &observer);
}

TEST_F(PrefServiceTest, UnregisteredPathHasNoValueAndLogsNothing) {
  WriteText(R"({"unknown":1})");
  std::unique_ptr<PrefService> service = CreateService();
  base::test::ScopedLogCapture log;
  // A value in the file under an unregistered path is never returned, and looking it up logs
  // nothing.
  EXPECT_EQ(nullptr, service->GetValue("unknown"));
  EXPECT_EQ(nullptr, service->FindPreference("unknown"));
  EXPECT_TRUE(log.lines.empty());

  const RegisteredPref* pref = service->FindPreference("lossy");
  ASSERT_NE(nullptr, pref);
  // A second lookup returns the same record, not a new one.
  EXPECT_EQ(pref, service->FindPreference("lossy"));  // cached, same record
  EXPECT_EQ("lossy", pref->name());
  EXPECT_EQ(ValueKind::kInteger, pref->kind());
  EXPECT_EQ(kLossyPref, pref->registration_flags());
  // The lossy registration flag becomes the lossy write flag; prefs registered without flags get
  // kDefaultWriteFlags.
  EXPECT_EQ(kLossyWrite, pref->write_flags());
  EXPECT_EQ(kDefaultWriteFlags, service->FindPreference("count")->write_flags());
  ASSERT_NE(nullptr, pref->GetValue());
  EXPECT_EQ(0, pref->GetValue()->AsInteger());
}

TEST_F(PrefServiceTest, GetTimeReadsDecimalMicroseconds) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // JSON of the user's value; none: no value
    base::Time expected;
  };
  const auto time = [](int64_t microseconds) {
    return base::Time::FromDeltaSinceWindowsEpoch(base::TimeDelta::Microseconds(microseconds));
  };
  // Only a string of decimal digits, with an optional minus sign, parses. Other text, text with
  // blanks, and a JSON number all give the null time; the number is skipped as another kind.
  const Case kCases[] = {
      {"the registered default", std::nullopt, base::Time()},
      {"decimal text", R"("13300000000000000")", time(13'300'000'000'000'000)},
      {"negative", R"("-5")", time(-5)},
      {"not a number", R"("abc")", base::Time()},
      {"blanks around", R"(" 12")", base::Time()},
      {"a number, not text", "12", base::Time()},  // skipped: another kind
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case rewrites the file and starts a new service, so no value carries over from the case
    // before.
    WriteText(c.stored ? "{\"last_checked\":" + *c.stored + "}" : "{}");
    std::unique_ptr<PrefService> service = CreateService();
    // Captures the type warning that the number case produces.
    base::test::ScopedLogCapture log;
    EXPECT_EQ(c.expected, service->GetTime("last_checked"));
  }

  std::unique_ptr<PrefService> service = CreateService();
  // Round trips at one microsecond, at a negative value and at a large positive one all return the
  // exact value.
  for (const base::Time value : {time(1), time(-7), time(9'000'000'000'000'000'000)}) {
    service->SetTime("last_checked", value);
    EXPECT_EQ(value, service->GetTime("last_checked"));
  }
}

TEST_F(PrefServiceTest, LossyPreferenceWaitsForACommit) {
  std::unique_ptr<PrefService> service = CreateService();
  service->SetInteger("lossy", 7);
  // Six intervals pass without a write, so a lossy change alone schedules nothing.
  env_.FastForwardBy(kCommitInterval * 6);
  FlushFileRunner();
  EXPECT_FALSE(base::PathExists(path_));
  // Only the explicit commit writes the lossy value.
  CommitAndWait(service.get());
  EXPECT_EQ(R"({"lossy":7})", ReadText());
}

TEST_F(PrefServiceTest, ServiceEndWritesAPendingChange) {
  std::unique_ptr<PrefService> service = CreateService();
  service->SetInteger("count", 8);
  // The test's reference to the store is released first, so the pending write can only come from
  // the service ending.
  store_ = nullptr;
  service = nullptr;
  // The final write was posted to the file runner; flushing lets it reach the disk before the
  // read.
  FlushFileRunner();
  EXPECT_EQ(R"({"count":8})", ReadText());
}

TEST_F(PrefServiceTest, ScopedUserPrefUpdateReportsOnceAtItsEnd) {
  WriteText(R"({"count":1})");
  std::unique_ptr<PrefService> service = CreateService();
  std::vector<std::string> calls;
  RecordingPrefObserver observer("o", &calls);
  service->AddPrefObserver("apps", &observer);
  service->AddPrefObserver("nested.dict", &observer);

  {
    // An update whose dictionary is never asked for changes nothing: no notification and no write.
    ScopedUserPrefUpdate unused(service.get(), "apps");
  }
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(WritesAfterTheInterval());

  {
    ScopedUserPrefUpdate update(service.get(), "apps");
    base::ValueDictionary& apps = update.GetDict();
    // The (empty) default is now the user's value.
    const Value* stored = nullptr;
    ASSERT_TRUE(store_->GetValue("apps", &stored));
    // The update hands out the store's own dictionary, so edits go straight into the user's layer
    // with no copy back.
    EXPECT_EQ(&apps, &stored->AsDictionary());
    apps.SetString("a", "1");
    EXPECT_EQ(&apps, &update.GetDict());
    update.GetDict().SetString("b", "2");
    // Observers are told only when the update ends, once, however many edits were made.
    EXPECT_TRUE(calls.empty());
  }
  EXPECT_EQ(std::vector<std::string>{"o:apps"}, calls);
  EXPECT_EQ("2", *service->GetDict("apps").FindString("b"));

  {
    ScopedUserPrefUpdate update(service.get(), "nested.dict");
    update.GetDict().SetInteger("x", 1);
  }
  // The dotted path is written as nested dictionaries, as the committed file text shows.
  EXPECT_EQ((std::vector<std::string>{"o:apps", "o:nested.dict"}), calls);
  CommitAndWait(service.get());
  EXPECT_EQ(R"({"apps":{"a":"1","b":"2"},"count":1,"nested":{"dict":{"x":1}}})", ReadText());
  service->RemovePrefObserver("apps", &observer);
  service->RemovePrefObserver("nested.dict", &observer);
}

// Crash keys as they stand when a dump is asked for.
class CrashKeySnapshots : public base::debug::CrashKeyImplementation {
 public:
  // The handle is a fake: the 1-based index into names_, never dereferenced. The name carries
  // max_length after a slash, so the expected keys show the allocated length.
  base::debug::CrashKeyString* Allocate(const char* name, size_t max_length) override {
    names_.push_back(std::string(name) + "/" + std::to_string(max_length));
    return reinterpret_cast<base::debug::CrashKeyString*>(names_.size());
  }
  void Set(base::debug::CrashKeyString* key, std::string_view value) override {
    current_[Name(key)] = std::string(value);
  }
  void Clear(base::debug::CrashKeyString* key) override { current_.erase(Name(key)); }

  // Static because the dump hook is a plain function pointer; it copies the keys as they stand
  // when the dump is requested.
  static void Dump() { instance->dumps.push_back(instance->current_); }
  const std::map<std::string, std::string>& current() const { return current_; }

  static CrashKeySnapshots* instance;
  std::vector<std::map<std::string, std::string>> dumps;

 private:
  // Undoes Allocate's encoding: the handle minus one is the index into names_.
  const std::string& Name(base::debug::CrashKeyString* key) {
    return names_[reinterpret_cast<size_t>(key) - 1];
  }
  std::vector<std::string> names_;
  std::map<std::string, std::string> current_;
};
CrashKeySnapshots* CrashKeySnapshots::instance = nullptr;

TEST_F(PrefServiceTest, ScopedUserPrefUpdateWithoutAValueAsksForADump) {
  // Keys are allocated once per process: only this test reaches them.
  static CrashKeySnapshots keys;
  CrashKeySnapshots::instance = &keys;
  base::debug::SetCrashKeyImplementationForTesting(&keys);
  base::debug::SetDumpWithoutCrashingFunctionForTesting(&CrashKeySnapshots::Dump);
  // Registered only in this test, after SetUp. It expects a dictionary under blocked, while the
  // file below puts a string there.
  registry_->RegisterDictionaryPref("blocked.dict");

  WriteText(R"({"blocked":"text"})");
  std::unique_ptr<PrefService> service = CreateService();
  std::vector<std::string> calls;
  RecordingPrefObserver observer("o", &calls);
  service->AddPrefObserver("blocked.dict", &observer);
  struct Case {
    const char* name;
    const char* path;
    std::map<std::string, std::string> keys;
  };
  const Case kCases[] = {
      {"a step holds a string", "blocked.dict",
       {{"ScopedUserPrefUpdate-FindPreference/32", "Yes"},
        {"ScopedUserPrefUpdate-PrevServiceStatus/32", "1"},
        {"ScopedUserPrefUpdate-Type/32", "6"}}},
      {"not registered", "unknown",
       {{"ScopedUserPrefUpdate-FindPreference/32", "No"},
        {"ScopedUserPrefUpdate-PrevServiceStatus/32", "1"},
        {"ScopedUserPrefUpdate-Type/32", "-1"}}},
      {"registered with another kind", "count",
       {{"ScopedUserPrefUpdate-FindPreference/32", "Yes"},
        {"ScopedUserPrefUpdate-PrevServiceStatus/32", "1"},
        {"ScopedUserPrefUpdate-Type/32", "2"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Reset so each case's dump isn't throttled because of the dump in the case before.
    base::debug::ResetDumpWithoutCrashingThrottlingForTesting();
    keys.dumps.clear();
    base::test::ScopedLogCapture log;
    {
      ScopedUserPrefUpdate update(service.get(), c.path);
      base::ValueDictionary& scratch = update.GetDict();
      // Writes to a dictionary the update does not keep: afterwards the file, the store and the
      // observers show nothing.
      scratch.SetInteger("dropped", 1);
    }
    // The dump of the update carries the three keys (a not-reached report
    // may ask for a dump of its own first).
    ASSERT_FALSE(keys.dumps.empty());
    std::map<std::string, std::string> ours;
    // Other crash keys may be set at the same time; only those with the update's prefix are
    // compared.
    for (const auto& [name, value] : keys.dumps.back()) {
      if (name.rfind("ScopedUserPrefUpdate-", 0) == 0)
        ours[name] = value;
    }
    EXPECT_EQ(c.keys, ours);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ("{\"blocked\":\"text\"}", ReadText());
    EXPECT_FALSE(WritesAfterTheInterval());
    // Restores the file, because WritesAfterTheInterval deleted it.
    WriteText(R"({"blocked":"text"})");
  }
  // The keys are cleared after the dump.
  for (const auto& [name, value] : keys.current())
    EXPECT_NE(0u, name.rfind("ScopedUserPrefUpdate-", 0)) << name;
  service->RemovePrefObserver("blocked.dict", &observer);
  // The hooks are removed so later tests in the process don't reach this test's static object.
  base::debug::SetDumpWithoutCrashingFunctionForTesting(nullptr);
  base::debug::SetCrashKeyImplementationForTesting(nullptr);
}

TEST_F(PrefServiceTest, ObserversAreToldInOrderAndOnce) {
  std::unique_ptr<PrefService> service = CreateService();
  std::vector<std::string> calls;
  RecordingPrefObserver first("first", &calls), second("second", &calls),
      other("other", &calls), unregistered("unregistered", &calls);
  service->AddPrefObserver("count", &first);
  service->AddPrefObserver("count", &second);
  service->AddPrefObserver("flag", &other);
  // An observer on an unregistered path; it is used below to show that a store change there
  // reaches nobody.
  service->AddPrefObserver("unknown", &unregistered);
  {
    base::test::ScopedLogCapture log;
    // A second add of the same observer for the same path logs an error. The later call lists show
    // it is still told only once.
    service->AddPrefObserver("count", &first);
    EXPECT_EQ(1, CountLines(log, base::LOGGING_ERROR, "Observers can only be added once!"));
  }

  service->SetInteger("count", 10);
  // Observers of one path are told in the order they were added; the observer of flag hears
  // nothing.
  EXPECT_EQ((std::vector<std::string>{"first:count", "second:count"}), calls);

  // A change of a path nobody registered reaches nobody.
  calls.clear();
  // Written straight into the user's store, without going through the service.
  store_->SetValue("unknown", Value(1), kDefaultWriteFlags);
  EXPECT_TRUE(calls.empty());

  // An observer that removes itself while told: the others still are, once.
  calls.clear();
  // first removes itself while its own notification is being delivered.
  first.on_change = [&first](PrefService* s, std::string_view path) {
    s->RemovePrefObserver(path, &first);
  };
  service->SetInteger("count", 11);
  service->SetInteger("count", 12);
  // The change to 11 tells first and then second; the change to 12 tells only second, once.
  EXPECT_EQ((std::vector<std::string>{"first:count", "second:count", "second:count"}), calls);

  service->RemovePrefObserver("count", &second);
  service->RemovePrefObserver("flag", &other);
  service->RemovePrefObserver("unknown", &unregistered);
}

TEST_F(PrefServiceTest, ObserverLeftAtTheEndIsReported) {
  std::vector<std::string> calls;
  RecordingPrefObserver observer("o", &calls);
  base::test::ScopedLogCapture log;
  {
    std::unique_ptr<PrefService> service = CreateService();
    service->AddPrefObserver("count", &observer);
    service->AddPrefObserver("flag", &observer);
    // Removed before the end, so only the observer of count is reported when the service ends.
    service->RemovePrefObserver("flag", &observer);
  }
  EXPECT_EQ(1, CountLines(log, base::LOGGING_WARNING, "Pref observer for count found at shutdown."));
  EXPECT_EQ(0, CountLines(log, base::LOGGING_WARNING, "Pref observer for flag"));
}

TEST_F(PrefServiceTest, HigherLayersOutrankTheUserAndChangesBelowThemAreStillReported) {
  WriteText(R"({"count":7,"name":"user"})");
  auto top = base::MakeRefCounted<DefaultPrefStore>();
  // Layer 0 ranks above the user's layer 5, so 100 hides the user's 7.
  top->SetDefaultValue("count", Value(100));
  top->SetDefaultValue("name", Value(5));  // another kind: skipped
  store_ = base::MakeRefCounted<JsonPrefStore>(path_, nullptr, file_runner_);
  PrefServiceFactory factory;
  factory.set_user_prefs(store_);
  factory.SetLayerStore(0, top);
  std::unique_ptr<PrefService> service = factory.Create(registry_);
  ASSERT_EQ(PrefInitStatus::kSuccess, service->GetInitializationStatus());

  base::test::ScopedLogCapture log;
  EXPECT_EQ(100, service->GetInteger("count"));
  EXPECT_EQ("user", service->GetString("name"));
  EXPECT_EQ(1, CountLines(log, base::LOGGING_WARNING,
                          "Expected type for name is string but got integer in store 0"));

  std::vector<std::string> calls;
  RecordingPrefObserver observer("o", &calls);
  service->AddPrefObserver("count", &observer);
  // The user's store takes the 8 and the observer is told, even though the effective value stays
  // 100.
  service->SetInteger("count", 8);
  EXPECT_EQ(std::vector<std::string>{"o:count"}, calls);
  EXPECT_EQ(100, service->GetInteger("count"));

  // Layer 4 ranks above the user's store.
  auto replacement = base::MakeRefCounted<DefaultPrefStore>();
  replacement->SetDefaultValue("name", Value("layer 4"));
  // The replacement is placed at layer 4 and observed by the service. Passing null removes it and
  // ends that observation.
  service->ReplaceLayerStore(replacement);
  EXPECT_EQ("layer 4", service->GetString("name"));
  EXPECT_TRUE(replacement->HasObservers());
  service->ReplaceLayerStore(nullptr);
  EXPECT_FALSE(replacement->HasObservers());
  EXPECT_EQ("user", service->GetString("name"));
  service->RemovePrefObserver("count", &observer);
}

TEST_F(PrefServiceTest, AsynchronousLoadReportsWhenDone) {
  WriteText(R"({"count":9})");
  std::unique_ptr<PrefService> service = CreateService(/*async=*/true);
  // Nothing has been read yet and no error has been reported, so reads give the defaults.
  EXPECT_EQ(PrefInitStatus::kWaiting, service->GetInitializationStatus());
  EXPECT_TRUE(read_errors_.empty());
  EXPECT_EQ(3, service->GetInteger("count"));  // the default until loaded
  // The read runs on the file runner, and then the main sequence must run too before the status
  // and the callback change.
  FlushFileRunner();
  env_.RunUntilIdle();
  EXPECT_EQ(PrefInitStatus::kSuccess, service->GetInitializationStatus());
  EXPECT_EQ(std::vector<StoreReadError>{StoreReadError::kNone}, read_errors_);
  EXPECT_EQ(9, service->GetInteger("count"));
}

TEST(PrefNotifierImpl, InitCallbacksRunOnceAndLeftoversAreReported) {
  std::vector<std::string> events;
  {
    PrefNotifierImpl notifier;
    notifier.AddInitObserver(base::BindOneShot(
        [](std::vector<std::string>* e, bool ok) { e->push_back(ok ? "a:ok" : "a:fail"); },
        &events));
    notifier.AddInitObserver(base::BindOneShot(
        [](std::vector<std::string>* e, bool ok) { e->push_back(ok ? "b:ok" : "b:fail"); },
        &events));
    // The first completion runs both callbacks with false and drops them, so the second completion
    // finds nothing to run.
    notifier.OnInitializationCompleted(false);
    notifier.OnInitializationCompleted(true);
    EXPECT_EQ((std::vector<std::string>{"a:fail", "b:fail"}), events);

    // Added after completion, this callback is never run; the final count stays at two.
    notifier.AddInitObserver(base::BindOneShot(
        [](std::vector<std::string>* e, bool ok) { e->push_back("never"); }, &events));
    base::test::ScopedLogCapture log;
    {
      // A notifier destroyed with a callback still waiting logs one warning from its own source
      // file.
      PrefNotifierImpl other;
      other.AddInitObserver(base::BindOneShot([](bool) {}));
    }
    EXPECT_EQ(1, CountLines(log, base::LOGGING_WARNING, "Init observer found at shutdown."));
    EXPECT_EQ("components/prefs/pref_notifier_impl.cc", log.lines.back().file);
  }
  EXPECT_EQ(2u, events.size());
}

}  // namespace
}  // namespace prefs
