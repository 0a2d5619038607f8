/*
 * Tests ScopedHandle and ScopedGenericHandle against real event objects. ScopedHandle's adopting
 * and giving up is checked through the verifier's tracked count and by whether the event still
 * accepts a signal. ScopedGenericHandle is checked for closing directly, adopting through its
 * receiver, and stopping the process when reset to the handle it holds.
 */
#include "base/win/scoped_handle.h"

#include <utility>

#include "base/win/handle_verifier.h"
#include "gtest/gtest.h"
#include "winsys/base/last_error.h"
#include "winsys/handles/handles.h"
#include "winsys/sync/sync.h"

namespace base::win {
namespace {

// Creates an unnamed, manual-reset event that starts unsignalled. A failed creation is recorded as
// a test failure, but the null is still returned.
winsys::HANDLE NewEvent() {
  winsys::HANDLE event = winsys::CreateEventW(nullptr, true, false, nullptr);
  EXPECT_NE(nullptr, event);
  return event;
}

// Whether `handle` is still open (a signal succeeds only on a live event).
bool IsOpen(winsys::HANDLE handle) {
  return winsys::SetEvent(handle) != 0;
}

class ScopedHandleTest : public ::testing::Test {
 protected:
  size_t Tracked() { return GetHandleVerifier()->TrackedCountForTesting(); }
};

TEST_F(ScopedHandleTest, InvalidValuesMeanNoHandle) {
  const winsys::HANDLE kInvalid[] = {nullptr, winsys::INVALID_HANDLE_VALUE};
  for (winsys::HANDLE value : kInvalid) {
    ScopedHandle handle(value);
    EXPECT_FALSE(handle.is_valid()) << value;
    EXPECT_EQ(nullptr, handle.get()) << value;
  }
}

TEST_F(ScopedHandleTest, OwnsTracksAndClosesItsHandle) {
  // Expectations compare against this baseline rather than zero, because the verifier counts
  // handles for the whole process.
  const size_t tracked = Tracked();
  winsys::HANDLE event = NewEvent();
  {
    ScopedHandle handle(event);
    EXPECT_TRUE(handle.is_valid());
    EXPECT_EQ(event, handle.get());
    EXPECT_EQ(tracked + 1, Tracked());
  }
  EXPECT_EQ(tracked, Tracked());
  // The signal fails here only because the owner closed the event when its scope ended.
  EXPECT_FALSE(IsOpen(event));
}

TEST_F(ScopedHandleTest, TakeGivesUpWithoutClosing) {
  const size_t tracked = Tracked();
  ScopedHandle handle(NewEvent());
  winsys::HANDLE event = handle.Take();
  EXPECT_FALSE(handle.is_valid());
  // Take removes the handle from the verifier's count as well, so closing it directly below does
  // not go through the verifier.
  EXPECT_EQ(tracked, Tracked());
  EXPECT_TRUE(IsOpen(event));
  EXPECT_NE(0, winsys::CloseHandle(event));
}

TEST_F(ScopedHandleTest, MoveHandsTheHandleToTheNewOwner) {
  const size_t tracked = Tracked();
  winsys::HANDLE event = NewEvent();
  ScopedHandle first(event);
  ScopedHandle second(std::move(first));
  EXPECT_FALSE(first.is_valid());
  EXPECT_EQ(event, second.get());
  ScopedHandle third;
  third = std::move(second);
  EXPECT_EQ(event, third.get());
  // After two moves the count is still one above the baseline, so moving does not register the
  // handle a second time.
  EXPECT_EQ(tracked + 1, Tracked());
  // The new owner may give it up: it is the one tracked now.
  EXPECT_NE(0, winsys::CloseHandle(third.Take()));
}

TEST_F(ScopedHandleTest, SetClosesTheOldHandleAndKeepsTheLastError) {
  winsys::HANDLE first = NewEvent();
  winsys::HANDLE second = NewEvent();
  ScopedHandle handle(first);
  // The last error is set just before Set, so the test can see whether closing the first event
  // overwrote it.
  winsys::SetLastError(winsys::ERROR_ACCESS_DENIED);
  handle.Set(second);
  EXPECT_EQ(winsys::ERROR_ACCESS_DENIED, winsys::GetLastError());
  EXPECT_FALSE(IsOpen(first));
  EXPECT_EQ(second, handle.get());
  // Setting the same handle again keeps it.
  handle.Set(second);
  // The second Set with the held handle must leave it open; otherwise the event would refuse the
  // signal.
  EXPECT_TRUE(IsOpen(second));
  handle.Set(nullptr);
  EXPECT_FALSE(IsOpen(second));
}

TEST(ScopedGenericHandle, ResetClosesDirectlyAndReceiverAdopts) {
  winsys::HANDLE event = NewEvent();
  ScopedGenericHandle handle(event);
  // Reset with no argument closes the event and holds null, which is what is_valid checks for.
  handle.Reset();
  EXPECT_FALSE(handle.is_valid());
  EXPECT_FALSE(IsOpen(event));

  winsys::HANDLE received = NewEvent();
  *handle.Receive().get() = received;
  // The temporary receiver is destroyed at the end of the previous statement, so by this line the
  // holder has adopted what was written through get().
  EXPECT_EQ(received, handle.get());
  // Release hands the event back so the test closes it, not the owner.
  EXPECT_NE(0, winsys::CloseHandle(handle.Release()));
}

TEST(ScopedGenericHandleDeathTest, ResetWithTheHeldHandleStopsTheProcess) {
  // The empty matcher accepts any death message; only the stop itself is checked.
  EXPECT_DEATH(
      {
        ScopedGenericHandle handle(NewEvent());
        handle.Reset(handle.get());
      },
      "");
}

}  // namespace
}  // namespace base::win
