/*
 * Exercises the thread calls on real threads made by CreateThread and checks the results against
 * the kernel's own view through pthread_getattr_np, getpriority, pthread_getname_np and gettid.
 * Most checks run inside RunOnNewThread, which waits on the handle. Effects that last for a
 * thread's life (nice value, name, timer slack) therefore stay off the test's own thread, and
 * values the body stored can be read once the wait returns.
 */
#include "winsys/sync/thread.h"

#include <errno.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "gtest/gtest.h"

namespace winsys {
namespace {

// Runs `body` on a thread made by CreateThread and waits for its end.
template <typename Body>
void RunOnNewThread(Body body, size_t stack_size = 0, DWORD flags = 0) {
  // The lambda and this context live on the caller's stack, and the wait below keeps this frame
  // alive until Run has finished.
  struct Context {
    Body* body;
    static DWORD Run(void* parameter) {
      (*static_cast<Context*>(parameter)->body)();
      return 0;
    }
  } context{&body};
  const HANDLE thread = CreateThread(nullptr, stack_size, &Context::Run, &context, flags, nullptr);
  ASSERT_NE(nullptr, thread);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, INFINITE));
  ASSERT_TRUE(CloseHandle(thread));
}

TEST(ThreadTest, HandleIsSignaledWhenTheThreadEnds) {
  struct Context {
    HANDLE go;
    DWORD id = 0;
    static DWORD Run(void* parameter) {
      auto* context = static_cast<Context*>(parameter);
      // Blocking on the event keeps the thread running, so its handle is still unsignaled at the
      // zero-timeout wait below.
      WaitForSingleObject(context->go, INFINITE);
      context->id = GetCurrentThreadId();
      return 0;
    }
  } context;
  context.go = CreateEventW(nullptr, 1, 0, nullptr);
  DWORD id = 0;
  const HANDLE thread = CreateThread(nullptr, 0, &Context::Run, &context, 0, &id);
  ASSERT_NE(nullptr, thread);
  // The id is already filled in while the thread is held, because CreateThread takes it from the
  // id the new thread publishes first.
  EXPECT_NE(0u, id);
  EXPECT_NE(GetCurrentThreadId(), id);
  EXPECT_EQ(id, GetThreadId(thread));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(thread, 0));

  SetEvent(context.go);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, INFINITE));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 0));  // Stays signaled.
  EXPECT_EQ(id, context.id);
  CloseHandle(thread);
  CloseHandle(context.go);
}

TEST(ThreadTest, StackSizeFollowsTheReservationFlag) {
  size_t default_size = 0;
  RunOnNewThread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &default_size);
    pthread_attr_destroy(&attr);
  });
  // The 1 MiB rows below need 1 MiB to be under the default, so that the flagless row shows a
  // request raised to the default.
  ASSERT_GT(default_size, size_t{1} << 20);

  struct Case {
    size_t requested;
    DWORD flags;
    size_t expected;
  };
  // Each row starts a fresh thread and reads its real stack size back. The first row shows that 0
  // takes the default; the last shows that a flagless request above the default is kept.
  const Case kCases[] = {
      {0, 0, default_size},
      {size_t{1} << 20, STACK_SIZE_PARAM_IS_A_RESERVATION, size_t{1} << 20},
      // Without the flag the size is only the least the stack gets.
      {size_t{1} << 20, 0, default_size},
      {default_size * 2, 0, default_size * 2},
  };
  for (const Case& c : kCases) {
    size_t size = 0;
    RunOnNewThread(
        [&] {
          pthread_attr_t attr;
          pthread_getattr_np(pthread_self(), &attr);
          pthread_attr_getstacksize(&attr, &size);
          pthread_attr_destroy(&attr);
        },
        c.requested, c.flags);
    EXPECT_EQ(c.expected, size) << c.requested << " flags " << c.flags;
  }
}

TEST(ThreadTest, CreationFailures) {
  auto nothing = [](void*) -> DWORD { return 0; };
  SetLastError(0);
  EXPECT_EQ(nullptr, CreateThread(nullptr, 0, nothing, nullptr, 0x4, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  // More stack than the address space holds.
  SetLastError(0);
  // 2^50 bytes passes the size checks and the overflow guard, so the failure comes from
  // pthread_create, whose out-of-resources result becomes ERROR_NOT_ENOUGH_MEMORY.
  EXPECT_EQ(nullptr, CreateThread(nullptr, size_t{1} << 50, nothing, nullptr,
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  EXPECT_EQ(ERROR_NOT_ENOUGH_MEMORY, GetLastError());
}

std::mutex g_detached_lock;
// A pointer guarded by the lock, because the callback stays registered for the rest of the run and
// later threads still call RecordDetach after this test's set is gone. Null makes those calls do
// nothing.
std::set<DWORD>* g_detached_ids = nullptr;

void RecordDetach() {
  std::lock_guard<std::mutex> hold(g_detached_lock);
  if (g_detached_ids)
    g_detached_ids->insert(GetCurrentThreadId());
}

TEST(ThreadTest, DetachCallbacksRunBeforeTheHandleIsSignaled) {
  std::set<DWORD> ids;
  {
    std::lock_guard<std::mutex> hold(g_detached_lock);
    g_detached_ids = &ids;
  }
  RegisterThreadDetachCallback(&RecordDetach);
  DWORD id = 0;
  RunOnNewThread([&] { id = GetCurrentThreadId(); });
  std::lock_guard<std::mutex> hold(g_detached_lock);
  g_detached_ids = nullptr;
  // No extra wait is needed: RunOnNewThread returned only after the handle was signaled, which
  // comes after the callbacks.
  EXPECT_EQ(1u, ids.count(id));
}

TEST(ThreadTest, PriorityIsKeptPerThread) {
  // Run on a fresh thread so the nice values applied along the way never reach the runner's
  // thread. Raising above normal may be refused by the kernel, yet the record still reads back
  // each level.
  RunOnNewThread([] {
    const HANDLE self = GetCurrentThread();
    EXPECT_EQ(THREAD_PRIORITY_NORMAL, GetThreadPriority(self));
    const int kPriorities[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,
                               THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL,
                               THREAD_PRIORITY_HIGHEST,      THREAD_PRIORITY_TIME_CRITICAL,
                               THREAD_PRIORITY_NORMAL};
    for (int priority : kPriorities) {
      EXPECT_TRUE(SetThreadPriority(self, priority)) << priority;
      EXPECT_EQ(priority, GetThreadPriority(self)) << priority;
    }
    SetLastError(0);
    // 3 lies between HIGHEST and TIME_CRITICAL and is not a level. The loop ended on NORMAL, and
    // the refusal leaves it there.
    EXPECT_FALSE(SetThreadPriority(self, 3));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_EQ(THREAD_PRIORITY_NORMAL, GetThreadPriority(self));
  });
  SetLastError(0);
  EXPECT_EQ(THREAD_PRIORITY_ERROR_RETURN, GetThreadPriority(nullptr));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST(ThreadTest, BackgroundModeIsForTheCallingThreadOnly) {
  HANDLE other = nullptr;
  RunOnNewThread([&] {
    const HANDLE self = GetCurrentThread();
    ASSERT_TRUE(SetThreadPriority(self, THREAD_MODE_BACKGROUND_BEGIN));
    EXPECT_TRUE(IsThreadInBackgroundModeForTesting(self));
    // Lowering the real thread is always allowed.
    errno = 0;
    // 19 is the nice value for background mode at any level. errno is checked because getpriority
    // can return -1 as a real value.
    EXPECT_EQ(19, getpriority(PRIO_PROCESS, static_cast<id_t>(GetCurrentThreadId())));
    EXPECT_EQ(0, errno);
    // Background mode alone leaves the priority value.
    EXPECT_EQ(THREAD_PRIORITY_NORMAL, GetThreadPriority(self));
    SetLastError(0);
    EXPECT_FALSE(SetThreadPriority(self, THREAD_MODE_BACKGROUND_BEGIN));
    EXPECT_EQ(ERROR_THREAD_MODE_ALREADY_BACKGROUND, GetLastError());
    ASSERT_TRUE(SetThreadPriority(self, THREAD_MODE_BACKGROUND_END));
    EXPECT_FALSE(IsThreadInBackgroundModeForTesting(self));
    SetLastError(0);
    EXPECT_FALSE(SetThreadPriority(self, THREAD_MODE_BACKGROUND_END));
    EXPECT_EQ(ERROR_THREAD_MODE_NOT_BACKGROUND, GetLastError());
    // A duplicate stays usable after the thread ends, which gives the main thread a handle to a
    // thread other than itself.
    DuplicateHandle(GetCurrentProcess(), self, GetCurrentProcess(), &other, 0, 0,
                    DUPLICATE_SAME_ACCESS);
  });
  ASSERT_NE(nullptr, other);
  SetLastError(0);
  // From the main thread this handle is not the caller, so background mode is refused.
  EXPECT_FALSE(SetThreadPriority(other, THREAD_MODE_BACKGROUND_BEGIN));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  // A plain priority can be set on another thread's handle.
  EXPECT_TRUE(SetThreadPriority(other, THREAD_PRIORITY_LOWEST));
  EXPECT_EQ(THREAD_PRIORITY_LOWEST, GetThreadPriority(other));
  CloseHandle(other);
}

TEST(ThreadTest, DescriptionBecomesTheKernelName) {
  struct Case {
    const char16_t* description;
    const char* kernel_name;
  };
  // The 13-digit row fits U+00E9 whole at bytes 14 and 15, 15 bytes in all. After 14 digits it
  // would need 16 bytes, so it is dropped.
  const Case kCases[] = {
      {u"Short", "Short"},
      {u"ThreadPoolForegroundWorker", "ThreadPoolForeg"},
      // Cut before a character that would not fit whole (U+00E9 is 2 bytes).
      {u"12345678901234\u00e9x", "12345678901234"},
      {u"1234567890123\u00e9x", "1234567890123\xc3\xa9"},
      // A lone surrogate becomes U+FFFD.
      {u"a\xd800", "a\xef\xbf\xbd"},
  };
  for (const Case& c : kCases) {
    // 16 bytes: the 15 the kernel keeps plus the NUL.
    char name[16] = {};
    RunOnNewThread([&] {
      EXPECT_EQ(S_OK, SetThreadDescription(GetCurrentThread(), c.description));
      pthread_getname_np(pthread_self(), name, sizeof(name));
    });
    EXPECT_STREQ(c.kernel_name, name);
  }
}

TEST(ThreadTest, PowerThrottlingState) {
  RunOnNewThread([] {
    const HANDLE self = GetCurrentThread();
    THREAD_POWER_THROTTLING_STATE state = {};
    // A new thread starts unthrottled.
    ASSERT_TRUE(GetThreadInformation(self, ThreadPowerThrottling, &state, sizeof(state)));
    EXPECT_EQ(0u, state.StateMask);

    state = {THREAD_POWER_THROTTLING_CURRENT_VERSION, THREAD_POWER_THROTTLING_EXECUTION_SPEED,
             THREAD_POWER_THROTTLING_EXECUTION_SPEED};
    ASSERT_TRUE(SetThreadInformation(self, ThreadPowerThrottling, &state, sizeof(state)));
    state = {};
    ASSERT_TRUE(GetThreadInformation(self, ThreadPowerThrottling, &state, sizeof(state)));
    EXPECT_EQ(THREAD_POWER_THROTTLING_EXECUTION_SPEED, state.StateMask);
    EXPECT_EQ(THREAD_POWER_THROTTLING_EXECUTION_SPEED, state.ControlMask);

    struct Case {
      const char* name;
      THREAD_INFORMATION_CLASS information_class;
      THREAD_POWER_THROTTLING_STATE state;
      DWORD size;
    };
    // Each row breaks one rule: a class other than ThreadPowerThrottling, a size one byte short,
    // version 2, or a state bit outside an empty control mask.
    const Case kCases[] = {
        {"other class", ThreadMemoryPriority, {1, 0, 0}, sizeof(state)},
        {"short size", ThreadPowerThrottling, {1, 0, 0}, sizeof(state) - 1},
        {"version", ThreadPowerThrottling, {2, 0, 0}, sizeof(state)},
        {"state outside control", ThreadPowerThrottling, {1, 0, 1}, sizeof(state)},
    };
    for (const Case& c : kCases) {
      SetLastError(0);
      EXPECT_FALSE(SetThreadInformation(self, c.information_class, &c.state, c.size)) << c.name;
      EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError()) << c.name;
    }
    // Refused calls changed nothing.
    ASSERT_TRUE(GetThreadInformation(self, ThreadPowerThrottling, &state, sizeof(state)));
    EXPECT_EQ(THREAD_POWER_THROTTLING_EXECUTION_SPEED, state.StateMask);
  });
}

// The id is kept per thread after the first call; a forked child's thread
// must not answer with the parent thread's id.
TEST(ThreadTest, CurrentThreadIdIsThisThreadsAlsoAfterFork) {
  const DWORD main_id = GetCurrentThreadId();
  EXPECT_EQ(main_id, static_cast<DWORD>(syscall(SYS_gettid)));
  EXPECT_EQ(main_id, GetCurrentThreadId());
  DWORD other_id = 0;
  std::thread([&] { other_id = GetCurrentThreadId(); }).join();
  EXPECT_NE(other_id, main_id);

  const pid_t child = fork();
  ASSERT_NE(child, -1);
  // A forked child has a single thread whose kernel id equals its pid. The parent's cached id
  // would differ, so exit status 0 shows that the fork handler cleared the cache.
  if (child == 0)
    _exit(GetCurrentThreadId() == static_cast<DWORD>(getpid()) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace winsys
