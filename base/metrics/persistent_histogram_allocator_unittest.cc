/*
 * Tests the histogram allocator and its memory allocator over an anonymous shared mapping that
 * survives fork(), so a parent and a child process can attach to one segment. SharedSegment maps
 * and initializes the segment once. Each Attach() then builds an independent allocator object over
 * the same bytes, so one test can play several readers and writers. Several tests edit raw words
 * of a record through At(), at offsets from the block's data past its 16-byte header, and check
 * that lookups then refuse the record. Child processes report through their exit status, which the
 * parent reads with waitpid.
 */
#include "base/metrics/persistent_histogram_allocator.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/metrics/bucket_ranges.h"
#include "base/metrics/histogram.h"
#include "base/metrics/statistics_recorder.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using Reference = PersistentMemoryAllocator::Reference;

// A set-up segment in memory shared with child processes.
class SharedSegment {
 public:
  // MAP_SHARED with MAP_ANONYMOUS keeps the pages shared with any child made by fork() afterwards.
  // InitializeSegment runs once here, before any Attach(), so every allocator built later finds
  // the header already set up.
  explicit SharedSegment(uint32_t size) : size_(size) {
    memory_ = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    CHECK(memory_ != MAP_FAILED);
    PersistentMemoryAllocator::InitializeSegment(memory_, size);
  }
  // Unmaps with the size kept from construction. The tests declare the segment before its
  // allocators, so those are destroyed before the memory goes away.
  ~SharedSegment() { munmap(memory_, size_); }

  // A histogram allocator of this process over the segment.
  std::unique_ptr<PersistentHistogramAllocator> Attach() {
    // Each call builds a new allocator object over the same bytes, with a 4096-byte allocation
    // page and write access. Separate calls share state only through the segment.
    return std::make_unique<PersistentHistogramAllocator>(
        std::make_unique<PersistentMemoryAllocator>(memory_, size_, 4096, false));
  }
  template <typename T = uint32_t>
  T& At(uint32_t offset) {
    // Reinterprets the bytes at an offset from the segment's start. In the tests an offset is a
    // block reference, plus 16 to skip the block header, plus a field's offset.
    return *reinterpret_cast<T*>(static_cast<char*>(memory_) + offset);
  }

 private:
  void* memory_;
  const uint32_t size_;
};

// Builds buckets + 1 boundaries for a linear histogram. The tests pass one bucket more than
// maximum - minimum, so (1, 10, 11) gives 12 boundaries.
std::unique_ptr<BucketRanges> LinearRanges(int minimum, int maximum, size_t buckets) {
  auto ranges = std::make_unique<BucketRanges>(buckets + 1);
  LinearHistogram::InitializeBucketRanges(minimum, maximum, ranges.get());
  return ranges;
}

// Counts come from a fresh snapshot, so samples recorded by another process through the shared
// segment are included.
HistogramCount CountOf(const HistogramBase& histogram, HistogramBase::Sample value) {
  return histogram.SnapshotSamples()->GetCount(value);
}

// One process creates and publishes a histogram; another finds it in the
// segment and records into it; the first sees those samples, including the
// move of a single sample into the shared counts array done by the other.
TEST(PersistentHistogramAllocator, TwoProcessesShareAHistogram) {
  SharedSegment segment(64 * 1024);
  auto allocator = segment.Attach();
  auto ranges = LinearRanges(1, 10, 11);
  Reference ref = 0;
  std::unique_ptr<HistogramBase> histogram = allocator->AllocateHistogram(
      LINEAR_HISTOGRAM, "Test.Persistent.Shared", 1, 10, ranges.get(), 0, &ref);
  ASSERT_TRUE(histogram);
  ASSERT_NE(0u, ref);
  EXPECT_STREQ("Test.Persistent.Shared", histogram->histogram_name());
  EXPECT_TRUE(histogram->HasFlags(HistogramBase::kIsPersistentFlag));
  histogram->Add(3);  // Held in the single-sample word: no counts array yet.
  // Data offset 28 is the word that the check after the child calls the counts array. It stays
  // zero while the one sample sits in the single-sample word.
  EXPECT_EQ(0u, segment.At(ref + 16 + 28));
  // Publishing puts the record on the segment's iterable queue, which is how the child finds it
  // below.
  allocator->FinalizeHistogram(ref, true);

  // The child gets the same mapping, so its writes land in this process's view of the segment.
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  // The child must not return into the test framework. Every path ends in _exit, with 1 for any
  // failed check, and the parent reads that from the status.
  if (child == 0) {
    auto other = segment.Attach();
    PersistentMemoryAllocator::Iterator iter(other->memory_allocator());
    // The child takes the first histogram record on the queue. It checks by name, and by the 3
    // already counted, that this is the one published above.
    const Reference found = iter.GetNextOfType(kTypeIdHistogram);
    std::unique_ptr<HistogramBase> mine = found ? other->GetHistogram(found) : nullptr;
    if (!mine || std::string(mine->histogram_name()) != "Test.Persistent.Shared" ||
        CountOf(*mine, 3) != 1)
      _exit(1);
    mine->Add(5);
    mine->Add(5);
    mine->Add(10);  // The overflow bucket.
    _exit(0);
  }
  int status = 0;
  // Waiting for the exit before checking ensures that all of the child's samples are in the
  // segment.
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status));

  EXPECT_NE(0u, segment.At(ref + 16 + 28)) << "counts array allocated by the child";
  EXPECT_EQ(1, CountOf(*histogram, 3));
  EXPECT_EQ(2, CountOf(*histogram, 5));
  EXPECT_EQ(1, CountOf(*histogram, 10));
  // One 3 from the parent plus two 5s and one 10 from the child give 4 samples with a sum of 23.
  EXPECT_EQ(4, histogram->SnapshotSamples()->TotalCount());
  EXPECT_EQ(3 + 5 + 5 + 10, histogram->SnapshotSamples()->sum());
}

// Records damaged in the segment give no histogram.
TEST(PersistentHistogramAllocator, RefusesDamagedRecords) {
  // Offsets within the record's data (the record header is 16 bytes).
  struct Case {
    const char* what;
    // Edits the segment, given the offset of the record's data. Null means the record is left
    // intact.
    std::function<void(SharedSegment&, uint32_t data)> damage;
  } const kCases[] = {
      {"undamaged (control)", nullptr},
      {"name changed", [](SharedSegment& s, uint32_t d) { s.At<char>(d + 80) = 'X'; }},
      {"empty name", [](SharedSegment& s, uint32_t d) { s.At<char>(d + 80) = '\0'; }},
      {"name not terminated",
       [](SharedSegment& s, uint32_t d) { memset(&s.At<char>(d + 80), 'x', 32); }},
      {"checksum differs", [](SharedSegment& s, uint32_t d) { s.At(d + 24) ^= 1; }},
      {"boundaries not increasing",
       [](SharedSegment& s, uint32_t d) {
         // Data offset 20 holds the boundaries reference, and adding 16 reaches the boundaries'
         // data. Copying the second boundary over the third breaks the strict increase.
         const uint32_t ranges = s.At(d + 20) + 16;
         s.At<int32_t>(ranges + 8) = s.At<int32_t>(ranges + 4);
       }},
      {"minimum differs", [](SharedSegment& s, uint32_t d) { s.At<int32_t>(d + 8) = 2; }},
      {"maximum differs", [](SharedSegment& s, uint32_t d) { s.At<int32_t>(d + 12) = 9; }},
      {"one bucket", [](SharedSegment& s, uint32_t d) { s.At(d + 16) = 1; }},
      {"too many buckets", [](SharedSegment& s, uint32_t d) { s.At(d + 16) = 0x40000000; }},
      {"more buckets than boundaries", [](SharedSegment& s, uint32_t d) { s.At(d + 16) = 12; }},
      {"boundaries reference dangling", [](SharedSegment& s, uint32_t d) { s.At(d + 20) = 8000; }},
      {"counts array too small", [](SharedSegment& s, uint32_t d) { s.At(d + 28) = s.At(d + 20); }},
      {"unknown type", [](SharedSegment& s, uint32_t d) { s.At(d) = 9; }},
      {"unlogged id zero", [](SharedSegment& s, uint32_t d) { s.At<uint64_t>(d + 32) = 0; }},
      {"logged id unrelated", [](SharedSegment& s, uint32_t d) { s.At<uint64_t>(d + 56) += 2; }},
  };
  for (const Case& c : kCases) {
    // Each case gets a fresh segment and allocator, so damage from one case cannot affect the
    // next.
    SharedSegment segment(16 * 1024);
    auto allocator = segment.Attach();
    auto ranges = LinearRanges(1, 10, 11);
    Reference ref = 0;
    ASSERT_TRUE(allocator->AllocateHistogram(LINEAR_HISTOGRAM, "Test.Persistent.Damaged", 1, 10,
                                             ranges.get(), 0, &ref))
        << c.what;
    // ref + 16 is the record's data, past the 16-byte block header.
    if (c.damage)
      c.damage(segment, ref + 16);
    // Only the undamaged control may produce a histogram. For every other case the lookup must
    // return null.
    EXPECT_EQ(!c.damage, allocator->GetHistogram(ref) != nullptr) << c.what;
  }
}

// Two records share one boundaries array. Finalizing one as published and the other as not leaves
// only the first reachable.
TEST(PersistentHistogramAllocator, FinalizePublishesWinnerAndRetiresLoser) {
  SharedSegment segment(16 * 1024);
  auto allocator = segment.Attach();
  auto ranges = LinearRanges(1, 5, 6);
  Reference winner = 0;
  Reference loser = 0;
  ASSERT_TRUE(allocator->AllocateHistogram(LINEAR_HISTOGRAM, "Test.Persistent.Winner", 1, 5,
                                           ranges.get(), 0, &winner));
  ASSERT_TRUE(allocator->AllocateHistogram(CUSTOM_HISTOGRAM, "Test.Persistent.Loser", 1, 5,
                                           ranges.get(), 0, &loser));
  EXPECT_EQ(segment.At(winner + 16 + 20), segment.At(loser + 16 + 20))
      << "one boundaries array serves both";
  allocator->FinalizeHistogram(winner, true);
  // Passing false retires the record. Afterwards its type reads as 0, GetHistogram refuses it and
  // typed iteration does not reach it.
  allocator->FinalizeHistogram(loser, false);

  PersistentMemoryAllocator* memory = allocator->memory_allocator();
  EXPECT_EQ(0u, memory->GetType(loser));
  EXPECT_EQ(nullptr, allocator->GetHistogram(loser));
  PersistentMemoryAllocator::Iterator iter(memory);
  // The iterator yields the winner and then ends, so the loser was never queued.
  EXPECT_EQ(winner, iter.GetNextOfType(kTypeIdHistogram));
  EXPECT_EQ(0u, iter.GetNextOfType(kTypeIdHistogram));
}

// Each call asks for a histogram that cannot be built, and each must return null.
TEST(PersistentHistogramAllocator, RefusedArguments) {
  SharedSegment segment(16 * 1024);
  auto allocator = segment.Attach();
  auto ranges = LinearRanges(1, 5, 6);
  BucketRanges one_boundary(1);
  EXPECT_FALSE(allocator->AllocateHistogram(DUMMY_HISTOGRAM, "Test.Persistent.Dummy", 0, 0, nullptr,
                                            0, nullptr));
  EXPECT_FALSE(allocator->AllocateHistogram(HISTOGRAM, "", 1, 5, ranges.get(), 0, nullptr));
  // A single boundary describes no bucket.
  EXPECT_FALSE(allocator->AllocateHistogram(HISTOGRAM, "Test.Persistent.Few", 1, 5, &one_boundary,
                                            0, nullptr));
  // Once marked corrupt, the allocator refuses new allocations, so no histogram can be made.
  allocator->memory_allocator()->SetCorrupt();
  EXPECT_FALSE(allocator->AllocateHistogram(HISTOGRAM, "Test.Persistent.Corrupt", 1, 5,
                                            ranges.get(), 0, nullptr));
}

// Without room for the counts array the histogram records on the heap.
TEST(PersistentHistogramAllocator, FullSegmentFallsBackToHeapCounts) {
  // Header, a histogram record (88 + 16) and the boundaries (40 + 16) fit;
  // the counts array (72 + 16) does not.
  SharedSegment segment(64 + 104 + 56 + 48);
  auto allocator = segment.Attach();
  // Nine buckets need ten boundaries, which are the 40 data bytes of the second block.
  auto ranges = LinearRanges(1, 8, 9);
  std::unique_ptr<HistogramBase> histogram = allocator->AllocateHistogram(
      LINEAR_HISTOGRAM, "Test.Persistent.Full", 1, 8, ranges.get(), 0, nullptr);
  ASSERT_TRUE(histogram);
  histogram->Add(2);
  histogram->Add(4);
  histogram->Add(4);
  // The failed counts allocation set the shared full flag. 224 bytes are in use and 48 remain,
  // fewer than the 88 the counts block needs.
  EXPECT_TRUE(allocator->memory_allocator()->IsFull());
  EXPECT_EQ(1, CountOf(*histogram, 2));
  EXPECT_EQ(2, CountOf(*histogram, 4));
}

// Two processes record the same new values of one sparse histogram at once.
// Where both created a record for a value, both must count into the one
// published first; the other record stays at 0.
TEST(PersistentSampleMap, TwoProcessesRecordTheSameNewValues) {
  // Values 0, 3, …, 897 are each new to the map when both processes first add them, so both may
  // create a record for the same value.
  constexpr int kValues = 300;
  SharedSegment segment(256 * 1024);
  // A start gate in the segment's last bytes, far beyond what is allocated.
  auto* gate = &segment.At<std::atomic<int>>(256 * 1024 - 8);
  Reference ref = 0;
  {
    // Scoped so that this allocator is gone before the recording processes attach their own.
    auto allocator = segment.Attach();
    ASSERT_TRUE(allocator->AllocateHistogram(SPARSE_HISTOGRAM, "Test.Persistent.Sparse", 0, 0,
                                             nullptr, 0, &ref));
    allocator->FinalizeHistogram(ref, true);
  }
  // Run by both parent and child, each with its own allocator. It returns false before reaching
  // the gate if the published record cannot be read as a sparse histogram.
  auto record = [&]() -> bool {
    auto allocator = segment.Attach();
    std::unique_ptr<HistogramBase> histogram = allocator->GetHistogram(ref);
    if (!histogram || histogram->GetHistogramType() != SPARSE_HISTOGRAM)
      return false;
    // The gate sits in the segment's last 8 bytes, far beyond anything allocated here. Each
    // process bumps it and spins until both have, so their recording overlaps.
    gate->fetch_add(1);
    while (gate->load() < 2) {
    }
    for (int value = 0; value < kValues; ++value)
      histogram->Add(value * 3);
    return true;
  };
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0)
    _exit(record() ? 0 : 1);
  // The parent records at the same time as the child, then waits for it.
  ASSERT_TRUE(record());
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status));

  auto allocator = segment.Attach();
  std::unique_ptr<HistogramBase> histogram = allocator->GetHistogram(ref);
  ASSERT_TRUE(histogram);
  std::unique_ptr<HistogramSamples> samples = histogram->SnapshotSamples();
  // Two processes times 300 values give 600 samples, two for each value.
  EXPECT_EQ(2 * kValues, samples->TotalCount());
  for (int value = 0; value < kValues; ++value)
    EXPECT_EQ(2, samples->GetCount(value * 3)) << value * 3;

  // In publication order: the first record of a value holds both samples.
  std::map<HistogramSample, int> records_seen;
  // Walks the sample records in the order they were queued.
  PersistentMemoryAllocator::Iterator iter(allocator->memory_allocator());
  uint64_t id;
  HistogramSample value;
  Reference sample_ref;
  while ((sample_ref = PersistentSampleMap::GetNextPersistentRecord(iter, &id, &value)) != 0) {
    const auto* words = static_cast<const int32_t*>(
        allocator->memory_allocator()->GetBlockData(sample_ref, kTypeIdSampleRecord, 16));
    // The first record met for a value must hold both samples, and any later record for it must
    // hold none. The fourth 32-bit word of the record's data is read as its count.
    EXPECT_EQ(records_seen[value]++ == 0 ? 2 : 0, words[3]) << value;
  }
  // Every one of the 300 values was seen at least once.
  EXPECT_EQ(static_cast<size_t>(kValues), records_seen.size());
}

TEST(PersistentSampleMap, DeltasMoveToTheLoggedMap) {
  SharedSegment segment(64 * 1024);
  auto allocator = segment.Attach();
  Reference ref = 0;
  std::unique_ptr<HistogramBase> histogram = allocator->AllocateHistogram(
      SPARSE_HISTOGRAM, "Test.Persistent.SparseDelta", 0, 0, nullptr, 0, &ref);
  ASSERT_TRUE(histogram);
  // A negative value and a very large one show that the map is not bound to a bucket range.
  histogram->AddCount(-5, 2);
  histogram->Add(1000000);
  // A delta takes the samples since the last delta and moves them to the logged side.
  std::unique_ptr<HistogramSamples> delta = histogram->SnapshotDelta();
  EXPECT_EQ(2, delta->GetCount(-5));
  EXPECT_EQ(1, delta->GetCount(1000000));
  histogram->Add(-5);
  // Only the -5 added after the first delta is new, so the second delta holds 1.
  EXPECT_EQ(1, histogram->SnapshotDelta()->TotalCount());

  // Another reader of the segment sees logged and unlogged samples alike.
  allocator->FinalizeHistogram(ref, true);
  // A second allocator over the same segment reads the record back by its reference.
  auto other = segment.Attach();
  std::unique_ptr<HistogramBase> seen = other->GetHistogram(ref);
  ASSERT_TRUE(seen);
  std::unique_ptr<HistogramSamples> all = seen->SnapshotSamples();
  // 2 logged plus 1 unlogged at -5, and 1 at 1000000, make 4 in all.
  EXPECT_EQ(3, all->GetCount(-5));
  EXPECT_EQ(1, all->GetCount(1000000));
  EXPECT_EQ(4, all->TotalCount());
}

TEST(DelayedPersistentAllocation, HalvesShareOneRecordAllocatedOnce) {
  // uint64_t elements align the buffer to 8 bytes for the constructor's alignment check. Passing a
  // page size of 0 below makes all 4096 bytes one page.
  std::vector<uint64_t> memory(4096 / 8);
  PersistentMemoryAllocator::InitializeSegment(memory.data(), 4096);
  PersistentMemoryAllocator allocator(memory.data(), 4096, 0, false);
  std::atomic<uint32_t> word{0};
  // Both objects share one reference word: whichever allocates first stores the 64-byte block's
  // reference there, and the other reuses it. The second views the block from offset 32.
  const DelayedPersistentAllocation first(&allocator, &word, kTypeIdCountsArray, 64, 0);
  const DelayedPersistentAllocation second(&allocator, &word, kTypeIdCountsArray, 64, 32);

  constexpr int kThreads = 4;
  std::vector<uint8_t*> seen(kThreads);
  std::vector<std::thread> threads;
  // Threads alternate between the two objects. Subtracting the second's offset of 32 maps every
  // result back to the block's start, which must be the same in all threads.
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back(
        [&, i] { seen[i] = (i % 2 ? second : first).Get().data() - (i % 2) * 32; });
  for (auto& thread : threads)
    thread.join();
  // A block was allocated, and since every thread saw the same start, one block serves both
  // objects.
  ASSERT_NE(0u, word.load());
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(allocator.GetBlockData(word.load(), kTypeIdCountsArray, 64), seen[i]) << i;
  // The first views all 64 bytes; the second views the 32 that remain after its offset.
  EXPECT_EQ(64u, first.Get().size());
  EXPECT_EQ(32u, second.Get().size());

  // Sizes and offsets beyond 32 bits are a caller's error.
  EXPECT_DEATH(DelayedPersistentAllocation(&allocator, &word, 1, size_t{1} << 32, 0), "");
  EXPECT_DEATH(DelayedPersistentAllocation(&allocator, &word, 1, 64, size_t{1} << 32), "");
}

TEST(PersistentHistogramAllocator, ImportRegistersPublishedHistograms) {
  // The test requires that no global histogram allocator is installed.
  EXPECT_EQ(nullptr, GlobalHistogramAllocator::Get());
  SharedSegment segment(16 * 1024);
  auto writer = segment.Attach();
  auto ranges = LinearRanges(1, 5, 6);
  const char* const kNames[] = {"Test.Persistent.Import1", "Test.Persistent.Import2"};
  std::vector<std::unique_ptr<HistogramBase>> created;
  for (const char* name : kNames) {
    Reference ref = 0;
    created.push_back(
        writer->AllocateHistogram(LINEAR_HISTOGRAM, name, 1, 5, ranges.get(), 0, &ref));
    ASSERT_TRUE(created.back()) << name;
    created.back()->Add(2);
    // Each record is published after its sample is added, so the reader finds the value already
    // counted.
    writer->FinalizeHistogram(ref, true);
  }

  auto reader = segment.Attach();
  // The reader walks the segment's queue and registers each published histogram with the recorder,
  // where the lookups below find them by name.
  reader->ImportHistogramsToStatisticsRecorder();
  for (const char* name : kNames) {
    HistogramBase* found = StatisticsRecorder::FindHistogram(name);
    ASSERT_NE(nullptr, found) << name;
    EXPECT_TRUE(found->HasFlags(HistogramBase::kIsPersistentFlag)) << name;
    EXPECT_EQ(1, CountOf(*found, 2)) << name;
  }
}

}  // namespace
}  // namespace base
