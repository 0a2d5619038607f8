#include "base/process/memory.h"

#include <cstring>

#include "base/allocator/allocator_shim.h"
#include "gtest/gtest.h"

namespace base {
namespace {

TEST(UncheckedMalloc, ReportsFailureInsteadOfStopping) {
  void* block = nullptr;
  ASSERT_TRUE(UncheckedMalloc(64, &block));
  ASSERT_NE(nullptr, block);
  std::memset(block, 0xAB, 64);
  UncheckedFree(block);

  block = reinterpret_cast<void*>(1);
  EXPECT_FALSE(UncheckedMalloc(allocator::kMaxAllocationSize + 1, &block));
  EXPECT_EQ(nullptr, block);
  UncheckedFree(nullptr);
}

TEST(TerminateBecauseOutOfMemoryDeathTest, EndsTheProcess) {
  // A parent that reads only the 8-bit status sees the code's low byte.
  EXPECT_EXIT(TerminateBecauseOutOfMemory(1234), ::testing::ExitedWithCode(0xE0000008 & 0xFF), "");
}

}  // namespace
}  // namespace base
