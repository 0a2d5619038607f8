// Statistics records and their hand-off: `StatRecord` (the named set of text
// key/value pairs a statistics delegate receives), the delegate interface and
// its one process-wide slot, and `SendStatistic`. Nothing in the system
// installs a delegate: a host program may, and tests install a recording one.
// Without one, every record is built and dropped.

#ifndef DRAV_STATS_STAT_RECORD_H_
#define DRAV_STATS_STAT_RECORD_H_

#include <map>
#include <string>

namespace drav::stats {

// Text key/value pairs ordered by key bytes, with a key cursor for delegates
// that walk the record through the virtual interface.
class StatRecord {
 public:
  StatRecord();
  virtual ~StatRecord();

  StatRecord(const StatRecord&) = delete;
  StatRecord& operator=(const StatRecord&) = delete;

  // The value of `key`, or null when `key` is null or absent. The pointer
  // lives until the key is replaced or the record goes.
  virtual const char* GetValue(const char* key);
  // The first key (the cursor moves there), or null when the record is empty.
  virtual const char* FirstKey();
  // The key after the cursor (the cursor moves there), or null at the end.
  virtual const char* NextKey();

  // Replaces every pair by a copy of `values`.
  void SetValues(const std::map<std::string, std::string>& values);
  // Adds or replaces one pair; nothing when either text is null.
  void SetValue(const char* key, const char* value);

  const std::map<std::string, std::string>& values() const { return values_; }

 private:
  std::map<std::string, std::string> values_;
  std::map<std::string, std::string>::const_iterator cursor_;
};

// The pairs as "key:value," for every pair in key order (a comma after each,
// the last one too), for log lines.
std::string JoinKeyValueMap(const std::map<std::string, std::string>& values);

// What a host installs to receive the records. Its calls come on any thread
// (the WorkThread pump, the downloader's and the package parser's threads);
// the record belongs to the caller and lives only during the call.
class StatisticDelegate {
 public:
  virtual ~StatisticDelegate() = default;
  virtual void OnStatistic(const char* name, StatRecord* record) = 0;
};

// Installs `delegate` (null removes it) for the whole process and gives the
// one it replaces. The caller keeps ownership and must keep the delegate
// alive until it is replaced and no hand-off is in flight.
StatisticDelegate* SetStatisticDelegate(StatisticDelegate* delegate);

// Hands `record` to the installed delegate under `name`, synchronously on the
// caller's thread; does nothing when no delegate is installed.
void SendStatistic(const char* name, StatRecord* record);

}  // namespace drav::stats

#endif  // DRAV_STATS_STAT_RECORD_H_
