// The allocator shim: one process-wide table of allocation functions over the
// C heap, with "call the new handler and retry" on failure, zero-filling
// reallocation, and aligned blocks with their own header.
//
// The shim does not replace the process's malloc or operator new: code that
// wants its behaviour calls AllocatorShim (or the table) directly, and the
// rest of the process keeps the C library's allocator (and the sanitizers'
// interceptors under test).
//
// Sizes are limited to kMaxAllocationSize bytes; a larger request fails with
// null. The new handler is the C++ run time's (std::set_new_handler): a
// handler that returns is taken to have freed memory, and a retry follows.

#ifndef BASE_ALLOCATOR_ALLOCATOR_SHIM_H_
#define BASE_ALLOCATOR_ALLOCATOR_SHIM_H_

#include <cstddef>
#include <cstdint>

namespace base::allocator {

// The largest size the heap hands out.
inline constexpr size_t kMaxAllocationSize = 0x7FFFEFFE;

struct AllocatorDispatch {
  using AllocFn = void*(const AllocatorDispatch* self, size_t size);
  using AllocZeroInitializedFn = void*(const AllocatorDispatch* self, size_t count, size_t size);
  using AllocAlignedFn = void*(const AllocatorDispatch* self, size_t alignment, size_t size);
  using ReallocFn = void*(const AllocatorDispatch* self, void* address, size_t size);
  using FreeFn = void(const AllocatorDispatch* self, void* address);
  using GetSizeEstimateFn = size_t(const AllocatorDispatch* self, void* address);
  using AlignedMallocFn = void*(const AllocatorDispatch* self, size_t size, size_t alignment);
  using AlignedReallocFn = void*(const AllocatorDispatch* self,
                                 void* address,
                                 size_t size,
                                 size_t alignment);
  using AlignedFreeFn = void(const AllocatorDispatch* self, void* address);
  using UnusedFn = void();

  // Null above kMaxAllocationSize.
  AllocFn* alloc_function;
  AllocFn* alloc_unchecked_function;
  // Null when count * size overflows; the block is zero-filled.
  AllocZeroInitializedFn* alloc_zero_initialized_function;
  // Unsupported: calling it stops the process.
  AllocAlignedFn* alloc_aligned_function;
  // Null address: alloc; size 0: free and null; null above the limit (the
  // block is kept).
  ReallocFn* realloc_function;
  // Null does nothing.
  FreeFn* free_function;
  // The usable size of a block; 0 for null.
  GetSizeEstimateFn* get_size_estimate_function;
  // Never called; keep the aligned entries in their slots.
  UnusedFn* unused[6];
  // Aligned blocks: the alignment must be a power of two (else the process
  // stops); the 32-bit word before the returned address holds its distance to
  // the heap block. Free and realloc stop the process on a corrupt word.
  AlignedMallocFn* aligned_malloc_function;
  AlignedReallocFn* aligned_realloc_function;
  AlignedFreeFn* aligned_free_function;

  // The table over the C heap; the only one in use.
  static const AllocatorDispatch default_dispatch;

  // The alloc-unchecked entry of the table in use; no new-handler retry.
  static void* AllocUnchecked(size_t size);
};

// The table in use.
const AllocatorDispatch* GetAllocatorDispatch();

class AllocatorShim {
 public:
  AllocatorShim() = delete;

  // The alloc entry, retried through the new handler while the new mode is
  // on; null when there is no handler.
  static void* Malloc(size_t size);
  // Zero-filled count * size bytes, same retry; null on overflow.
  static void* Calloc(size_t count, size_t size);
  // The realloc entry, same retry for a non-zero size. Size 0 frees the
  // block and returns null.
  static void* Realloc(void* address, size_t size);
  // Realloc to count * size bytes, zero-filling the bytes past the old usable
  // size when the block grows. An overflowing count * size stops the process.
  static void* Recalloc(void* address, size_t count, size_t size);
  static void Free(void* address);
  // The usable size of a block; 0 for null.
  static size_t GetSizeEstimate(void* address);

  // Aligned blocks (see AllocatorDispatch).
  static void* AlignedMalloc(size_t size, size_t alignment);
  static void* AlignedRealloc(void* address, size_t size, size_t alignment);
  static void AlignedFree(void* address);

  // Sets the new mode (non-zero: retry through the new handler on failure)
  // and returns the previous one. The mode is 0 at start.
  static int SetNewMode(int mode);

  // What operator new does over the shim: Malloc, then the new handler and a
  // retry for as long as a handler is installed; with none left the process
  // ends as out of memory. Never returns null.
  static void* OperatorNew(size_t size);
};

}  // namespace base::allocator

#endif  // BASE_ALLOCATOR_ALLOCATOR_SHIM_H_
