// SequenceLocalStorageMap: the values a sequence keeps for its tasks, by
// slot id, and the scope that makes a map the calling thread's current one
// while one of the sequence's tasks runs.
//
// Each value comes with the function that destroys it. The map owns its
// values: replacing, resetting or destroying the map destroys them, the map's
// destruction the most recently added entry first. The map belongs to its
// sequence: it is not thread-safe.

#ifndef BASE_TASK_SEQUENCE_LOCAL_STORAGE_MAP_H_
#define BASE_TASK_SEQUENCE_LOCAL_STORAGE_MAP_H_

#include <vector>

namespace base {

class SequenceLocalStorageMap {
 public:
  // Destroys a value that Set was given.
  using ValueDestructor = void (*)(void* value);

  SequenceLocalStorageMap();
  SequenceLocalStorageMap(const SequenceLocalStorageMap&) = delete;
  SequenceLocalStorageMap& operator=(const SequenceLocalStorageMap&) = delete;
  // Destroys every value, the most recently added entry first.
  ~SequenceLocalStorageMap();

  // The map made current on the calling thread, or null.
  static SequenceLocalStorageMap* GetForCurrentThread();
  static bool IsSetForCurrentThread();

  // Whether `slot_id` holds a value.
  bool Has(int slot_id) const;
  // The value of `slot_id`, or null.
  void* Get(int slot_id) const;
  // Stores `value` (destroyed later by `destructor`, which may be null for a
  // value the map does not own) under `slot_id`. A value already there is
  // destroyed after the new one is in place; its entry keeps its position.
  void Set(int slot_id, void* value, ValueDestructor destructor);
  // Removes and destroys the value of `slot_id`; nothing when absent.
  void Reset(int slot_id);

 private:
  struct Entry {
    int slot_id;
    void* value;
    ValueDestructor destructor;
  };

  // The entry of `slot_id`, or null.
  Entry* Find(int slot_id);
  const Entry* Find(int slot_id) const;

  // In the order added; a sequence uses few slots.
  std::vector<Entry> entries_;
};

// Makes `map` the calling thread's current map for the scope's lifetime, then
// restores the previous one.
class ScopedSetSequenceLocalStorageMapForCurrentThread {
 public:
  explicit ScopedSetSequenceLocalStorageMapForCurrentThread(SequenceLocalStorageMap* map);
  ScopedSetSequenceLocalStorageMapForCurrentThread(
      const ScopedSetSequenceLocalStorageMapForCurrentThread&) = delete;
  ScopedSetSequenceLocalStorageMapForCurrentThread& operator=(
      const ScopedSetSequenceLocalStorageMapForCurrentThread&) = delete;
  ~ScopedSetSequenceLocalStorageMapForCurrentThread();

 private:
  SequenceLocalStorageMap* const previous_map_;
};

}  // namespace base

#endif  // BASE_TASK_SEQUENCE_LOCAL_STORAGE_MAP_H_
