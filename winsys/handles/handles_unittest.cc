/*
 * Tests the process-wide handle table and the calls built on it. Test objects get handles that are
 * duplicated and closed, and a destruction counter shows when an object's last reference goes.
 * Later tests cover the close hook, the current-thread pseudo handle, handles entered at a chosen
 * value, and ObjectPeek: its lock-free lookup, its wait on close, and its behaviour while handles
 * are replaced concurrently. All tests share the one table, so leak checks compare against a count
 * taken at the start, not against zero.
 */
#include "winsys/handles/handles.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "winsys/handles/kernel_object.h"

namespace winsys {
namespace {

// An object that tells when it is destroyed.
class TestObject : public KernelObject {
 public:
  // Borrows the counter, so each test declares it before any object that points to it.
  explicit TestObject(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  ~TestObject() override { ++*destroyed_; }

 private:
  std::atomic<int>* destroyed_;
};

TEST(HandlesTest, HandleKeepsObjectAliveUntilLastClose) {
  std::atomic<int> destroyed{0};
  const HANDLE first = CreateHandleForObject(std::make_shared<TestObject>(&destroyed));
  HANDLE second = nullptr;
  // DUPLICATE_SAME_ACCESS has no DUPLICATE_CLOSE_SOURCE bit, so first stays open.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), first, GetCurrentProcess(), &second, 0, 0,
                              DUPLICATE_SAME_ACCESS));
  EXPECT_NE(first, second);
  // Two distinct values name one object, so only the second close destroys it.
  EXPECT_EQ(ReferenceObjectByHandle(first), ReferenceObjectByHandle(second));

  EXPECT_TRUE(CloseHandle(first));
  EXPECT_EQ(0, destroyed);
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_EQ(1, destroyed);
}

TEST(HandlesTest, BadHandlesFailWithInvalidHandle) {
  std::atomic<int> destroyed{0};
  const HANDLE closed = CreateHandleForObject(std::make_shared<TestObject>(&destroyed));
  ASSERT_TRUE(CloseHandle(closed));

  struct Case {
    const char* name;
    HANDLE handle;
  };
  // Insert hands out multiples of 4 starting at 4, and CreateHandleForObjectAt refuses values that
  // are not multiples of 4. So neither null nor a value ending in 3 can ever be open.
  const Case kCases[] = {
      {"null", nullptr},
      {"closed", closed},
      {"never handed out", reinterpret_cast<HANDLE>(uintptr_t{0x7FFF0003})},
  };
  for (const Case& c : kCases) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(c.handle)) << c.name;
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError()) << c.name;

    HANDLE target = nullptr;
    SetLastError(0);
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), c.handle, GetCurrentProcess(), &target, 0, 0,
                                 DUPLICATE_SAME_ACCESS))
        << c.name;
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError()) << c.name;
    // A failed DuplicateHandle leaves the target untouched.
    EXPECT_EQ(nullptr, target) << c.name;
  }
  // A handle value is never handed out again, so a second close of the
  // same value always fails.
  EXPECT_EQ(1, destroyed);
}

TEST(HandlesTest, PseudoHandlesCloseWithoutEffect) {
  // The process pseudo handle shares the value -1 with INVALID_HANDLE_VALUE. CloseHandle returns
  // success for both pseudo handles before touching the table, so the count stays put.
  EXPECT_EQ(INVALID_HANDLE_VALUE, GetCurrentProcess());
  const int open = GetOpenHandleCountForTesting();
  EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
  EXPECT_TRUE(CloseHandle(GetCurrentThread()));
  EXPECT_EQ(open, GetOpenHandleCountForTesting());
}

TEST(HandlesTest, DuplicateCloseSourceClosesEvenOnFailure) {
  std::atomic<int> destroyed{0};
  const HANDLE source = CreateHandleForObject(std::make_shared<TestObject>(&destroyed));
  SetLastError(0);
  // DuplicateHandle removes the source before it checks target_handle. With a null target the only
  // handle goes and the object is destroyed, yet the call fails with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), nullptr, 0, 0,
                               DUPLICATE_CLOSE_SOURCE));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_EQ(1, destroyed);
  EXPECT_FALSE(CloseHandle(source));

  const HANDLE moved_from = CreateHandleForObject(std::make_shared<TestObject>(&destroyed));
  HANDLE moved_to = nullptr;
  // Together the two flags move the object to moved_to. moved_from is gone, and the object lives
  // until moved_to closes, which brings the count to 2.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), moved_from, GetCurrentProcess(), &moved_to, 0, 0,
                              DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS));
  EXPECT_FALSE(CloseHandle(moved_from));
  EXPECT_EQ(1, destroyed);
  EXPECT_TRUE(CloseHandle(moved_to));
  EXPECT_EQ(2, destroyed);
}

TEST(HandlesTest, DuplicateRejectsOtherProcesses) {
  std::atomic<int> destroyed{0};
  const HANDLE source = CreateHandleForObject(std::make_shared<TestObject>(&destroyed));
  HANDLE target = nullptr;
  SetLastError(0);
  // Source used as the process handle. The process check fails before the source is even looked
  // up, and no close flag is set, so source stays open for the final CloseHandle.
  EXPECT_FALSE(
      DuplicateHandle(source, source, GetCurrentProcess(), &target, 0, 0, DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  SetLastError(0);
  EXPECT_FALSE(
      DuplicateHandle(GetCurrentProcess(), source, source, &target, 0, 0, DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_TRUE(CloseHandle(source));
}

struct HookCall {
  HANDLE handle;
  CloseOperation operation;
  bool still_open;
};
// The hook is a plain function pointer with no context argument, so RecordClose reaches its vector
// through this global. It is set and cleared around the test.
std::vector<HookCall>* g_hook_calls = nullptr;

void RecordClose(HANDLE handle, CloseOperation operation) {
  // still_open is taken inside the hook, which shows the hook runs while the handle is still in
  // the table.
  g_hook_calls->push_back({handle, operation, ReferenceObjectByHandle(handle) != nullptr});
}

TEST(HandlesTest, CloseHookSeesEveryCloseBeforeItHappens) {
  std::vector<HookCall> calls;
  g_hook_calls = &calls;
  SetCloseHandleHook(&RecordClose);

  std::atomic<int> destroyed{0};
  const HANDLE first = CreateHandleForObject(std::make_shared<TestObject>(&destroyed));
  HANDLE second = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), first, GetCurrentProcess(), &second, 0, 0,
                              DUPLICATE_CLOSE_SOURCE));
  ASSERT_TRUE(CloseHandle(second));
  // CloseHandle returns for a pseudo handle before it runs the hook. Only two calls are recorded:
  // the close-source of first and the close of second.
  ASSERT_TRUE(CloseHandle(GetCurrentThread()));

  SetCloseHandleHook(nullptr);
  g_hook_calls = nullptr;
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(first, calls[0].handle);
  EXPECT_EQ(CloseOperation::kDuplicateHandleCloseSource, calls[0].operation);
  EXPECT_TRUE(calls[0].still_open);
  EXPECT_EQ(second, calls[1].handle);
  EXPECT_EQ(CloseOperation::kCloseHandle, calls[1].operation);
  EXPECT_TRUE(calls[1].still_open);
}

TEST(HandlesTest, CurrentThreadPseudoHandleNamesTheUsingThread) {
  HANDLE mine = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mine,
                              0, 0, DUPLICATE_SAME_ACCESS));
  // ReferenceObjectByHandle resolves the pseudo handle to the calling thread's object. The
  // duplicate therefore names the thread that made it, whoever uses it later.
  EXPECT_EQ(ReferenceObjectByHandle(mine), CurrentThreadObject());

  HANDLE other = nullptr;
  std::shared_ptr<KernelObject> other_object;
  std::thread thread([&] {
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                                &other, 0, 0, DUPLICATE_SAME_ACCESS));
    // On the new thread, CurrentThreadObject builds a separate object on first use. A thread_local
    // holder keeps it, and that holder's destructor calls MarkExited as the thread ends.
    other_object = CurrentThreadObject();
  });
  thread.join();
  EXPECT_NE(ReferenceObjectByHandle(mine), ReferenceObjectByHandle(other));
  EXPECT_EQ(other_object, ReferenceObjectByHandle(other));

  // The other thread's object is signaled now that the thread has ended;
  // this one is not.
  WaitableObject* const other_thread = ReferenceObjectByHandle(other)->AsWaitable();
  WaitableObject* const this_thread = ReferenceObjectByHandle(mine)->AsWaitable();
  {
    ObjectHold hold(*other_thread);
    EXPECT_TRUE(other_thread->IsSignaledLocked());
  }
  {
    ObjectHold hold(*this_thread);
    EXPECT_FALSE(this_thread->IsSignaledLocked());
  }
  EXPECT_TRUE(CloseHandle(mine));
  EXPECT_TRUE(CloseHandle(other));
}

TEST(HandlesTest, ConcurrentCreateAndCloseKeepsTheTableConsistent) {
  const int open = GetOpenHandleCountForTesting();
  std::atomic<int> destroyed{0};
  // 4 threads times 500 rounds gives 2000 objects, each destroyed once both of its handles close.
  // A third close of copy must fail, because values are never reused.
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        HANDLE handle = CreateHandleForObject(std::make_shared<TestObject>(&destroyed));
        HANDLE copy = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, 0,
                             DUPLICATE_SAME_ACCESS) ||
            !CloseHandle(handle) || !CloseHandle(copy) || CloseHandle(copy)) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(0, failures);
  EXPECT_EQ(kThreads * kRounds, destroyed);
  // Back to the starting count: no entry is left in any shard.
  EXPECT_EQ(open, GetOpenHandleCountForTesting());
}

TEST(HandlesTest, ObjectsEnterAtAGivenValue) {
  std::atomic<int> destroyed{0};
  HANDLE first = CreateHandleForObject(std::make_shared<TestObject>(&destroyed));
  // Well above anything handed out so far.
  HANDLE chosen = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(first) + 4000);
  ASSERT_TRUE(CreateHandleForObjectAt(chosen, std::make_shared<TestObject>(&destroyed),
                                      HANDLE_FLAG_INHERIT));
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(chosen, &flags));
  EXPECT_EQ(HANDLE_FLAG_INHERIT, flags);
  // A value in use, an odd one, null and the pseudo handles are refused; the
  // refused object is dropped.
  for (HANDLE bad :
       {chosen, first, reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(chosen) + 2),
        HANDLE(nullptr), GetCurrentProcess(), GetCurrentThread()}) {
    // Each refused call drops its object's only reference. chosen and first are in use, chosen + 2
    // is not a multiple of 4, and null and both pseudo handles fail the entry checks, so 6 objects
    // are destroyed.
    EXPECT_FALSE(CreateHandleForObjectAt(bad, std::make_shared<TestObject>(&destroyed), 0));
  }
  EXPECT_EQ(6, destroyed);
  // Later handles lie above the chosen value, so they never meet it.
  HANDLE next = CreateHandleForObject(std::make_shared<TestObject>(&destroyed));
  // Insert adds 4 to the next value, which InsertAt raised to chosen, so next is at least chosen +
  // 4.
  EXPECT_GT(reinterpret_cast<uintptr_t>(next), reinterpret_cast<uintptr_t>(chosen));

  bool listed = false;
  for (const auto& [handle, object] : ListInheritableHandles())
    listed |= handle == chosen;
  EXPECT_TRUE(listed);
  ASSERT_TRUE(SetHandleInformation(chosen, HANDLE_FLAG_INHERIT, 0));
  for (const auto& [handle, object] : ListInheritableHandles())
    EXPECT_NE(chosen, handle);
  for (HANDLE handle : {first, chosen, next})
    EXPECT_TRUE(CloseHandle(handle));
  // The 6 refused objects plus the three closed handles make 9.
  EXPECT_EQ(9, destroyed);
}

// A waitable object that tells when it is destroyed.
class TestWaitable : public WaitableObject {
 public:
  explicit TestWaitable(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  ~TestWaitable() override { ++*destroyed_; }
  // Always signaled and changes nothing, so calling it through a peek only reads the object.
  bool IsSignaledLocked() const override { return true; }

 private:
  std::atomic<int>* destroyed_;
};

TEST(ObjectPeekTest, FindsOpenWaitableObjectsOnly) {
  std::atomic<int> destroyed{0};
  auto waitable = std::make_shared<TestWaitable>(&destroyed);
  KernelObject* const expected = waitable.get();
  const HANDLE handle = CreateHandleForObject(std::move(waitable));
  const HANDLE plain = CreateHandleForObject(std::make_shared<TestObject>(&destroyed));
  {
    ObjectPeek peek(handle);
    EXPECT_EQ(expected, peek.get());
  }
  // plain is not waitable, so it is never published in the peek array. Pseudo handles return
  // before the table. For null the slot never holds a matching value with an object.
  for (HANDLE other : {plain, GetCurrentThread(), GetCurrentProcess(), HANDLE(nullptr)}) {
    ObjectPeek peek(other);
    EXPECT_EQ(nullptr, peek.get()) << other;
  }
  ASSERT_TRUE(CloseHandle(handle));
  ASSERT_TRUE(CloseHandle(plain));
  EXPECT_EQ(2, destroyed);
  // Remove unpublished the slot, so a peek at the closed value finds nothing.
  ObjectPeek peek(handle);
  EXPECT_EQ(nullptr, peek.get());
}

TEST(ObjectPeekTest, AHandleThatLostItsSlotIsStillFoundByReference) {
  std::atomic<int> destroyed{0};
  const HANDLE old_handle = CreateHandleForObject(std::make_shared<TestWaitable>(&destroyed));
  // Far enough above to share the old handle's slot, whatever its size.
  HANDLE newer = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(old_handle) + (4 << 20));
  ASSERT_TRUE(CreateHandleForObjectAt(newer, std::make_shared<TestWaitable>(&destroyed), 0));
  ASSERT_TRUE(ReferenceObjectByHandle(old_handle));
  // Remove clears the slot only while it still holds the closed value, and it erases only newer's
  // map entry. old_handle, no longer peekable, is still found under the shard lock.
  ASSERT_TRUE(CloseHandle(newer));
  // Closing the newer handle must not take the older one with it.
  EXPECT_EQ(1, destroyed);
  EXPECT_TRUE(ReferenceObjectByHandle(old_handle));
  ASSERT_TRUE(CloseHandle(old_handle));
  EXPECT_EQ(2, destroyed);
}

TEST(ObjectPeekTest, CloseWaitsForAPeekAtItsObjectToEnd) {
  std::atomic<int> destroyed{0};
  const HANDLE handle = CreateHandleForObject(std::make_shared<TestWaitable>(&destroyed));
  std::atomic<bool> closed{false};
  std::thread closer;
  {
    ObjectPeek peek(handle);
    // The peek holds this thread's hazard, so CloseHandle stays inside WaitForPeeksOf, spinning
    // and then yielding, until the peek's destructor clears it.
    ASSERT_TRUE(peek.get());
    closer = std::thread([&] {
      EXPECT_TRUE(CloseHandle(handle));
      closed = true;
    });
    // The sleep only gives the closer time to reach the wait. It shows that the close has not
    // finished, not where the closer is.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The object is still there to look at.
    EXPECT_FALSE(closed);
    EXPECT_EQ(0, destroyed);
    EXPECT_TRUE(peek.get()->AsWaitable()->IsSignaledLocked());
  }
  closer.join();
  EXPECT_TRUE(closed);
  // Gone as the close returns, as without peeks.
  EXPECT_EQ(1, destroyed);
}

TEST(ObjectPeekTest, PeeksWhileHandlesCloseNeverSeeAFreedObject) {
  std::atomic<int> destroyed{0};
  constexpr int kHandles = 8;
  // Atomic, so each exchange passes every old value to exactly one close. Meanwhile peekers may
  // load a value that is already closed, which the peek must report as null.
  std::atomic<HANDLE> handles[kHandles];
  for (auto& handle : handles)
    handle = CreateHandleForObject(std::make_shared<TestWaitable>(&destroyed));
  std::atomic<bool> stop{false};
  std::atomic<long> seen{0};
  std::vector<std::thread> peekers;
  for (int t = 0; t < 4; ++t) {
    peekers.emplace_back([&, t] {
      long found = 0;
      // Starting at t spreads the four peekers over different handles.
      for (int i = t; !stop; ++i) {
        ObjectPeek peek(handles[i % kHandles].load());
        // Reading the object is what a freed one would fail on.
        if (peek.get() && peek.get()->AsWaitable()->IsSignaledLocked())
          ++found;
      }
      seen += found;
    });
  }
  constexpr int kReplacements = 20000;
  for (int i = 0; i < kReplacements; ++i) {
    const HANDLE fresh = CreateHandleForObject(std::make_shared<TestWaitable>(&destroyed));
    ASSERT_TRUE(CloseHandle(handles[i % kHandles].exchange(fresh)));
  }
  stop = true;
  for (std::thread& peeker : peekers)
    peeker.join();
  // Counts only the 20,000 replaced objects, since the last 8 stay open until the loop below. seen
  // > 0 shows that peeks actually found objects rather than all returning null.
  EXPECT_EQ(kReplacements, destroyed);
  EXPECT_GT(seen, 0);
  for (auto& handle : handles)
    EXPECT_TRUE(CloseHandle(handle.load()));
}

}  // namespace
}  // namespace winsys
