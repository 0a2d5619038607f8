/*
 * Exercises the posting helpers and default-runner handles. The reply of PostTaskAndReply is shown
 * to run on the posting sequence after its task. A refused post returns false even on a thread
 * where a successful one would stop the process. A dropped task's relay is destroyed back on the
 * reply sequence. Cancelable posts are checked against a recording runner, and the default handles
 * are checked for nesting, overriding with null and stopping the process when misused.
 */
#include "base/task/task_runner.h"

#include <memory>
#include <thread>
#include <utility>

#include "base/functional/bind.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/recording_task_runner.h"
#include "base/task/sequence_manager/test/test_support.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using sequence_manager::test::SingleThreadTaskEnvironment;

// Records on which thread it was destroyed.
struct DestructionProbe {
  explicit DestructionProbe(PlatformThreadId* destroyed_on) : destroyed_on(destroyed_on) {}
  // The moved-from probe gives up its pointer, so only the last holder records a thread on
  // destruction.
  DestructionProbe(DestructionProbe&& other)
      : destroyed_on(std::exchange(other.destroyed_on, nullptr)) {}
  ~DestructionProbe() {
    if (destroyed_on)
      *destroyed_on = PlatformThread::CurrentId();
  }
  PlatformThreadId* destroyed_on;
};

// A runner that accepts every task and destroys it unrun on a thread of its
// own, as a runner that drops tasks at shutdown would.
class DroppingTaskRunner : public SequencedTaskRunner {
 public:
  bool PostDelayedTask(const Location&, OneShotClosure task, TimeDelta) override {
    // Resets the closure on a fresh thread and joins it, so the relay's destructor runs off the
    // reply sequence before this post returns.
    std::thread([doomed = std::move(task)]() mutable { doomed.Reset(); }).join();
    return true;
  }
  bool PostNonNestableDelayedTask(const Location& from_here,
                                  OneShotClosure task,
                                  TimeDelta delay) override {
    return PostDelayedTask(from_here, std::move(task), delay);
  }
  // Never the current sequence, so nothing is treated as running on this runner.
  bool RunsTasksInCurrentSequence() const override { return false; }

 private:
  ~DroppingTaskRunner() override = default;
};

TEST(TaskRunnerTest, ReplyRunsOnThePostingSequenceAfterTheTask) {
  SingleThreadTaskEnvironment env;
  Thread worker("worker");
  ASSERT_TRUE(worker.StartWithOptions(Thread::Options()));

  // Zero means not yet written; the checks below compare against real thread ids.
  PlatformThreadId task_thread = 0;
  PlatformThreadId reply_thread = 0;
  Location reply_location;
  bool reply_saw_task = false;
  const Location posted_from = FROM_HERE;
  // The environment gives this thread a current default sequenced runner, which becomes the reply
  // runner.
  EXPECT_TRUE(worker.task_runner()->PostTaskAndReply(
      posted_from,
      BindOneShot([](PlatformThreadId* id) { *id = PlatformThread::CurrentId(); }, &task_thread),
      BindOneShot(
          [](PlatformThreadId* id, PlatformThreadId* task_id, bool* saw) {
            *id = PlatformThread::CurrentId();
            *saw = *task_id != 0;
          },
          &reply_thread, &task_thread, &reply_saw_task)));
  worker.Stop();  // the task has run; the reply is queued here
  // Runs the queued reply on this thread.
  env.RunUntilIdle();
  EXPECT_EQ(worker.GetThreadId(), task_thread);
  EXPECT_EQ(PlatformThread::CurrentId(), reply_thread);
  // The reply found task_thread already written, so the task ran before it.
  EXPECT_TRUE(reply_saw_task);
  (void)reply_location;
}

TEST(TaskRunnerTest, RefusedPostAndReplyReturnsFalseWithoutASequence) {
  // A runner that refuses: a stopped thread's runner.
  Thread worker("worker");
  ASSERT_TRUE(worker.StartWithOptions(Thread::Options()));
  scoped_refptr<SingleThreadTaskRunner> runner = worker.task_runner();
  // Once the worker is stopped, its runner refuses posts.
  worker.Stop();
  bool result = true;
  // This thread has no current sequence: a successful post would stop the
  // process, a refused one must not.
  std::thread([&] {
    // A fresh std::thread has no current default sequenced runner; only the refusal lets the CHECK
    // in PostTaskAndReplyImpl pass.
    result = runner->PostTaskAndReply(FROM_HERE, BindOneShot([] {}), BindOneShot([] {}));
  }).join();
  EXPECT_FALSE(result);
}

TEST(TaskRunnerTest, ReplyOfADroppedTaskIsDestroyedOnTheReplySequence) {
  SingleThreadTaskEnvironment env;
  auto dropping = scoped_refptr<DroppingTaskRunner>(new DroppingTaskRunner());
  PlatformThreadId reply_destroyed_on = 0;
  PlatformThreadId task_destroyed_on = 0;
  // The dropping runner destroys the relay on its own thread; since the relay still holds its
  // reply, its destructor posts it to the environment's runner.
  EXPECT_TRUE(dropping->PostTaskAndReply(
      FROM_HERE, BindOneShot([](DestructionProbe) {}, DestructionProbe(&task_destroyed_on)),
      BindOneShot([](DestructionProbe) {}, DestructionProbe(&reply_destroyed_on))));
  // The relay, reply included, was sent home to be destroyed there.
  EXPECT_EQ(0u, reply_destroyed_on);
  EXPECT_EQ(0u, task_destroyed_on);
  // Running the posted deleter destroys the relay here, and with it both task and reply.
  env.RunUntilIdle();
  EXPECT_EQ(PlatformThread::CurrentId(), reply_destroyed_on);
  // The task comes home too, because the relay is moved whole.
  EXPECT_EQ(PlatformThread::CurrentId(), task_destroyed_on);
}

TEST(TaskRunnerTest, CancelableDelayedTaskHandleOfTheGenericPath) {
  auto runner = scoped_refptr<test::RecordingTaskRunner>(new test::RecordingTaskRunner());
  int runs = 0;
  DelayedTaskHandle ran = runner->PostCancelableDelayedTask(
      FROM_HERE, BindOneShot([](int* n) { ++*n; }, &runs), TimeDelta::Milliseconds(5));
  DelayedTaskHandle cancelled = runner->PostCancelableDelayedTask(
      FROM_HERE, BindOneShot([](int* n) { *n += 100; }, &runs), TimeDelta::Milliseconds(5));
  EXPECT_TRUE(ran.IsValid());
  EXPECT_TRUE(cancelled.IsValid());
  // Invalidates only this handle's delegate; the other post stays live.
  cancelled.CancelTask();
  EXPECT_FALSE(cancelled.IsValid());
  std::vector<test::RecordingTaskRunner::Post> posts = runner->TakePosts();
  ASSERT_EQ(2u, posts.size());
  EXPECT_EQ(TimeDelta::Milliseconds(5), posts[0].delay);
  EXPECT_FALSE(posts[0].task.IsCancelled());
  // Expected cancelled because the wrapper's weak receiver is gone.
  EXPECT_TRUE(posts[1].task.IsCancelled());
  std::move(posts[0].task).Run();
  // Does nothing, so 100 is never added and runs ends at 1.
  std::move(posts[1].task).Run();
  EXPECT_EQ(1, runs);
  // Running the task invalidated its handle as well.
  EXPECT_FALSE(ran.IsValid());
}

TEST(TaskRunnerTest, CurrentDefaultHandles) {
  EXPECT_FALSE(SequencedTaskRunner::HasCurrentDefault());
  EXPECT_FALSE(SingleThreadTaskRunner::HasCurrentDefault());
  auto sequenced = scoped_refptr<test::RecordingTaskRunner>(new test::RecordingTaskRunner());
  {
    SequencedTaskRunner::CurrentDefaultHandle handle(sequenced);
    EXPECT_EQ(sequenced.get(), SequencedTaskRunner::GetCurrentDefault().get());
    EXPECT_FALSE(SingleThreadTaskRunner::HasCurrentDefault());
  }
  EXPECT_FALSE(SequencedTaskRunner::HasCurrentDefault());
  {
    // The environment's runner becomes both the single-thread and the sequenced default.
    SingleThreadTaskEnvironment env;
    // A single-thread default is also the sequenced default.
    EXPECT_EQ(env.runner().get(), SequencedTaskRunner::GetCurrentDefault().get());
    {
      // A null runner hides both defaults for this scope.
      SingleThreadTaskRunner::CurrentHandleOverride no_runner(nullptr);
      EXPECT_FALSE(SingleThreadTaskRunner::HasCurrentDefault());
      EXPECT_FALSE(SequencedTaskRunner::HasCurrentDefault());
    }
    // Destroying the override restores the environment's handles.
    EXPECT_EQ(env.runner().get(), SingleThreadTaskRunner::GetCurrentDefault().get());
  }
}

TEST(TaskRunnerDeathTest, GetCurrentDefaultWithoutOneStops) {
  EXPECT_DEATH(SequencedTaskRunner::GetCurrentDefault(), "");
  EXPECT_DEATH(SingleThreadTaskRunner::GetCurrentDefault(), "");
}

TEST(TaskRunnerDeathTest, NestedDefaultsHoldingRunnersStop) {
  auto first = scoped_refptr<test::RecordingTaskRunner>(new test::RecordingTaskRunner());
  auto second = scoped_refptr<test::RecordingTaskRunner>(new test::RecordingTaskRunner());
  // The inner constructor stops the process because the outer handle holds a runner.
  EXPECT_DEATH(
      {
        SequencedTaskRunner::CurrentDefaultHandle outer(first);
        SequencedTaskRunner::CurrentDefaultHandle inner(second);
      },
      "");
}

}  // namespace
}  // namespace base
