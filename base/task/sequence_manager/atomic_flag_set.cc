/*
 * Implements flag allocation and collection. Groups of 64 flags are owned through a doubly linked
 * alloc list; groups with a free bit are also threaded on a partially-free list, from whose head
 * AddFlag takes the lowest free bit. A flag handle knows its set, group and bit; raising it sets
 * that bit in the group's atomic word, and RunActiveCallbacks exchanges each nonzero word to zero
 * and runs the callbacks of the bits it got. Releasing a handle clears its bit and callback, puts
 * a formerly full group back on the partially-free list and frees a group left empty.
 */
#include "base/task/sequence_manager/atomic_flag_set.h"

#include <utility>

#include "base/check.h"

namespace base::sequence_manager::internal {

AtomicFlagSet::AtomicFlagSet() = default;

AtomicFlagSet::~AtomicFlagSet() {
  // A group leaves both lists only when its last flag is released, so empty lists mean every flag
  // was released.
  CHECK(!alloc_list_head_);
  CHECK(!partially_free_list_head_);
}

AtomicFlagSet::AtomicFlag::AtomicFlag() = default;

AtomicFlagSet::AtomicFlag::AtomicFlag(AtomicFlagSet* outer, Group* group, uint64_t flag_bit)
    : outer_(outer), group_(group), flag_bit_(flag_bit) {}

// The source is left empty, so its destructor releases nothing.
AtomicFlagSet::AtomicFlag::AtomicFlag(AtomicFlag&& other)
    : outer_(std::exchange(other.outer_, nullptr)),
      group_(std::exchange(other.group_, nullptr)),
      flag_bit_(std::exchange(other.flag_bit_, 0)) {}

AtomicFlagSet::AtomicFlag& AtomicFlagSet::AtomicFlag::operator=(AtomicFlag&& other) {
  if (this != &other) {
    // Any flag this handle holds is given back before it takes over the other's.
    ReleaseAtomicFlag();
    outer_ = std::exchange(other.outer_, nullptr);
    group_ = std::exchange(other.group_, nullptr);
    flag_bit_ = std::exchange(other.flag_bit_, 0);
  }
  return *this;
}

AtomicFlagSet::AtomicFlag::~AtomicFlag() {
  ReleaseAtomicFlag();
}

void AtomicFlagSet::AtomicFlag::SetActive(bool active) {
  CHECK(group_);
  // The release order pairs with the acquire exchange in RunActiveCallbacks, so writes made before
  // raising are visible to the callback.
  if (active)
    group_->flags.fetch_or(flag_bit_, std::memory_order_release);
  else
    group_->flags.fetch_and(~flag_bit_, std::memory_order_release);
}

void AtomicFlagSet::AtomicFlag::ReleaseAtomicFlag() {
  if (!group_)
    return;
  SetActive(false);
  // A full group gets a free flag again.
  if (group_->IsFull())
    outer_->AddToPartiallyFreeList(group_);
  // The bit is converted to its callback slot, e.g. flag_bit 0x8 gives index 3.
  const int index = Group::IndexOfFirstFlagSet(flag_bit_);
  group_->flag_callbacks[index] = RepeatableClosure();
  group_->allocated_flags &= ~flag_bit_;
  // An empty group leaves both lists; RemoveFromAllocList frees it, so group_ is only reset
  // afterwards, never read.
  if (group_->IsEmpty()) {
    outer_->RemoveFromPartiallyFreeList(group_);
    outer_->RemoveFromAllocList(group_);
  }
  outer_ = nullptr;
  group_ = nullptr;
  flag_bit_ = 0;
}

AtomicFlagSet::AtomicFlag AtomicFlagSet::AddFlag(RepeatableClosure callback) {
  // No group has a free bit, so a new one is made and becomes the head of both lists.
  if (!partially_free_list_head_) {
    auto group = std::make_unique<Group>();
    Group* raw = group.get();
    AddToAllocList(std::move(group));
    AddToPartiallyFreeList(raw);
  }
  Group* group = partially_free_list_head_;
  // The lowest zero bit of allocated_flags, e.g. allocated 0b0111 gives index 3 and flag_bit
  // 0b1000.
  const int index = group->FindFirstUnallocatedFlag();
  const uint64_t flag_bit = uint64_t{1} << index;
  group->flag_callbacks[index] = std::move(callback);
  group->allocated_flags |= flag_bit;
  // A full group leaves the partially-free list so AddFlag never picks it again.
  if (group->IsFull())
    RemoveFromPartiallyFreeList(group);
  return AtomicFlag(this, group, flag_bit);
}

void AtomicFlagSet::RunActiveCallbacks() const {
  for (Group* group = alloc_list_head_.get(); group; group = group->next.get()) {
    // A plain load first: most calls find nothing, and the exchange is a
    // locked operation. A flag raised after the load waits for the next call,
    // as one raised after the exchange would.
    if (group->flags.load(std::memory_order_relaxed) == 0)
      continue;
    // One exchange both reads and lowers every flag of the group; the local copy is then walked.
    uint64_t active = group->flags.exchange(0, std::memory_order_acquire);
    while (active) {
      const int index = Group::IndexOfFirstFlagSet(active);
      // Clears the lowest set bit, e.g. active 0b1010 yields index 1, then 0b1000 yields index 3,
      // then 0.
      active &= active - 1;
      // The run holds a reference of its own. Callbacks must not release
      // flags (that could free the group being scanned).
      const RepeatableClosure& callback = group->flag_callbacks[index];
      if (callback)
        callback.Run();
    }
  }
}

void AtomicFlagSet::AddToAllocList(std::unique_ptr<Group> group) {
  // Groups are pushed at the head, so the newest group is scanned first.
  if (alloc_list_head_)
    alloc_list_head_->prev = group.get();
  group->next = std::move(alloc_list_head_);
  alloc_list_head_ = std::move(group);
}

void AtomicFlagSet::RemoveFromAllocList(Group* group) {
  if (group->next)
    group->next->prev = group->prev;
  if (group->prev) {
    group->prev->next = std::move(group->next);  // destroys `group`
  } else {
    alloc_list_head_ = std::move(group->next);  // destroys `group`
  }
}

void AtomicFlagSet::AddToPartiallyFreeList(Group* group) {
  // A group must not already be on the partially-free list.
  CHECK(!group->partially_free_list_prev && !group->partially_free_list_next &&
        partially_free_list_head_ != group);
  if (partially_free_list_head_)
    partially_free_list_head_->partially_free_list_prev = group;
  group->partially_free_list_next = partially_free_list_head_;
  partially_free_list_head_ = group;
}

void AtomicFlagSet::RemoveFromPartiallyFreeList(Group* group) {
  if (group->partially_free_list_next)
    group->partially_free_list_next->partially_free_list_prev = group->partially_free_list_prev;
  if (group->partially_free_list_prev)
    group->partially_free_list_prev->partially_free_list_next = group->partially_free_list_next;
  else if (partially_free_list_head_ == group)
    partially_free_list_head_ = group->partially_free_list_next;
  group->partially_free_list_prev = nullptr;
  group->partially_free_list_next = nullptr;
}

}  // namespace base::sequence_manager::internal
