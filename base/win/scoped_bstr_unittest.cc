/*
 * Checks ScopedBstr by reading each BSTR back through its stored length, so embedded NULs and
 * empty texts compare exactly. The cases are copying text, byte buffers of odd sizes, the
 * hand-offs among Reset, Release, Receive, moves and Swap, and process death when an allocation
 * cannot be met.
 */
#include "base/win/scoped_bstr.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "base/allocator/out_of_memory.h"
#include "gtest/gtest.h"

namespace base::win {
namespace {

std::u16string Text(winsys::BSTR bstr) {
  // Uses SysStringLen rather than the terminating NUL, so text with an embedded NUL such as "a\0b"
  // is read in full.
  return std::u16string(bstr, winsys::SysStringLen(bstr));
}

TEST(ScopedBstrTest, CopiesTextOfAnyLength) {
  struct Case {
    std::u16string_view text;
  } cases[] = {{u""}, {u"a"}, {std::u16string_view(u"a\0b", 3)}, {u"longer text with spaces"}};
  for (const Case& c : cases) {
    ScopedBstr bstr(c.text);
    ASSERT_NE(nullptr, bstr.Get());
    EXPECT_EQ(c.text.size(), bstr.Length());
    EXPECT_EQ(c.text, Text(bstr.Get()));
    // The terminator sits at index size even when the text itself holds NULs; for the empty text
    // that index is 0.
    EXPECT_EQ(0, bstr.Get()[c.text.size()]);

    ScopedBstr copy;
    winsys::BSTR allocated = copy.AllocateFromString(c.text);
    EXPECT_EQ(allocated, copy.Get());
    EXPECT_EQ(c.text, Text(copy.Get()));
    EXPECT_NE(bstr.Get(), copy.Get());
  }
}

TEST(ScopedBstrTest, AllocateBytesGivesZeroedBuffersOfOddSizes) {
  struct Case {
    size_t bytes;
    size_t length;
  } cases[] = {{0, 0}, {1, 0}, {3, 1}, {8, 4}, {9, 4}};
  for (const Case& c : cases) {
    ScopedBstr bstr(u"previous");
    winsys::BSTR buffer = bstr.AllocateBytes(c.bytes);
    ASSERT_EQ(buffer, bstr.Get());
    EXPECT_EQ(c.bytes, bstr.ByteLength()) << c.bytes;
    EXPECT_EQ(c.length, bstr.Length()) << c.bytes;
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
    // Reads bytes + 2 so the terminator after the buffer is checked as well.
    for (size_t i = 0; i < c.bytes + 2; ++i)
      EXPECT_EQ(0, bytes[i]) << c.bytes << " at " << i;
    std::memset(buffer, 'x', c.bytes);  // The whole buffer is the caller's.
  }
}

TEST(ScopedBstrTest, OwnershipMovesWithResetReleaseReceiveAndMoves) {
  ScopedBstr bstr(u"one");
  winsys::BSTR one = bstr.Get();
  bstr.Reset(one);  // Its own BSTR: kept, not freed.
  EXPECT_EQ(u"one", Text(bstr.Get()));

  winsys::BSTR released = bstr.Release();
  EXPECT_EQ(one, released);
  EXPECT_EQ(nullptr, bstr.Get());
  EXPECT_EQ(0u, bstr.Length());
  bstr.Reset(released);

  winsys::BSTR* slot = bstr.Receive();  // Frees "one".
  EXPECT_EQ(nullptr, *slot);
  *slot = winsys::SysAllocString(u"two");
  EXPECT_EQ(u"two", Text(bstr.Get()));

  ScopedBstr moved(std::move(bstr));
  EXPECT_EQ(nullptr, bstr.Get());
  EXPECT_EQ(u"two", Text(moved.Get()));
  ScopedBstr other(u"three");
  moved.Swap(other);
  EXPECT_EQ(u"three", Text(moved.Get()));
  EXPECT_EQ(u"two", Text(other.Get()));
  moved = std::move(other);
  EXPECT_EQ(u"two", Text(moved.Get()));
}

TEST(ScopedBstrDeathTest, RunningOutOfMemoryEndsTheProcess) {
  const int kOutOfMemory = static_cast<int>(kOutOfMemoryExitCode & 0xFF);
  // 0x80000000 and UINT32_MAX reach the allocation call and must fail there. On a 64-bit size_t,
  // SIZE_MAX - 8 exceeds UINT32_MAX and skips that call, and bytes + 2 still does not wrap.
  for (size_t bytes : {size_t{0x80000000}, size_t{UINT32_MAX}, SIZE_MAX - 8}) {
    EXPECT_EXIT(
        {
          ScopedBstr bstr;
          bstr.AllocateBytes(bytes);
        },
        testing::ExitedWithCode(kOutOfMemory), "")
        << bytes;
  }
}

}  // namespace
}  // namespace base::win
