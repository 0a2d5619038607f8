#include "winsys/sync/sync.h"

#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "winsys/handles/kernel_object.h"

namespace winsys {
namespace {

int64_t MonotonicMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Closes the handles a test made.
class Handles {
 public:
  ~Handles() {
    for (HANDLE handle : handles_)
      CloseHandle(handle);
  }
  HANDLE Add(HANDLE handle) {
    EXPECT_NE(nullptr, handle);
    handles_.push_back(handle);
    return handle;
  }
  HANDLE Event(bool manual, bool signaled) {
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
  const HANDLE woken = handles.Semaphore(0, 2);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, INFINITE));
      ReleaseSemaphore(woken, 1, nullptr);
    });
  }
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(woken, INFINITE));
  // A second release would come at once if the signal had freed both.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(woken, 50));
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(woken, INFINITE));
  for (std::thread& waiter : waiters)
    waiter.join();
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
  for (DWORD milliseconds : {1u, 20u}) {
    const int64_t start = MonotonicMilliseconds();
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, milliseconds));
    EXPECT_GE(MonotonicMilliseconds() - start, static_cast<int64_t>(milliseconds)) << milliseconds;
  }
}

TEST(WaitTest, WaitOutlivesCloseOfTheWaitedHandle) {
  Handles handles;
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
  ASSERT_TRUE(CloseHandle(event));
  ASSERT_TRUE(SetEvent(copy));
  waiter.join();
  EXPECT_EQ(WAIT_OBJECT_0, result);
}

TEST(WaitTest, BadArgumentsFail) {
  Handles handles;
  const HANDLE event = handles.Event(true, true);
  HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
  for (HANDLE& handle : many)
    handle = event;
  const HANDLE twice[] = {event, event};
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, 0,
                              DUPLICATE_SAME_ACCESS));
  handles.Add(copy);
  const HANDLE same_object[] = {event, copy};
  const HANDLE bad[] = {event, nullptr};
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
    EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(c.count, c.handles, c.wait_all, 0)) << c.name;
    EXPECT_EQ(c.error, GetLastError()) << c.name;
  }
  // Waiting for any of the same object twice is allowed.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, twice, 0, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many, 0, 0));
}

TEST(WaitTest, WaitForAnyGivesTheLowestSignaledIndex) {
  Handles handles;
  const HANDLE objects[] = {handles.Event(false, false), handles.Event(false, true),
                            handles.Event(false, true)};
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
  ASSERT_TRUE(SetEvent(first));

  DWORD result = WAIT_FAILED;
  std::thread waiter([&] { result = WaitForMultipleObjects(3, objects, 1, INFINITE); });
  ASSERT_TRUE(SetEvent(second));
  waiter.join();
  EXPECT_EQ(WAIT_OBJECT_0, result);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(first, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(second, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(semaphore, 0));
}

TEST(SemaphoreTest, CountsReleasesAndWaits) {
  Handles handles;
  const HANDLE semaphore = handles.Semaphore(1, 3);
  LONG previous = -1;
  ASSERT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
  EXPECT_EQ(1, previous);

  // Above the maximum: refused and the count is unchanged.
  previous = -1;
  SetLastError(0);
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(ERROR_TOO_MANY_POSTS, GetLastError());
  EXPECT_EQ(-1, previous);

  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(semaphore, 0)) << i;
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(semaphore, 0));
  SetLastError(0);
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST(SemaphoreTest, CreationChecksCounts) {
  struct Case {
    LONG initial;
    LONG maximum;
    bool ok;
  };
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
  for (int n = 0; n < kWaiters * kTakesEach;) {
    if (ReleaseSemaphore(semaphore, 1, nullptr))
      ++n;
    else
      std::this_thread::yield();  // Full: let the waiters take some.
  }
  for (std::thread& waiter : waiters)
    waiter.join();
  EXPECT_EQ(kWaiters * kTakesEach, taken);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(semaphore, 0));
}

}  // namespace
}  // namespace winsys
