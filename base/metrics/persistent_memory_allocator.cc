/*
 * Hands out blocks of a memory segment that several processes may map at once, using only atomic
 * operations on the segment's own bytes. Allocation moves a shared free pointer forward by
 * compare-and-swap and never frees, and each block starts with a header holding its size, cookie,
 * type and a link word. Blocks become iterable by being appended to a singly linked queue that
 * starts at a header inside the segment's metadata and ends at the queue's own reference, and
 * iterators walk that queue. Full and corrupt states are flags in the shared metadata.
 * InitializeSegment must run on the segment once before any allocator is built over it.
 */
#include "base/metrics/persistent_memory_allocator.h"

#include <stddef.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/check.h"
#include "base/debug/crash_logging.h"
#include "base/debug/dump_without_crashing.h"
#include "base/functional/location.h"
#include "base/logging/check_error.h"
#include "base/logging/logging.h"
#include "base/metrics/histogram_base.h"
#include "base/time/time.h"

namespace base {

// Every field another process may touch is atomic; plain memory is never read
// twice with the assumption that it stayed the same.
struct PersistentMemoryAllocator::BlockHeader {
  // Bytes the block covers, header included.
  std::atomic<uint32_t> size;
  // Marks the block as allocated or wasted. Memory never allocated holds 0 here.
  std::atomic<uint32_t> cookie;
  // Swapped by ChangeType. Lookups that name a type require an exact match.
  std::atomic<uint32_t> type_id;
  // 0 until the block is queued, then the next queued reference, or kReferenceQueue at the tail.
  std::atomic<uint32_t> next;
};

struct PersistentMemoryAllocator::SharedMetadata {
  // Flags must start at byte 36, which the constructor asserts.
  uint8_t setup[36];
  std::atomic<uint32_t> flags;
  // Offset of the next unallocated byte. It only grows.
  std::atomic<uint32_t> freeptr;
  // Last queued record, or the queue header when the queue is empty. It may lag behind the real
  // tail, and appenders move it forward.
  std::atomic<uint32_t> tailptr;
  // Head of the iterable queue, reached by the reference kReferenceQueue.
  BlockHeader queue;
};

// Atomics in shared memory must not depend on a lock that exists in only one process.
static_assert(std::atomic<uint32_t>::is_always_lock_free, "shared across processes");
static_assert(sizeof(PersistentMemoryAllocator::Reference) == 4);

namespace {

// A header plus one alignment unit: anything smaller left in a page is useless.
constexpr uint32_t kMinLeftover = 24;
// Smallest iterable record, for the bound on a looping queue.
constexpr uint32_t kMinIterableRecord = 24;

bool CheckFlag(const std::atomic<uint32_t>* flags, uint32_t flag) {
  return (flags->load() & flag) != 0;
}

// Loops until the flag is seen set or this call's swap sets it. A failed weak swap reloads the
// value, so bits set meanwhile by others are kept.
void SetFlag(std::atomic<uint32_t>* flags, uint32_t flag) {
  uint32_t loaded = flags->load();
  while (!(loaded & flag) && !flags->compare_exchange_weak(loaded, loaded | flag)) {
  }
}

std::string Decimal(uint64_t value) {
  return std::to_string(value);
}

}  // namespace

// A page size of 0 makes the whole segment one page, so only the segment's end limits a block.
PersistentMemoryAllocator::PersistentMemoryAllocator(void* base,
                                                     uint32_t size,
                                                     uint32_t page_size,
                                                     bool read_only)
    : mem_base_(static_cast<char*>(base)),
      mem_size_(size),
      mem_page_(page_size ? page_size : size),
      vm_page_size_(static_cast<uint32_t>(sysconf(_SC_PAGESIZE))),
      read_only_(read_only) {
  static_assert(sizeof(BlockHeader) == kBlockHeaderSize);
  static_assert(sizeof(SharedMetadata) == kSegmentHeaderSize);
  static_assert(offsetof(SharedMetadata, flags) == 36);
  static_assert(offsetof(SharedMetadata, queue) == kReferenceQueue);
  CHECK(base);
  CHECK(reinterpret_cast<uintptr_t>(base) % kAllocAlignment == 0);
  CHECK(size >= kSegmentHeaderSize && size % kAllocAlignment == 0);
  CHECK(mem_page_ % kAllocAlignment == 0);
}

PersistentMemoryAllocator::~PersistentMemoryAllocator() = default;

// static
void PersistentMemoryAllocator::InitializeSegment(void* base, uint32_t size) {
  // Sets only the fields that allocation and the queue read: an empty queue whose head and tail
  // are the queue header, and free space starting right after the segment header.
  CHECK(base && size >= kSegmentHeaderSize);
  auto* meta = static_cast<SharedMetadata*>(base);
  meta->flags.store(0);
  meta->queue.next.store(kReferenceQueue);
  meta->tailptr.store(kReferenceQueue);
  meta->freeptr.store(kSegmentHeaderSize);
}

PersistentMemoryAllocator::SharedMetadata* PersistentMemoryAllocator::shared_meta() const {
  return reinterpret_cast<SharedMetadata*>(mem_base_);
}

// Every lookup goes through this check. A reference must be aligned, lie past the segment header
// and leave room for a header plus size bytes. With free_ok the checks stop there, for the
// unallocated memory at the free pointer. Otherwise the block must carry the allocated cookie, be
// at least header plus size bytes, end inside the segment and, unless kTypeIdAny is given, match
// the type. queue_ok admits the queue header, which lies below kSegmentHeaderSize.
PersistentMemoryAllocator::BlockHeader* PersistentMemoryAllocator::GetBlock(Reference ref,
                                                                            uint32_t type_id,
                                                                            size_t size,
                                                                            bool queue_ok,
                                                                            bool free_ok) const {
  if (ref == kReferenceQueue && queue_ok)
    return &shared_meta()->queue;
  if (ref < kSegmentHeaderSize || ref % kAllocAlignment != 0)
    return nullptr;
  // 64-bit sums: the segment's numbers may be anything.
  if (uint64_t{ref} + kBlockHeaderSize + size > mem_size_)
    return nullptr;
  auto* block = reinterpret_cast<BlockHeader*>(mem_base_ + ref);
  if (free_ok)
    return block;
  if (block->cookie.load(std::memory_order_relaxed) != kBlockCookieAllocated)
    return nullptr;
  const uint32_t block_size = block->size.load(std::memory_order_relaxed);
  if (block_size < kBlockHeaderSize + size)
    return nullptr;
  if (uint64_t{ref} + block_size > mem_size_)
    return nullptr;
  if (type_id != kTypeIdAny && block->type_id.load() != type_id)
    return nullptr;
  return block;
}

void PersistentMemoryAllocator::SetTrackingHistograms(HistogramBase* allocs,
                                                      HistogramBase* errors) {
  allocs_histogram_ = allocs;
  errors_histogram_ = errors;
}

// Records the requested size, or 0 for a failed allocation, in the tracking histogram when one is
// set.
PersistentMemoryAllocator::Reference PersistentMemoryAllocator::Allocate(size_t req_size,
                                                                         uint32_t type_id) {
  const Reference ref = AllocateImpl(req_size, type_id);
  if (allocs_histogram_)
    allocs_histogram_->Add(ref ? static_cast<HistogramBase::Sample>(req_size) : 0);
  return ref;
}

PersistentMemoryAllocator::Reference PersistentMemoryAllocator::AllocateImpl(size_t req_size,
                                                                             uint32_t type_id) {
  // Oversized requests are refused before the size is narrowed to 32 bits.
  if (req_size > kMaxRequestSize) {
    TriggerNotReached();
    return kReferenceNull;
  }
  // A read-only mapping would fault on the first write.
  if (read_only_)
    return kReferenceNull;

  // Adds the header and rounds up to the alignment: 40 bytes of data become a 56-byte block, as in
  // the full-segment test.
  const uint32_t size = (static_cast<uint32_t>(req_size) + kBlockHeaderSize + kAllocAlignment - 1) &
                        ~(kAllocAlignment - 1);
  // A block larger than a page could never be placed.
  if (size <= kBlockHeaderSize || size > mem_page_) {
    debug::DumpWithoutCrashing(FROM_HERE, TimeDelta::Days(1));
    return kReferenceNull;
  }

  SharedMetadata* meta = shared_meta();
  // On a failed swap below, freeptr receives the current value, so each retry starts from fresh
  // state.
  uint32_t freeptr = meta->freeptr.load();
  while (true) {
    if (IsCorrupt())
      return kReferenceNull;

    // The segment is used up. The shared full flag tells other processes, and this request fails.
    if (uint64_t{freeptr} + size > mem_size_) {
      SetFull();
      return kReferenceNull;
    }

    // Checks only that the free pointer is aligned and in bounds, since no header exists there
    // yet.
    BlockHeader* block = GetBlock(freeptr, 0, size - kBlockHeaderSize, false, true);
    if (!block) {
      SetCorrupt();
      return kReferenceNull;
    }

    // Bytes left in the current page. With a page of 0 given at construction, this is the space to
    // the segment's end.
    const uint32_t page_free = mem_page_ - freeptr % mem_page_;
    // A block may not cross a page. The rest of the page is claimed as a wasted block, and the
    // loop tries again at the next page.
    if (size > page_free) {
      // The wasted block needs room for its own header. The leftover rule below keeps a page's
      // tail from getting this small.
      if (page_free <= kBlockHeaderSize) {
        SetCorrupt();
        return kReferenceNull;
      }
      {
        static debug::CrashKeyString* const keys[] = {
            debug::AllocateCrashKey("PersistentMemoryAllocator-mem_size_", 32),
            debug::AllocateCrashKey("PersistentMemoryAllocator-mem_page_", 32),
            debug::AllocateCrashKey("PersistentMemoryAllocator-freeptr", 32),
            debug::AllocateCrashKey("PersistentMemoryAllocator-page_free", 32),
            debug::AllocateCrashKey("PersistentMemoryAllocator-size", 32),
            debug::AllocateCrashKey("PersistentMemoryAllocator-req_size", 32),
            debug::AllocateCrashKey("PersistentMemoryAllocator-type_id", 32),
        };
        static debug::CrashKeyString* const file_key =
            debug::AllocateCrashKey("PersistentMemoryAllocator-file_name", 256);
        debug::ScopedCrashKey k0(keys[0], Decimal(mem_size_));
        debug::ScopedCrashKey k1(keys[1], Decimal(mem_page_));
        debug::ScopedCrashKey k2(keys[2], Decimal(freeptr));
        debug::ScopedCrashKey k3(keys[3], Decimal(page_free));
        debug::ScopedCrashKey k4(keys[4], Decimal(size));
        debug::ScopedCrashKey k5(keys[5], Decimal(req_size));
        debug::ScopedCrashKey k6(keys[6], Decimal(type_id));
        // No process-wide persistent histogram allocator is ever installed,
        // so there is no backing file to name.
        debug::ScopedCrashKey k7(file_key, "N/A");
        debug::DumpWithoutCrashing(FROM_HERE, TimeDelta::Days(1));
      }
      // If another process moved the free pointer first, freeptr now holds its value and nothing
      // is marked here.
      if (meta->freeptr.compare_exchange_strong(freeptr, freeptr + page_free)) {
        block->size.store(page_free);
        block->cookie.store(kBlockCookieWasted);
        freeptr += page_free;
      }
      continue;
    }

    uint32_t new_size = size;
    // A tail smaller than kMinLeftover goes to this block instead. With a 4096-byte page, freeptr
    // at 4000 and an 80-byte block, 16 bytes would remain, so the block takes all 96.
    if (page_free - size < kMinLeftover) {
      new_size = page_free;
      if (uint64_t{freeptr} + new_size > mem_size_) {
        SetCorrupt();
        return kReferenceNull;
      }
    }

    // Claims the space. Losing the race reloads freeptr and restarts every check.
    if (!meta->freeptr.compare_exchange_strong(freeptr, freeptr + new_size))
      continue;

    // Memory never allocated is zero; anything else was written by someone
    // who should not have.
    if (block->size.load() != 0 || block->cookie.load() != 0 || block->type_id.load() != 0 ||
        block->next.load() != 0) {
      SetCorrupt();
      return kReferenceNull;
    }

    // Fault on a mapping without backing store here rather than at some
    // later, less expected, write.
    const uint32_t header_page = freeptr - freeptr % vm_page_size_;
    for (uint64_t page = uint64_t{header_page} + vm_page_size_; page < uint64_t{freeptr} + new_size;
         page += vm_page_size_) {
      reinterpret_cast<volatile char*>(mem_base_)[page] = 0;
    }

    // next stays 0, marking the block as not yet queued for MakeIterable.
    block->size.store(new_size);
    block->cookie.store(kBlockCookieAllocated);
    block->type_id.store(type_id);
    return freeptr;
  }
}

// Returns the block's data bytes, without the header, and 0 for an invalid reference. The size is
// read again because another process may have rewritten it since GetBlock; a value that no longer
// fits marks the segment corrupt.
size_t PersistentMemoryAllocator::GetAllocSize(Reference ref) const {
  const BlockHeader* block = GetBlock(ref, kTypeIdAny, 0, false, false);
  if (!block)
    return 0;
  const uint32_t size = block->size.load();
  if (size <= kBlockHeaderSize || uint64_t{ref} + size > mem_size_) {
    SetCorrupt();
    return 0;
  }
  return size - kBlockHeaderSize;
}

// size is the least number of data bytes the caller will touch. The result is the data start, just
// past the header.
void* PersistentMemoryAllocator::GetBlockData(Reference ref, uint32_t type_id, size_t size) const {
  if (size > kMaxRequestSize)
    return nullptr;
  BlockHeader* block = GetBlock(ref, type_id, size, false, false);
  if (!block)
    return nullptr;
  return reinterpret_cast<char*>(block) + kBlockHeaderSize;
}

// Turns a data pointer back into its block's reference by stepping back over the header. The block
// must be valid, hold at least one byte and, unless kTypeIdAny is given, match the type.
PersistentMemoryAllocator::Reference PersistentMemoryAllocator::GetAsReference(
    const void* memory,
    uint32_t type_id) const {
  const char* const pointer = static_cast<const char*>(memory);
  if (pointer < mem_base_ + kBlockHeaderSize || pointer >= mem_base_ + mem_size_)
    return kReferenceNull;
  const Reference ref = static_cast<Reference>(pointer - mem_base_) - kBlockHeaderSize;
  if (!GetBlock(ref, type_id, 1, false, false))
    return kReferenceNull;
  return ref;
}

// Returns 0 for an invalid reference.
uint32_t PersistentMemoryAllocator::GetType(Reference ref) const {
  const BlockHeader* block = GetBlock(ref, kTypeIdAny, 0, false, false);
  return block ? block->type_id.load() : 0;
}

// Swaps the type only if it still equals from_type_id. With clear, the block is first claimed by
// swapping in kTypeIdTransitioning so no other caller can take it, then its data is zeroed word by
// word, and only then is the new type set. Asking for kTypeIdTransitioning itself leaves the block
// claimed and cleared.
bool PersistentMemoryAllocator::ChangeType(Reference ref,
                                           uint32_t to_type_id,
                                           uint32_t from_type_id,
                                           bool clear) {
  if (read_only_)
    return false;
  BlockHeader* block = GetBlock(ref, kTypeIdAny, 0, false, false);
  if (!block)
    return false;

  if (clear) {
    uint32_t expected = from_type_id;
    if (!block->type_id.compare_exchange_strong(expected, kTypeIdTransitioning))
      return false;
    // The size was validated by the lookup, but another process may have
    // rewritten it since: never clear past the segment.
    const uint32_t size = block->size.load();
    if (size < kBlockHeaderSize || uint64_t{ref} + size > mem_size_) {
      SetCorrupt();
      return false;
    }
    auto* words =
        reinterpret_cast<std::atomic<uint32_t>*>(reinterpret_cast<char*>(block) + kBlockHeaderSize);
    const uint32_t word_count = (size - kBlockHeaderSize) / sizeof(uint32_t);
    for (uint32_t i = 0; i < word_count; ++i)
      words[i].store(0, std::memory_order_relaxed);
    if (to_type_id == kTypeIdTransitioning)
      return true;
    // The type now holds kTypeIdTransitioning, so that is what the final swap expects.
    from_type_id = kTypeIdTransitioning;
  }

  return block->type_id.compare_exchange_strong(from_type_id, to_type_id);
}

// Appends a block to the shared queue without locks.
void PersistentMemoryAllocator::MakeIterable(Reference ref) {
  if (read_only_ || IsCorrupt())
    return;
  BlockHeader* block = GetBlock(ref, kTypeIdAny, 0, false, false);
  if (!block)
    return;

  // Setting next from 0 to kReferenceQueue claims the append and makes the block a valid tail
  // whose next marks the queue's end.
  uint32_t expected = 0;
  if (!block->next.compare_exchange_strong(expected, kReferenceQueue))
    return;  // Already queued, or being queued by another thread.

  SharedMetadata* meta = shared_meta();
  // tailptr may trail the real tail, and the loop follows it forward.
  uint32_t tail = meta->tailptr.load();
  while (true) {
    BlockHeader* tail_block = GetBlock(tail, kTypeIdAny, 0, true, false);
    if (!tail_block) {
      SetCorrupt();
      return;
    }
    uint32_t next = kReferenceQueue;
    // Linking succeeds only on the real tail, whose next still marks the end.
    if (tail_block->next.compare_exchange_strong(next, ref)) {
      // Whoever moves the tail first wins; a late helper changes nothing.
      meta->tailptr.compare_exchange_strong(tail, ref);
      return;
    }
    // Another record was appended first: help move the tail along.
    meta->tailptr.compare_exchange_strong(tail, next);
    tail = meta->tailptr.load();
  }
}

// Once seen, corruption is cached in this object, so later checks skip the shared load.
bool PersistentMemoryAllocator::IsCorrupt() const {
  if (corrupt_.load())
    return true;
  if (CheckFlag(&shared_meta()->flags, kFlagCorrupt)) {
    corrupt_.store(true);
    return true;
  }
  return false;
}

// Logs and counts only on first discovery, when neither this object nor the segment had the flag.
// A read-only mapping keeps the mark local.
void PersistentMemoryAllocator::SetCorrupt() const {
  if (!corrupt_.load() && !CheckFlag(&shared_meta()->flags, kFlagCorrupt)) {
    LOG(ERROR) << "Corruption detected in shared-memory segment.";
    if (errors_histogram_)
      errors_histogram_->Add(1);
  }
  corrupt_.store(true);
  if (!read_only_)
    SetFlag(&shared_meta()->flags, kFlagCorrupt);
}

// Read from the shared flags each time, so fullness found by any process is seen.
bool PersistentMemoryAllocator::IsFull() const {
  return CheckFlag(&shared_meta()->flags, kFlagFull);
}

void PersistentMemoryAllocator::SetFull() {
  SetFlag(&shared_meta()->flags, kFlagFull);
}

uint32_t PersistentMemoryAllocator::freeptr() const {
  return shared_meta()->freeptr.load();
}

PersistentMemoryAllocator::Iterator::Iterator(const PersistentMemoryAllocator* allocator)
    : Iterator(allocator, kReferenceNull) {}

// A null start begins at the queue header, so the first GetNext returns the first queued record.
PersistentMemoryAllocator::Iterator::Iterator(const PersistentMemoryAllocator* allocator,
                                              Reference starting_after)
    : allocator_(allocator),
      last_record_(starting_after ? starting_after : kReferenceQueue),
      record_count_(0) {}

// Several threads may share one iterator. The swap on last_record_ lets only one of them move past
// a given record, and a thread that loses retries from the position it was given. Returns null at
// the queue's end, or on an invalid link, which also marks the segment corrupt.
PersistentMemoryAllocator::Reference PersistentMemoryAllocator::Iterator::GetNext(
    uint32_t* type_return) {
  const uint32_t count = record_count_.load();
  Reference last = last_record_.load();
  Reference next;
  uint32_t type_id;
  while (true) {
    const BlockHeader* block = allocator_->GetBlock(last, kTypeIdAny, 0, true, false);
    if (!block)
      return kReferenceNull;
    next = block->next.load();
    // kReferenceQueue in next marks the tail: nothing more is queued yet.
    if (next == kReferenceQueue)
      return kReferenceNull;
    const BlockHeader* next_block = allocator_->GetBlock(next, kTypeIdAny, 0, false, false);
    if (!next_block) {
      allocator_->SetCorrupt();
      return kReferenceNull;
    }
    if (last_record_.compare_exchange_strong(last, next)) {
      type_id = next_block->type_id.load();
      break;
    }
  }

  // A queue that links back on itself would never end; no honest queue holds
  // more records than fit below the free pointer.
  const uint32_t freeptr = allocator_->freeptr();
  // A free pointer of 272, for example, bounds a valid queue at 272 / 24 = 11 records, so a count
  // beyond that means a cycle.
  const uint32_t bound =
      (freeptr < allocator_->mem_size_ ? freeptr : allocator_->mem_size_) / kMinIterableRecord;
  if (count > bound) {
    allocator_->SetCorrupt();
    return kReferenceNull;
  }

  record_count_.fetch_add(1);
  *type_return = type_id;
  return next;
}

// Skips records of other types and returns null once the queue is exhausted.
PersistentMemoryAllocator::Reference PersistentMemoryAllocator::Iterator::GetNextOfType(
    uint32_t type_match) {
  uint32_t type_found;
  Reference ref;
  while ((ref = GetNext(&type_found)) != kReferenceNull) {
    if (type_found == type_match)
      return ref;
  }
  return kReferenceNull;
}

}  // namespace base
