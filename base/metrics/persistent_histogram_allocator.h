// Histograms kept inside a PersistentMemoryAllocator segment, so that another
// process mapping the same segment sees their metadata, boundaries and
// counts: the histogram records, the lazily allocated counts array, the
// persistent sample vector of bucketed histograms, the persistent sample map
// of sparse ones (with the bookkeeping that hands each map its sample
// records), and the allocator that creates histograms in a segment and finds
// them again.
//
// Records read back from a segment are outside data: each is validated (name
// hash, boundaries and their checksum, counts size) and refused when damaged.
// No component installs a process-wide persistent histogram allocator, so
// GlobalHistogramAllocator::Get() is null and all histograms live on the heap.

#ifndef BASE_METRICS_PERSISTENT_HISTOGRAM_ALLOCATOR_H_
#define BASE_METRICS_PERSISTENT_HISTOGRAM_ALLOCATOR_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/persistent_memory_allocator.h"
#include "base/synchronization/lock.h"

namespace base {

class BucketRanges;

// Record type ids in the segment.
inline constexpr uint32_t kTypeIdHistogram = 0xF1645913;
inline constexpr uint32_t kTypeIdRangesArray = 0xBCEA225B;
inline constexpr uint32_t kTypeIdCountsArray = 0x53215531;
inline constexpr uint32_t kTypeIdSampleRecord = 0x8FE6A6A0;

class PersistentHistogramAllocator;
class PersistentSampleMapRecords;

// Memory of a record that is allocated on first use. Several objects may
// share one reference word (the two halves of one counts array); whichever
// allocates first wins and the others use its record.
class DelayedPersistentAllocation {
 public:
  // `size` bytes of type `type`; this object's part starts at `offset`.
  // Size and offset above 32 bits stop the process.
  DelayedPersistentAllocation(PersistentMemoryAllocator* allocator,
                              std::atomic<uint32_t>* reference,
                              uint32_t type,
                              size_t size,
                              size_t offset);

  // This object's part of the record (allocating it when needed), or an
  // empty span when the segment is full or corrupt or the record is invalid.
  std::span<uint8_t> Get() const;

 private:
  PersistentMemoryAllocator* const allocator_;
  std::atomic<uint32_t>* const reference_;
  const uint32_t type_;
  const uint32_t size_;
  const uint32_t offset_;
};

// A bucket-count vector whose metadata lives in a histogram record and whose
// counts are one half of the record's counts array. Counts storage that
// cannot be allocated falls back to a heap array, so recording never fails.
class PersistentSampleVector : public SampleVectorBase {
 public:
  PersistentSampleVector(uint64_t id,
                         const BucketRanges* ranges,
                         HistogramSamplesMetadata* meta,
                         const DelayedPersistentAllocation& counts);
  ~PersistentSampleVector() override;

  // Not meaningful for shared storage: reports a not-reached diagnostic and
  // answers false.
  bool IsEmpty() const override;

 private:
  bool MountExistingCountsStorage() const override;
  std::atomic<HistogramCount>* CreateCountsStorageWhileLocked() override;

  const DelayedPersistentAllocation counts_allocation_;
  // Counts kept locally when the segment had no room for them.
  std::unique_ptr<std::atomic<HistogramCount>[]> heap_counts_;
};

// Reads the segment's sample records once for all sparse histograms of one
// histogram allocator and hands each sample map the records of its id.
class PersistentSparseHistogramDataManager {
 public:
  explicit PersistentSparseHistogramDataManager(PersistentMemoryAllocator* allocator);
  PersistentSparseHistogramDataManager(const PersistentSparseHistogramDataManager&) = delete;
  PersistentSparseHistogramDataManager& operator=(const PersistentSparseHistogramDataManager&) =
      delete;
  ~PersistentSparseHistogramDataManager();

  // The records of the sample map `id`, none of them seen yet.
  std::unique_ptr<PersistentSampleMapRecords> CreateSampleMapRecords(uint64_t id);

 private:
  friend class PersistentSampleMapRecords;
  struct ReferenceAndSample {
    PersistentMemoryAllocator::Reference reference;
    HistogramSample value;
  };

  std::vector<ReferenceAndSample>* GetSampleMapRecordsWhileLocked(uint64_t id);
  // Reads further records (at least 10 unless the segment has no more)
  // until one of `records` shows up, and returns the unseen references of
  // `records`, ending after the first of value `until`.
  std::vector<PersistentMemoryAllocator::Reference> LoadRecords(
      PersistentSampleMapRecords* records,
      std::optional<HistogramSample> until);

  PersistentMemoryAllocator* const allocator_;
  Lock lock_;
  PersistentMemoryAllocator::Iterator record_iterator_;
  std::map<uint64_t, std::unique_ptr<std::vector<ReferenceAndSample>>> sample_records_;
};

// The sample records of one sample map, handed out in batches.
class PersistentSampleMapRecords {
 public:
  PersistentSampleMapRecords(
      PersistentSparseHistogramDataManager* data_manager,
      uint64_t sample_map_id,
      std::vector<PersistentSparseHistogramDataManager::ReferenceAndSample>* records);
  PersistentSampleMapRecords(const PersistentSampleMapRecords&) = delete;
  PersistentSampleMapRecords& operator=(const PersistentSampleMapRecords&) = delete;
  ~PersistentSampleMapRecords();

  // References not returned before, up to and including the first of value
  // `until` when given; empty when there are none.
  std::vector<PersistentMemoryAllocator::Reference> GetNextRecords(
      std::optional<HistogramSample> until);

  // A new, published record of `value` with count 0, or 0 when the segment
  // has no room.
  PersistentMemoryAllocator::Reference CreateRecord(HistogramSample value);

 private:
  friend class PersistentSparseHistogramDataManager;

  PersistentSparseHistogramDataManager* const data_manager_;
  const uint64_t sample_map_id_;
  std::vector<PersistentSparseHistogramDataManager::ReferenceAndSample>* const records_;
  size_t seen_ = 0;
};

// The samples of a sparse histogram, one shared count cell per value. When
// two processes create a record for the same value at once, both use the one
// published first. Not thread-safe: its histogram's lock guards it.
class PersistentSampleMap : public HistogramSamples {
 public:
  PersistentSampleMap(uint64_t id,
                      PersistentHistogramAllocator* allocator,
                      HistogramSamplesMetadata* meta);
  ~PersistentSampleMap() override;

  void Accumulate(HistogramSample value, HistogramCount count) override;
  HistogramCount GetCount(HistogramSample value) const override;
  HistogramCount TotalCount() const override;
  std::unique_ptr<SampleCountIterator> Iterator() const override;
  std::unique_ptr<SampleCountIterator> ExtractingIterator() override;
  // Reports a not-reached diagnostic and answers false.
  bool IsEmpty() const override;
  bool AddSubtractImpl(SampleCountIterator* iter, Operator op) override;

  // The next published sample record of `iterator` with its map id and
  // value, or 0.
  static PersistentMemoryAllocator::Reference GetNextPersistentRecord(
      PersistentMemoryAllocator::Iterator& iterator,
      uint64_t* sample_map_id,
      HistogramSample* value);
  // A new published record {id, value, count 0}, or 0 when allocation fails.
  static PersistentMemoryAllocator::Reference CreatePersistentRecord(
      PersistentMemoryAllocator* allocator,
      uint64_t sample_map_id,
      HistogramSample value);

 private:
  std::atomic<HistogramCount>* GetSampleCountStorage(HistogramSample value) const;
  std::atomic<HistogramCount>* GetOrCreateSampleCountStorage(HistogramSample value);
  // Maps the records not seen yet; returns the cell of `until` once found.
  std::atomic<HistogramCount>* ImportRecords(std::optional<HistogramSample> until) const;
  PersistentSampleMapRecords* GetRecords() const;

  PersistentHistogramAllocator* const allocator_;
  mutable std::map<HistogramSample, std::atomic<HistogramCount>*> sample_counts_;
  mutable std::unique_ptr<PersistentSampleMapRecords> records_;
  // Cells of values whose record could not be allocated.
  std::vector<std::unique_ptr<std::atomic<HistogramCount>>> heap_cells_;
};

// Creates histograms in a segment and turns the segment's records back into
// histograms.
class PersistentHistogramAllocator {
 public:
  using Reference = PersistentMemoryAllocator::Reference;

  explicit PersistentHistogramAllocator(std::unique_ptr<PersistentMemoryAllocator> memory);
  PersistentHistogramAllocator(const PersistentHistogramAllocator&) = delete;
  PersistentHistogramAllocator& operator=(const PersistentHistogramAllocator&) = delete;
  virtual ~PersistentHistogramAllocator();

  PersistentMemoryAllocator* memory_allocator() { return memory_.get(); }

  // A new histogram named `name`, its record placed in the segment and
  // reported through `ref_ptr` (may be null). A bucketed one (exponential,
  // linear, boolean or custom) takes the boundaries of `ranges`; a sparse
  // one ignores `minimum`, `maximum` and `ranges`. Null when the segment is
  // corrupt or full or a bucketed `ranges` has fewer than 2 boundaries. The
  // record is not iterable until FinalizeHistogram.
  std::unique_ptr<HistogramBase> AllocateHistogram(HistogramType histogram_type,
                                                   std::string_view name,
                                                   HistogramBase::Sample minimum,
                                                   HistogramBase::Sample maximum,
                                                   const BucketRanges* ranges,
                                                   int32_t flags,
                                                   Reference* ref_ptr);

  // Publishes the record of a histogram that won its registration, or
  // retires (type 0) that of one that lost.
  void FinalizeHistogram(Reference ref, bool registered);

  // A histogram over the record at `ref`, or null when the record is not a
  // sound histogram record.
  std::unique_ptr<HistogramBase> GetHistogram(Reference ref);

  // The sample records of the sparse sample map `id` in this segment.
  std::unique_ptr<PersistentSampleMapRecords> CreateSampleMapRecords(uint64_t id);

  // Registers in the statistics recorder every published histogram record
  // not yet imported, skipping the one this allocator created last; stops
  // at the first record that gives no histogram.
  void ImportHistogramsToStatisticsRecorder();

 private:
  struct PersistentHistogramData;

  std::unique_ptr<HistogramBase> CreateHistogram(PersistentHistogramData* data);
  // Writes the bucketed fields (allocating the boundaries array when
  // `ranges` has none in the segment yet); false when something is missing.
  bool FillBucketedRecord(PersistentHistogramData* data,
                          HistogramBase::Sample minimum,
                          HistogramBase::Sample maximum,
                          const BucketRanges* ranges);

  const std::unique_ptr<PersistentMemoryAllocator> memory_;
  PersistentSparseHistogramDataManager sparse_histogram_data_manager_;
  std::atomic<Reference> last_created_{0};
  PersistentMemoryAllocator::Iterator import_iterator_;
};

// The process-wide persistent histogram allocator slot.
class GlobalHistogramAllocator : public PersistentHistogramAllocator {
 public:
  // The installed allocator; always null here, as nothing installs one.
  static GlobalHistogramAllocator* Get();

 private:
  using PersistentHistogramAllocator::PersistentHistogramAllocator;
};

}  // namespace base

#endif  // BASE_METRICS_PERSISTENT_HISTOGRAM_ALLOCATOR_H_
