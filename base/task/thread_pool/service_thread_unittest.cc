/*
 * Checks ServiceThread from outside. Once started, it runs a delayed task on a thread whose
 * platform name matches thread_name(). Destroying a started thread stops it, so its runner refuses
 * later posts.
 */
#include "base/task/thread_pool/service_thread.h"

#include <string>

#include "base/functional/bind.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/platform_thread.h"
#include "gtest/gtest.h"

namespace base::internal {
namespace {

TEST(ServiceThreadTest, RunsPostedTasksUnderItsName) {
  ServiceThread thread;
  EXPECT_EQ("ThreadPoolServiceThread", thread.thread_name());
  ASSERT_TRUE(thread.StartWithOptions(Thread::Options()));
  ASSERT_TRUE(thread.WaitUntilThreadStarted());

  std::string name_seen;
  bool on_thread = false;
  WaitableEvent done;
  scoped_refptr<SingleThreadTaskRunner> runner = thread.task_runner();
  runner->PostDelayedTask(
      FROM_HERE,
      BindOneShot(
          [](SingleThreadTaskRunner* r, std::string* name, bool* on, WaitableEvent* event) {
            *name = PlatformThread::GetName();
            *on = r->BelongsToCurrentThread();
            event->Signal();
          },
          runner.get(), &name_seen, &on_thread, &done),
      TimeDelta::Milliseconds(5));
  // Blocks until the task signals, so name_seen and on_thread are written before they are read.
  done.Wait();
  EXPECT_EQ("ThreadPoolServiceThread", name_seen);
  EXPECT_TRUE(on_thread);
  thread.Stop();
  EXPECT_FALSE(thread.IsRunning());
}

TEST(ServiceThreadTest, DestructionStopsARunningThread) {
  scoped_refptr<SingleThreadTaskRunner> runner;
  {
    ServiceThread thread;
    ASSERT_TRUE(thread.StartWithOptions(Thread::Options()));
    ASSERT_TRUE(thread.WaitUntilThreadStarted());
    // The runner outlives the thread, so it can still be tried after the destruction.
    runner = thread.task_runner();
    EXPECT_TRUE(thread.IsRunning());
  }
  // The loop and its queue are gone with the joined thread.
  EXPECT_FALSE(runner->PostTask(FROM_HERE, BindOneShot([] {})));
}

}  // namespace
}  // namespace base::internal
