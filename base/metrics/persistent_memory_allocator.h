// PersistentMemoryAllocator: typed records inside one contiguous memory
// segment that several threads and processes may share (an anonymous shared
// mapping or a mapped file), without locks.
//
// Space is taken by advancing a free pointer with compare-and-exchange; each
// record carries a 16-byte header (size, cookie, type id, next) and may be
// published to an append-only queue through which any process iterates the
// records. Records are never freed; their type can be changed (to 0 to retire
// one). Every access validates offsets against the segment: the segment's
// contents are outside data, so anything inconsistent marks the segment
// corrupt (sticky) instead of being trusted. Nothing here crashes on a bad
// segment.

#ifndef BASE_METRICS_PERSISTENT_MEMORY_ALLOCATOR_H_
#define BASE_METRICS_PERSISTENT_MEMORY_ALLOCATOR_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>

namespace base {

class HistogramBase;

class PersistentMemoryAllocator {
 public:
  // Byte offset of a record's header from the segment's start; 0 is null.
  using Reference = uint32_t;

  static constexpr Reference kReferenceNull = 0;
  // The queue head lives inside the segment header at this offset.
  static constexpr Reference kReferenceQueue = 48;

  static constexpr uint32_t kAllocAlignment = 8;
  static constexpr uint32_t kSegmentHeaderSize = 64;
  static constexpr uint32_t kBlockHeaderSize = 16;
  // Largest data size a caller may ask for (1 GiB less the header).
  static constexpr uint32_t kMaxRequestSize = 0x3FFFFFF0;

  static constexpr uint32_t kTypeIdAny = 0;
  static constexpr uint32_t kTypeIdTransitioning = 0xFFFFFFFF;

  static constexpr uint32_t kBlockCookieAllocated = 0xC8799269;
  static constexpr uint32_t kBlockCookieWasted = 0x4B594F52;

  static constexpr uint32_t kFlagCorrupt = 1;
  static constexpr uint32_t kFlagFull = 2;

  // Walks the records published with MakeIterable, in queue order. Several
  // threads may share one iterator; each record is returned to one of them.
  // Records queued while iterating are returned later by the same iterator.
  class Iterator {
   public:
    explicit Iterator(const PersistentMemoryAllocator* allocator);
    // Starts after `starting_after` (a queued record), or at the queue's
    // start for kReferenceNull.
    Iterator(const PersistentMemoryAllocator* allocator, Reference starting_after);
    Iterator(const Iterator&) = delete;
    Iterator& operator=(const Iterator&) = delete;

    // The next queued record and its type id (written to `type_return`), or
    // kReferenceNull at the end. A broken link or a queue that loops marks
    // the segment corrupt and ends the iteration.
    Reference GetNext(uint32_t* type_return);

    // The next queued record of `type_match`, or kReferenceNull.
    Reference GetNextOfType(uint32_t type_match);

    const PersistentMemoryAllocator* allocator() const { return allocator_; }

   private:
    const PersistentMemoryAllocator* const allocator_;
    std::atomic<Reference> last_record_;
    std::atomic<uint32_t> record_count_;
  };

  // Works on the `size` bytes at `base`, a segment already set up (see
  // InitializeSegment). `page_size` is the segment's allocation unit: no
  // record spans one of its boundaries; 0 means the whole segment. `base`
  // must be 8-aligned, `size` at least the segment header and a multiple of
  // 8, `page_size` a multiple of 8 (else the process stops: caller errors).
  // With `read_only` nothing is ever written to the segment: allocation,
  // queueing and type changes fail, and corruption is only noted locally.
  PersistentMemoryAllocator(void* base, uint32_t size, uint32_t page_size, bool read_only);
  PersistentMemoryAllocator(const PersistentMemoryAllocator&) = delete;
  PersistentMemoryAllocator& operator=(const PersistentMemoryAllocator&) = delete;
  ~PersistentMemoryAllocator();

  // Writes an empty segment header (free pointer at the first record, empty
  // queue) into `size` zeroed bytes at `base`. For the creator of a segment
  // only; every other user just attaches.
  static void InitializeSegment(void* base, uint32_t size);

  // A new record with `size` data bytes and type `type_id`, not yet visible
  // to iterators; kReferenceNull when the request is 0 or does not fit a
  // page, the segment is full (sets the full flag) or corrupt. A request
  // above kMaxRequestSize is reported as a programming error and fails.
  Reference Allocate(size_t size, uint32_t type_id);

  // Data bytes of the record at `ref`; 0 when `ref` is not a valid record.
  size_t GetAllocSize(Reference ref) const;

  // The data of the record at `ref` when it is valid, of type `type_id`
  // (kTypeIdAny accepts any) and holds at least `size` data bytes; else null.
  void* GetBlockData(Reference ref, uint32_t type_id, size_t size) const;

  // Typed access: T names its type id as T::kPersistentTypeId.
  template <typename T>
  T* GetAsObject(Reference ref) const {
    return static_cast<T*>(GetBlockData(ref, T::kPersistentTypeId, sizeof(T)));
  }

  // `count` elements of T in the record at `ref` of type `type_id`, or null.
  template <typename T>
  T* GetAsArray(Reference ref, uint32_t type_id, size_t count) const {
    if (count > kMaxRequestSize / sizeof(T))
      return nullptr;
    return static_cast<T*>(GetBlockData(ref, type_id, count * sizeof(T)));
  }

  // The reference of the record whose data starts at `memory` when that
  // record is valid and of type `type_id` (kTypeIdAny accepts any); else 0.
  Reference GetAsReference(const void* memory, uint32_t type_id) const;

  // The type id of the record at `ref`, 0 when it is not a valid record.
  uint32_t GetType(Reference ref) const;

  // Moves the record's type from `from_type_id` to `to_type_id` atomically;
  // false when the record is invalid or its type was not `from_type_id`.
  // With `clear`, the data is zeroed first while the type reads
  // kTypeIdTransitioning (so that no reader sees half-cleared data).
  bool ChangeType(Reference ref, uint32_t to_type_id, uint32_t from_type_id, bool clear);

  // Appends the record to the iteration queue (once; later calls do nothing).
  // Its contents written before are visible to the iterator that returns it.
  void MakeIterable(Reference ref);

  // True once this object or any user of the segment found it corrupt.
  bool IsCorrupt() const;

  // Marks the segment corrupt: logs "Corruption detected in shared-memory
  // segment." the first time and sets the shared flag unless read-only.
  void SetCorrupt() const;

  // True once an allocation found no more space.
  bool IsFull() const;

  // Optional histograms (null for none; they must outlive this object):
  // `allocs` gets the requested size of every allocation (0 for a failed
  // one), `errors` the value 1 when corruption is first detected.
  void SetTrackingHistograms(HistogramBase* allocs, HistogramBase* errors);

  // The first byte never allocated.
  uint32_t freeptr() const;

  uint32_t size() const { return mem_size_; }
  const void* data() const { return mem_base_; }

 private:
  struct BlockHeader;
  struct SharedMetadata;

  SharedMetadata* shared_meta() const;
  // The record at `ref` when it passes the checks of a lookup (see the .cc),
  // else null. `queue_ok` admits the queue head, `free_ok` memory never
  // allocated (then only bounds are checked).
  BlockHeader* GetBlock(Reference ref,
                        uint32_t type_id,
                        size_t size,
                        bool queue_ok,
                        bool free_ok) const;
  Reference AllocateImpl(size_t size, uint32_t type_id);
  // Sets the shared full flag.
  void SetFull();

  char* const mem_base_;
  const uint32_t mem_size_;
  const uint32_t mem_page_;
  const uint32_t vm_page_size_;
  const bool read_only_;
  mutable std::atomic<bool> corrupt_{false};
  HistogramBase* allocs_histogram_ = nullptr;
  HistogramBase* errors_histogram_ = nullptr;
};

}  // namespace base

#endif  // BASE_METRICS_PERSISTENT_MEMORY_ALLOCATOR_H_
