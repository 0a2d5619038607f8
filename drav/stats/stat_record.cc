/*
 * Implements the record's map-backed pairs and key cursor, the log-line join, and the single
 * process-wide delegate slot. SendStatistic reads the slot once and calls the delegate
 * synchronously. SetStatisticDelegate swaps the slot atomically and returns what it held.
 */
#include "drav/stats/stat_record.h"

#include <atomic>

namespace drav::stats {

namespace {

// Atomic, so a delegate swapped on one thread and read by a sender on another is read as a whole
// pointer.
std::atomic<StatisticDelegate*> g_delegate{nullptr};

}  // namespace

// The cursor starts at the end, so a NextKey before any FirstKey returns null.
StatRecord::StatRecord() : cursor_(values_.end()) {}

StatRecord::~StatRecord() = default;

const char* StatRecord::GetValue(const char* key) {
  if (!key)
    return nullptr;
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : it->second.c_str();
}

const char* StatRecord::FirstKey() {
  cursor_ = values_.begin();
  return cursor_ == values_.end() ? nullptr : cursor_->first.c_str();
}

const char* StatRecord::NextKey() {
  // At the end the cursor is left in place, since incrementing an end iterator is undefined;
  // repeated calls keep returning null.
  if (cursor_ == values_.end())
    return nullptr;
  ++cursor_;
  return cursor_ == values_.end() ? nullptr : cursor_->first.c_str();
}

void StatRecord::SetValues(const std::map<std::string, std::string>& values) {
  values_ = values;
  // Assigning the map invalidates the old cursor, so it is put at the new map's end and a walk
  // must restart with FirstKey.
  cursor_ = values_.end();
}

void StatRecord::SetValue(const char* key, const char* value) {
  if (!key || !value)
    return;
  // Inserting into a std::map keeps existing iterators valid, so an ongoing walk is not broken.
  values_[key] = value;
}

// For example, {b:2, a:1} gives "a:1,b:2,", and an empty map gives "".
std::string JoinKeyValueMap(const std::map<std::string, std::string>& values) {
  std::string text;
  for (const auto& [key, value] : values) {
    text += key;
    text += ':';
    text += value;
    text += ',';
  }
  return text;
}

StatisticDelegate* SetStatisticDelegate(StatisticDelegate* delegate) {
  return g_delegate.exchange(delegate);
}

void SendStatistic(const char* name, StatRecord* record) {
  if (StatisticDelegate* delegate = g_delegate.load())
    delegate->OnStatistic(name, record);
}

}  // namespace drav::stats
