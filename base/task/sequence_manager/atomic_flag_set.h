// AtomicFlagSet: a set of flags that any thread may raise and one thread (the
// sequence manager's) collects, running one callback per raised flag. Flags
// live in groups of 64 scanned with one atomic exchange each.

#ifndef BASE_TASK_SEQUENCE_MANAGER_ATOMIC_FLAG_SET_H_
#define BASE_TASK_SEQUENCE_MANAGER_ATOMIC_FLAG_SET_H_

#include <stdint.h>

#include <atomic>
#include <memory>

#include "base/functional/callback.h"

namespace base::sequence_manager::internal {

class AtomicFlagSet {
 private:
  struct Group;

 public:
  AtomicFlagSet();
  AtomicFlagSet(const AtomicFlagSet&) = delete;
  AtomicFlagSet& operator=(const AtomicFlagSet&) = delete;
  // Every flag must have been released.
  ~AtomicFlagSet();

  // One flag of the set; an empty flag belongs to no set.
  class AtomicFlag {
   public:
    AtomicFlag();
    AtomicFlag(AtomicFlag&& other);
    AtomicFlag& operator=(AtomicFlag&& other);
    AtomicFlag(const AtomicFlag&) = delete;
    AtomicFlag& operator=(const AtomicFlag&) = delete;
    // Releases the flag when still held.
    ~AtomicFlag();

    // Raises or lowers the flag; any thread.
    void SetActive(bool active);
    // Gives the flag back to its set (on the set's thread); the flag becomes
    // empty. Nothing for an empty flag.
    void ReleaseAtomicFlag();

    bool is_empty() const { return !outer_; }

   private:
    friend class AtomicFlagSet;
    AtomicFlag(AtomicFlagSet* outer, Group* group, uint64_t flag_bit);

    AtomicFlagSet* outer_ = nullptr;
    Group* group_ = nullptr;
    uint64_t flag_bit_ = 0;
  };

  // A new flag whose raising makes RunActiveCallbacks run `callback`.
  AtomicFlag AddFlag(RepeatableClosure callback);

  // Lowers every raised flag and runs its callback, lowest bit of each group
  // first. A flag raised meanwhile is seen now or on the next call.
  void RunActiveCallbacks() const;

 private:
  struct Group {
    static constexpr int kNumFlags = 64;
    static constexpr uint64_t kAllFlags = ~uint64_t{0};

    std::atomic<uint64_t> flags{0};
    uint64_t allocated_flags = 0;
    RepeatableClosure flag_callbacks[kNumFlags];
    Group* prev = nullptr;
    std::unique_ptr<Group> next;
    Group* partially_free_list_prev = nullptr;
    Group* partially_free_list_next = nullptr;

    bool IsFull() const { return allocated_flags == kAllFlags; }
    bool IsEmpty() const { return allocated_flags == 0; }
    int FindFirstUnallocatedFlag() const { return __builtin_ctzll(~allocated_flags); }
    static int IndexOfFirstFlagSet(uint64_t flags) { return __builtin_ctzll(flags); }
  };

  void AddToAllocList(std::unique_ptr<Group> group);
  void RemoveFromAllocList(Group* group);
  void AddToPartiallyFreeList(Group* group);
  void RemoveFromPartiallyFreeList(Group* group);

  std::unique_ptr<Group> alloc_list_head_;
  Group* partially_free_list_head_ = nullptr;
};

}  // namespace base::sequence_manager::internal

#endif  // BASE_TASK_SEQUENCE_MANAGER_ATOMIC_FLAG_SET_H_
