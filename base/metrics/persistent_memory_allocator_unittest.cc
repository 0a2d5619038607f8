/*
 * Exercises PersistentMemoryAllocator on zeroed private buffers and, in one test, on a shared
 * mapping used by two forked processes. Tests read and overwrite segment words at fixed offsets to
 * pin the layout: the flags word at 36 (mask 1 corrupt, mask 2 full), the free pointer at 40, the
 * queue's tail at 44, and the queue head pseudo-record at 48, whose next field sits at 60. Each
 * record header holds size, cookie, type and next at +0, +4, +8 and +12. The corruption cases
 * damage these words directly, then check that the damage is detected, logged once, shared through
 * the flags word and sticky.
 */
#include "base/metrics/persistent_memory_allocator.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/debug/dump_without_crashing.h"
#include "base/logging/test_log_capture.h"
#include "base/metrics/histogram.h"
#include "base/metrics/histogram_samples.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using Reference = PersistentMemoryAllocator::Reference;

// Must match the message SetCorrupt logs, because tests count captured lines containing it to
// prove the message appears once.
constexpr char kCorruptLine[] = "Corruption detected in shared-memory segment.";

// A zeroed, set-up segment in private memory with raw access to its words.
class Segment {
 public:
  // A vector of 64-bit words gives a zeroed, 8-aligned base, as InitializeSegment and the
  // constructor require. size / 8 truncates, so callers pass multiples of 8. The segment is set up
  // before the allocator attaches, the same order a creating process needs.
  explicit Segment(uint32_t size, uint32_t page_size = 0) : words_(size / 8) {
    PersistentMemoryAllocator::InitializeSegment(words_.data(), size);
    allocator_ = std::make_unique<PersistentMemoryAllocator>(words_.data(), size, page_size, false);
  }

  PersistentMemoryAllocator* get() { return allocator_.get(); }
  // A live reference to the 32-bit field at a byte offset, used to read or overwrite headers
  // behind the allocator's back. The offset plus 4 must stay inside the buffer.
  uint32_t& Word(uint32_t offset) { return *reinterpret_cast<uint32_t*>(Bytes() + offset); }
  char* Bytes() { return reinterpret_cast<char*>(words_.data()); }

 private:
  std::vector<uint64_t> words_;
  std::unique_ptr<PersistentMemoryAllocator> allocator_;
};

// Counts captured log lines whose message contains `text`; each matching line adds one through the
// bool.
int CountLines(const test::ScopedLogCapture& capture, const std::string& text) {
  int count = 0;
  for (const auto& line : capture.lines)
    count += line.message().find(text) != std::string::npos;
  return count;
}

// A record's size is the request plus the 16-byte header, rounded up to 8: 1 -> 17 -> 24, 9 -> 25
// -> 32, 100 -> 116 -> 120, and 240 -> 256 exactly. In a fresh segment the first record sits at
// 64, right after the segment header, and the next record follows directly.
TEST(PersistentMemoryAllocator, RecordLayoutAndSizes) {
  // Requested data size -> record size (header included, 8-aligned).
  struct Case {
    size_t request;
    uint32_t record;
  } const kCases[] = {{1, 24}, {8, 24}, {9, 32}, {100, 120}, {240, 256}};
  for (const Case& c : kCases) {
    Segment segment(4096);
    PersistentMemoryAllocator* allocator = segment.get();
    const Reference ref = allocator->Allocate(c.request, 0x1234);
    ASSERT_EQ(64u, ref) << c.request;
    EXPECT_EQ(c.record, segment.Word(ref)) << c.request;
    // kBlockCookieAllocated marks a live record, as opposed to a wasted rest.
    EXPECT_EQ(0xC8799269u, segment.Word(ref + 4)) << c.request;
    EXPECT_EQ(0x1234u, segment.Word(ref + 8)) << c.request;
    EXPECT_EQ(0u, segment.Word(ref + 12)) << "not queued yet: " << c.request;
    // The free pointer advances by the whole record; for a 9-byte request that is 64 + 32 = 96.
    EXPECT_EQ(64 + c.record, segment.Word(40)) << "free pointer: " << c.request;
    // GetAllocSize reports the record less its header, so rounding shows: a 1-byte request reports
    // 8.
    EXPECT_EQ(c.record - 16, allocator->GetAllocSize(ref)) << c.request;
    EXPECT_EQ(ref + c.record, allocator->Allocate(c.request, 1)) << c.request;
  }
}

// With 1024-byte pages, a request whose record would exceed a page (1009 + 16 = 1025) fails the
// same way a zero request does. Only the request above kMaxRequestSize counts as a programming
// error.
TEST(PersistentMemoryAllocator, RefusedRequestsFailSoftly) {
  Segment segment(4096, 1024);
  PersistentMemoryAllocator* allocator = segment.get();
  test::ScopedLogCapture capture;
  const int64_t dumps_before = debug::GetDumpWithoutCrashingStatusCount(debug::kDumpNotDumped);

  EXPECT_EQ(0u, allocator->Allocate(0, 1));           // Header only: too small.
  EXPECT_EQ(0u, allocator->Allocate(1024 - 15, 1));   // Larger than a page.
  EXPECT_EQ(0u, allocator->Allocate(0x3FFFFFF1, 1));  // A programming error.
  EXPECT_EQ(1, CountLines(capture, "NOTREACHED"));
  // The count of non-dumping reports must have grown by at least two across these refusals.
  EXPECT_LE(dumps_before + 2, debug::GetDumpWithoutCrashingStatusCount(debug::kDumpNotDumped));
  EXPECT_FALSE(allocator->IsCorrupt());
  EXPECT_FALSE(allocator->IsFull());
  // Refusals take no space, so the free pointer is still at the first record.
  EXPECT_EQ(64u, allocator->freeptr());
  // A whole page is allowed; it cannot start at 64, so it takes the next page.
  EXPECT_EQ(1024u, allocator->Allocate(1024 - 16, 1));
  // Word(64) is the wasted block's size field: 1024 - 64 = 960.
  EXPECT_EQ(960u, segment.Word(64)) << "the rest of the first page is wasted";
}

TEST(PersistentMemoryAllocator, PageBoundaries) {
  // Page of 256 bytes; the first record starts at 64, leaving 192 in page 0.
  Segment segment(1024, 256);
  PersistentMemoryAllocator* allocator = segment.get();

  // 200 data bytes (216) do not fit the 192 left: the rest is wasted.
  EXPECT_EQ(256u, allocator->Allocate(200, 7));
  // The wasted block at 64 spans 192 bytes and carries kBlockCookieWasted. The record starts the
  // next page at 256, so the free pointer ends at 256 + 216 = 472.
  EXPECT_EQ(192u, segment.Word(64));
  EXPECT_EQ(0x4B594F52u, segment.Word(68));
  EXPECT_EQ(0u, allocator->GetAllocSize(64)) << "a wasted rest is no record";
  EXPECT_EQ(472u, allocator->freeptr());

  // 16 data bytes (32) would leave 8 in the page: the record absorbs them.
  EXPECT_EQ(472u, allocator->Allocate(16, 7));
  // 472 + 32 = 504 would leave 8 bytes before the page end at 512. The record grows to 40 bytes
  // and reports 24 data bytes, and the free pointer lands on the boundary.
  EXPECT_EQ(40u, segment.Word(472));
  EXPECT_EQ(24u, allocator->GetAllocSize(472));
  EXPECT_EQ(512u, allocator->freeptr());

  // Leaving exactly 24 bytes keeps the record at its own size.
  EXPECT_EQ(512u, allocator->Allocate(216, 7));
  // 512 + 232 = 744 leaves 24 bytes before the page end at 768, and the size field stays 232.
  EXPECT_EQ(232u, segment.Word(512));
  EXPECT_FALSE(allocator->IsCorrupt());
}

// The 150-byte request takes 168 bytes at 64, leaving 256 - 232 = 24. A 40-byte request needs 56,
// so it fails and sets mask 2. An 8-byte request needs exactly 24 and still succeeds, so the full
// flag does not block later allocations that fit.
TEST(PersistentMemoryAllocator, FullSegment) {
  Segment segment(256);
  PersistentMemoryAllocator* allocator = segment.get();
  EXPECT_NE(0u, allocator->Allocate(150, 1));
  EXPECT_FALSE(allocator->IsFull());
  EXPECT_EQ(0u, allocator->Allocate(40, 1));
  EXPECT_TRUE(allocator->IsFull());
  EXPECT_EQ(2u, segment.Word(36));
  EXPECT_NE(0u, allocator->Allocate(8, 1)) << "a smaller record still fits";
  EXPECT_FALSE(allocator->IsCorrupt());
}

// One 32-byte record at 64 (48 bytes in all) puts the free pointer at 112. Every case below is a
// lookup that must return null without marking the segment corrupt.
TEST(PersistentMemoryAllocator, LookupsValidateReferences) {
  Segment segment(1024);
  PersistentMemoryAllocator* allocator = segment.get();
  const Reference ref = allocator->Allocate(32, 5);
  ASSERT_EQ(64u, ref);
  char* data = static_cast<char*>(allocator->GetBlockData(ref, 5, 32));
  ASSERT_EQ(segment.Bytes() + ref + 16, data);

  struct Case {
    const char* what;
    Reference ref;
    uint32_t type;
    size_t size;
  } const kCases[] = {
      {"null", 0, 0, 0},
      {"queue head", 48, 0, 0},
      {"inside header", 8, 0, 0},
      {"unaligned", 68, 0, 0},
      {"never allocated", 112, 0, 0},
      {"past the end", 1024, 0, 0},
      {"near 4 GiB", 0xFFFFFFF8, 0, 0},
      {"wrong type", 64, 6, 0},
      {"too small", 64, 5, 33},
  };
  // 112 is exactly the free pointer. 0xFFFFFFF8 plus the 16-byte header overflows 32 bits. The
  // size 33 asks for one byte more than the record holds.
  for (const Case& c : kCases) {
    EXPECT_EQ(nullptr, allocator->GetBlockData(c.ref, c.type, c.size)) << c.what;
    // GetAllocSize takes no type or size, so only the cases that fail on the reference alone apply
    // to it.
    if (c.type == 0 && c.size == 0) {
      EXPECT_EQ(0u, allocator->GetAllocSize(c.ref)) << c.what;
    }
  }
  EXPECT_FALSE(allocator->IsCorrupt()) << "a bad reference is the caller's, not the segment's";

  // GetAsReference maps a data pointer back to the header 16 bytes before it. Pointers into a
  // record's middle, into the segment header or outside the segment give 0.
  EXPECT_EQ(ref, allocator->GetAsReference(data, 5));
  EXPECT_EQ(ref, allocator->GetAsReference(data, 0));
  EXPECT_EQ(0u, allocator->GetAsReference(data, 6));
  EXPECT_EQ(0u, allocator->GetAsReference(data + 8, 5));
  EXPECT_EQ(0u, allocator->GetAsReference(segment.Bytes() + 8, 0));
  EXPECT_EQ(0u, allocator->GetAsReference(&segment, 0));

  // A size rewritten to run past the segment is caught on the second read.
  segment.Word(ref) = 4096;
  // Even a zero-size lookup fails, because the stored size 4096 starting at offset 64 ends past
  // the 1024-byte segment.
  EXPECT_EQ(nullptr, allocator->GetBlockData(ref, 5, 0));
}

TEST(PersistentMemoryAllocator, ChangeType) {
  Segment segment(1024);
  PersistentMemoryAllocator* allocator = segment.get();
  const Reference ref = allocator->Allocate(16, 1);
  uint32_t* data = static_cast<uint32_t*>(allocator->GetBlockData(ref, 1, 16));
  // The 16 data bytes hold four words, and data[0] and data[3] are the first and last, so a clear
  // must cover the whole data area.
  data[0] = 0xAAAA;
  data[3] = 0xBBBB;

  // A mismatched expected type leaves both the type and the data alone, even when clearing was
  // requested.
  EXPECT_FALSE(allocator->ChangeType(ref, 2, 3, false)) << "wrong expected type";
  EXPECT_EQ(1u, allocator->GetType(ref));
  EXPECT_FALSE(allocator->ChangeType(ref, 2, 3, true)) << "wrong expected type, clear";
  EXPECT_EQ(0xAAAAu, data[0]) << "nothing cleared";

  EXPECT_TRUE(allocator->ChangeType(ref, 2, 1, false));
  EXPECT_EQ(2u, allocator->GetType(ref));
  EXPECT_EQ(0xAAAAu, data[0]);

  EXPECT_TRUE(allocator->ChangeType(ref, 3, 2, true));
  EXPECT_EQ(3u, allocator->GetType(ref));
  EXPECT_EQ(0u, data[0]);
  EXPECT_EQ(0u, data[3]);

  // kTypeIdTransitioning is accepted as a target type and then reads back as the record's type.
  EXPECT_TRUE(allocator->ChangeType(ref, 0xFFFFFFFF, 3, true));
  EXPECT_EQ(0xFFFFFFFFu, allocator->GetType(ref));
  // 72 is an aligned offset inside the record's header, not the start of a record, so the change
  // fails.
  EXPECT_FALSE(allocator->ChangeType(64 + 8, 1, 0, false)) << "not a record";
}

TEST(PersistentMemoryAllocator, IterationQueue) {
  Segment segment(4096);
  PersistentMemoryAllocator* allocator = segment.get();
  PersistentMemoryAllocator::Iterator iter(allocator);
  uint32_t type = 99;
  EXPECT_EQ(0u, iter.GetNext(&type)) << "empty queue";

  // Each 8-byte record takes 24 bytes, so a, b and c sit at 64, 88 and 112.
  const Reference a = allocator->Allocate(8, 1);
  const Reference b = allocator->Allocate(8, 2);
  const Reference c = allocator->Allocate(8, 1);
  EXPECT_EQ(0u, iter.GetNext(&type)) << "allocated is not yet iterable";
  allocator->MakeIterable(a);
  allocator->MakeIterable(a);  // Queued once only.
  allocator->MakeIterable(b);
  // The queue is a chain through each header's next field, starting at the head pseudo-record at
  // 48. The last queued record points back to 48 rather than 0, while an unqueued record's next
  // field stays 0.
  EXPECT_EQ(b, segment.Word(44)) << "tail pointer";
  EXPECT_EQ(a, segment.Word(48 + 12)) << "queue head's next";
  EXPECT_EQ(b, segment.Word(a + 12));
  EXPECT_EQ(48u, segment.Word(b + 12));

  EXPECT_EQ(a, iter.GetNext(&type));
  EXPECT_EQ(1u, type);
  EXPECT_EQ(b, iter.GetNext(&type));
  EXPECT_EQ(2u, type);
  EXPECT_EQ(0u, iter.GetNext(&type));

  // Queued after the iterator reached the end: the same iterator goes on.
  allocator->MakeIterable(c);
  // The iterator resumes after the last record it returned, b, so b's new link yields c.
  EXPECT_EQ(c, iter.GetNext(&type));
  EXPECT_EQ(0u, iter.GetNext(&type));

  PersistentMemoryAllocator::Iterator typed(allocator);
  // GetNextOfType skips b, whose type is 2.
  EXPECT_EQ(a, typed.GetNextOfType(1));
  EXPECT_EQ(c, typed.GetNextOfType(1));
  EXPECT_EQ(0u, typed.GetNextOfType(1));

  // Starting after a means a itself is not returned.
  PersistentMemoryAllocator::Iterator after(allocator, a);
  EXPECT_EQ(b, after.GetNext(&type));
  EXPECT_FALSE(allocator->IsCorrupt());
}

// Damage done to a segment by a misbehaving writer; every case must be found
// and make the segment unusable instead of being trusted.
TEST(PersistentMemoryAllocator, DetectsCorruption) {
  // Each case gets a fresh segment with three 8-byte records at 64, 88 and 112 (free pointer 136),
  // the first two queued, before `damage` runs.
  struct Case {
    const char* what;
    std::function<void(Segment&, Reference first, Reference second)> damage;
    // Which operation first notices.
    enum { kAllocate, kIterate, kQueue } notice;
  } const kCases[] = {
      {"free pointer unaligned", [](Segment& s, Reference, Reference) { s.Word(40) = 220; },
       Case::kAllocate},
      {"free pointer inside the header", [](Segment& s, Reference, Reference) { s.Word(40) = 8; },
       Case::kAllocate},
      {"writes beyond the free pointer",
       [](Segment& s, Reference, Reference) { s.Word(s.Word(40) + 8) = 7; }, Case::kAllocate},
      {"link outside the segment",
       [](Segment& s, Reference first, Reference) { s.Word(first + 12) = 0x7FFFFFF8; },
       Case::kIterate},
      {"link to memory never allocated",
       [](Segment& s, Reference first, Reference) { s.Word(first + 12) = 1024; }, Case::kIterate},
      {"link to a wasted cookie",
       [](Segment& s, Reference first, Reference second) {
         // Changing the second record's cookie to kBlockCookieWasted makes the first record's link
         // reach a block that is not a live record.
         s.Word(second + 4) = PersistentMemoryAllocator::kBlockCookieWasted;
       },
       Case::kIterate},
      {"queue loops back",
       [](Segment& s, Reference first, Reference second) { s.Word(second + 12) = first; },
       Case::kIterate},
      {"record links to itself",
       [](Segment& s, Reference first, Reference) { s.Word(first + 12) = first; }, Case::kIterate},
      {"tail pointer at garbage", [](Segment& s, Reference, Reference) { s.Word(44) = 1000; },
       Case::kQueue},
  };
  for (const Case& c : kCases) {
    Segment segment(4096);
    PersistentMemoryAllocator* allocator = segment.get();
    const Reference first = allocator->Allocate(8, 1);
    const Reference second = allocator->Allocate(8, 1);
    const Reference third = allocator->Allocate(8, 1);
    allocator->MakeIterable(first);
    allocator->MakeIterable(second);
    // The free pointer 220 is not 8-aligned, and 8 lies inside the segment header. The type word
    // at 144 sits past the free pointer, where allocation finds it nonzero, and 1000 is a tail
    // beyond anything allocated.
    c.damage(segment, first, second);

    // Capture starts after the damage, so the single log line checked below comes from detection.
    test::ScopedLogCapture capture;
    PersistentMemoryAllocator::Iterator iter(allocator);
    uint32_t type;
    switch (c.notice) {
      case Case::kAllocate:
        EXPECT_EQ(0u, allocator->Allocate(8, 1)) << c.what;
        break;
      case Case::kIterate: {
        int returned = 0;
        // The 1000 cap only ends the test if a loop goes undetected; detection must stop iteration
        // well before that.
        while (iter.GetNext(&type) && returned < 1000)
          ++returned;
        EXPECT_LT(returned, 1000) << c.what;
        break;
      }
      case Case::kQueue:
        allocator->MakeIterable(third);
        break;
    }
    EXPECT_TRUE(allocator->IsCorrupt()) << c.what;
    // Mask 1 in the shared flags word at 36 is what other users of the segment read.
    EXPECT_EQ(1u, segment.Word(36) & 1) << "shared flag: " << c.what;
    // Sticky: nothing works afterwards.
    EXPECT_EQ(0u, allocator->Allocate(8, 1)) << c.what;
    PersistentMemoryAllocator::Iterator later(allocator);
    later.GetNext(&type);
    // Detection plus the later failing calls still log the corruption message only once.
    EXPECT_EQ(1, CountLines(capture, kCorruptLine)) << "logged once: " << c.what;

    // Another user of the segment sees the shared flag.
    PersistentMemoryAllocator other(segment.Bytes(), 4096, 0, false);
    EXPECT_TRUE(other.IsCorrupt()) << c.what;
    EXPECT_EQ(0u, other.Allocate(8, 1)) << c.what;
  }
}

TEST(PersistentMemoryAllocator, LoopBoundFollowsFreePointer) {
  // A self-loop is returned at most free pointer / 24 + 1 times.
  Segment segment(1 << 16);
  PersistentMemoryAllocator* allocator = segment.get();
  const Reference ref = allocator->Allocate(8, 1);
  allocator->MakeIterable(ref);
  segment.Word(ref + 12) = ref;
  test::ScopedLogCapture capture;
  PersistentMemoryAllocator::Iterator iter(allocator);
  uint32_t type;
  uint32_t returned = 0;
  while (iter.GetNext(&type))
    ++returned;
  EXPECT_EQ(allocator->freeptr() / 24 + 1, returned);
  EXPECT_TRUE(allocator->IsCorrupt());
}

TEST(PersistentMemoryAllocator, TrackingHistograms) {
  HistogramBase* allocs = Histogram::FactoryGet("Test.PersistentMemory.Allocs", 1, 10000, 50, 0);
  HistogramBase* errors = LinearHistogram::FactoryGet("Test.PersistentMemory.Errors", 1, 2, 3, 0);
  Segment segment(256);
  PersistentMemoryAllocator* allocator = segment.get();
  allocator->SetTrackingHistograms(allocs, errors);
  test::ScopedLogCapture capture;

  // In 256 bytes the first 100-byte request takes 120 at 64, leaving 72, so the second fails as
  // full. The unaligned free pointer 9 makes the third detect corruption, and the fourth fails on
  // the sticky flag.
  ASSERT_NE(0u, allocator->Allocate(100, 1));
  EXPECT_EQ(0u, allocator->Allocate(100, 1)) << "full";
  segment.Word(40) = 9;  // Unaligned free pointer.
  EXPECT_EQ(0u, allocator->Allocate(8, 1));
  EXPECT_EQ(0u, allocator->Allocate(8, 1));

  // Four samples: 100 once and 0 for each of the three failures, so the sum is 100.
  std::unique_ptr<HistogramSamples> sizes = allocs->SnapshotSamples();
  EXPECT_EQ(4, sizes->TotalCount());
  EXPECT_EQ(3, sizes->GetCount(0)) << "failures record 0";
  EXPECT_EQ(100, sizes->sum());
  std::unique_ptr<HistogramSamples> errors_seen = errors->SnapshotSamples();
  EXPECT_EQ(1, errors_seen->TotalCount()) << "only the first detection";
  EXPECT_EQ(1, errors_seen->GetCount(1));
}

TEST(PersistentMemoryAllocator, ReadOnlyWritesNothing) {
  Segment segment(1024);
  const Reference ref = segment.get()->Allocate(8, 1);
  // A byte copy of the whole segment, compared at the end to show that the reader changed nothing.
  std::vector<char> before(segment.Bytes(), segment.Bytes() + 1024);

  PersistentMemoryAllocator reader(segment.Bytes(), 1024, 0, true);
  test::ScopedLogCapture capture;
  EXPECT_EQ(0u, reader.Allocate(8, 1));
  EXPECT_FALSE(reader.ChangeType(ref, 2, 1, true));
  reader.MakeIterable(ref);
  // SetCorrupt still logs and sets the reader's local flag, but the shared flags word is left as
  // it was.
  reader.SetCorrupt();
  EXPECT_TRUE(reader.IsCorrupt());
  EXPECT_EQ(1, CountLines(capture, kCorruptLine));
  EXPECT_EQ(0, memcmp(before.data(), segment.Bytes(), 1024));
  EXPECT_FALSE(segment.get()->IsCorrupt()) << "only the local flag is set";
}

// Writers on several threads with one reader draining a shared iterator at
// the same time: every record is returned exactly once, complete.
TEST(PersistentMemoryAllocator, ThreadsAllocateAndIterate) {
  constexpr int kThreads = 4;
  constexpr uint32_t kPerThread = 500;
  // Records of 24 to 56 bytes average 40, so the 2000 records need about 80000 bytes of the 1 MiB.
  // A failed allocation would stop a writer early and show up as a short count.
  Segment segment(1 << 20, 4096);
  PersistentMemoryAllocator* allocator = segment.get();
  PersistentMemoryAllocator::Iterator iter(allocator);
  std::atomic<int> writers_done{0};
  std::set<uint32_t> seen;
  bool contents_ok = true;

  std::thread reader([&] {
    while (true) {
      // The flag is read before draining, so the round that sees all writers done still drains
      // once more and cannot miss records queued just before the last join.
      const bool last_round = writers_done.load() == kThreads;
      uint32_t type;
      Reference ref;
      while ((ref = iter.GetNext(&type)) != 0) {
        // Asking for the returned type with at least 8 bytes checks that both words written before
        // MakeIterable are visible.
        const uint32_t* data = static_cast<const uint32_t*>(allocator->GetBlockData(ref, type, 8));
        contents_ok &= data && data[0] == type && data[1] < kPerThread;
        // type * kPerThread + index is unique for each record, so a record returned twice fails
        // the insert.
        contents_ok &= seen.insert(type * kPerThread + data[1]).second;
      }
      if (last_round)
        return;
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> writers;
  for (uint32_t t = 1; t <= kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (uint32_t i = 0; i < kPerThread; ++i) {
        const Reference ref = allocator->Allocate(8 + (i % 5) * 8, t);
        uint32_t* data = static_cast<uint32_t*>(allocator->GetBlockData(ref, t, 8));
        if (!data)
          return;
        data[0] = t;
        data[1] = i;
        // The record is queued only after both words are written, which the reader's checks depend
        // on.
        allocator->MakeIterable(ref);
      }
    });
  }
  for (auto& writer : writers) {
    writer.join();
    // The count is raised after join, so a value of kThreads means every MakeIterable call has
    // returned.
    writers_done.fetch_add(1);
  }
  reader.join();
  EXPECT_TRUE(contents_ok);
  EXPECT_EQ(kThreads * kPerThread, seen.size());
  EXPECT_FALSE(allocator->IsCorrupt());
}

// Two processes on one shared mapping allocate and queue at the same time;
// afterwards each sees all records of both, its own in its order.
TEST(PersistentMemoryAllocator, TwoProcessesShareOneSegment) {
  constexpr uint32_t kSize = 1 << 20;
  constexpr uint32_t kPerProcess = 2000;
  // An anonymous shared mapping starts zeroed, as InitializeSegment requires. The extra page holds
  // the gate, keeping it outside the segment the allocators use.
  void* memory =
      mmap(nullptr, kSize + 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, memory);
  // A start gate after the segment, so both begin together.
  auto* gate = reinterpret_cast<std::atomic<int>*>(static_cast<char*>(memory) + kSize);
  PersistentMemoryAllocator::InitializeSegment(memory, kSize);

  // Each process builds its own allocator object over the shared bytes, so only the segment's
  // flags, free pointer and queue are shared between them.
  auto work = [&](uint32_t type) -> bool {
    PersistentMemoryAllocator allocator(memory, kSize, 4096, false);
    gate->fetch_add(1);
    // Spins until both processes have attached, so that their allocations overlap in time.
    while (gate->load() < 2) {
    }
    for (uint32_t i = 0; i < kPerProcess; ++i) {
      // Sizes of 8 to 56 bytes give records of 24 to 72 bytes, about 192000 bytes for all 4000
      // records, well inside 1 MiB.
      const Reference ref = allocator.Allocate(8 + (i % 7) * 8, type);
      uint32_t* data = static_cast<uint32_t*>(allocator.GetBlockData(ref, type, 8));
      if (!data)
        return false;
      data[0] = i;
      data[1] = type;
      allocator.MakeIterable(ref);
    }
    return !allocator.IsCorrupt();
  };

  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0)
    _exit(work(2) ? 0 : 1);
  const bool parent_ok = work(1);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(parent_ok);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));

  PersistentMemoryAllocator allocator(memory, kSize, 4096, true);
  PersistentMemoryAllocator::Iterator iter(&allocator);
  // Indexed by type 1 and 2. Each process queues its records in index order, so for each type the
  // indices must come back as 0, 1, 2 and so on.
  uint32_t next_index[3] = {0, 0, 0};
  uint32_t type;
  Reference ref;
  while ((ref = iter.GetNext(&type)) != 0) {
    ASSERT_TRUE(type == 1 || type == 2) << type;
    const uint32_t* data = static_cast<const uint32_t*>(allocator.GetBlockData(ref, type, 8));
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(type, data[1]);
    EXPECT_EQ(next_index[type]++, data[0]) << "type " << type;
  }
  EXPECT_EQ(kPerProcess, next_index[1]);
  EXPECT_EQ(kPerProcess, next_index[2]);
  EXPECT_FALSE(allocator.IsCorrupt());
  munmap(memory, kSize + 4096);
}

}  // namespace
}  // namespace base
