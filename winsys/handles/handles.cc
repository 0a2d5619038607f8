#include "winsys/handles/handles.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "winsys/handles/kernel_object.h"

namespace winsys {
namespace {

HANDLE const kCurrentProcessPseudoHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
HANDLE const kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// Values are never reused, so a handle closed twice is always caught. The
// entries are spread over shards by value, each with its own lock, so that
// threads using different handles (their own events, say) do not meet on one
// lock.
//
// Waitable objects are also entered in a small direct-mapped array that
// readers search without the lock (see ObjectPeek): many threads waiting on
// one handle then share no written cache line.
class HandleTable {
 public:
  HANDLE Insert(std::shared_ptr<KernelObject> object, DWORD flags = 0) {
    for (;;) {
      const uintptr_t value = next_value_.fetch_add(4, std::memory_order_relaxed) + 4;
      Shard& shard = ShardOf(value);
      std::lock_guard<std::mutex> hold(shard.lock);
      // Taken only by a concurrent InsertAt of this very value: try the next.
      if (TryEmplaceLocked(shard, value, object, flags))
        return reinterpret_cast<HANDLE>(value);
    }
  }

  // Enters `object` at `value`; later values of Insert lie above it.
  bool InsertAt(uintptr_t value, std::shared_ptr<KernelObject> object, DWORD flags) {
    {
      Shard& shard = ShardOf(value);
      std::lock_guard<std::mutex> hold(shard.lock);
      if (!TryEmplaceLocked(shard, value, object, flags))
        return false;
    }
    uintptr_t next = next_value_.load(std::memory_order_relaxed);
    while (next < value &&
           !next_value_.compare_exchange_weak(next, value, std::memory_order_relaxed)) {
    }
    return true;
  }

  std::shared_ptr<KernelObject> Find(HANDLE handle) {
    Shard& shard = ShardOf(handle);
    std::lock_guard<std::mutex> hold(shard.lock);
    auto it = shard.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == shard.objects.end() ? nullptr : it->second.object;
  }

  // The removed object, released by the caller outside the table's lock
  // (its destructor may close handles of its own). No peek that found it
  // through this handle is still looking at it.
  std::shared_ptr<KernelObject> Remove(HANDLE handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    std::shared_ptr<KernelObject> object;
    bool was_peekable = false;
    {
      Shard& shard = ShardOf(value);
      std::lock_guard<std::mutex> hold(shard.lock);
      auto it = shard.objects.find(value);
      if (it == shard.objects.end())
        return nullptr;
      object = std::move(it->second.object);
      shard.objects.erase(it);
      PeekSlot& slot = SlotOf(value);
      if (slot.value.load(std::memory_order_relaxed) == value) {
        PublishLocked(slot, 0, nullptr);
        was_peekable = true;
      }
    }
    if (was_peekable)
      WaitForPeeksOf(object.get());
    return object;
  }

  // The object entered for `handle` in the peek array, or null. `hazard` is
  // set to it before it is checked again, so that Remove waits for the
  // caller to clear `hazard` before the object can go.
  KernelObject* Peek(HANDLE handle, std::atomic<KernelObject*>& hazard) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    PeekSlot& slot = SlotOf(value);
    const uint32_t sequence = slot.sequence.load(std::memory_order_acquire);
    if (sequence & 1)
      return nullptr;
    KernelObject* object = slot.object.load(std::memory_order_relaxed);
    if (slot.value.load(std::memory_order_relaxed) != value || !object)
      return nullptr;
    hazard.store(object, std::memory_order_relaxed);
    // Orders the hazard before the second look, against the fence in
    // WaitForPeeksOf: either Remove sees the hazard or this sees the change.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (slot.sequence.load(std::memory_order_relaxed) != sequence) {
      hazard.store(nullptr, std::memory_order_release);
      return nullptr;
    }
    return object;
  }

  bool GetFlags(HANDLE handle, DWORD* flags) {
    Shard& shard = ShardOf(handle);
    std::lock_guard<std::mutex> hold(shard.lock);
    auto it = shard.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == shard.objects.end())
      return false;
    *flags = it->second.flags;
    return true;
  }

  bool SetFlags(HANDLE handle, DWORD mask, DWORD flags) {
    Shard& shard = ShardOf(handle);
    std::lock_guard<std::mutex> hold(shard.lock);
    auto it = shard.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == shard.objects.end())
      return false;
    it->second.flags = (it->second.flags & ~mask) | (flags & mask);
    return true;
  }

  std::vector<std::pair<HANDLE, std::shared_ptr<KernelObject>>> ListWithFlag(DWORD flag) {
    std::vector<std::pair<HANDLE, std::shared_ptr<KernelObject>>> handles;
    for (Shard& shard : shards_) {
      std::lock_guard<std::mutex> hold(shard.lock);
      for (const auto& [value, entry] : shard.objects) {
        if (entry.flags & flag)
          handles.emplace_back(reinterpret_cast<HANDLE>(value), entry.object);
      }
    }
    return handles;
  }

  int Count() {
    size_t count = 0;
    for (Shard& shard : shards_) {
      std::lock_guard<std::mutex> hold(shard.lock);
      count += shard.objects.size();
    }
    return static_cast<int>(count);
  }

 private:
  struct Entry {
    std::shared_ptr<KernelObject> object;
    DWORD flags = 0;
  };

  // One cache line pair each, so that shards do not share a line.
  struct alignas(128) Shard {
    std::mutex lock;
    std::unordered_map<uintptr_t, Entry> objects;
  };

  // One entry of the peek array, changed under its shard's lock (a slot's
  // values all fall in one shard) like a sequence lock: odd while changing.
  struct PeekSlot {
    std::atomic<uint32_t> sequence{0};
    std::atomic<uintptr_t> value{0};
    std::atomic<KernelObject*> object{nullptr};
  };

  static constexpr size_t kShards = 64;
  // Values are handed out in order, so the latest this many handles rarely
  // collide; a handle that lost its slot is simply looked up under the lock.
  static constexpr size_t kPeekSlots = 1024;
  static_assert(kPeekSlots % kShards == 0);

  Shard& ShardOf(uintptr_t value) { return shards_[(value / 4) % kShards]; }
  Shard& ShardOf(HANDLE handle) { return ShardOf(reinterpret_cast<uintptr_t>(handle)); }
  PeekSlot& SlotOf(uintptr_t value) { return slots_[(value / 4) % kPeekSlots]; }

  bool TryEmplaceLocked(Shard& shard,
                        uintptr_t value,
                        std::shared_ptr<KernelObject>& object,
                        DWORD flags) {
    // `object` stays with the caller when the value is taken, for its next try.
    auto [it, inserted] = shard.objects.try_emplace(value);
    if (!inserted)
      return false;
    KernelObject* raw = object.get();
    it->second = Entry{std::move(object), flags};
    if (raw && raw->AsWaitable())
      PublishLocked(SlotOf(value), value, raw);
    return true;
  }

  static void PublishLocked(PeekSlot& slot, uintptr_t value, KernelObject* object) {
    const uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    slot.value.store(value, std::memory_order_relaxed);
    slot.object.store(object, std::memory_order_relaxed);
    slot.sequence.store(sequence + 2, std::memory_order_release);
  }

  static void WaitForPeeksOf(KernelObject* object);

  std::atomic<uintptr_t> next_value_{0};
  Shard shards_[kShards];
  PeekSlot slots_[kPeekSlots];
};

// One thread's hazard: the object it is peeking at, if any. Records are
// never freed; a thread that ends gives its record back for the next one.
struct alignas(64) PeekRecord {
  std::atomic<KernelObject*> object{nullptr};
  std::atomic<bool> in_use{true};
  PeekRecord* next = nullptr;
};

std::atomic<PeekRecord*> g_peek_records{nullptr};

// Plain values, so that they stay usable while the thread's other
// variables are destroyed; `t_peek_record_done` keeps a thread that has
// given its record back from taking another.
thread_local PeekRecord* t_peek_record = nullptr;
thread_local bool t_peek_record_done = false;

struct PeekRecordRelease {
  ~PeekRecordRelease() {
    t_peek_record_done = true;
    if (PeekRecord* record = t_peek_record) {
      t_peek_record = nullptr;
      record->in_use.store(false, std::memory_order_release);
    }
  }
};
thread_local PeekRecordRelease t_peek_record_release;

PeekRecord* CurrentPeekRecord() {
  if (PeekRecord* record = t_peek_record)
    return record;
  if (t_peek_record_done)
    return nullptr;
  (void)&t_peek_record_release;  // Registers the release at thread exit.
  for (PeekRecord* record = g_peek_records.load(std::memory_order_acquire); record;
       record = record->next) {
    bool in_use = false;
    if (!record->in_use.load(std::memory_order_relaxed) &&
        record->in_use.compare_exchange_strong(in_use, true, std::memory_order_acquire)) {
      t_peek_record = record;
      return record;
    }
  }
  auto* record = new PeekRecord;
  record->next = g_peek_records.load(std::memory_order_relaxed);
  while (!g_peek_records.compare_exchange_weak(record->next, record, std::memory_order_release,
                                               std::memory_order_relaxed)) {
  }
  t_peek_record = record;
  return record;
}

void HandleTable::WaitForPeeksOf(KernelObject* object) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  for (PeekRecord* record = g_peek_records.load(std::memory_order_acquire); record;
       record = record->next) {
    // Peeks are a few loads long and never block.
    for (int spins = 0; record->object.load(std::memory_order_acquire) == object; ++spins) {
      if (spins >= 64)
        sched_yield();
    }
  }
}

HandleTable& Table() {
  // Never destroyed: threads may close handles while the process exits.
  static HandleTable* const table = new HandleTable;
  return *table;
}

std::atomic<CloseHandleHook> g_close_hook{nullptr};

bool IsPseudoHandle(HANDLE handle) {
  return handle == kCurrentProcessPseudoHandle || handle == kCurrentThreadPseudoHandle;
}

void RunCloseHook(HANDLE handle, CloseOperation operation) {
  if (CloseHandleHook hook = g_close_hook.load(std::memory_order_acquire))
    hook(handle, operation);
}

pid_t CurrentTid() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

// Holds the calling thread's object; marks it ended when the thread's
// per-thread variables are destroyed, for threads not started by
// CreateThread (whose start routine marks it earlier).
struct CurrentThreadHolder {
  ~CurrentThreadHolder() {
    if (object)
      object->MarkExited();
  }
  std::shared_ptr<ThreadObject> object;
};

thread_local CurrentThreadHolder t_current_thread;

}  // namespace

HANDLE GetCurrentProcess() {
  return kCurrentProcessPseudoHandle;
}

HANDLE GetCurrentThread() {
  return kCurrentThreadPseudoHandle;
}

BOOL CloseHandle(HANDLE handle) {
  if (IsPseudoHandle(handle))
    return 1;
  RunCloseHook(handle, CloseOperation::kCloseHandle);
  std::shared_ptr<KernelObject> object = Table().Remove(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

BOOL DuplicateHandle(HANDLE source_process,
                     HANDLE source_handle,
                     HANDLE target_process,
                     HANDLE* target_handle,
                     DWORD desired_access,
                     BOOL inherit_handle,
                     DWORD options) {
  const bool close_source = (options & DUPLICATE_CLOSE_SOURCE) != 0;
  if (source_process != kCurrentProcessPseudoHandle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::shared_ptr<KernelObject> object = ReferenceObjectByHandle(source_handle);
  if (close_source && !IsPseudoHandle(source_handle)) {
    RunCloseHook(source_handle, CloseOperation::kDuplicateHandleCloseSource);
    Table().Remove(source_handle);
  }
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (target_process != kCurrentProcessPseudoHandle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!target_handle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *target_handle = Table().Insert(std::move(object), inherit_handle ? HANDLE_FLAG_INHERIT : 0);
  return 1;
}

void SetCloseHandleHook(CloseHandleHook hook) {
  g_close_hook.store(hook, std::memory_order_release);
}

BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags) {
  if (mask & ~HANDLE_FLAG_INHERIT) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  if (IsPseudoHandle(handle) || !Table().SetFlags(handle, mask, flags)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

BOOL GetHandleInformation(HANDLE handle, DWORD* flags) {
  if (!flags) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (IsPseudoHandle(handle) || !Table().GetFlags(handle, flags)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

int GetOpenHandleCountForTesting() {
  return Table().Count();
}

HANDLE CreateHandleForObject(std::shared_ptr<KernelObject> object) {
  return Table().Insert(std::move(object));
}

bool CreateHandleForObjectAt(HANDLE value, std::shared_ptr<KernelObject> object, DWORD flags) {
  const uintptr_t number = reinterpret_cast<uintptr_t>(value);
  if (number == 0 || number % 4 != 0 || IsPseudoHandle(value) || !object)
    return false;
  return Table().InsertAt(number, std::move(object), flags);
}

std::vector<std::pair<HANDLE, std::shared_ptr<KernelObject>>> ListInheritableHandles() {
  return Table().ListWithFlag(HANDLE_FLAG_INHERIT);
}

ObjectPeek::ObjectPeek(HANDLE handle) {
  if (handle == kCurrentThreadPseudoHandle || handle == kCurrentProcessPseudoHandle)
    return;
  PeekRecord* record = CurrentPeekRecord();
  if (!record)
    return;
  object_ = Table().Peek(handle, record->object);
  if (object_)
    hazard_ = &record->object;
}

ObjectPeek::~ObjectPeek() {
  if (hazard_)
    hazard_->store(nullptr, std::memory_order_release);
}

std::shared_ptr<KernelObject> ReferenceObjectByHandle(HANDLE handle) {
  if (handle == kCurrentThreadPseudoHandle)
    return CurrentThreadObject();
  std::shared_ptr<KernelObject> object =
      handle == kCurrentProcessPseudoHandle ? nullptr : Table().Find(handle);
  if (!object)
    SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

namespace {

void FutexWake(uint32_t* word) {
  syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Waiters this thread decided to wake while holding an object's lock, woken
// once it lets go of the lock: woken earlier, they would find it taken and
// sleep again. The system call alone uses the word after the lock is gone;
// should the waiter have left by then (a timeout), its old stack word may
// see a spurious wake, which every futex user tolerates.
struct PendingWakes {
  static constexpr size_t kMax = 16;
  uint32_t* words[kMax];
  size_t count = 0;
};
thread_local PendingWakes t_pending_wakes;

}  // namespace

void Waiter::Sleep(const timespec* deadline) {
  uint32_t expected = kArmed;
  // A Wake since Arm leaves kWoken: nothing to wait for.
  if (!state_.compare_exchange_strong(expected, kSleeping, std::memory_order_acquire))
    return;
  // The deadline is absolute, on the monotonic clock (the bitset variant's
  // default). Any return (woken, timed out, interrupted) sends the caller
  // back to look at the objects.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state_), FUTEX_WAIT_BITSET_PRIVATE, kSleeping,
          deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void Waiter::Wake() {
  // Only a sleeping waiter needs the system call.
  if (state_.exchange(kWoken, std::memory_order_release) != kSleeping)
    return;
  uint32_t* word = reinterpret_cast<uint32_t*>(&state_);
  PendingWakes& pending = t_pending_wakes;
  if (pending.count < PendingWakes::kMax)
    pending.words[pending.count++] = word;
  else
    FutexWake(word);
}

void WaitableObject::Unlock() {
  lock_.unlock();
  PendingWakes& pending = t_pending_wakes;
  while (pending.count > 0)
    FutexWake(pending.words[--pending.count]);
}

void WaitableObject::AddWaitLocked(WaitBlock* block) {
  block->previous = nullptr;
  block->next = waits_;
  if (waits_)
    waits_->previous = block;
  waits_ = block;
}

void WaitableObject::RemoveWaitLocked(WaitBlock* block) {
  if (block->previous)
    block->previous->next = block->next;
  else if (waits_ == block)
    waits_ = block->next;
  if (block->next)
    block->next->previous = block->previous;
  block->previous = nullptr;
  block->next = nullptr;
}

void WaitableObject::NotifyWaitersLocked() {
  for (WaitBlock* block = waits_; block; block = block->next)
    block->waiter->Wake();
}

size_t WaitableObject::WaiterCountForTesting() {
  ObjectHold hold(*this);
  size_t count = 0;
  for (WaitBlock* block = waits_; block; block = block->next)
    ++count;
  return count;
}

ThreadObject::ThreadObject() = default;
ThreadObject::~ThreadObject() = default;

pid_t ThreadObject::WaitForThreadId() {
  ObjectHold hold(*this);
  if (tid_ == 0) {
    Waiter waiter;
    WaitBlock block;
    block.waiter = &waiter;
    AddWaitLocked(&block);
    while (tid_ == 0) {
      waiter.Arm();
      Unlock();
      waiter.Sleep(nullptr);
      Lock();
    }
    RemoveWaitLocked(&block);
  }
  return tid_;
}

void ThreadObject::PublishThreadId(pid_t tid) {
  ObjectHold hold(*this);
  tid_ = tid;
  NotifyWaitersLocked();
}

void ThreadObject::MarkExited() {
  ObjectHold hold(*this);
  exited_ = true;
  NotifyWaitersLocked();
}

std::shared_ptr<ThreadObject> CurrentThreadObject() {
  if (!t_current_thread.object) {
    auto object = std::make_shared<ThreadObject>();
    object->PublishThreadId(CurrentTid());
    t_current_thread.object = std::move(object);
  }
  return t_current_thread.object;
}

void SetCurrentThreadObject(std::shared_ptr<ThreadObject> object) {
  t_current_thread.object = std::move(object);
}

}  // namespace winsys
