// WritablePrefStore: a PrefStore whose values can be changed, that is loaded
// from and persisted to storage; StoreReadError, the outcome of loading it;
// and the write flags that say how urgently a change must reach storage.
//
// Keys are dotted paths: "a.b" is the value under "b" inside the dictionary
// under "a". JsonPrefStore (json_pref_store.h) is the implementation.

#ifndef COMPONENTS_PREFS_WRITABLE_PREF_STORE_H_
#define COMPONENTS_PREFS_WRITABLE_PREF_STORE_H_

#include <stdint.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "base/values/values.h"
#include "components/prefs/pref_store.h"

namespace prefs {

// How a change is written.
using WriteFlags = uint32_t;
inline constexpr WriteFlags kDefaultWriteFlags = 0;
// The change may wait for the next write that happens anyway (or for
// ScheduleLossyWrite, a forced commit, or the store's end); it starts no
// write of its own.
inline constexpr WriteFlags kLossyWrite = 1u << 1;

// The outcome of loading a store. The numbers are kept in records.
enum class StoreReadError : int32_t {
  // Read and parsed; the top level is an object.
  kNone = 0,
  // Not valid JSON (an empty file included); the file was moved aside.
  kUnparsable = 1,
  // Valid JSON whose top level is not an object; the store is read only.
  kNotDictionary = 2,
  // The file cannot be opened for lack of access; the store is read only.
  kAccessDenied = 3,
  // The file exists but cannot be read; the store is read only.
  kUnreadable = 4,
  // Another process holds the file locked; the store is read only.
  kLocked = 5,
  // There is no file; the store starts empty.
  kMissing = 6,
  // As kUnparsable, with an earlier moved-aside file replaced.
  kUnparsableAgain = 7,
  // ReadPrefs only: a filter still holds the loaded values.
  kPending = 10,
};

// Told about a read error when an asynchronous read ends.
class ReadErrorListener {
 public:
  virtual ~ReadErrorListener() = default;
  virtual void OnReadError(StoreReadError error) = 0;
};

class WritablePrefStore : public PrefStore {
 public:
  // Stores `value` under `key`, creating the dictionaries on its path, and
  // tells the observers and schedules a write when it differs from the
  // current value (an equal value changes nothing). False, with nothing
  // stored, told or written, when a step of the path holds something other
  // than a dictionary.
  virtual bool SetValue(std::string_view key, base::Value value, WriteFlags flags) = 0;

  // Removes the value under `key` (a dictionary left empty goes too); when
  // something was removed, tells the observers and schedules a write.
  virtual void RemoveValue(std::string_view key, WriteFlags flags) = 0;

  // The value under `key` for changing in place: true and `*result` set when
  // there is one. Report the change with ReportValueChanged.
  virtual bool GetMutableValue(std::string_view key, base::Value** result) = 0;

  // A value under `key` changed in place: tells the observers and schedules
  // a write.
  virtual void ReportValueChanged(std::string_view key, WriteFlags flags) = 0;

  // As ReportValueChanged (`paths` says which nested values changed).
  virtual void ReportNestedValuesChanged(std::string_view key,
                                         std::set<std::vector<std::string>> paths,
                                         WriteFlags flags) = 0;

  // As SetValue, telling no observer.
  virtual bool SetValueWithoutNotify(std::string_view key,
                                     base::Value value,
                                     WriteFlags flags) = 0;

  // Removes the value under `prefix` and schedules a write, telling no
  // observer.
  virtual void RemoveByPrefixWithoutNotify(std::string_view prefix) = 0;

  // A read-only store keeps its changes in memory and never writes.
  virtual bool IsReadOnly() const = 0;
  virtual StoreReadError GetReadError() const = 0;

  // Loads the store on the calling thread.
  virtual StoreReadError ReadPrefs() = 0;
  // Loads the store in the background; the observers are told when it is
  // done, and `listener` (may be null) about a read error.
  virtual void ReadPrefsAsync(std::unique_ptr<ReadErrorListener> listener) = 0;

  // Starts the pending write now. `synchronous_done` (may be null) runs in
  // the background once the write is done; `reply` (may be null) runs on the
  // calling sequence after that.
  virtual void CommitPendingWrite(base::OneShotClosure reply,
                                  base::OneShotClosure synchronous_done) = 0;

  // Schedules a write for the lossy changes made so far.
  virtual void ScheduleLossyWrite() = 0;

  // The store's storage was deleted.
  virtual void OnStoreDeleted() = 0;

  // Whether the store keeps its values only in memory.
  virtual bool IsMemoryOnly() const = 0;

 protected:
  ~WritablePrefStore() override = default;
};

}  // namespace prefs

#endif  // COMPONENTS_PREFS_WRITABLE_PREF_STORE_H_
