/*
 * Keeps histograms inside a shared PersistentMemoryAllocator segment and rebuilds histograms from
 * records that other processes wrote there. AllocateHistogram writes a PersistentHistogramData
 * record, plus a boundaries array for bucketed types. CreateHistogram builds a histogram whose two
 * sample sets point at the record's metadata. GetHistogram and
 * ImportHistogramsToStatisticsRecorder validate records found in the segment before handing them
 * to CreateHistogram. Bucketed histograms share one counts array, split into an unlogged and a
 * logged half and allocated lazily through DelayedPersistentAllocation. Sparse histograms keep one
 * SampleRecord per value; a single lock-guarded scan sorts these by map id for each
 * PersistentSampleMapRecords, and PersistentSampleMap imports them into its value-to-cell map.
 */
#include "base/metrics/persistent_histogram_allocator.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "base/check.h"
#include "base/debug/crash_logging.h"
#include "base/logging/check_error.h"
#include "base/metrics/bucket_ranges.h"
#include "base/metrics/histogram.h"
#include "base/metrics/statistics_recorder.h"

namespace base {

// The histogram record; its layout is shared with every process mapping the
// segment.
struct PersistentHistogramAllocator::PersistentHistogramData {
  static constexpr uint32_t kPersistentTypeId = kTypeIdHistogram;

  int32_t histogram_type;
  int32_t flags;
  int32_t minimum;
  int32_t maximum;
  uint32_t bucket_count;
  // Reference of the boundaries array; CreateHistogram reads bucket_count + 1 entries from it.
  uint32_t ranges_ref;
  uint32_t ranges_checksum;
  // Atomic because the unlogged and logged halves both compare-exchange into this word; it stays 0
  // until the counts array is first allocated.
  std::atomic<uint32_t> counts_ref;
  // Metadata of the unlogged samples (id) and the logged samples (id + 1). GetHistogram accepts a
  // logged id equal to either id or id + 1.
  HistogramSamplesMetadata samples_metadata;
  HistogramSamplesMetadata logged_metadata;
  // NUL-terminated; the record is as long as the name needs.
  char name[sizeof(uint64_t)];
};

namespace {

// A sample record of a sparse histogram.
struct SampleRecord {
  static constexpr uint32_t kPersistentTypeId = kTypeIdSampleRecord;
  uint64_t id;
  HistogramSample value;
  // The shared cell of this value; importing a record makes the map point straight at this field.
  std::atomic<HistogramCount> count;
};
// Pins the record size, because every process mapping the segment reads the same bytes.
static_assert(sizeof(SampleRecord) == 16);

// Records read per batch before a sample map's own are awaited.
constexpr size_t kMinRecordsPerLoad = 10;

// Walks a sample map's cells, skipping empty ones; the extracting form
// empties each cell as it reads it.
class PersistentSampleMapIterator : public SampleCountIterator {
 public:
  using Cells = std::map<HistogramSample, std::atomic<HistogramCount>*>;
  // Skipping empty cells already in the constructor makes Done() correct before the first Next().
  PersistentSampleMapIterator(const Cells& cells, bool extracting)
      : iter_(cells.begin()), end_(cells.end()), extracting_(extracting) {
    SkipEmpty();
  }
  bool Done() const override { return iter_ == end_; }
  void Next() override {
    ++iter_;
    SkipEmpty();
  }
  // Each cell covers one value, so the bucket is [value, value + 1), e.g. 5 gives [5, 6). The sum
  // is taken in 64 bits so that the largest value does not overflow. The extracting form uses
  // exchange(0), which reads and clears in one step, so a concurrent add is either returned or
  // kept.
  void Get(HistogramSample* min, int64_t* max, HistogramCount* count) override {
    *min = iter_->first;
    *max = int64_t{iter_->first} + 1;
    *count = extracting_ ? iter_->second->exchange(0) : iter_->second->load();
  }

 private:
  // Cells at 0 are skipped, whether they were never used, lost a creation race, or were emptied by
  // extraction.
  void SkipEmpty() {
    while (iter_ != end_ && iter_->second->load() == 0)
      ++iter_;
  }
  Cells::const_iterator iter_;
  const Cells::const_iterator end_;
  const bool extracting_;
};

// Boundaries a record may declare: more would overflow the arrays' sizes.
constexpr uint32_t kMaxBucketCount = 1073741822;

// Formats numbers for the crash keys below.
std::string Decimal(uint64_t value) {
  return std::to_string(value);
}

}  // namespace

DelayedPersistentAllocation::DelayedPersistentAllocation(PersistentMemoryAllocator* allocator,
                                                         std::atomic<uint32_t>* reference,
                                                         uint32_t type,
                                                         size_t size,
                                                         size_t offset)
    : allocator_(allocator),
      reference_(reference),
      type_(type),
      size_(static_cast<uint32_t>(size)),
      offset_(static_cast<uint32_t>(offset)) {
  // The initializer list has already narrowed these values; the CHECKs stop the process before a
  // truncated size or offset can be used. The third CHECK guarantees that this object's part is
  // non-empty.
  CHECK(size <= UINT32_MAX);
  CHECK(offset <= UINT32_MAX);
  CHECK(offset < size);
}

std::span<uint8_t> DelayedPersistentAllocation::Get() const {
  // Acquire pairs with the winner's compare-exchange, so a reference seen here points at an
  // allocated block.
  uint32_t ref = reference_->load(std::memory_order_acquire);
  const bool ref_found = ref != 0;
  bool raced = false;
  if (!ref) {
    ref = allocator_->Allocate(size_, type_);
    // A failed allocation (for example a full segment) returns an empty span without diagnostics.
    if (!ref)
      return {};
    uint32_t expected = 0;
    // On failure, compare_exchange_strong writes the winner's reference into expected. The block
    // just allocated is then retired by setting its type to 0, and the winner's block is used.
    if (!reference_->compare_exchange_strong(expected, ref)) {
      // Another user allocated first: abandon ours, use theirs.
      allocator_->ChangeType(ref, 0, type_, false);
      ref = expected;
      raced = true;
    }
  }

  // The whole record is fetched at its full size; this object's part starts at offset_. For
  // example, size 80 with offset 40 yields the 40 bytes from byte 40 onward.
  auto* memory = static_cast<uint8_t*>(allocator_->GetBlockData(ref, type_, size_));
  if (memory)
    return std::span<uint8_t>(memory + offset_, size_ - offset_);

  // Static, so the keys are allocated once per process. Each ScopedCrashKey below holds its value
  // only for the not-reached report; after that the caller gets an empty span.
  static debug::CrashKeyString* const keys[] = {
      debug::AllocateCrashKey("PersistentMemoryAllocator-full", 32),
      debug::AllocateCrashKey("PersistentMemoryAllocator-corrupted", 32),
      debug::AllocateCrashKey("PersistentMemoryAllocator-freeptr", 32),
      debug::AllocateCrashKey("PersistentMemoryAllocator-ref", 32),
      debug::AllocateCrashKey("PersistentMemoryAllocator-ref_found", 32),
      debug::AllocateCrashKey("PersistentMemoryAllocator-raced", 32),
      debug::AllocateCrashKey("PersistentMemoryAllocator-type_", 32),
      debug::AllocateCrashKey("PersistentMemoryAllocator-size_", 32),
  };
  debug::ScopedCrashKey k0(keys[0], allocator_->IsFull() ? "true" : "false");
  debug::ScopedCrashKey k1(keys[1], allocator_->IsCorrupt() ? "true" : "false");
  debug::ScopedCrashKey k2(keys[2], Decimal(allocator_->freeptr()));
  debug::ScopedCrashKey k3(keys[3], Decimal(ref));
  debug::ScopedCrashKey k4(keys[4], ref_found ? "true" : "false");
  debug::ScopedCrashKey k5(keys[5], raced ? "true" : "false");
  debug::ScopedCrashKey k6(keys[6], Decimal(type_));
  debug::ScopedCrashKey k7(keys[7], Decimal(size_));
  TriggerNotReached();
  return {};
}

PersistentSampleVector::PersistentSampleVector(uint64_t id,
                                               const BucketRanges* ranges,
                                               HistogramSamplesMetadata* meta,
                                               const DelayedPersistentAllocation& counts)
    : SampleVectorBase(id, meta, ranges), counts_allocation_(counts) {
  // Another user already moved the single sample into counts storage.
  if (single_sample().IsDisabled())
    MountExistingCountsStorage();
}

PersistentSampleVector::~PersistentSampleVector() = default;

bool PersistentSampleVector::IsEmpty() const {
  TriggerNotReached();
  return false;
}

// Used when another user has already set up counts storage. The first test covers the empty span
// returned on failure. The second test requires counts_size() counts in this half, e.g.
// counts_size() 10 needs at least 10 * sizeof(HistogramCount) bytes.
bool PersistentSampleVector::MountExistingCountsStorage() const {
  const std::span<uint8_t> memory = counts_allocation_.Get();
  if (memory.size() < sizeof(HistogramCount))
    return false;
  // A counts array shorter than the bucket count is refused rather than
  // read past its end.
  if (memory.size() / sizeof(HistogramCount) < counts_size())
    return false;
  set_counts(reinterpret_cast<std::atomic<HistogramCount>*>(memory.data()));
  return true;
}

// Called under the vector's lock. Get() allocates the shared array if nobody has yet. A missing or
// too-short span sends recording to a heap array owned by this vector, whose counts other
// processes never see.
std::atomic<HistogramCount>* PersistentSampleVector::CreateCountsStorageWhileLocked() {
  const std::span<uint8_t> memory = counts_allocation_.Get();
  if (memory.size() / sizeof(HistogramCount) < counts_size()) {
    // Recording goes on locally, in an array owned by this vector.
    heap_counts_ = std::make_unique<std::atomic<HistogramCount>[]>(counts_size());
    return heap_counts_.get();
  }
  return reinterpret_cast<std::atomic<HistogramCount>*>(memory.data());
}

PersistentSparseHistogramDataManager::PersistentSparseHistogramDataManager(
    PersistentMemoryAllocator* allocator)
    : allocator_(allocator), record_iterator_(allocator) {}

PersistentSparseHistogramDataManager::~PersistentSparseHistogramDataManager() = default;

// The returned object keeps a raw pointer to the vector held in sample_records_. Entries are never
// removed here, so the pointer stays valid for the manager's lifetime.
std::unique_ptr<PersistentSampleMapRecords>
PersistentSparseHistogramDataManager::CreateSampleMapRecords(uint64_t id) {
  AutoLock hold(lock_);
  return std::make_unique<PersistentSampleMapRecords>(this, id, GetSampleMapRecordsWhileLocked(id));
}

std::vector<PersistentSparseHistogramDataManager::ReferenceAndSample>*
PersistentSparseHistogramDataManager::GetSampleMapRecordsWhileLocked(uint64_t id) {
  // operator[] inserts a null entry for an id not seen before; the next line fills it.
  std::unique_ptr<std::vector<ReferenceAndSample>>& records = sample_records_[id];
  if (!records)
    records = std::make_unique<std::vector<ReferenceAndSample>>();
  return records.get();
}

// The segment's sample records are read through one shared iterator. Records of other maps are
// filed under their own ids so that later callers still get them. Loading stops once the iterator
// runs dry, or once at least kMinRecordsPerLoad new records have been read and this map has an
// unseen one.
std::vector<PersistentMemoryAllocator::Reference> PersistentSparseHistogramDataManager::LoadRecords(
    PersistentSampleMapRecords* records,
    std::optional<HistogramSample> until) {
  AutoLock hold(lock_);
  bool found = records->records_->size() > records->seen_;
  size_t new_records = 0;
  // found starts true when this map already has unseen records, so the loop then only tops the
  // batch up to 10 records.
  while (!found || new_records < kMinRecordsPerLoad) {
    uint64_t id;
    HistogramSample value;
    const PersistentMemoryAllocator::Reference ref =
        PersistentSampleMap::GetNextPersistentRecord(record_iterator_, &id, &value);
    if (!ref)
      break;
    ++new_records;
    if (id == records->sample_map_id_) {
      records->records_->push_back({ref, value});
      found = true;
    } else {
      GetSampleMapRecordsWhileLocked(id)->push_back({ref, value});
    }
  }

  std::vector<PersistentMemoryAllocator::Reference> result;
  // Example: seen_ 3, with entries 3..5 holding values 7, 9 and 4 and until 9. The result is the
  // references of entries 3 and 4; entry 5 stays unseen for the next call.
  for (size_t i = records->seen_; i < records->records_->size(); ++i) {
    const ReferenceAndSample& entry = (*records->records_)[i];
    result.push_back(entry.reference);
    if (until && entry.value == *until)
      break;
  }
  return result;
}

PersistentSampleMapRecords::PersistentSampleMapRecords(
    PersistentSparseHistogramDataManager* data_manager,
    uint64_t sample_map_id,
    std::vector<PersistentSparseHistogramDataManager::ReferenceAndSample>* records)
    : data_manager_(data_manager), sample_map_id_(sample_map_id), records_(records) {}

PersistentSampleMapRecords::~PersistentSampleMapRecords() = default;

std::vector<PersistentMemoryAllocator::Reference> PersistentSampleMapRecords::GetNextRecords(
    std::optional<HistogramSample> until) {
  std::vector<PersistentMemoryAllocator::Reference> result =
      data_manager_->LoadRecords(this, until);
  // Correct only because LoadRecords returns consecutive entries starting at seen_.
  seen_ += result.size();
  return result;
}

PersistentMemoryAllocator::Reference PersistentSampleMapRecords::CreateRecord(
    HistogramSample value) {
  // The new record is not added to records_ here; it reaches this map when the shared iterator
  // comes to it, like any other process's record.
  return PersistentSampleMap::CreatePersistentRecord(data_manager_->allocator_, sample_map_id_,
                                                     value);
}

PersistentSampleMap::PersistentSampleMap(uint64_t id,
                                         PersistentHistogramAllocator* allocator,
                                         HistogramSamplesMetadata* meta)
    : HistogramSamples(id, meta), allocator_(allocator) {}

PersistentSampleMap::~PersistentSampleMap() = default;

void PersistentSampleMap::Accumulate(HistogramSample value, HistogramCount count) {
  // The product is taken in 64 bits, e.g. count 3 of value 1000000000 adds 3000000000 to the sum
  // without overflowing.
  GetOrCreateSampleCountStorage(value)->fetch_add(count);
  IncreaseSumAndCount(static_cast<int64_t>(count) * value, count);
}

HistogramCount PersistentSampleMap::GetCount(HistogramSample value) const {
  // Never creates a record: an unknown value first imports until that value appears, and a value
  // that never appears answers 0.
  const std::atomic<HistogramCount>* cell = GetSampleCountStorage(value);
  return cell ? cell->load() : 0;
}

HistogramCount PersistentSampleMap::TotalCount() const {
  // Imports every published record first, so cells created by other processes are counted too.
  ImportRecords(std::nullopt);
  uint32_t total = 0;
  for (const auto& [value, cell] : sample_counts_)
    total += static_cast<uint32_t>(cell->load());
  return static_cast<HistogramCount>(total);
}

std::unique_ptr<SampleCountIterator> PersistentSampleMap::Iterator() const {
  // A full import first lets the iterator cover every value published so far.
  ImportRecords(std::nullopt);
  return std::make_unique<PersistentSampleMapIterator>(sample_counts_, false);
}

std::unique_ptr<SampleCountIterator> PersistentSampleMap::ExtractingIterator() {
  ImportRecords(std::nullopt);
  return std::make_unique<PersistentSampleMapIterator>(sample_counts_, true);
}

bool PersistentSampleMap::IsEmpty() const {
  TriggerNotReached();
  return false;
}

// Accepts only single-value buckets, e.g. min 3 with max 4. A wider bucket returns false at once,
// leaving the earlier buckets applied. Zero counts are skipped, so no record is created for them.
bool PersistentSampleMap::AddSubtractImpl(SampleCountIterator* iter, Operator op) {
  for (; !iter->Done(); iter->Next()) {
    HistogramSample min;
    int64_t max;
    HistogramCount count;
    iter->Get(&min, &max, &count);
    if (count == 0)
      continue;
    if (int64_t{min} + 1 != max)
      return false;
    GetOrCreateSampleCountStorage(min)->fetch_add(op == ADD ? count : -count);
  }
  return true;
}

// static
PersistentMemoryAllocator::Reference PersistentSampleMap::GetNextPersistentRecord(
    PersistentMemoryAllocator::Iterator& iterator,
    uint64_t* sample_map_id,
    HistogramSample* value) {
  // Yields only records made iterable. 0 comes back when the iterator has no more records or the
  // record cannot be viewed as a SampleRecord.
  const PersistentMemoryAllocator::Reference ref = iterator.GetNextOfType(kTypeIdSampleRecord);
  const SampleRecord* record = iterator.allocator()->GetAsObject<SampleRecord>(ref);
  if (!record)
    return 0;
  *sample_map_id = record->id;
  *value = record->value;
  return ref;
}

// static
PersistentMemoryAllocator::Reference PersistentSampleMap::CreatePersistentRecord(
    PersistentMemoryAllocator* allocator,
    uint64_t sample_map_id,
    HistogramSample value) {
  const PersistentMemoryAllocator::Reference ref =
      allocator->Allocate(sizeof(SampleRecord), kTypeIdSampleRecord);
  // An allocation that failed while the segment is not full is reported as unexpected, together
  // with the corruption state. A full segment just gives 0.
  SampleRecord* record = allocator->GetAsObject<SampleRecord>(ref);
  if (!record) {
    if (!allocator->IsFull()) {
      static debug::CrashKeyString* const key =
          debug::AllocateCrashKey("PersistentSampleMap-corrupted", 32);
      debug::ScopedCrashKey scoped(key, allocator->IsCorrupt() ? "true" : "false");
      TriggerNotReached();
    }
    return 0;
  }
  record->id = sample_map_id;
  record->value = value;
  record->count.store(0);
  // Published only after id, value and count are written, so a reader that finds the record sees
  // its fields set.
  allocator->MakeIterable(ref);
  return ref;
}

std::atomic<HistogramCount>* PersistentSampleMap::GetSampleCountStorage(
    HistogramSample value) const {
  // The local map is checked first; only a miss triggers a scan of new records for this value.
  auto it = sample_counts_.find(value);
  if (it != sample_counts_.end())
    return it->second;
  return ImportRecords(value);
}

std::atomic<HistogramCount>* PersistentSampleMap::GetOrCreateSampleCountStorage(
    HistogramSample value) {
  std::atomic<HistogramCount>* cell = GetSampleCountStorage(value);
  if (cell)
    return cell;
  // Whichever record of the value was published first wins, in every
  // process; ours may end up unused at count 0.
  if (GetRecords()->CreateRecord(value))
    cell = ImportRecords(value);
  // No record could be made or found, so a heap cell keeps the counts locally, out of sight of
  // other processes.
  if (!cell) {
    heap_cells_.push_back(std::make_unique<std::atomic<HistogramCount>>(0));
    cell = heap_cells_.back().get();
    sample_counts_[value] = cell;
  }
  return cell;
}

std::atomic<HistogramCount>* PersistentSampleMap::ImportRecords(
    std::optional<HistogramSample> until) const {
  PersistentSampleMapRecords* records = GetRecords();
  PersistentMemoryAllocator* memory = allocator_->memory_allocator();
  std::atomic<HistogramCount>* found = nullptr;
  // With until empty, found never gets set, so batches are read until none remain and null is
  // returned.
  while (!found) {
    const std::vector<PersistentMemoryAllocator::Reference> refs = records->GetNextRecords(until);
    if (refs.empty())
      break;
    for (const PersistentMemoryAllocator::Reference ref : refs) {
      SampleRecord* record = memory->GetAsObject<SampleRecord>(ref);
      if (!record)
        continue;
      const HistogramSample value = record->value;
      // A later duplicate of a value keeps the first record's cell.
      auto [it, inserted] = sample_counts_.emplace(value, &record->count);
      if (until && *until == value)
        found = it->second;
    }
  }
  return found;
}

PersistentSampleMapRecords* PersistentSampleMap::GetRecords() const {
  // Created on first need, so a map that is never read or written never asks the data manager for
  // its records. Both members are mutable so const readers can import.
  if (!records_)
    records_ = allocator_->CreateSampleMapRecords(id());
  return records_.get();
}

// memory_ has to be initialized before the two members that take memory_.get(); this holds because
// it is declared first.
PersistentHistogramAllocator::PersistentHistogramAllocator(
    std::unique_ptr<PersistentMemoryAllocator> memory)
    : memory_(std::move(memory)),
      sparse_histogram_data_manager_(memory_.get()),
      import_iterator_(memory_.get()) {
  // Pins the field offsets, because records written by one process are read by another.
  static_assert(offsetof(PersistentHistogramData, counts_ref) == 28);
  static_assert(offsetof(PersistentHistogramData, samples_metadata) == 32);
  static_assert(offsetof(PersistentHistogramData, logged_metadata) == 56);
  static_assert(offsetof(PersistentHistogramData, name) == 80);
  static_assert(sizeof(PersistentHistogramData) == 88);
}

PersistentHistogramAllocator::~PersistentHistogramAllocator() = default;

std::unique_ptr<HistogramBase> PersistentHistogramAllocator::AllocateHistogram(
    HistogramType histogram_type,
    std::string_view name,
    HistogramBase::Sample minimum,
    HistogramBase::Sample maximum,
    const BucketRanges* ranges,
    int32_t flags,
    Reference* ref_ptr) {
  if (memory_->IsCorrupt())
    return nullptr;
  // A name containing NUL could not be stored intact in the NUL-terminated field.
  if (histogram_type == DUMMY_HISTOGRAM || name.empty() ||
      name.find('\0') != std::string_view::npos) {
    return nullptr;
  }
  const bool sparse = histogram_type == SPARSE_HISTOGRAM;
  if (!sparse && (!ranges || ranges->size() < 2))
    return nullptr;

  const size_t name_offset = offsetof(PersistentHistogramData, name);
  // The record grows to fit the name. A 20-character name needs 80 + 21 = 101 bytes; a 5-character
  // name needs 86, which is raised to the fixed 88.
  const size_t size = std::max(sizeof(PersistentHistogramData), name_offset + name.size() + 1);
  const Reference ref = memory_->Allocate(size, kTypeIdHistogram);
  auto* data = memory_->GetAsObject<PersistentHistogramData>(ref);
  // data is null when the allocation failed. The sparse branch and FillBucketedRecord both test
  // for this.
  if (data) {
    // Fresh memory is zero; the fixed fields are set plainly before the
    // record is published.
    memcpy(data->name, name.data(), name.size());
    data->name[name.size()] = '\0';
    data->histogram_type = histogram_type;
    data->flags = flags | HistogramBase::kIsPersistentFlag;
  }

  if (sparse) {
    if (!data)
      return nullptr;
  } else if (!FillBucketedRecord(data, minimum, maximum, ranges)) {
    return nullptr;
  }

  // The histogram is built by reading back the record, through the same path other processes use.
  // last_created_ lets the import skip this record; it stays non-iterable until FinalizeHistogram.
  std::unique_ptr<HistogramBase> histogram = CreateHistogram(data);
  if (histogram) {
    if (ref_ptr)
      *ref_ptr = ref;
    last_created_.store(ref);
  }
  return histogram;
}

bool PersistentHistogramAllocator::FillBucketedRecord(PersistentHistogramData* data,
                                                      HistogramBase::Sample minimum,
                                                      HistogramBase::Sample maximum,
                                                      const BucketRanges* ranges) {
  // Histograms sharing one BucketRanges share a single boundaries array in the segment.
  Reference ranges_ref = ranges->persistent_reference();
  if (!ranges_ref) {
    const size_t ranges_bytes = ranges->size() * sizeof(HistogramBase::Sample);
    ranges_ref = memory_->Allocate(ranges_bytes, kTypeIdRangesArray);
    auto* ranges_data =
        memory_->GetAsArray<HistogramBase::Sample>(ranges_ref, kTypeIdRangesArray, ranges->size());
    if (!ranges_data)
      return false;
    memcpy(ranges_data, ranges->data().data(), ranges_bytes);
    // The reference is recorded before data is checked, so even a failed record leaves the array
    // for later reuse.
    ranges->set_persistent_reference(ranges_ref);
  }
  if (!data)
    return false;
  data->minimum = minimum;
  data->maximum = maximum;
  data->bucket_count = static_cast<uint32_t>(ranges->bucket_count());
  data->ranges_ref = ranges_ref;
  data->ranges_checksum = ranges->checksum();
  return true;
}

std::unique_ptr<PersistentSampleMapRecords> PersistentHistogramAllocator::CreateSampleMapRecords(
    uint64_t id) {
  return sparse_histogram_data_manager_.CreateSampleMapRecords(id);
}

void PersistentHistogramAllocator::FinalizeHistogram(Reference ref, bool registered) {
  // A registered histogram's record becomes visible to import iterators. The other record is
  // retired by setting its type to 0, so import never returns it.
  if (registered)
    memory_->MakeIterable(ref);
  else
    memory_->ChangeType(ref, 0, kTypeIdHistogram, false);
}

std::unique_ptr<HistogramBase> PersistentHistogramAllocator::GetHistogram(Reference ref) {
  auto* data = memory_->GetAsObject<PersistentHistogramData>(ref);
  const size_t length = memory_->GetAllocSize(ref);
  if (!data || length < sizeof(PersistentHistogramData))
    return nullptr;
  const char* const bytes = reinterpret_cast<const char*>(data);
  // A NUL as the allocation's last byte bounds the name within the block.
  if (data->name[0] == '\0' || bytes[length - 1] != '\0')
    return nullptr;
  const uint64_t id = data->samples_metadata.id.load();
  const uint64_t logged_id = data->logged_metadata.id.load();
  // Example: id 42 accepts logged id 42 or 43 and rejects 44. An id of 0 means the record was
  // never set up.
  if (id == 0 || logged_id == 0 || (logged_id != id && logged_id != id + 1))
    return nullptr;
  // The stored name has to hash to the stored id.
  if (HashMetricName(data->name) != id)
    return nullptr;
  return CreateHistogram(data);
}

std::unique_ptr<HistogramBase> PersistentHistogramAllocator::CreateHistogram(
    PersistentHistogramData* data) {
  // Each field is read once: another process may still be writing the
  // segment, and what was checked must be what is used.
  const int32_t histogram_type = data->histogram_type;
  if (histogram_type == SPARSE_HISTOGRAM) {
    const char* name = GetPermanentName(data->name);
    const uint64_t id = HashMetricName(name);
    // The logged map uses id + 1, which is what GetHistogram accepts.
    auto histogram = std::make_unique<SparseHistogram>(
        name, std::make_unique<PersistentSampleMap>(id, this, &data->samples_metadata),
        std::make_unique<PersistentSampleMap>(id + 1, this, &data->logged_metadata));
    histogram->SetFlags(data->flags);
    return histogram;
  }
  if (histogram_type != HISTOGRAM && histogram_type != LINEAR_HISTOGRAM &&
      histogram_type != BOOLEAN_HISTOGRAM && histogram_type != CUSTOM_HISTOGRAM) {
    return nullptr;
  }
  const uint32_t bucket_count = data->bucket_count;
  if (bucket_count < 2 || bucket_count > kMaxBucketCount)
    return nullptr;
  const auto* ranges_data = memory_->GetAsArray<HistogramBase::Sample>(
      data->ranges_ref, kTypeIdRangesArray, bucket_count + 1);
  if (!ranges_data)
    return nullptr;

  auto ranges = std::make_unique<BucketRanges>(bucket_count + 1);
  // The boundaries must rise strictly: 0, 1, 5, 5 is refused when i reaches 3.
  for (uint32_t i = 0; i <= bucket_count; ++i) {
    ranges->set_range(i, ranges_data[i]);
    if (i > 0 && ranges->range(i) <= ranges->range(i - 1))
      return nullptr;
  }
  // The checksum is recomputed over the copied values and compared with the stored one.
  ranges->ResetChecksum();
  if (ranges->checksum() != data->ranges_checksum)
    return nullptr;
  // Example: boundaries 0, 1, 5, 10, 20 with bucket_count 4 require minimum 1 and maximum 10.
  if (ranges->range(1) != data->minimum || ranges->range(bucket_count - 1) != data->maximum)
    return nullptr;

  // Refused before it could reach the size checks of the delayed allocation.
  const uint64_t counts_bytes = uint64_t{bucket_count} * 2 * sizeof(HistogramCount);
  if (counts_bytes > PersistentMemoryAllocator::kMaxRequestSize)
    return nullptr;
  const Reference counts_ref = data->counts_ref.load();
  // An existing counts array that is too short to hold both halves is refused.
  if (counts_ref && memory_->GetAllocSize(counts_ref) < counts_bytes)
    return nullptr;

  // Ownership of the copy passes to the recorder; from here on only the returned pointer, which
  // may be an equal set registered earlier, is used.
  const BucketRanges* registered_ranges =
      StatisticsRecorder::RegisterOrDeleteDuplicateRanges(ranges.release());

  const char* name = GetPermanentName(data->name);
  const uint64_t id = HashMetricName(name);
  // Both halves share counts_ref and request the whole array, so whichever half allocates first
  // creates both. With bucket_count 50, the logged half starts after 50 counts.
  DelayedPersistentAllocation unlogged_counts(memory_.get(), &data->counts_ref, kTypeIdCountsArray,
                                              counts_bytes, 0);
  DelayedPersistentAllocation logged_counts(memory_.get(), &data->counts_ref, kTypeIdCountsArray,
                                            counts_bytes, counts_bytes / 2);
  auto unlogged = std::make_unique<PersistentSampleVector>(
      id, registered_ranges, &data->samples_metadata, unlogged_counts);
  auto logged = std::make_unique<PersistentSampleVector>(id, registered_ranges,
                                                         &data->logged_metadata, logged_counts);

  std::unique_ptr<HistogramBase> histogram;
  // The four cases match the types accepted above, so histogram is set when SetFlags is called.
  switch (histogram_type) {
    case HISTOGRAM:
      histogram = std::make_unique<Histogram>(name, registered_ranges, std::move(unlogged),
                                              std::move(logged));
      break;
    case LINEAR_HISTOGRAM:
      histogram = std::make_unique<LinearHistogram>(name, registered_ranges, std::move(unlogged),
                                                    std::move(logged));
      break;
    case BOOLEAN_HISTOGRAM:
      histogram = std::make_unique<BooleanHistogram>(name, registered_ranges, std::move(unlogged),
                                                     std::move(logged));
      break;
    case CUSTOM_HISTOGRAM:
      histogram = std::make_unique<CustomHistogram>(name, registered_ranges, std::move(unlogged),
                                                    std::move(logged));
      break;
  }
  histogram->SetFlags(data->flags);
  return histogram;
}

void PersistentHistogramAllocator::ImportHistogramsToStatisticsRecorder() {
  // Loaded once, so a histogram created during the import is not skipped.
  const Reference skip = last_created_.load();
  Reference ref;
  // import_iterator_ persists between calls, so each record is visited only once. After an early
  // return it has already moved past the failed record.
  while ((ref = import_iterator_.GetNextOfType(kTypeIdHistogram)) != 0) {
    if (ref == skip)
      continue;
    std::unique_ptr<HistogramBase> histogram = GetHistogram(ref);
    if (!histogram)
      return;
    StatisticsRecorder::RegisterOrDeleteDuplicate(histogram.release());
  }
}

// static
GlobalHistogramAllocator* GlobalHistogramAllocator::Get() {
  // No allocator is installed, so callers always get null and keep their histograms on the heap.
  return nullptr;
}

}  // namespace base
