/*
 * Tests the default table's size limit and the new-handler retry in and out of new mode. They also
 * cover the zero-filling of Calloc and Recalloc, the layout and limits of aligned blocks, and the
 * process stops on misuse. A counting new handler uninstalls itself after a set number of calls,
 * so the count shows how many retries an entry made. The fixture resets the handler and the new
 * mode after each test, so neither carries over.
 */
#include "base/allocator/allocator_shim.h"

#include <stdint.h>
#include <string.h>

#include <cstddef>
#include <new>
#include <vector>

#include "base/allocator/out_of_memory.h"
#include "gtest/gtest.h"

namespace base::allocator {
namespace {

constexpr size_t kMax = kMaxAllocationSize;

// Calls seen so far, and the call at which the handler removes itself.
int g_handler_calls = 0;
int g_handler_gives_up_after = 0;

// A new handler that "frees memory" a few times, then gives up by removing
// itself.
void CountingNewHandler() {
  // Removing itself makes the next CallNewHandler return false, so a retry loop ends after exactly
  // gives_up_after calls.
  if (++g_handler_calls >= g_handler_gives_up_after)
    std::set_new_handler(nullptr);
}

class AllocatorShimTest : public ::testing::Test {
 protected:
  void SetUp() override { g_handler_calls = 0; }
  void TearDown() override {
    std::set_new_handler(nullptr);
    AllocatorShim::SetNewMode(0);
  }
  void InstallHandler(int gives_up_after) {
    g_handler_gives_up_after = gives_up_after;
    std::set_new_handler(&CountingNewHandler);
  }
};

uint32_t OffsetWordBefore(void* address) {
  uint32_t offset;
  memcpy(&offset, static_cast<char*>(address) - 4, 4);
  return offset;
}

TEST_F(AllocatorShimTest, TableRefusesSizesAboveTheLimit) {
  const AllocatorDispatch* table = GetAllocatorDispatch();
  EXPECT_EQ(&AllocatorDispatch::default_dispatch, table);
  EXPECT_EQ(table->alloc_function, table->alloc_unchecked_function);
  struct Case {
    size_t size;
    bool ok;
  };
  // Both the alloc entry and AllocUnchecked reach DefaultAlloc, so they agree for each size;
  // freeing a null result does nothing.
  const Case kCases[] = {{0, true}, {1, true}, {4096, true}, {kMax + 1, false}, {SIZE_MAX, false}};
  for (const Case& c : kCases) {
    void* block = table->alloc_function(table, c.size);
    EXPECT_EQ(c.ok, block != nullptr) << c.size;
    table->free_function(table, block);
    void* unchecked = AllocatorDispatch::AllocUnchecked(c.size);
    EXPECT_EQ(c.ok, unchecked != nullptr) << c.size;
    AllocatorShim::Free(unchecked);
  }
  EXPECT_EQ(0u, AllocatorShim::GetSizeEstimate(nullptr));
  table->free_function(table, nullptr);
}

TEST_F(AllocatorShimTest, NewHandlerIsRetriedOnlyInNewMode) {
  InstallHandler(3);
  // New mode is still 0, so the failure returns at once without calling the handler.
  EXPECT_EQ(nullptr, AllocatorShim::Malloc(kMax + 1));
  EXPECT_EQ(0, g_handler_calls);

  EXPECT_EQ(0, AllocatorShim::SetNewMode(1));
  // With the mode on, calls 1 and 2 return and are retried; call 3 removes the handler, and the
  // next failure returns null.
  EXPECT_EQ(nullptr, AllocatorShim::Malloc(kMax + 1));
  EXPECT_EQ(3, g_handler_calls);

  InstallHandler(2);
  g_handler_calls = 0;
  // kMax * 2 does not overflow but is over the limit, so every try fails.
  EXPECT_EQ(nullptr, AllocatorShim::Calloc(kMax, 2));
  EXPECT_EQ(2, g_handler_calls);

  void* block = AllocatorShim::Malloc(8);
  ASSERT_NE(nullptr, block);
  InstallHandler(2);
  g_handler_calls = 0;
  // DefaultRealloc refuses the size and keeps the block, so it can still be written and freed
  // below.
  EXPECT_EQ(nullptr, AllocatorShim::Realloc(block, kMax + 1));
  EXPECT_EQ(2, g_handler_calls);
  // A refused growth keeps the block.
  memset(block, 1, 8);
  // SetNewMode returns the 1 set earlier.
  EXPECT_EQ(1, AllocatorShim::SetNewMode(0));
  AllocatorShim::Free(block);
}

TEST_F(AllocatorShimTest, ReallocToZeroFreesWithoutTheNewHandler) {
  AllocatorShim::SetNewMode(1);
  InstallHandler(100);
  void* block = AllocatorShim::Malloc(32);
  ASSERT_NE(nullptr, block);
  // Size 0 frees and returns null, and the loop's size check stops any retry, so the handler is
  // never called.
  EXPECT_EQ(nullptr, AllocatorShim::Realloc(block, 0));
  EXPECT_EQ(0, g_handler_calls);
  // A null block is allocated.
  void* fresh = AllocatorShim::Realloc(nullptr, 16);
  EXPECT_NE(nullptr, fresh);
  AllocatorShim::Free(fresh);
}

TEST_F(AllocatorShimTest, CallocZeroFillsAndRefusesOverflow) {
  // (SIZE_MAX / 2) * 3 overflows, so the table returns null; the mode is 0 here, so there is no
  // retry.
  EXPECT_EQ(nullptr, AllocatorShim::Calloc(SIZE_MAX / 2, 3));
  auto* bytes = static_cast<unsigned char*>(AllocatorShim::Calloc(10, 10));
  ASSERT_NE(nullptr, bytes);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(0, bytes[i]) << i;
  AllocatorShim::Free(bytes);
}

TEST_F(AllocatorShimTest, RecallocZeroFillsOnlyTheAddedBytes) {
  auto* bytes = static_cast<unsigned char*>(AllocatorShim::Malloc(16));
  ASSERT_NE(nullptr, bytes);
  memset(bytes, 0xAB, 16);
  // The usable size may exceed 16; Recalloc zeroes from it, so only bytes past it are checked for
  // zero.
  const size_t old_size = AllocatorShim::GetSizeEstimate(bytes);
  ASSERT_GE(old_size, 16u);
  ASSERT_LT(old_size, 256u);
  // 64 * 4 = 256 bytes; the first 16 keep 0xAB.
  bytes = static_cast<unsigned char*>(AllocatorShim::Recalloc(bytes, 64, 4));
  ASSERT_NE(nullptr, bytes);
  for (size_t i = 0; i < 16; ++i)
    EXPECT_EQ(0xAB, bytes[i]) << i;
  for (size_t i = old_size; i < 256; ++i)
    EXPECT_EQ(0, bytes[i]) << i;
  // A zero count gives size 0, which frees the block and returns null.
  EXPECT_EQ(nullptr, AllocatorShim::Recalloc(bytes, 0, 4));
}

TEST_F(AllocatorShimTest, AlignedBlocksKeepTheirDistanceBeforeTheAddress) {
  const size_t kAlignments[] = {1, 2, 4, 8, 16, 64, 4096};
  const size_t kSizes[] = {0, 1, 3, 100, 5000};
  for (size_t alignment : kAlignments) {
    for (size_t size : kSizes) {
      void* block = AllocatorShim::AlignedMalloc(size, alignment);
      ASSERT_NE(nullptr, block) << alignment << " " << size;
      // Alignments below 4 are raised to 4, the size of the offset word.
      const size_t effective = alignment < 4 ? 4 : alignment;
      EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % effective) << alignment << " " << size;
      const uint32_t offset = OffsetWordBefore(block);
      EXPECT_GE(offset, 4u) << alignment << " " << size;
      // The offset stays within 4 to alignment + 3, the range that padding of max(alignment, 4) +
      // 3 allows.
      EXPECT_LE(offset, effective + 3) << alignment << " " << size;
      // Writing all size bytes uses the whole payload area past the offset.
      memset(block, 0x5A, size);
      AllocatorShim::AlignedFree(block);
    }
  }
  AllocatorShim::AlignedFree(nullptr);
}

TEST_F(AllocatorShimTest, AlignedSizesNearTheTopDoNotWrap) {
  // With alignment 64 the padding is 67, so kMax - 66 is one above the largest size allowed. The
  // SIZE_MAX values would wrap if the padding were added before the check.
  const size_t kSizes[] = {kMax, kMax - 66, SIZE_MAX, SIZE_MAX - 66, SIZE_MAX - 3};
  void* small = AllocatorShim::AlignedMalloc(8, 64);
  ASSERT_NE(nullptr, small);
  for (size_t size : kSizes) {
    EXPECT_EQ(nullptr, AllocatorShim::AlignedMalloc(size, 64)) << size;
    // AlignedRealloc refuses these too and leaves small allocated for the free below.
    EXPECT_EQ(nullptr, AllocatorShim::AlignedRealloc(small, size, 64)) << size;
  }
  // An alignment of 2^63 makes the padding alone exceed the limit.
  EXPECT_EQ(nullptr, AllocatorShim::AlignedMalloc(8, size_t{1} << 63));
  AllocatorShim::AlignedFree(small);
}

TEST_F(AllocatorShimTest, AlignedReallocStaysOrMovesWithTheContent) {
  // A null address makes AlignedRealloc allocate: 200 bytes plus 67 of padding, 267 in all.
  auto* block = static_cast<unsigned char*>(AllocatorShim::AlignedRealloc(nullptr, 200, 64));
  ASSERT_NE(nullptr, block);
  for (int i = 0; i < 200; ++i)
    block[i] = static_cast<unsigned char>(i);
  // A block that has the room stays where it is.
  EXPECT_EQ(block, AllocatorShim::AlignedRealloc(block, 100, 64));
  // A second shrink reads the same offset word and stays too: 100 bytes need 167, and the block
  // was asked for 267.
  EXPECT_EQ(block, AllocatorShim::AlignedRealloc(block, 100, 64));

  // 100000 exceeds the usable size. A new aligned block is made, the old bytes are copied up to
  // the old usable end, and the old block is freed.
  auto* moved = static_cast<unsigned char*>(AllocatorShim::AlignedRealloc(block, 100000, 64));
  ASSERT_NE(nullptr, moved);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(moved) % 64);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(i, moved[i]) << i;
  memset(moved, 0, 100000);
  // Size 0 frees the aligned block and returns null.
  EXPECT_EQ(nullptr, AllocatorShim::AlignedRealloc(moved, 0, 64));
}

TEST_F(AllocatorShimTest, OperatorNewEndsTheProcessWhenTheHandlerGivesUp) {
  void* block = AllocatorShim::OperatorNew(24);
  ASSERT_NE(nullptr, block);
  AllocatorShim::Free(block);
  // In the child the mode is 0, so Malloc fails once per pass. OperatorNew calls the handler twice
  // itself, then finds none and ends the process. An exit status keeps only the low 8 bits, hence
  // the & 0xFF.
  EXPECT_EXIT(
      {
        InstallHandler(2);
        AllocatorShim::OperatorNew(kMax + 1);
      },
      ::testing::ExitedWithCode(static_cast<int>(kOutOfMemoryExitCode & 0xFF)), "");
}

using AllocatorShimDeathTest = AllocatorShimTest;

TEST_F(AllocatorShimDeathTest, MisuseOfAlignedBlocksStopsTheProcess) {
  struct Case {
    const char* name;
    void (*misuse)();
  };
  // Alignments 3 and 0 fail the power-of-two check in AlignedBlockSize, and 48 fails it in
  // AlignedRealloc. A zero or all-ones offset word falls outside 1 to kMaxAlignedOffset. The
  // alloc-aligned entry crashes at once. SIZE_MAX / 2 * 3 overflows in Recalloc.
  const Case kCases[] = {
      {"alignment 3", [] { AllocatorShim::AlignedMalloc(8, 3); }},
      {"alignment 0", [] { AllocatorShim::AlignedMalloc(8, 0); }},
      {"realloc alignment 48",
       [] { AllocatorShim::AlignedRealloc(AllocatorShim::AlignedMalloc(8, 16), 16, 48); }},
      {"zero offset word",
       [] {
         void* block = AllocatorShim::AlignedMalloc(8, 16);
         memset(static_cast<char*>(block) - 4, 0, 4);
         AllocatorShim::AlignedFree(block);
       }},
      {"huge offset word",
       [] {
         void* block = AllocatorShim::AlignedMalloc(8, 16);
         memset(static_cast<char*>(block) - 4, 0xFF, 4);
         AllocatorShim::AlignedRealloc(block, 32, 16);
       }},
      {"alloc-aligned entry",
       [] {
         const AllocatorDispatch* table = GetAllocatorDispatch();
         table->alloc_aligned_function(table, 16, 16);
       }},
      {"recalloc overflow", [] { AllocatorShim::Recalloc(nullptr, SIZE_MAX / 2, 3); }},
  };
  for (const Case& c : kCases)
    EXPECT_DEATH(c.misuse(), "") << c.name;
}

}  // namespace
}  // namespace base::allocator
