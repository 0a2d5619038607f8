/*
 * Tests the events, semaphores and waits through their handle calls, checking both the returned
 * value and the last error, which each check first clears with SetLastError(0) so that it sees
 * only its own call's error. A Handles object owns the handles a test makes and closes them when
 * the test ends. Tests that need a waiter to be asleep before a signal or close spin on
 * WaiterCountForTesting, which turns nonzero once the wait has added its block to the object. The
 * race tests run threads against each other, then account for every count so that each signal is
 * taken exactly once.
 */
#include "winsys/sync/sync.h"

#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "winsys/handles/kernel_object.h"

namespace winsys {
namespace {

// Uses the same monotonic clock as the wait deadlines, cut to whole milliseconds: tv_sec 2 and
// tv_nsec 999999999 give 2999.
int64_t MonotonicMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Closes the handles a test made.
class Handles {
 public:
  // Runs at the end of each test, even when an ASSERT has returned from it early.
  ~Handles() {
    for (HANDLE handle : handles_)
      CloseHandle(handle);
  }
  // A null handle records a test failure, but the test goes on and the handle is still stored.
  HANDLE Add(HANDLE handle) {
    EXPECT_NE(nullptr, handle);
    handles_.push_back(handle);
    return handle;
  }
  HANDLE Event(bool manual, bool signaled) {
    // A null name makes an unnamed event, which lives in this process only.
    return Add(CreateEventW(nullptr, manual, signaled, nullptr));
  }
  HANDLE Semaphore(LONG initial, LONG maximum) {
    return Add(CreateSemaphoreW(nullptr, initial, maximum, nullptr));
  }

 private:
  std::vector<HANDLE> handles_;
};

TEST(EventTest, ManualStaysSignaledAutomaticResetsOnWait) {
  Handles handles;
  const HANDLE manual = handles.Event(true, false);
  const HANDLE automatic = handles.Event(false, false);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(manual, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(automatic, 0));

  ASSERT_TRUE(SetEvent(manual));
  ASSERT_TRUE(SetEvent(automatic));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manual, 0));
  // A manual event's wait takes nothing, so the second wait succeeds as well; the automatic
  // event's second wait below finds its signal already taken.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manual, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(automatic, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(automatic, 0));

  ASSERT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(manual, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(handles.Event(false, true), 0));
}

TEST(EventTest, NamedSemaphoreOrWrongKindIsRefused) {
  Handles handles;
  SetLastError(0);
  // Any non-null name is refused, even with valid counts.
  EXPECT_EQ(nullptr, CreateSemaphoreW(nullptr, 0, 1, u"Global\\name"));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());

  const HANDLE semaphore = handles.Semaphore(0, 1);
  SetLastError(0);
  EXPECT_FALSE(SetEvent(semaphore));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_FALSE(ResetEvent(nullptr));
}

TEST(EventTest, AutomaticReleasesOneWaiterPerSignal) {
  Handles handles;
  const HANDLE event = handles.Event(false, false);
  // Counts the released waiters; with a maximum of 2 it can record both.
  const HANDLE woken = handles.Semaphore(0, 2);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, INFINITE));
      ReleaseSemaphore(woken, 1, nullptr);
    });
  }
  // May come before either waiter sleeps; the automatic event then stays signaled until one wait
  // takes it, so one signal still frees exactly one waiter.
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(woken, INFINITE));
  // A second release would come at once if the signal had freed both.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(woken, 50));
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(woken, INFINITE));
  for (std::thread& waiter : waiters)
    waiter.join();
  // Each of the two signals was taken by one waiter, so the event ends unsignaled.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
}

TEST(EventTest, ManualReleasesEveryWaiter) {
  Handles handles;
  const HANDLE event = handles.Event(true, false);
  constexpr int kWaiters = 4;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      // A manual event frees every waiter, whether it started waiting before or after the set.
      if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0)
        ++released;
    });
  }
  ASSERT_TRUE(SetEvent(event));
  for (std::thread& waiter : waiters)
    waiter.join();
  EXPECT_EQ(kWaiters, released);
}

TEST(WaitTest, TimeoutLastsAtLeastTheMilliseconds) {
  Handles handles;
  const HANDLE event = handles.Event(true, false);
  // 1 ms is the shortest timeout that still sleeps; the wait ends only once Passed reports its
  // deadline, so the elapsed time cannot be shorter.
  for (DWORD milliseconds : {1u, 20u}) {
    const int64_t start = MonotonicMilliseconds();
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, milliseconds));
    EXPECT_GE(MonotonicMilliseconds() - start, static_cast<int64_t>(milliseconds)) << milliseconds;
  }
}

TEST(WaitTest, WaitOutlivesCloseOfTheWaitedHandle) {
  Handles handles;
  // Made outside Handles because the test closes it while the wait is in progress; only the
  // duplicate is added.
  const HANDLE event = CreateEventW(nullptr, 1, 0, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, 0,
                              DUPLICATE_SAME_ACCESS));
  handles.Add(copy);
  DWORD result = WAIT_FAILED;
  std::thread waiter([&] { result = WaitForSingleObject(event, INFINITE); });
  // Close only once the waiter sleeps on the event.
  WaitableObject* object = ReferenceObjectByHandle(copy)->AsWaitable();
  while (object->WaiterCountForTesting() == 0)
    std::this_thread::yield();
  // The waiter's wait holds its own reference to the object, so the close does not end it; the set
  // through the duplicate still wakes it.
  ASSERT_TRUE(CloseHandle(event));
  ASSERT_TRUE(SetEvent(copy));
  waiter.join();
  EXPECT_EQ(WAIT_OBJECT_0, result);
}

TEST(WaitTest, BadArgumentsFail) {
  Handles handles;
  // Signaled and manual, so the valid calls below succeed at once with a timeout of 0.
  const HANDLE event = handles.Event(true, true);
  // 65 copies of one handle: the count check fails before any handle is looked up.
  HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
  for (HANDLE& handle : many)
    handle = event;
  const HANDLE twice[] = {event, event};
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, 0,
                              DUPLICATE_SAME_ACCESS));
  handles.Add(copy);
  // Two different handles to one object; the wait-for-all duplicate check compares objects, not
  // handles.
  const HANDLE same_object[] = {event, copy};
  const HANDLE bad[] = {event, nullptr};
  // The process pseudo handle is not waitable here, so it fails with ERROR_INVALID_HANDLE.
  const HANDLE process[] = {GetCurrentProcess()};

  struct Case {
    const char* name;
    DWORD count;
    const HANDLE* handles;
    BOOL wait_all;
    DWORD error;
  };
  const Case kCases[] = {
      {"no handles", 0, many, 0, ERROR_INVALID_PARAMETER},
      {"too many", MAXIMUM_WAIT_OBJECTS + 1, many, 0, ERROR_INVALID_PARAMETER},
      {"same handle twice for all", 2, twice, 1, ERROR_INVALID_PARAMETER},
      {"same object twice for all", 2, same_object, 1, ERROR_INVALID_PARAMETER},
      {"null handle", 2, bad, 0, ERROR_INVALID_HANDLE},
      {"process pseudo handle", 1, process, 0, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : kCases) {
    SetLastError(0);
    // A timeout of 0 makes any case that passed the checks return at once instead of blocking.
    EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(c.count, c.handles, c.wait_all, 0)) << c.name;
    EXPECT_EQ(c.error, GetLastError()) << c.name;
  }
  // Waiting for any of the same object twice is allowed.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, twice, 0, 0));
  // 64 entries of one object: WaitSet keeps it once, so one lock is taken and the lowest index
  // wins.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many, 0, 0));
}

TEST(WaitTest, WaitForAnyGivesTheLowestSignaledIndex) {
  Handles handles;
  const HANDLE objects[] = {handles.Event(false, false), handles.Event(false, true),
                            handles.Event(false, true)};
  // Index 0 is unsignaled; the objects are tried in the caller's order, so index 1 takes its
  // signal and index 2 keeps its own.
  EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(3, objects, 0, 0));
  // Only the chosen object's signal was taken.
  EXPECT_EQ(WAIT_OBJECT_0 + 2, WaitForMultipleObjects(3, objects, 0, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(3, objects, 0, 0));
}

TEST(WaitTest, WaitForAllTakesEverySignalAtOnce) {
  Handles handles;
  const HANDLE first = handles.Event(false, true);
  const HANDLE second = handles.Event(false, false);
  const HANDLE semaphore = handles.Semaphore(1, 5);
  const HANDLE objects[] = {first, second, semaphore};
  // One of them unsignaled: nothing is taken.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(3, objects, 1, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(first, 0));
  // Signals `first` again after the check above took it.
  ASSERT_TRUE(SetEvent(first));

  DWORD result = WAIT_FAILED;
  std::thread waiter([&] { result = WaitForMultipleObjects(3, objects, 1, INFINITE); });
  // Whether this comes before or after the waiter sleeps, the wait takes all three at once.
  ASSERT_TRUE(SetEvent(second));
  waiter.join();
  EXPECT_EQ(WAIT_OBJECT_0, result);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(first, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(second, 0));
  // The semaphore's single count went to the wait for all, leaving 0.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(semaphore, 0));
}

TEST(WaitTest, SleepingWaitForAnyWakesForItsSignaledObject) {
  Handles handles;
  HANDLE events[MAXIMUM_WAIT_OBJECTS];
  for (HANDLE& event : events)
    event = handles.Event(false, false);
  struct Case {
    const char* name;
    std::vector<HANDLE> waited;
    HANDLE signaled;
    DWORD result;
  };
  // "a later copy" waits for two distinct objects among three entries, so the result is the
  // caller's index 1; "the last of all" fills the whole block array.
  const Case kCases[] = {
      {"one object", {events[0]}, events[0], WAIT_OBJECT_0},
      {"the same object twice", {events[1], events[1]}, events[1], WAIT_OBJECT_0},
      {"the last of all", std::vector<HANDLE>(events, events + MAXIMUM_WAIT_OBJECTS),
       events[MAXIMUM_WAIT_OBJECTS - 1], WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS - 1},
      {"a later copy", {events[2], events[3], events[2]}, events[3], WAIT_OBJECT_0 + 1},
  };
  for (const Case& c : kCases) {
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] {
      result = WaitForMultipleObjects(static_cast<DWORD>(c.waited.size()), c.waited.data(), 0,
                                      INFINITE);
    });
    // Signal only once the waiter sleeps.
    WaitableObject* object = ReferenceObjectByHandle(c.signaled)->AsWaitable();
    // With duplicates, each object gets one block, so its count turns 1 when the waiter sleeps.
    while (object->WaiterCountForTesting() == 0)
      std::this_thread::yield();
    ASSERT_TRUE(SetEvent(c.signaled)) << c.name;
    waiter.join();
    EXPECT_EQ(c.result, result) << c.name;
    // The wait left every object's list.
    for (HANDLE waited : c.waited)
      EXPECT_EQ(0u, ReferenceObjectByHandle(waited)->AsWaitable()->WaiterCountForTesting())
          << c.name;
    // The wait took the signal of the automatic event.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(c.signaled, 0)) << c.name;
  }
}

// Waits for both of two semaphores (listed in both orders, so that lock
// order mistakes deadlock) race waits for each alone while two threads
// release them: every count is taken exactly once, a wait for all taking
// one of each or none.
TEST(WaitTest, WaitForAllRacingOtherWaitsTakesAllOrNothing) {
  Handles handles;
  // The maximum equals the number of releases, so no release can fail even if no wait takes any
  // count.
  constexpr LONG kReleases = 3000;
  const HANDLE a = handles.Semaphore(0, kReleases);
  const HANDLE b = handles.Semaphore(0, kReleases);
  std::atomic<bool> stop{false};
  std::atomic<int> pairs{0};
  std::atomic<int> only_a{0};
  std::atomic<int> only_b{0};
  std::atomic<int> unexpected{0};
  // The 5 ms timeout lets each loop see `stop` soon after the releasers finish.
  auto wait_loop = [&](std::vector<HANDLE> waited, BOOL all, std::atomic<int>* taken) {
    while (!stop.load()) {
      const DWORD result =
          WaitForMultipleObjects(static_cast<DWORD>(waited.size()), waited.data(), all, 5);
      if (result == WAIT_OBJECT_0)
        ++*taken;
      else if (result != WAIT_TIMEOUT)
        ++unexpected;
    }
  };
  std::vector<std::thread> threads;
  threads.emplace_back(wait_loop, std::vector<HANDLE>{a, b}, 1, &pairs);
  // The second pair lists the semaphores in the other order; the locks are still taken in address
  // order.
  threads.emplace_back(wait_loop, std::vector<HANDLE>{b, a}, 1, &pairs);
  threads.emplace_back(wait_loop, std::vector<HANDLE>{a}, 0, &only_a);
  threads.emplace_back(wait_loop, std::vector<HANDLE>{b}, 0, &only_b);
  std::vector<std::thread> releasers;
  for (HANDLE semaphore : {a, b}) {
    releasers.emplace_back([semaphore] {
      for (LONG i = 0; i < kReleases; ++i)
        EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, nullptr));
    });
  }
  for (std::thread& releaser : releasers)
    releaser.join();
  stop = true;
  for (std::thread& thread : threads)
    thread.join();
  // Whatever counts the waits did not take are drained with zero-time waits.
  int left_a = 0;
  while (WaitForSingleObject(a, 0) == WAIT_OBJECT_0)
    ++left_a;
  int left_b = 0;
  while (WaitForSingleObject(b, 0) == WAIT_OBJECT_0)
    ++left_b;
  EXPECT_EQ(0, unexpected.load());
  // Each release of `a` must be taken by a pair wait, a lone wait, or be left: 1000 pairs, 1500
  // alone and 500 left make 3000.
  EXPECT_EQ(kReleases, pairs + only_a + left_a);
  EXPECT_EQ(kReleases, pairs + only_b + left_b);
}

TEST(EventReferenceTest, GivesTheResultsOfTheHandleCalls) {
  Handles handles;
  const HANDLE manual = handles.Event(true, false);
  const HANDLE automatic = handles.Event(false, false);
  const HANDLE semaphore = handles.Semaphore(1, 1);
  struct Case {
    const char* name;
    HANDLE handle;
    BOOL set;  // Set and Reset.
    DWORD set_error;
    DWORD first_wait;  // After Set.
    DWORD second_wait;
    DWORD wait_error;
  };
  const Case kCases[] = {
      {"manual event", manual, 1, 0, WAIT_OBJECT_0, WAIT_OBJECT_0, 0},
      {"automatic event", automatic, 1, 0, WAIT_OBJECT_0, WAIT_TIMEOUT, 0},
      // Not an event: set fails, the waits are those of the semaphore.
      {"semaphore", semaphore, 0, ERROR_INVALID_HANDLE, WAIT_OBJECT_0, WAIT_TIMEOUT, 0},
      {"null", nullptr, 0, ERROR_INVALID_HANDLE, WAIT_FAILED, WAIT_FAILED, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : kCases) {
    // For the semaphore and null cases the reference holds no object and forwards each call to the
    // handle functions.
    const EventReference reference(c.handle);
    SetLastError(0);
    EXPECT_EQ(c.set, reference.Set()) << c.name;
    EXPECT_EQ(c.set_error, GetLastError()) << c.name;
    SetLastError(0);
    EXPECT_EQ(c.first_wait, reference.Wait(0)) << c.name;
    EXPECT_EQ(c.second_wait, reference.Wait(1)) << c.name;
    // A success or a timeout leaves the last error at 0; only the null handle sets it.
    EXPECT_EQ(c.wait_error, GetLastError()) << c.name;
    SetLastError(0);
    EXPECT_EQ(c.set, reference.Reset()) << c.name;
    EXPECT_EQ(c.set_error, GetLastError()) << c.name;
    if (c.set) {
      // Reset: the handle's wait agrees.
      EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(c.handle, 0)) << c.name;
    }
  }
}

TEST(EventReferenceTest, KeepsTheEventAfterTheHandleCloses) {
  // Not in Handles: the test closes it itself while the reference still holds the event.
  const HANDLE event = CreateEventW(nullptr, 0, 0, nullptr);
  ASSERT_NE(nullptr, event);
  const EventReference reference(event);
  DWORD result = WAIT_FAILED;
  std::thread waiter([&] { result = reference.Wait(INFINITE); });
  WaitableObject* object = ReferenceObjectByHandle(event)->AsWaitable();
  while (object->WaiterCountForTesting() == 0)
    std::this_thread::yield();
  ASSERT_TRUE(CloseHandle(event));
  // Goes to the object the reference holds, not through the closed handle.
  EXPECT_TRUE(reference.Set());
  waiter.join();
  EXPECT_EQ(WAIT_OBJECT_0, result);
  // The waiter took the automatic event's signal.
  EXPECT_EQ(WAIT_TIMEOUT, reference.Wait(0));
}

TEST(SemaphoreTest, CountsReleasesAndWaits) {
  Handles handles;
  const HANDLE semaphore = handles.Semaphore(1, 3);
  LONG previous = -1;
  // 1 + 2 reaches the maximum of 3; the count before the release was 1.
  ASSERT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
  EXPECT_EQ(1, previous);

  // Above the maximum: refused and the count is unchanged.
  previous = -1;
  SetLastError(0);
  // 3 + 1 would exceed 3; the check comes before `previous_count` is written, so it stays -1.
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(ERROR_TOO_MANY_POSTS, GetLastError());
  EXPECT_EQ(-1, previous);

  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(semaphore, 0)) << i;
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(semaphore, 0));
  SetLastError(0);
  // A release of 0 is refused with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST(SemaphoreTest, CreationChecksCounts) {
  struct Case {
    LONG initial;
    LONG maximum;
    bool ok;
  };
  // {0, 0} fails because the maximum must be above 0, even though the initial count fits.
  const Case kCases[] = {
      {0, 1, true}, {3, 3, true}, {-1, 1, false}, {2, 1, false}, {0, 0, false},
  };
  for (const Case& c : kCases) {
    SetLastError(0);
    const HANDLE semaphore = CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr);
    EXPECT_EQ(c.ok, semaphore != nullptr) << c.initial << "/" << c.maximum;
    if (semaphore)
      CloseHandle(semaphore);
    else
      EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError()) << c.initial << "/" << c.maximum;
  }
}

TEST(SemaphoreTest, EachCountReleasesOneWaiter) {
  Handles handles;
  // A maximum of 100 is below the 800 releases, so releases fail while the semaphore is full and
  // are retried.
  const HANDLE semaphore = handles.Semaphore(0, 100);
  constexpr int kWaiters = 4;
  constexpr int kTakesEach = 200;
  std::vector<std::thread> waiters;
  std::atomic<int> taken{0};
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      for (int n = 0; n < kTakesEach; ++n) {
        if (WaitForSingleObject(semaphore, INFINITE) == WAIT_OBJECT_0)
          ++taken;
      }
    });
  }
  // `n` counts only the releases that succeeded.
  for (int n = 0; n < kWaiters * kTakesEach;) {
    if (ReleaseSemaphore(semaphore, 1, nullptr))
      ++n;
    else
      std::this_thread::yield();  // Full: let the waiters take some.
  }
  for (std::thread& waiter : waiters)
    waiter.join();
  EXPECT_EQ(kWaiters * kTakesEach, taken);
  // 800 counts released and 800 taken leave 0.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(semaphore, 0));
}

}  // namespace
}  // namespace winsys
