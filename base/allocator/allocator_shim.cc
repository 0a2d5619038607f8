/*
 * Implements the default allocation table over the C heap and the shim entry points that call
 * through it. Each AllocatorShim method fetches the table, which is always default_dispatch, and
 * calls one entry with the table as self. Malloc, Calloc and Realloc loop on failure through the
 * installed new handler while SetNewMode has turned retrying on. The aligned entries over-allocate
 * from malloc and place the result at the requested alignment. They store its distance to the
 * malloc'd block in the 32-bit word just before it, and free and realloc read that word back.
 */
#include "base/allocator/allocator_shim.h"

#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "base/allocator/out_of_memory.h"
#include "base/check.h"
#include "base/immediate_crash.h"

namespace base::allocator {

namespace {

// g_new_mode holds the value SetNewMode returns; the retry loops read only
// g_retry_with_new_handler, with relaxed ordering.
std::atomic<int> g_new_mode{0};
std::atomic<bool> g_retry_with_new_handler{false};
std::atomic<bool> g_new_mode_was_set{false};

// An aligned block's offset word is never 0 and never beyond the largest
// block.
constexpr uint32_t kMaxAlignedOffset = 0x7FFFEFFF;

// Calls the run time's new handler; false when there is none. A handler that
// returns has freed memory.
bool CallNewHandler(size_t) {
  // The size is not passed on, because std::new_handler takes no arguments.
  std::new_handler handler = std::get_new_handler();
  if (!handler)
    return false;
  handler();
  return true;
}

bool IsPowerOfTwo(size_t value) {
  return value != 0 && (value & (value - 1)) == 0;
}

// The padded size of an aligned block; false when it would exceed the heap's
// limit. Checked before adding so that no size wraps around.
bool AlignedBlockSize(size_t size, size_t alignment, size_t* block_size) {
  CHECK(IsPowerOfTwo(alignment));
  // Padding covers the largest shift to the alignment plus the 4-byte offset word, with alignments
  // below 4 raised to 4. Example: alignment 64 gives 67, so 100 bytes need a 167-byte block.
  const size_t padding = std::max<size_t>(alignment, 4) + 3;
  // Comparing against kMaxAllocationSize - padding never overflows: size SIZE_MAX - 3 fails here
  // instead of wrapping to a small block size.
  if (padding > kMaxAllocationSize || size > kMaxAllocationSize - padding)
    return false;
  *block_size = size + padding;
  return true;
}

uint32_t ReadAlignedOffset(void* address) {
  uint32_t offset;
  memcpy(&offset, static_cast<char*>(address) - sizeof(offset), sizeof(offset));
  // DefaultAlignedMalloc always writes at least 4. A word outside this range stops the process
  // before it can be used to find the block to free.
  CHECK(offset >= 1 && offset <= kMaxAlignedOffset);
  return offset;
}

void* DefaultAlloc(const AllocatorDispatch*, size_t size) {
  if (size > kMaxAllocationSize)
    return nullptr;
  return malloc(size);
}

void* DefaultAllocZeroInitialized(const AllocatorDispatch*, size_t count, size_t size) {
  size_t total;
  if (__builtin_mul_overflow(count, size, &total) || total > kMaxAllocationSize)
    return nullptr;
  // The product was checked above, so calloc gets one element of the total size.
  return calloc(1, total);
}

void* DefaultAllocAligned(const AllocatorDispatch*, size_t, size_t) {
  IMMEDIATE_CRASH();
}

void* DefaultRealloc(const AllocatorDispatch* self, void* address, size_t size) {
  if (!address)
    return DefaultAlloc(self, size);
  if (size == 0) {
    free(address);
    return nullptr;
  }
  if (size > kMaxAllocationSize)
    return nullptr;
  return realloc(address, size);
}

void DefaultFree(const AllocatorDispatch*, void* address) {
  if (address)
    free(address);
}

size_t DefaultGetSizeEstimate(const AllocatorDispatch*, void* address) {
  return address ? malloc_usable_size(address) : 0;
}

void* DefaultAlignedMalloc(const AllocatorDispatch*, size_t size, size_t alignment) {
  size_t block_size;
  if (!AlignedBlockSize(size, alignment, &block_size))
    return nullptr;
  char* block = static_cast<char*>(malloc(block_size));
  if (!block)
    return nullptr;
  const uintptr_t align = std::max<size_t>(alignment, 4);
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  // Rounding start + align + 3 down to the alignment lands 4 to align + 3 bytes past start. That
  // leaves room for the offset word and keeps size bytes inside the block. Example: start 0x1000,
  // align 64: 0x1043 rounds down to 0x1040, offset 64.
  const uintptr_t result = (start + align + 3) & ~(align - 1);
  const uint32_t offset = static_cast<uint32_t>(result - start);
  memcpy(block + offset - sizeof(offset), &offset, sizeof(offset));
  return block + offset;
}

void DefaultAlignedFree(const AllocatorDispatch*, void* address) {
  if (!address)
    return;
  // Subtracting the stored offset gives back the pointer malloc returned.
  free(static_cast<char*>(address) - ReadAlignedOffset(address));
}

void* DefaultAlignedRealloc(const AllocatorDispatch* self,
                            void* address,
                            size_t size,
                            size_t alignment) {
  size_t block_size;
  if (!address)
    return DefaultAlignedMalloc(self, size, alignment);
  // Checked before the size-0 path, which frees without reaching AlignedBlockSize, so a bad
  // alignment stops the process on every non-null call.
  CHECK(IsPowerOfTwo(alignment));
  if (size == 0) {
    DefaultAlignedFree(self, address);
    return nullptr;
  }
  if (!AlignedBlockSize(size, alignment, &block_size))
    return nullptr;
  const uint32_t offset = ReadAlignedOffset(address);
  char* block = static_cast<char*>(address) - offset;
  // The heap cannot grow a block in place here; a block that already has the
  // room stays where it is.
  const size_t usable = malloc_usable_size(block);
  // block_size allows for the largest possible offset, so a usable size at least that large holds
  // size bytes past the current offset. A shrink therefore always keeps the address.
  if (usable >= block_size)
    return address;
  void* moved = DefaultAlignedMalloc(self, size, alignment);
  if (!moved)
    return nullptr;
  // usable - offset is what the old block holds past the address, so the copy neither reads past
  // the old block nor writes past size bytes.
  memcpy(moved, address, std::min(usable - offset, size));
  DefaultAlignedFree(self, address);
  return moved;
}

const AllocatorDispatch* Dispatch() {
  return &AllocatorDispatch::default_dispatch;
}

bool ShouldRetry() {
  return g_retry_with_new_handler.load(std::memory_order_relaxed);
}

}  // namespace

// Entries follow the struct's field order. Alloc and alloc-unchecked share DefaultAlloc, so the
// unchecked path differs only in having no retry loop in front of it.
const AllocatorDispatch AllocatorDispatch::default_dispatch = {
    &DefaultAlloc,
    &DefaultAlloc,
    &DefaultAllocZeroInitialized,
    &DefaultAllocAligned,
    &DefaultRealloc,
    &DefaultFree,
    &DefaultGetSizeEstimate,
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    &DefaultAlignedMalloc,
    &DefaultAlignedRealloc,
    &DefaultAlignedFree,
};

const AllocatorDispatch* GetAllocatorDispatch() {
  return Dispatch();
}

void* AllocatorDispatch::AllocUnchecked(size_t size) {
  const AllocatorDispatch* table = Dispatch();
  return table->alloc_unchecked_function(table, size);
}

void* AllocatorShim::Malloc(size_t size) {
  const AllocatorDispatch* table = Dispatch();
  void* result;
  // The loop ends on success, when retrying is off, or when no handler remains; each returning
  // handler call is taken as freed memory for the next try.
  while (!(result = table->alloc_function(table, size)) && ShouldRetry()) {
    if (!CallNewHandler(size))
      return nullptr;
  }
  return result;
}

void* AllocatorShim::Calloc(size_t count, size_t size) {
  const AllocatorDispatch* table = Dispatch();
  void* result;
  while (!(result = table->alloc_zero_initialized_function(table, count, size)) && ShouldRetry()) {
    if (!CallNewHandler(size))
      return nullptr;
  }
  return result;
}

void* AllocatorShim::Realloc(void* address, size_t size) {
  const AllocatorDispatch* table = Dispatch();
  void* result;
  // size != 0 ends the loop after a size-0 call has freed the block and returned null, so the
  // freed address is never passed in again.
  while (!(result = table->realloc_function(table, address, size)) && size != 0 && ShouldRetry()) {
    if (!CallNewHandler(size))
      return nullptr;
  }
  return result;
}

void* AllocatorShim::Recalloc(void* address, size_t count, size_t size) {
  const AllocatorDispatch* table = Dispatch();
  // The usable size before the realloc marks where new bytes begin; for a null address it is 0 and
  // the whole new block is zeroed.
  const size_t old_size = table->get_size_estimate_function(table, address);
  size_t new_size;
  CHECK(!__builtin_mul_overflow(count, size, &new_size));
  void* result = Realloc(address, new_size);
  // Skipped on failure and on shrink; for size 0 Realloc has freed the block and returned null.
  if (result && new_size > old_size)
    memset(static_cast<char*>(result) + old_size, 0, new_size - old_size);
  return result;
}

void AllocatorShim::Free(void* address) {
  const AllocatorDispatch* table = Dispatch();
  table->free_function(table, address);
}

size_t AllocatorShim::GetSizeEstimate(void* address) {
  const AllocatorDispatch* table = Dispatch();
  return table->get_size_estimate_function(table, address);
}

void* AllocatorShim::AlignedMalloc(size_t size, size_t alignment) {
  const AllocatorDispatch* table = Dispatch();
  return table->aligned_malloc_function(table, size, alignment);
}

void* AllocatorShim::AlignedRealloc(void* address, size_t size, size_t alignment) {
  const AllocatorDispatch* table = Dispatch();
  return table->aligned_realloc_function(table, address, size, alignment);
}

void AllocatorShim::AlignedFree(void* address) {
  const AllocatorDispatch* table = Dispatch();
  table->aligned_free_function(table, address);
}

int AllocatorShim::SetNewMode(int mode) {
  g_new_mode_was_set.store(true, std::memory_order_relaxed);
  g_retry_with_new_handler.store(mode != 0, std::memory_order_relaxed);
  // exchange returns the earlier mode, 0 until the first call.
  return g_new_mode.exchange(mode, std::memory_order_relaxed);
}

void* AllocatorShim::OperatorNew(size_t size) {
  // Malloc may already have run the handler in new mode. This loop calls it again even with the
  // mode off, and ends the process as out of memory once no handler is installed.
  for (;;) {
    if (void* result = Malloc(size))
      return result;
    if (!CallNewHandler(size))
      TerminateBecauseOutOfMemory(size);
  }
}

}  // namespace base::allocator
