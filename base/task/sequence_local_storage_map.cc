/*
 * Implements the per-sequence value map as a vector of (slot id, value, destructor) entries
 * searched linearly, and a thread-local current-map pointer swapped in and out by a scoped setter.
 * Set, Reset and the destructor take the entry out of place before calling its destructor, so a
 * destructor that reads the map never finds its own dying value.
 */
#include "base/task/sequence_local_storage_map.h"

#include <utility>

namespace base {

namespace {

// Set and restored only by ScopedSetSequenceLocalStorageMapForCurrentThread.
thread_local SequenceLocalStorageMap* g_current_sequence_local_storage = nullptr;

}  // namespace

SequenceLocalStorageMap::SequenceLocalStorageMap() = default;

SequenceLocalStorageMap::~SequenceLocalStorageMap() {
  // Each entry leaves the map before its value is destroyed, so a destructor
  // that looks at the map sees only live values.
  while (!entries_.empty()) {
    // Copied by value because pop_back destroys the element itself.
    const Entry entry = entries_.back();
    entries_.pop_back();
    // A null destructor marks a value the map does not own; it is just dropped.
    if (entry.destructor)
      entry.destructor(entry.value);
  }
}

// static
SequenceLocalStorageMap* SequenceLocalStorageMap::GetForCurrentThread() {
  return g_current_sequence_local_storage;
}

// static
bool SequenceLocalStorageMap::IsSetForCurrentThread() {
  return g_current_sequence_local_storage != nullptr;
}

bool SequenceLocalStorageMap::Has(int slot_id) const {
  return Find(slot_id) != nullptr;
}

void* SequenceLocalStorageMap::Get(int slot_id) const {
  const Entry* entry = Find(slot_id);
  return entry ? entry->value : nullptr;
}

void SequenceLocalStorageMap::Set(int slot_id, void* value, ValueDestructor destructor) {
  Entry* entry = Find(slot_id);
  if (!entry) {
    // A slot holds at most one entry, because Set reuses an existing one.
    entries_.push_back({slot_id, value, destructor});
    return;
  }
  // The new entry takes the old one's place first, so during the old destructor Get(slot_id)
  // already returns the new value.
  const Entry old = std::exchange(*entry, Entry{slot_id, value, destructor});
  if (old.destructor)
    old.destructor(old.value);
}

void SequenceLocalStorageMap::Reset(int slot_id) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->slot_id == slot_id) {
      // Copied before erase, which invalidates `it`.
      const Entry old = *it;
      entries_.erase(it);
      if (old.destructor)
        old.destructor(old.value);
      return;
    }
  }
}

SequenceLocalStorageMap::Entry* SequenceLocalStorageMap::Find(int slot_id) {
  for (Entry& entry : entries_) {
    if (entry.slot_id == slot_id)
      return &entry;
  }
  return nullptr;
}

const SequenceLocalStorageMap::Entry* SequenceLocalStorageMap::Find(int slot_id) const {
  for (const Entry& entry : entries_) {
    if (entry.slot_id == slot_id)
      return &entry;
  }
  return nullptr;
}

ScopedSetSequenceLocalStorageMapForCurrentThread::ScopedSetSequenceLocalStorageMapForCurrentThread(
    SequenceLocalStorageMap* map)
    : previous_map_(std::exchange(g_current_sequence_local_storage, map)) {}

ScopedSetSequenceLocalStorageMapForCurrentThread::
    ~ScopedSetSequenceLocalStorageMapForCurrentThread() {
  g_current_sequence_local_storage = previous_map_;
}

}  // namespace base
