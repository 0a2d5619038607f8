/*
 * Checks that HeapSetInformation refuses other heaps, classes, information and lengths, and
 * accepts only the exact request that sets the flag.
 */
#include "winsys/base/heap.h"

#include "gtest/gtest.h"

namespace winsys {
namespace {

TEST(HeapTest, OnlyTerminationOnCorruptionOfTheProcessHeaps) {
  int information = 0;
  int heap = 0;
  struct Case {
    void* heap;
    HEAP_INFORMATION_CLASS information_class;
    void* information;
    size_t length;
  };
  // Each case changes one argument from the accepted request.
  const Case kRefused[] = {
      {&heap, HeapEnableTerminationOnCorruption, nullptr, 0},
      {nullptr, 0, nullptr, 0},
      {nullptr, HeapEnableTerminationOnCorruption, &information, sizeof(information)},
      {nullptr, HeapEnableTerminationOnCorruption, nullptr, 4},
  };
  for (const Case& c : kRefused) {
    SetLastError(0);
    EXPECT_FALSE(HeapSetInformation(c.heap, c.information_class, c.information, c.length));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  }
  // The flag must still be unset here, since all four refused calls left it alone. This also
  // relies on no earlier call in the process having set it.
  EXPECT_FALSE(IsHeapTerminationOnCorruptionEnabledForTesting());
  EXPECT_TRUE(HeapSetInformation(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0));
  EXPECT_TRUE(IsHeapTerminationOnCorruptionEnabledForTesting());
}

}  // namespace
}  // namespace winsys
