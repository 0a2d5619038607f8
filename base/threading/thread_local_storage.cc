/*
 * Keeps, for each thread, a vector of 256 (value, version) entries reached through one lazily
 * created pthread key, whose stored pointer also carries a two-bit state in its low bits. A table
 * shared under one lock records each claimed slot's status, destructor, version and claim order.
 * TlsSlot's constructor claims a table entry, Set creates the calling thread's vector on its first
 * non-null store, and Get reads an entry only when its version matches the slot's. At thread end
 * the detach callback or the key's destructor calls DestroyValues, which runs destructors
 * newest-first in repeated passes and leaves the thread marked destroyed.
 */
#include "base/threading/thread_local_storage.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "base/check.h"
#include "base/logging/check_error.h"
#include "base/synchronization/lock.h"
#include "winsys/sync/thread.h"

namespace base {
namespace {

constexpr size_t kSlotCount = TlsSlot::kThreadLocalStorageSize;
// Value of g_native_key until the pthread key has been created.
constexpr uint32_t kOutOfIndexes = 0xFFFFFFFF;
constexpr size_t kUnclaimedIndex = static_cast<size_t>(-1);

// The two low bits of the native per-thread value.
enum VectorState : uintptr_t {
  // The vector's alignment keeps the two low bits of its address zero, so they can hold this
  // state; a value of 3 or less carries no pointer.
  kNoVector = 0,
  kBeingDestroyed = 1,
  kDestroyed = 2,
  kInUse = 3,
};
constexpr uintptr_t kStateMask = 3;

enum SlotStatus : int32_t { kFree = 0, kInUseSlot = 1 };

struct TableEntry {
  SlotStatus status = kFree;
  TlsSlot::TlsDestructor destructor = nullptr;
  uint32_t version = 0;
  int32_t sequence_num = 0;
};

struct VectorEntry {
  void* data;
  uint32_t version;
};
using Vector = std::array<VectorEntry, kSlotCount>;
// 256 entries of 16 bytes each: an 8-byte pointer, a 4-byte version and 4 bytes of padding.
static_assert(sizeof(Vector) == 4096);

// Guarded by TableLock; entries are only ever claimed, never returned to kFree.
TableEntry g_table[kSlotCount];
// The search for a free slot starts just after this one, so the first claim takes index 1.
size_t g_last_claimed = 0;
// Gives each claim a rising number; destruction visits higher numbers first.
int32_t g_sequence_counter = 0;

std::atomic<uint32_t> g_native_key{kOutOfIndexes};

// Allocated once and never destroyed, so threads that end late in process exit can still take it.
Lock& TableLock() {
  static Lock* const lock = new Lock;
  return *lock;
}

uintptr_t NativeValue(pthread_key_t key) {
  return reinterpret_cast<uintptr_t>(pthread_getspecific(key));
}

void SetNativeValue(pthread_key_t key, uintptr_t value) {
  pthread_setspecific(key, reinterpret_cast<void*>(value));
}

Vector* VectorOf(uintptr_t native_value) {
  return reinterpret_cast<Vector*>(native_value & ~kStateMask);
}

void DestroyValues(pthread_key_t key, uintptr_t native_value) {
  // Returns unless the thread holds a live heap vector; kNoVector, kBeingDestroyed and kDestroyed
  // all have nothing left to free.
  if ((native_value & kStateMask) != kInUse || native_value <= kStateMask)
    return;
  Vector* heap_vector = VectorOf(native_value);
  // The heap vector is freed before any destructor runs; Get and Set during the passes use this
  // stack copy through the kBeingDestroyed pointer, so a value stored by a destructor is seen by
  // the next pass.
  Vector stack_vector = *heap_vector;
  SetNativeValue(key, reinterpret_cast<uintptr_t>(&stack_vector) | kBeingDestroyed);
  delete heap_vector;

  int passes = 0;
  bool called_any;
  do {
    // The passes work on a snapshot, so destructors run with the lock released and a destructor
    // that claims a slot can take it.
    TableEntry table[kSlotCount];
    {
      AutoLock hold(TableLock());
      std::copy(std::begin(g_table), std::end(g_table), table);
    }
    // The slot claimed last is destroyed first.
    std::array<size_t, kSlotCount> order;
    for (size_t i = 0; i < kSlotCount; ++i)
      order[i] = i;
    // Sorts by claim number, highest first; free slots (number 0) keep their index order at the
    // end. Slots numbered 5, 6 and 7 are visited as 7, 6, 5.
    std::stable_sort(order.begin(), order.end(), [&table](size_t a, size_t b) {
      return table[a].sequence_num > table[b].sequence_num;
    });
    called_any = false;
    for (size_t slot : order) {
      void* value = stack_vector[slot].data;
      if (!value || table[slot].status != kInUseSlot ||
          stack_vector[slot].version != table[slot].version || !table[slot].destructor) {
        continue;
      }
      // Cleared before the call, so a destructor that stores into its own slot leaves a value for
      // the next pass.
      stack_vector[slot].data = nullptr;
      table[slot].destructor(value);
      called_any = true;
    }
    // A destructor that keeps storing values would loop forever; after the 257th pass a report is
    // made and values still left are dropped.
    if (++passes == TlsSlot::kMaxDestructorPasses) {
      TriggerNotReached();
      break;
    }
  } while (called_any);

  // kDestroyed has no pointer bits, so later Get calls return null and a non-null Set fails the
  // check in CreateVectorForCurrentThread.
  SetNativeValue(key, kDestroyed);
}

// Threads started by CreateThread come here before their handle is
// signaled, so a join sees their values destroyed.
void OnThreadDetach() {
  const uint32_t key = g_native_key.load(std::memory_order_acquire);
  if (key == kOutOfIndexes)
    return;
  DestroyValues(key, NativeValue(key));
}

// Every other thread ends here. The value was cleared before the call; a
// destroyed thread is marked again so late stores still find it destroyed.
void OnNativeKeyDestroyed(void* value) {
  const uint32_t key = g_native_key.load(std::memory_order_acquire);
  const uintptr_t native_value = reinterpret_cast<uintptr_t>(value);
  // Keeps kDestroyed set after pthread cleared the value, so later stores on this thread still
  // fail.
  if (native_value == kDestroyed) {
    SetNativeValue(key, kDestroyed);
    return;
  }
  DestroyValues(key, native_value);
}

pthread_key_t NativeKey() {
  // Two threads may both find no key; only the one whose compare-exchange wins registers the
  // detach callback, and the other deletes its own key and returns the winner's, which the failed
  // exchange wrote into `expected`.
  uint32_t key = g_native_key.load(std::memory_order_acquire);
  if (key != kOutOfIndexes)
    return key;
  pthread_key_t new_key;
  CHECK(pthread_key_create(&new_key, &OnNativeKeyDestroyed) == 0);
  uint32_t expected = kOutOfIndexes;
  if (g_native_key.compare_exchange_strong(expected, new_key, std::memory_order_acq_rel)) {
    winsys::RegisterThreadDetachCallback(&OnThreadDetach);
    return new_key;
  }
  pthread_key_delete(new_key);
  return expected;
}

void CreateVectorForCurrentThread() {
  const pthread_key_t key = NativeKey();
  // A thread whose values were already destroyed (state kDestroyed) fails this check.
  CHECK((NativeValue(key) & kStateMask) == kNoVector);
  // While the heap vector is allocated, reads on this thread see an empty
  // vector rather than none.
  Vector stack_vector = {};
  SetNativeValue(key, reinterpret_cast<uintptr_t>(&stack_vector) | kInUse);
  auto* heap_vector = new Vector;
  *heap_vector = stack_vector;
  // The heap vector takes over before the stack copy goes out of scope at return.
  SetNativeValue(key, reinterpret_cast<uintptr_t>(heap_vector) | kInUse);
}

}  // namespace

TlsSlot::TlsSlot(TlsDestructor destructor) : index_(kUnclaimedIndex) {
  const uint32_t key = g_native_key.load(std::memory_order_acquire);
  // Also creates the pthread key on the first claim in the process.
  if (key == kOutOfIndexes || NativeValue(key) == kNoVector)
    CreateVectorForCurrentThread();

  AutoLock hold(TableLock());
  for (size_t i = 0; i < kSlotCount; ++i) {
    // Wraps around the table: with g_last_claimed at 255, slot 0 is tried first.
    const size_t candidate = (g_last_claimed + i + 1) % kSlotCount;
    if (g_table[candidate].status != kFree)
      continue;
    g_table[candidate].status = kInUseSlot;
    g_table[candidate].destructor = destructor;
    g_table[candidate].sequence_num = ++g_sequence_counter;
    g_last_claimed = candidate;
    index_ = candidate;
    version_ = g_table[candidate].version;
    return;
  }
  // Every slot is taken.
  IMMEDIATE_CRASH();
}

void* TlsSlot::Get() const {
  const uint32_t key = g_native_key.load(std::memory_order_acquire);
  if (key == kOutOfIndexes)
    return nullptr;
  const uintptr_t native_value = NativeValue(key);
  // No pointer: no vector yet, or the thread's values were destroyed.
  if (native_value <= kStateMask)
    return nullptr;
  // Masking the state bits also reaches the stack copy while the thread's values are being
  // destroyed.
  const VectorEntry& entry = (*VectorOf(native_value))[index_];
  return entry.version == version_ ? entry.data : nullptr;
}

void TlsSlot::Set(void* value) {
  const pthread_key_t key = NativeKey();
  uintptr_t native_value = NativeValue(key);
  // Storing null where there is no vector stores nothing; a non-null store on a destroyed thread
  // fails the check inside CreateVectorForCurrentThread.
  if (native_value <= kStateMask) {
    if (!value)
      return;
    CreateVectorForCurrentThread();
    native_value = NativeValue(key);
  }
  VectorEntry& entry = (*VectorOf(native_value))[index_];
  entry.data = value;
  entry.version = version_;
}

}  // namespace base
