// BlockRecycler: a home for fixed-size blocks that one thread allocates and
// another frees, as the pool's one-off sequences are (made by the poster,
// destroyed by a worker).
//
// Each thread keeps two chains of free blocks; a thread that frees more than
// it allocates hands a full chain to a shared depot, and a thread that
// allocates more than it frees takes one from there. Blocks therefore travel
// between threads a chain at a time, under one short lock per chain, and
// the memory stays warm instead of going back through the general allocator
// (whose cross-thread frees take the owning arena's lock).
//
// A thread's chains go to the depot when the thread ends; the depot keeps at
// most a bounded number of chains and frees the blocks beyond that. Blocks
// on a free chain are poisoned under AddressSanitizer, so that a use after
// free is still reported.
//
//   using Recycler = BlockRecycler<sizeof(Widget), Widget>;
//   void* block = Recycler::Allocate();   // any thread
//   Recycler::Free(block);                // any thread

#ifndef BASE_TASK_THREAD_POOL_BLOCK_RECYCLER_H_
#define BASE_TASK_THREAD_POOL_BLOCK_RECYCLER_H_

#include <stddef.h>

#include <array>
#include <atomic>
#include <new>

#include "base/synchronization/lock.h"

#if defined(__SANITIZE_ADDRESS__)
#define KV_BLOCK_RECYCLER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_BLOCK_RECYCLER_ASAN 1
#endif
#endif

#if defined(KV_BLOCK_RECYCLER_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace base::internal {

// A chain of free blocks, each holding the next one's address.
struct FreeBlockChain {
  struct Link {
    Link* next;
  };

  Link* head = nullptr;
  size_t size = 0;
};

// The blocks that threads handed over, a chain at a time: shared by every
// thread of one recycler. Never destroyed.
class FreeBlockDepot {
 public:
  // At most this many chains wait here; the blocks of further ones are freed.
  static constexpr size_t kMaxChains = 64;

  FreeBlockDepot() = default;
  FreeBlockDepot(const FreeBlockDepot&) = delete;
  FreeBlockDepot& operator=(const FreeBlockDepot&) = delete;

  // Keeps `chain` (not empty) or, when full, frees its blocks.
  void Put(FreeBlockChain chain, size_t block_size);
  // A chain, or an empty one when none waits.
  FreeBlockChain Take();
  // Blocks waiting here.
  size_t NumBlocksForTesting() const;

 private:
  mutable Lock lock_;
  std::array<FreeBlockChain, kMaxChains> chains_;
  size_t num_chains_ = 0;
  // A copy of num_chains_ that Take reads first: a thread that finds the
  // depot empty goes to the general allocator without taking the lock.
  std::atomic<size_t> num_chains_hint_{0};
};

// Unpoisons and poisons a free block's memory (nothing without
// AddressSanitizer). The link stays readable: the leak checker follows no
// pointer kept in poisoned memory, and would report the blocks on a chain.
inline void UnpoisonBlock(void* block, size_t size) {
#if defined(KV_BLOCK_RECYCLER_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(block, size);
#else
  (void)block;
  (void)size;
#endif
}
inline void PoisonBlock(void* block, size_t size) {
#if defined(KV_BLOCK_RECYCLER_ASAN)
  ASAN_POISON_MEMORY_REGION(static_cast<char*>(block) + sizeof(FreeBlockChain::Link),
                            size - sizeof(FreeBlockChain::Link));
#else
  (void)block;
  (void)size;
#endif
}

// Frees every block of `chain` through the general allocator.
void FreeBlockChainBlocks(FreeBlockChain chain, size_t block_size);

// `Tag` gives each user a recycler (and depot) of its own.
template <size_t kBlockSize, typename Tag>
class BlockRecycler {
 public:
  // The blocks a chain holds before it may move to the depot.
  static constexpr size_t kChainSize = 32;

  static_assert(kBlockSize >= sizeof(FreeBlockChain::Link));

  // A block of kBlockSize bytes, aligned for any ordinary type.
  static void* Allocate() {
    ThreadCache& cache = thread_cache_;
    if (cache.current.size == 0 && !Refill(cache))
      return ::operator new(kBlockSize);
    FreeBlockChain::Link* const link = cache.current.head;
    UnpoisonBlock(link, kBlockSize);
    cache.current.head = link->next;
    --cache.current.size;
    return link;
  }

  // Takes back a block that Allocate returned, on any thread.
  static void Free(void* block) {
    ThreadCache& cache = thread_cache_;
    if (cache.state != ThreadCache::State::kActive) {
      if (cache.state == ThreadCache::State::kExited) {
        ::operator delete(block);
        return;
      }
      Activate(cache);
    }
    if (cache.current.size == kChainSize) {
      // The spare chain goes to the threads that allocate more than they
      // free; the current one becomes the spare.
      if (cache.spare.size != 0)
        Depot().Put(cache.spare, kBlockSize);
      cache.spare = cache.current;
      cache.current = FreeBlockChain();
    }
    auto* const link = static_cast<FreeBlockChain::Link*>(block);
    link->next = cache.current.head;
    PoisonBlock(link, kBlockSize);
    cache.current.head = link;
    ++cache.current.size;
  }

  // The blocks the calling thread holds, and those in the depot.
  static size_t NumThreadBlocksForTesting() {
    return thread_cache_.current.size + thread_cache_.spare.size;
  }
  static size_t NumDepotBlocksForTesting() { return Depot().NumBlocksForTesting(); }

 private:
  // Plain data, so that reaching it costs no initialization check.
  struct ThreadCache {
    enum class State : unsigned char {
      // Nothing cached yet; the thread's exit hook is not set.
      kUnused,
      kActive,
      // The exit hook ran: blocks go straight to the general allocator.
      kExited,
    };
    FreeBlockChain current;
    FreeBlockChain spare;
    State state;
  };

  // Hands the thread's chains to the depot when the thread ends.
  struct ExitHook {
    ~ExitHook() {
      ThreadCache& cache = thread_cache_;
      if (cache.current.size != 0)
        Depot().Put(cache.current, kBlockSize);
      if (cache.spare.size != 0)
        Depot().Put(cache.spare, kBlockSize);
      cache.current = FreeBlockChain();
      cache.spare = FreeBlockChain();
      cache.state = ThreadCache::State::kExited;
    }
  };

  static FreeBlockDepot& Depot() {
    // Never destroyed: threads may free blocks until the process ends.
    static FreeBlockDepot* const depot = new FreeBlockDepot();
    return *depot;
  }

  static void Activate(ThreadCache& cache) {
    // Constructed (and its destructor registered) on first use.
    thread_local ExitHook exit_hook;
    (void)&exit_hook;
    cache.state = ThreadCache::State::kActive;
  }

  // Makes the current chain non-empty: the spare, else one from the depot.
  static bool Refill(ThreadCache& cache) {
    if (cache.spare.size != 0) {
      cache.current = cache.spare;
      cache.spare = FreeBlockChain();
      return true;
    }
    if (cache.state == ThreadCache::State::kExited)
      return false;
    FreeBlockChain chain = Depot().Take();
    if (chain.size == 0)
      return false;
    if (cache.state == ThreadCache::State::kUnused)
      Activate(cache);
    cache.current = chain;
    return true;
  }

  static thread_local constinit ThreadCache thread_cache_;
};

template <size_t kBlockSize, typename Tag>
thread_local constinit typename BlockRecycler<kBlockSize, Tag>::ThreadCache
    BlockRecycler<kBlockSize, Tag>::thread_cache_ = {};

}  // namespace base::internal

#endif  // BASE_TASK_THREAD_POOL_BLOCK_RECYCLER_H_
