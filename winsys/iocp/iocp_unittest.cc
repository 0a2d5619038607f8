/*
 * Tests the completion-port functions from outside. A fixture makes one port per test and closes
 * it afterwards. The tests check packet order and fields, time-outs, a wait woken by another
 * thread, each packet going to exactly one of several competing waiters, and the errors for
 * refused arguments and for handles that are not ports. Packets carry made-up OVERLAPPED pointers,
 * which a port only carries and never reads, so each packet can be told apart by its pointer
 * value.
 */
#include "winsys/iocp/iocp.h"

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "winsys/sync/sync.h"

namespace winsys {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Gives a number the type of an OVERLAPPED pointer. The result is only compared, never
// dereferenced, so packets can be told apart without real I/O structures.
OVERLAPPED* FakeOverlapped(uintptr_t value) {
  return reinterpret_cast<OVERLAPPED*>(value);
}

class CompletionPortTest : public testing::Test {
 protected:
  void SetUp() override {
    // The concurrency value 1 is accepted but not enforced, so it has no effect on the tests
    // below.
    port_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    ASSERT_NE(nullptr, port_);
  }
  // Closing the port also discards any packets a test left queued, as the last test shows.
  void TearDown() override { EXPECT_TRUE(CloseHandle(port_)); }

  HANDLE port_ = nullptr;
};

TEST_F(CompletionPortTest, PacketsComeOutInOrderWithTheirFields) {
  ASSERT_TRUE(PostQueuedCompletionStatus(port_, 10, 100, FakeOverlapped(0x1000)));
  ASSERT_TRUE(PostQueuedCompletionStatus(port_, 20, 200, nullptr));
  // This packet goes through PostCompletionPacket with an error, so it comes out as a failed I/O:
  // the call returns 0, the outputs are filled and the packet's error becomes the last error.
  ASSERT_TRUE(PostCompletionPacket(port_, 30, 300, FakeOverlapped(0x3000), ERROR_HANDLE_EOF));

  struct Expected {
    BOOL ok;
    DWORD bytes;
    ULONG_PTR key;
    OVERLAPPED* overlapped;
    DWORD error;
  };
  const Expected kOrder[] = {
      {1, 10, 100, FakeOverlapped(0x1000), 0},
      {1, 20, 200, nullptr, 0},
      {0, 30, 300, FakeOverlapped(0x3000), ERROR_HANDLE_EOF},
  };
  for (const Expected& expected : kOrder) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    // The non-null seed means a call that left `overlapped` untouched would fail the check against
    // the null pointer of the second packet.
    OVERLAPPED* overlapped = FakeOverlapped(1);
    SetLastError(0);
    // A time-out of 0 only looks, but all three packets were posted beforehand, so each call finds
    // its packet at once and in posting order.
    EXPECT_EQ(expected.ok, GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, 0));
    EXPECT_EQ(expected.bytes, bytes);
    EXPECT_EQ(expected.key, key);
    EXPECT_EQ(expected.overlapped, overlapped);
    // The last error is checked only for the failed packet; for successful packets the test does
    // not look at it.
    if (!expected.ok) {
      EXPECT_EQ(expected.error, GetLastError());
    }
  }
}

TEST_F(CompletionPortTest, TimeoutsWithoutPackets) {
  // With 0 the call only looks; with 30 it really sleeps in the wait. Both must end with
  // WAIT_TIMEOUT and a null `overlapped`, and the elapsed time must be at least the time-out.
  for (const DWORD timeout : {0u, 30u}) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    // The non-null seed shows that the call itself writes null when it times out.
    OVERLAPPED* overlapped = FakeOverlapped(1);
    const Clock::time_point start = Clock::now();
    SetLastError(0);
    EXPECT_FALSE(GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, timeout));
    EXPECT_GE(Clock::now() - start, milliseconds(timeout));
    EXPECT_EQ(WAIT_TIMEOUT, GetLastError());
    EXPECT_EQ(nullptr, overlapped);
  }
}

TEST_F(CompletionPortTest, InfiniteWaitEndsWithAPostFromAnotherThread) {
  std::thread poster([&] {
    // The sleep makes it likely that the main thread is already blocked in the INFINITE wait, so
    // the post has to wake it rather than being found on entry.
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_TRUE(PostQueuedCompletionStatus(port_, 5, 6, FakeOverlapped(7)));
  });
  DWORD bytes = 0;
  ULONG_PTR key = 0;
  OVERLAPPED* overlapped = nullptr;
  EXPECT_TRUE(GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, INFINITE));
  EXPECT_EQ(5u, bytes);
  EXPECT_EQ(6u, key);
  EXPECT_EQ(FakeOverlapped(7), overlapped);
  poster.join();
}

TEST_F(CompletionPortTest, EveryPacketReachesExactlyOneWaiter) {
  constexpr int kPosters = 4;
  constexpr int kPerPoster = 500;
  constexpr int kTakers = 4;
  std::vector<std::thread> threads;
  std::vector<std::vector<ULONG_PTR>> taken(kTakers);
  // Counts packets not yet taken; every taker loops until it reaches 0.
  std::atomic<int> remaining{kPosters * kPerPoster};
  for (int t = 0; t < kTakers; ++t) {
    threads.emplace_back([&, t] {
      while (remaining.load() > 0) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        // The 10 ms time-out lets an idle taker recheck `remaining`, so all takers exit once the
        // last packet is taken instead of blocking forever.
        if (GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, 10)) {
          taken[t].push_back(key);
          --remaining;
        }
      }
    });
  }
  for (int p = 0; p < kPosters; ++p) {
    // Keys are p * 500 + i + 1, so the four posters together post each key from 1 to 2000 exactly
    // once; for example, poster 2's first key is 1001.
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerPoster; ++i)
        EXPECT_TRUE(PostQueuedCompletionStatus(port_, 0, p * kPerPoster + i + 1, nullptr));
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // A multiset keeps duplicates, so a packet handed to two takers shows up as a repeated key and
  // breaks the run 1, 2, 3 and so on checked below.
  std::multiset<ULONG_PTR> all;
  for (const auto& keys : taken)
    all.insert(keys.begin(), keys.end());
  // The size check catches lost packets; the ordered walk after it catches duplicated or wrong
  // keys.
  ASSERT_EQ(static_cast<size_t>(kPosters * kPerPoster), all.size());
  ULONG_PTR expected = 1;
  for (ULONG_PTR key : all)
    EXPECT_EQ(expected++, key);
}

TEST(CompletionPortCreateTest, RefusesWhatIsNotBuiltAndOtherHandles) {
  // Comparing the open-handle count at the end shows that the event and the closed port (queued
  // packet included) were both released.
  const int open_before = GetOpenHandleCountForTesting();
  HANDLE event = CreateEventW(nullptr, 1, 0, nullptr);
  ASSERT_NE(nullptr, event);

  SetLastError(0);
  EXPECT_EQ(nullptr, CreateIoCompletionPort(event, nullptr, 0, 1));
  EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());
  SetLastError(0);
  EXPECT_EQ(nullptr, CreateIoCompletionPort(INVALID_HANDLE_VALUE, event, 0, 1));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());

  // An event is not a port.
  SetLastError(0);
  EXPECT_FALSE(PostQueuedCompletionStatus(event, 0, 0, nullptr));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  DWORD bytes = 0;
  ULONG_PTR key = 0;
  OVERLAPPED* overlapped = FakeOverlapped(1);
  SetLastError(0);
  EXPECT_FALSE(GetQueuedCompletionStatus(event, &bytes, &key, &overlapped, 0));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  // The OVERLAPPED output is nulled even on the invalid-handle path.
  EXPECT_EQ(nullptr, overlapped);
  SetLastError(0);
  // The handle is an event, yet the error is ERROR_INVALID_PARAMETER, so a null output is reported
  // before the kind of handle is checked.
  EXPECT_FALSE(GetQueuedCompletionStatus(event, &bytes, nullptr, &overlapped, 0));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  ASSERT_TRUE(CloseHandle(event));

  // A closed port is gone, with its queued packets.
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_NE(nullptr, port);
  ASSERT_TRUE(PostQueuedCompletionStatus(port, 1, 2, nullptr));
  ASSERT_TRUE(CloseHandle(port));
  SetLastError(0);
  // After CloseHandle the old handle value no longer names a port.
  EXPECT_FALSE(PostQueuedCompletionStatus(port, 0, 0, nullptr));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_EQ(open_before, GetOpenHandleCountForTesting());
}

}  // namespace
}  // namespace winsys
