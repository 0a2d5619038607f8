// JsonPrefStore: the user's preference values, kept in memory as one
// dictionary and persisted as one JSON file ("prefs.json").
//
// The file is read once, at start (ReadPrefs on the calling thread, or
// ReadPrefsAsync on the file task runner). Changes are written later and
// together: the first change starts the writer's commit interval (10 s) and
// one atomic write (temporary file, then rename) stores the values current
// when it ends; CommitPendingWrite and the store's end write at once. A file
// that is not JSON is moved aside to "<name>.bad" and the store starts empty;
// a file that cannot be used otherwise (not an object, no access, locked)
// makes the store read only, so that the file is never overwritten. Values
// that cannot be written as JSON (nesting deeper than the reader accepts,
// binary data) leave the file as it was: the write is skipped and logged.
//
// Used on one sequence; only the file work runs on the file task runner,
// which JsonPrefStore::CreateFileTaskRunner makes as the system wants it.

#ifndef COMPONENTS_PREFS_JSON_PREF_STORE_H_
#define COMPONENTS_PREFS_JSON_PREF_STORE_H_

#include <stddef.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/containers/observer_list.h"
#include "base/files/file_path.h"
#include "base/files/important_file_writer.h"
#include "base/functional/callback.h"
#include "base/json/json_reader.h"
#include "base/memory/scoped_refptr.h"
#include "base/memory/weak_ptr.h"
#include "base/task/task_runner.h"
#include "base/values/values.h"
#include "components/prefs/writable_pref_store.h"

namespace prefs {

// The nesting limit of the file, for reading and for writing alike, so that
// whatever is read can be written back and whatever is written can be read
// again: 199 nested objects and arrays, the top-level object included.
inline constexpr size_t kPrefsMaxNestingDepth = base::kJsonMaxReadDepth;

// Sees the values as they are loaded and as they are written (optional).
class PrefStoreFilter {
 public:
  // Takes the filtered values and whether they must be written.
  using PostFilterOnLoadCallback =
      base::OneShotCallback<void(base::ValueDictionary prefs, bool schedule_write)>;
  // Run on the file task runner just before and just after (with the
  // outcome) the next write; either may be null.
  using OnWriteCallbackPair =
      std::pair<base::OneShotClosure, base::OneShotCallback<void(bool success)>>;

  virtual ~PrefStoreFilter() = default;

  // Must in the end run `done` with the values to use.
  virtual void FilterOnLoad(PostFilterOnLoadCallback done, base::ValueDictionary prefs) = 0;
  // The value under `path` changed.
  virtual void FilterUpdate(std::string_view path) = 0;
  // The values are about to be written.
  virtual OnWriteCallbackPair FilterSerializeData(base::ValueDictionary& prefs) = 0;
  // The store's file was deleted.
  virtual void OnStoreDeletionFromDisk() = 0;
};

// What reading the file gave; made where the file is read.
struct PrefFileReadResult;

class JsonPrefStore final : public WritablePrefStore,
                            public base::ImportantFileWriter::Serializer,
                            public base::ImportantFileWriter::BackgroundSerializer {
 public:
  // A runner for the store's file work: sequenced, may block, user visible,
  // and shutdown waits for its tasks, so that a write under way when the
  // process ends is finished.
  static base::scoped_refptr<base::SequencedTaskRunner> CreateFileTaskRunner();

  // A store of the file `path` whose file work runs on `file_task_runner`.
  // `filter` may be null. A `read_only` store never writes.
  JsonPrefStore(const base::FilePath& path,
                std::unique_ptr<PrefStoreFilter> filter,
                base::scoped_refptr<base::SequencedTaskRunner> file_task_runner,
                bool read_only = false);

  // PrefStore:
  void AddObserver(PrefStoreObserver* observer) override;
  void RemoveObserver(PrefStoreObserver* observer) override;
  bool HasObservers() const override;
  bool IsInitialized() const override;
  bool GetValue(std::string_view key, const base::Value** result) const override;
  base::ValueDictionary GetAllValues() const override;

  // WritablePrefStore:
  bool SetValue(std::string_view key, base::Value value, WriteFlags flags) override;
  void RemoveValue(std::string_view key, WriteFlags flags) override;
  bool GetMutableValue(std::string_view key, base::Value** result) override;
  void ReportValueChanged(std::string_view key, WriteFlags flags) override;
  void ReportNestedValuesChanged(std::string_view key,
                                 std::set<std::vector<std::string>> paths,
                                 WriteFlags flags) override;
  bool SetValueWithoutNotify(std::string_view key, base::Value value, WriteFlags flags) override;
  void RemoveByPrefixWithoutNotify(std::string_view prefix) override;
  bool IsReadOnly() const override;
  StoreReadError GetReadError() const override;
  StoreReadError ReadPrefs() override;
  void ReadPrefsAsync(std::unique_ptr<ReadErrorListener> listener) override;
  void CommitPendingWrite(base::OneShotClosure reply,
                          base::OneShotClosure synchronous_done) override;
  void ScheduleLossyWrite() override;
  void OnStoreDeleted() override;
  bool IsMemoryOnly() const override;

  // Removes the value under `key` and schedules a write (also when nothing
  // was there), telling no observer.
  void RemoveValueWithoutNotify(std::string_view key, WriteFlags flags);

  // Runs `reply` on this sequence after the next write that succeeds.
  void RegisterSuccessfulWriteReply(base::OneShotClosure reply);

  // base::ImportantFileWriter::Serializer: the JSON text of the values now,
  // for a lossy write; none when they cannot be written.
  std::optional<std::string> SerializeData() override;

  // base::ImportantFileWriter::BackgroundSerializer: a producer of the JSON
  // text of a copy of the values now, run on the file task runner.
  base::ImportantFileWriter::BackgroundDataProducerCallback
  GetSerializedDataProducerForBackgroundSequence() override;

 private:
  // The last reference writes a pending change before the store goes.
  ~JsonPrefStore() override;

  void OnFileRead(PrefFileReadResult result);
  void FinishRead(bool success, base::ValueDictionary prefs, bool schedule_write);
  void ScheduleWrite(WriteFlags flags);
  // Asks the filter for write callbacks; the common first step of both
  // serializers.
  void PrepareForSerialization();
  void RegisterWriteCallbacks(PrefStoreFilter::OnWriteCallbackPair callbacks);
  void OnWriteReply(bool success);

  const base::FilePath path_;
  const base::scoped_refptr<base::SequencedTaskRunner> file_task_runner_;
  base::ValueDictionary prefs_;
  bool read_only_;
  base::ImportantFileWriter writer_;
  std::unique_ptr<PrefStoreFilter> filter_;
  // An observer left at the end is reported.
  base::ObserverList<PrefStoreObserver, true> observers_;
  std::unique_ptr<ReadErrorListener> error_listener_;
  bool initialized_ = false;
  bool filtering_in_progress_ = false;
  bool pending_lossy_write_ = false;
  StoreReadError read_error_ = StoreReadError::kNone;
  bool write_reply_pending_ = false;
  base::OneShotClosure on_next_successful_write_reply_;
  base::WeakPtrFactory<JsonPrefStore> weak_ptr_factory_{this};
};

}  // namespace prefs

#endif  // COMPONENTS_PREFS_JSON_PREF_STORE_H_
