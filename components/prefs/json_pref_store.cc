/*
 * Reads the preference file once into a dictionary, serves lookups and edits by dotted path, and
 * writes the dictionary back through an ImportantFileWriter. A read runs ReadPrefFile, on the file
 * task runner when asynchronous; OnFileRead then picks the values and the read-only state from the
 * outcome and passes them through the optional filter, and FinishRead installs them and tells the
 * error listener and the observers. Each change goes to the filter, then to the observers, then to
 * ScheduleWrite; a lossy change only sets a flag until ScheduleLossyWrite or CommitPendingWrite. A
 * write serializes either a copy on the file task runner or the live values on this sequence, and
 * the filter's callbacks and successful-write replies come back through PostWriteCallback and
 * OnWriteReply.
 */
#include "components/prefs/json_pref_store.h"

#include <stdint.h>

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "base/files/file_util.h"
#include "base/functional/bind.h"
#include "base/json/json_deserializers.h"
#include "base/json/json_writer.h"
#include "base/logging/logging.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool.h"

namespace prefs {

static_assert(kPrefsMaxNestingDepth <= base::kJsonWriterMaxDepthLimit,
              "the writer must take the reader's nesting limit");

// Carries the file's outcome from the file task runner back to OnFileRead; value is null on every
// failure except kNotDictionary, which keeps the parsed non-object value.
struct PrefFileReadResult {
  std::unique_ptr<base::Value> value;
  StoreReadError error = StoreReadError::kNone;
  // The folder that should hold the file does not exist.
  bool directory_missing = false;
  uint64_t bytes_read = 0;
};

namespace {

// Timing records name only the well-known preference files.
std::string HistogramSuffix(const base::FilePath& path) {
  // Spaces become underscores, so "Local State" matches "Local_State"; any other base name, such
  // as "prefs.json", gives an empty suffix.
  std::string name = path.BaseName().MaybeAsASCII();
  std::replace(name.begin(), name.end(), ' ', '_');
  for (const char* known : {"Secure_Preferences", "Preferences", "Local_State"}) {
    if (name == known)
      return name;
  }
  return std::string();
}

// Moves an unparsable file to "<name>.bad", replacing an older one; whether
// an older one was there.
bool MovePrefFileAside(const base::FilePath& path) {
  // ReplaceExtension swaps the last extension: "prefs.json" becomes "prefs.bad", and "Preferences"
  // becomes "Preferences.bad".
  const base::FilePath bad = path.ReplaceExtension(u"bad");
  // Checked before the move, since the move itself would create it.
  const bool bad_existed = base::PathExists(bad);
  base::Move(path, bad);
  return bad_existed;
}

PrefFileReadResult ReadPrefFile(const base::FilePath& path) {
  PrefFileReadResult result;
  base::JsonFileDeserializer deserializer(path, base::kJsonCallerOptions);
  int error_code = 0;
  std::string error_message;
  // Failure comes back as a null value plus an error code; the code is looked at only when the
  // value is null.
  result.value = deserializer.Deserialize(&error_code, &error_message);
  result.bytes_read = deserializer.last_read_size();
  if (result.value) {
    // OnFileRead's TakeDictionary relies on kNone being set only for a dictionary.
    result.error = result.value->kind() == base::ValueKind::kDictionary
                       ? StoreReadError::kNone
                       : StoreReadError::kNotDictionary;
  } else {
    switch (error_code) {
      case base::JsonFileDeserializer::kErrorNoSuchFile:
        result.error = StoreReadError::kMissing;
        break;
      case base::JsonFileDeserializer::kErrorAccessDenied:
        result.error = StoreReadError::kAccessDenied;
        break;
      case base::JsonFileDeserializer::kErrorFileLocked:
        result.error = StoreReadError::kLocked;
        break;
      case base::JsonFileDeserializer::kErrorCannotReadFile:
        result.error = StoreReadError::kUnreadable;
        break;
      // Every other code is treated as unparsable content: a first bad file gives kUnparsable, and
      // a second one while "<name>.bad" still exists gives kUnparsableAgain.
      default:
        LOG(ERROR) << "Moving aside the unparsable preferences file " << path << ": "
                   << error_message;
        result.error = MovePrefFileAside(path) ? StoreReadError::kUnparsableAgain
                                               : StoreReadError::kUnparsable;
        break;
    }
  }
  // Checked on every outcome, success included; a missing folder makes OnFileRead treat the whole
  // read as failed.
  result.directory_missing = !base::PathExists(path.DirName());
  return result;
}

// The JSON text of `root`; none, and the file stays as it is, when the values
// cannot be written (a value nests deeper than the reader accepts, or holds
// binary data). Moving the good file aside would lose every preference.
std::optional<std::string> SerializeToJson(const base::Value& root, const base::FilePath& path) {
  std::string json;
  if (!base::JsonWriter::Write(root, &json, kPrefsMaxNestingDepth)) {
    LOG(ERROR) << "Preferences for " << path
               << " cannot be written as JSON (nested too deep or binary data); the file is "
                  "left as it was";
    return std::nullopt;
  }
  return json;
}

// Runs on the file task runner with its own copy of the values.
std::optional<std::string> SerializePrefs(base::ValueDictionary prefs, base::FilePath path) {
  // The writer takes a Value, so the copied dictionary is wrapped by move and stays a single copy.
  return SerializeToJson(base::Value(std::move(prefs)), path);
}

// Runs on the file task runner after a write: the filter's callback, then the
// store's reply on the store's sequence.
void PostWriteCallback(base::OneShotCallback<void(bool success)> on_next_write,
                       base::OneShotCallback<void(bool success)> reply,
                       base::scoped_refptr<base::SequencedTaskRunner> reply_runner,
                       bool success) {
  // The filter's after-write callback runs here, on the file sequence, before the store hears of
  // the outcome.
  if (on_next_write)
    std::move(on_next_write).Run(success);
  // Posted rather than run, because the store lives on reply_runner; the reply is bound to a weak
  // pointer to the store.
  reply_runner->PostTask(FROM_HERE, base::BindOneShot(std::move(reply), success));
}

}  // namespace

// static
base::scoped_refptr<base::SequencedTaskRunner> JsonPrefStore::CreateFileTaskRunner() {
  return base::ThreadPool::CreateSequencedTaskRunner(
      {base::MayBlock(), base::TaskPriority::USER_VISIBLE,
       base::TaskShutdownBehavior::BLOCK_SHUTDOWN});
}

// writer_ is built from file_task_runner_, which works only because file_task_runner_ is declared,
// and so initialized, before writer_; reordering those fields would hand the writer a null runner.
JsonPrefStore::JsonPrefStore(const base::FilePath& path,
                             std::unique_ptr<PrefStoreFilter> filter,
                             base::scoped_refptr<base::SequencedTaskRunner> file_task_runner,
                             bool read_only)
    : path_(path),
      file_task_runner_(std::move(file_task_runner)),
      read_only_(read_only),
      writer_(path, file_task_runner_, HistogramSuffix(path)),
      filter_(std::move(filter)) {}

JsonPrefStore::~JsonPrefStore() {
  // Passing null closures only forces out the pending write, a lossy one included, before writer_
  // is destroyed.
  CommitPendingWrite(base::OneShotClosure(), base::OneShotClosure());
  // Replies already posted for this store (a read, a filter result, a write outcome) are bound to
  // weak pointers and must no longer reach it.
  weak_ptr_factory_.InvalidateWeakPtrs();
}

void JsonPrefStore::AddObserver(PrefStoreObserver* observer) {
  observers_.AddObserver(observer);
}

void JsonPrefStore::RemoveObserver(PrefStoreObserver* observer) {
  observers_.RemoveObserver(observer);
}

bool JsonPrefStore::HasObservers() const {
  return !observers_.empty();
}

bool JsonPrefStore::IsInitialized() const {
  // False until FinishRead succeeds; ReadPrefsAsync resets it, and a failed read leaves it false.
  return initialized_;
}

bool JsonPrefStore::GetValue(std::string_view key, const base::Value** result) const {
  // Keys are dotted paths: "a.b" finds "b" inside the dictionary under "a". `result` may be null,
  // to test presence only; otherwise it points into prefs_.
  const base::Value* value = prefs_.FindByDottedPath(key);
  if (!value)
    return false;
  if (result)
    *result = value;
  return true;
}

base::ValueDictionary JsonPrefStore::GetAllValues() const {
  // A deep copy, so callers cannot change the stored values through it.
  return prefs_.Clone();
}

bool JsonPrefStore::SetValue(std::string_view key, base::Value value, WriteFlags flags) {
  const base::Value* old_value = prefs_.FindByDottedPath(key);
  // An equal value counts as stored: no filter call, no observer call, no write.
  if (old_value && *old_value == value)
    return true;
  if (!prefs_.SetByDottedPath(key, std::move(value))) {
    LOG(ERROR) << "Preference " << key << " not stored: a step of its path is not a dictionary";
    return false;
  }
  ReportValueChanged(key, flags);
  return true;
}

bool JsonPrefStore::SetValueWithoutNotify(std::string_view key,
                                          base::Value value,
                                          WriteFlags flags) {
  // Same checks as SetValue, but ReportValueChanged is skipped, so neither the filter nor any
  // observer hears of the change; only a write is scheduled.
  const base::Value* old_value = prefs_.FindByDottedPath(key);
  if (old_value && *old_value == value)
    return true;
  if (!prefs_.SetByDottedPath(key, std::move(value))) {
    LOG(ERROR) << "Preference " << key << " not stored: a step of its path is not a dictionary";
    return false;
  }
  ScheduleWrite(flags);
  return true;
}

void JsonPrefStore::RemoveValue(std::string_view key, WriteFlags flags) {
  // Only a key that was there is reported and written; removing a missing key does nothing.
  if (prefs_.RemoveByDottedPath(key))
    ReportValueChanged(key, flags);
}

void JsonPrefStore::RemoveValueWithoutNotify(std::string_view key, WriteFlags flags) {
  prefs_.RemoveByDottedPath(key);
  ScheduleWrite(flags);
}

void JsonPrefStore::RemoveByPrefixWithoutNotify(std::string_view prefix) {
  RemoveValueWithoutNotify(prefix, kDefaultWriteFlags);
}

bool JsonPrefStore::GetMutableValue(std::string_view key, base::Value** result) {
  // This hands out a pointer into prefs_ and schedules nothing, so a caller that changes the value
  // through it must call ReportValueChanged to get it written.
  base::Value* value = prefs_.FindByDottedPath(key);
  if (!value)
    return false;
  if (result)
    *result = value;
  return true;
}

void JsonPrefStore::ReportValueChanged(std::string_view key, WriteFlags flags) {
  // The filter hears of the change before the observers do, and the write is scheduled last.
  if (filter_)
    filter_->FilterUpdate(key);
  for (PrefStoreObserver& observer : observers_)
    observer.OnValueChanged(key);
  ScheduleWrite(flags);
}

void JsonPrefStore::ReportNestedValuesChanged(std::string_view key,
                                              std::set<std::vector<std::string>> paths,
                                              WriteFlags flags) {
  ReportValueChanged(key, flags);
}

bool JsonPrefStore::IsReadOnly() const {
  return read_only_;
}

StoreReadError JsonPrefStore::GetReadError() const {
  return read_error_;
}

StoreReadError JsonPrefStore::ReadPrefs() {
  OnFileRead(ReadPrefFile(path_));
  // When a filter has not yet run its FilterOnLoad callback the read is unfinished, so kPending is
  // returned instead of the file's error.
  return filtering_in_progress_ ? StoreReadError::kPending : read_error_;
}

void JsonPrefStore::ReadPrefsAsync(std::unique_ptr<ReadErrorListener> listener) {
  // Reset so that IsInitialized is false while the read runs on the file task runner; the reply
  // reaches OnFileRead only through a weak pointer.
  initialized_ = false;
  error_listener_ = std::move(listener);
  base::PostTaskAndReplyWithResult(
      file_task_runner_.get(), FROM_HERE, base::BindOneShot(&ReadPrefFile, path_),
      base::BindOneShot(&JsonPrefStore::OnFileRead, weak_ptr_factory_.GetWeakPtr()));
}

void JsonPrefStore::OnFileRead(PrefFileReadResult result) {
  read_error_ = result.error;
  // Only a missing folder fails the read; a missing or broken file still yields an initialised
  // store, empty or with its values.
  const bool success = !result.directory_missing;
  base::ValueDictionary prefs;
  if (success) {
    switch (read_error_) {
      case StoreReadError::kNone:
        prefs = result.value->TakeDictionary();
        break;
      case StoreReadError::kNotDictionary:
      case StoreReadError::kAccessDenied:
      case StoreReadError::kUnreadable:
      case StoreReadError::kLocked:
        // The file holds something we cannot use: never overwrite it.
        read_only_ = true;
        break;
      // The store starts empty and writable, so its next write replaces the moved-aside file or
      // creates the missing one.
      case StoreReadError::kUnparsable:
      case StoreReadError::kUnparsableAgain:
      case StoreReadError::kMissing:
      // Listed so that the switch covers every value; ReadPrefFile never sets kPending.
      case StoreReadError::kPending:
        break;
    }
  }
  if (filter_) {
    // Set before FilterOnLoad, which may call FinishRead at once (clearing the flag) or later;
    // ReadPrefs tells the two cases apart by this flag.
    filtering_in_progress_ = true;
    // `success` is bound now, so a missing folder still fails the read after filtering; the filter
    // supplies the values and whether to write them.
    filter_->FilterOnLoad(
        base::BindOneShot(&JsonPrefStore::FinishRead, weak_ptr_factory_.GetWeakPtr(), success),
        std::move(prefs));
  } else {
    // Without a filter, nothing asks for a write.
    FinishRead(success, std::move(prefs), false);
  }
}

void JsonPrefStore::FinishRead(bool success, base::ValueDictionary prefs, bool schedule_write) {
  filtering_in_progress_ = false;
  // A failed read keeps the old prefs_ and initialized_, and the error listener is not told.
  if (!success) {
    for (PrefStoreObserver& observer : observers_)
      observer.OnStoreInitialized(false);
    return;
  }
  prefs_ = std::move(prefs);
  initialized_ = true;
  // A filter that changed the values asks for a write; a read-only store still skips it.
  if (schedule_write && !read_only_)
    writer_.ScheduleWriteWithBackgroundDataSerializer(this);
  // The listener hears of a read error before the observers hear of initialization.
  if (error_listener_ && read_error_ != StoreReadError::kNone)
    error_listener_->OnReadError(read_error_);
  for (PrefStoreObserver& observer : observers_)
    observer.OnStoreInitialized(true);
}

void JsonPrefStore::ScheduleWrite(WriteFlags flags) {
  if (read_only_)
    return;
  // A lossy change only marks the store; it is written with the next normal write, or by
  // ScheduleLossyWrite or CommitPendingWrite.
  if (flags & kLossyWrite) {
    pending_lossy_write_ = true;
    return;
  }
  writer_.ScheduleWriteWithBackgroundDataSerializer(this);
}

void JsonPrefStore::ScheduleLossyWrite() {
  // Uses SerializeData on this sequence; pending_lossy_write_ is cleared when that write
  // serializes, not here.
  if (pending_lossy_write_)
    writer_.ScheduleWrite(this);
}

void JsonPrefStore::CommitPendingWrite(base::OneShotClosure reply,
                                       base::OneShotClosure synchronous_done) {
  // A lossy change becomes a scheduled write first, so that DoScheduledWrite below includes it.
  ScheduleLossyWrite();
  if (writer_.HasPendingWrite() && !read_only_)
    writer_.DoScheduledWrite();
  // The file task runner is sequenced: both run after the write just posted.
  if (synchronous_done)
    file_task_runner_->PostTask(FROM_HERE, std::move(synchronous_done));
  if (reply)
    file_task_runner_->PostTaskAndReply(FROM_HERE, base::BindOneShot([] {}), std::move(reply));
}

void JsonPrefStore::OnStoreDeleted() {
  // Only the filter is told; the values in memory stay as they are.
  if (filter_)
    filter_->OnStoreDeletionFromDisk();
}

bool JsonPrefStore::IsMemoryOnly() const {
  return false;
}

void JsonPrefStore::PrepareForSerialization() {
  // Whichever write runs now carries every change so far, lossy ones included.
  pending_lossy_write_ = false;
  if (!filter_)
    return;
  PrefStoreFilter::OnWriteCallbackPair callbacks = filter_->FilterSerializeData(prefs_);
  // Registered only when the filter gave at least one callback.
  if (callbacks.first || callbacks.second)
    RegisterWriteCallbacks(std::move(callbacks));
}

std::optional<std::string> JsonPrefStore::SerializeData() {
  PrepareForSerialization();
  // Lent to a Value for the writer and taken back: no copy, and the values'
  // addresses stay as they were.
  base::Value root(std::move(prefs_));
  std::optional<std::string> json = SerializeToJson(root, path_);
  prefs_ = root.TakeDictionary();
  return json;
}

base::ImportantFileWriter::BackgroundDataProducerCallback
JsonPrefStore::GetSerializedDataProducerForBackgroundSequence() {
  PrepareForSerialization();
  // A copy, so that prefs_ may keep changing on this sequence while the file task runner
  // serializes.
  return base::BindOneShot(&SerializePrefs, prefs_.Clone(), path_);
}

void JsonPrefStore::RegisterWriteCallbacks(PrefStoreFilter::OnWriteCallbackPair callbacks) {
  // Set before registering, so that RegisterSuccessfulWriteReply does not register a second reply
  // for the same write.
  write_reply_pending_ = true;
  writer_.RegisterOnNextWriteCallbacks(
      std::move(callbacks.first),
      base::BindOneShot(
          &PostWriteCallback, std::move(callbacks.second),
          base::BindOneShot(&JsonPrefStore::OnWriteReply, weak_ptr_factory_.GetWeakPtr()),
          base::SequencedTaskRunner::GetCurrentDefault()));
}

void JsonPrefStore::RegisterSuccessfulWriteReply(base::OneShotClosure reply) {
  // A newer reply replaces an older one that has not yet run.
  on_next_successful_write_reply_ = std::move(reply);
  // A reply is already registered for the next write, and OnWriteReply will find this one.
  if (write_reply_pending_)
    return;
  write_reply_pending_ = true;
  writer_.RegisterOnNextWriteCallbacks(
      base::OneShotClosure(),
      base::BindOneShot(
          &PostWriteCallback, base::OneShotCallback<void(bool)>(),
          base::BindOneShot(&JsonPrefStore::OnWriteReply, weak_ptr_factory_.GetWeakPtr()),
          base::SequencedTaskRunner::GetCurrentDefault()));
}

void JsonPrefStore::OnWriteReply(bool success) {
  // Cleared first, so that the re-registration below registers anew.
  write_reply_pending_ = false;
  if (!on_next_successful_write_reply_)
    return;
  base::OneShotClosure reply = std::move(on_next_successful_write_reply_);
  // After a failed write, the reply waits for the next write: RegisterSuccessfulWriteReply
  // registers it again.
  if (success)
    std::move(reply).Run();
  else
    RegisterSuccessfulWriteReply(std::move(reply));
}

}  // namespace prefs
