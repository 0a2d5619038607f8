#include "base/task/thread_pool/block_recycler.h"

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "base/memory/scoped_refptr.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool/sequence.h"
#include "gtest/gtest.h"

namespace base::internal {
namespace {

constexpr size_t kBlockSize = 96;
constexpr size_t kChain = BlockRecycler<kBlockSize, void>::kChainSize;

// Each test has a recycler (and depot) of its own.
template <int kTest>
struct Tag {};

std::vector<void*> AllocateMany(size_t count, void* (*allocate)()) {
  std::vector<void*> blocks;
  for (size_t i = 0; i < count; ++i)
    blocks.push_back(allocate());
  return blocks;
}

TEST(BlockRecyclerTest, ReusesBlocksFreedOnTheSameThread) {
  using Recycler = BlockRecycler<kBlockSize, Tag<1>>;
  // More than the two chains a thread keeps: some go to the depot and come
  // back from there.
  const std::vector<void*> first = AllocateMany(5 * kChain, &Recycler::Allocate);
  for (void* block : first)
    Recycler::Free(block);
  EXPECT_EQ(Recycler::NumThreadBlocksForTesting() + Recycler::NumDepotBlocksForTesting(),
            first.size());

  const std::vector<void*> second = AllocateMany(first.size(), &Recycler::Allocate);
  EXPECT_EQ(std::set<void*>(second.begin(), second.end()),
            std::set<void*>(first.begin(), first.end()));
  EXPECT_EQ(Recycler::NumThreadBlocksForTesting() + Recycler::NumDepotBlocksForTesting(), 0u);
  for (void* block : second)
    Recycler::Free(block);
}

// The pool's pattern: one thread allocates, another frees; the freeing
// thread's surplus comes back to the allocating one through the depot.
TEST(BlockRecyclerTest, BlocksFreedOnAnotherThreadComeBack) {
  using Recycler = BlockRecycler<kBlockSize, Tag<2>>;
  const std::vector<void*> allocated = AllocateMany(6 * kChain, &Recycler::Allocate);
  std::thread freeing_thread([&] {
    for (void* block : allocated)
      Recycler::Free(block);
    // Two chains stay with this thread until it ends.
    EXPECT_EQ(Recycler::NumThreadBlocksForTesting(), 2 * kChain);
  });
  freeing_thread.join();
  // The thread's own chains joined the rest when it ended.
  EXPECT_EQ(Recycler::NumDepotBlocksForTesting(), allocated.size());

  const std::vector<void*> again = AllocateMany(allocated.size(), &Recycler::Allocate);
  EXPECT_EQ(std::set<void*>(again.begin(), again.end()),
            std::set<void*>(allocated.begin(), allocated.end()));
  for (void* block : again)
    Recycler::Free(block);
}

// A thread that only ever frees does not pile blocks up without end: the
// depot keeps a bounded number and gives the rest back to the allocator.
TEST(BlockRecyclerTest, DepotIsBounded) {
  using Recycler = BlockRecycler<kBlockSize, Tag<3>>;
  const size_t cap = FreeBlockDepot::kMaxChains * kChain;
  const std::vector<void*> allocated = AllocateMany(cap + 8 * kChain, &Recycler::Allocate);
  std::thread freeing_thread([&] {
    for (void* block : allocated)
      Recycler::Free(block);
  });
  freeing_thread.join();
  EXPECT_EQ(Recycler::NumDepotBlocksForTesting(), cap);
  const std::vector<void*> again = AllocateMany(cap, &Recycler::Allocate);
  for (void* block : again)
    Recycler::Free(block);
}

// Several threads allocate, fill, hand over and free blocks at once; each
// block's contents must be what its writer put there (run under
// ThreadSanitizer too).
TEST(BlockRecyclerTest, ThreadsExchangeBlocksSafely) {
  using Recycler = BlockRecycler<kBlockSize, Tag<4>>;
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  constexpr size_t kPerRound = 3 * kChain + 5;
  // Thread i hands its blocks to thread (i + 1) % kThreads.
  std::vector<std::vector<std::vector<void*>>> handed(kThreads,
                                                      std::vector<std::vector<void*>>(kRounds));
  std::vector<std::thread> threads;
  std::vector<std::atomic<int>> rounds_ready(kThreads);
  std::atomic<int> corrupted_blocks{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const int from = (i + kThreads - 1) % kThreads;
      for (int round = 0; round < kRounds; ++round) {
        std::vector<void*>& mine = handed[i][round];
        for (size_t n = 0; n < kPerRound; ++n) {
          void* const block = Recycler::Allocate();
          memset(block, i * 16 + round % 16, kBlockSize);
          mine.push_back(block);
        }
        rounds_ready[i].store(round + 1, std::memory_order_release);
        while (rounds_ready[from].load(std::memory_order_acquire) <= round)
          std::this_thread::yield();
        for (void* block : handed[from][round]) {
          const auto* const bytes = static_cast<const unsigned char*>(block);
          const auto expected = static_cast<unsigned char>(from * 16 + round % 16);
          for (size_t b = 0; b < kBlockSize; ++b) {
            if (bytes[b] != expected)
              corrupted_blocks.fetch_add(1, std::memory_order_relaxed);
          }
          Recycler::Free(block);
        }
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(corrupted_blocks.load(), 0);
  EXPECT_LE(Recycler::NumDepotBlocksForTesting(), FreeBlockDepot::kMaxChains * kChain);
}

// Sequences (a one-off post's above all) live in recycled blocks: the
// memory of one destroyed here is the next one's.
TEST(BlockRecyclerTest, SequenceMemoryIsRecycled) {
  // The recycler that Sequence's own allocation functions use.
  using SequenceRecycler = BlockRecycler<sizeof(Sequence), Sequence>;
  scoped_refptr<Sequence> first =
      MakeRefCounted<Sequence>(TaskTraits(), nullptr, TaskSourceExecutionMode::kParallel);
  const void* const first_address = first.get();
  const size_t cached_before = SequenceRecycler::NumThreadBlocksForTesting();
  first = nullptr;
  EXPECT_EQ(SequenceRecycler::NumThreadBlocksForTesting(), cached_before + 1);

  scoped_refptr<Sequence> second =
      MakeRefCounted<Sequence>(TaskTraits(), nullptr, TaskSourceExecutionMode::kParallel);
  EXPECT_EQ(static_cast<const void*>(second.get()), first_address);
  EXPECT_EQ(SequenceRecycler::NumThreadBlocksForTesting(), cached_before);
}

#if defined(KV_BLOCK_RECYCLER_ASAN)
// A block waiting for reuse is poisoned: touching it is reported.
TEST(BlockRecyclerDeathTest, UseOfFreeBlockIsReported) {
  using Recycler = BlockRecycler<kBlockSize, Tag<5>>;
  EXPECT_DEATH(
      {
        auto* const block = static_cast<unsigned char*>(Recycler::Allocate());
        Recycler::Free(block);
        block[kBlockSize / 2] = 1;
      },
      "use-after-poison");
}
#endif

}  // namespace
}  // namespace base::internal
