/*
 * Out-of-line parts of the depot: freeing a whole chain, and the locked Put and Take that move
 * chains between threads. Each keeps num_chains_hint_ equal to num_chains_ before releasing the
 * lock.
 */
#include "base/task/thread_pool/block_recycler.h"

#include <utility>

#include "base/check.h"

namespace base::internal {

void FreeBlockChainBlocks(FreeBlockChain chain, size_t block_size) {
  FreeBlockChain::Link* link = chain.head;
  while (link) {
    UnpoisonBlock(link, block_size);
    // Read the next link before the block is freed.
    FreeBlockChain::Link* const next = link->next;
    ::operator delete(link);
    link = next;
  }
}

void FreeBlockDepot::Put(FreeBlockChain chain, size_t block_size) {
  CHECK(chain.head);
  {
    AutoLock lock(lock_);
    if (num_chains_ < kMaxChains) {
      chains_[num_chains_++] = chain;
      num_chains_hint_.store(num_chains_, std::memory_order_relaxed);
      return;
    }
  }
  // Outside the lock: the general allocator may be slow.
  FreeBlockChainBlocks(chain, block_size);
}

FreeBlockChain FreeBlockDepot::Take() {
  // A stale relaxed read only costs a trip to the general allocator; the count is checked again
  // under the lock.
  if (num_chains_hint_.load(std::memory_order_relaxed) == 0)
    return FreeBlockChain();
  AutoLock lock(lock_);
  if (num_chains_ == 0)
    return FreeBlockChain();
  num_chains_hint_.store(num_chains_ - 1, std::memory_order_relaxed);
  // Last in, first out: the most recently stored chain is returned.
  return std::exchange(chains_[--num_chains_], FreeBlockChain());
}

size_t FreeBlockDepot::NumBlocksForTesting() const {
  AutoLock lock(lock_);
  size_t num_blocks = 0;
  for (size_t i = 0; i < num_chains_; ++i)
    num_blocks += chains_[i].size;
  return num_blocks;
}

}  // namespace base::internal
