/*
 * Tests Thread by posting closures to its task runner and waiting on WaitableEvents, with Recorder
 * collecting labels from the worker thread for comparison on the test thread. The cases cover
 * start-up and naming, the order of immediate and delayed tasks, Stop letting queued work run,
 * ordering within a pump batch, nested-loop quits, stopping a thread that never started, dropping
 * undue delayed tasks, custom pump factories, default runners, RunOrPostTask's synchronous path
 * and concurrent StopSoon calls.
 */
#include "base/threading/thread.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/functional/bind.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/run_loop.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Collects labels from the thread under test.
struct Recorder {
  // Guards labels: tasks add on the worker thread while the test thread reads.
  Lock lock;
  std::vector<std::string> labels;
  void Add(std::string label) {
    AutoLock auto_lock(lock);
    labels.push_back(std::move(label));
  }
  // Returns a copy taken under the lock, so a comparison never races with a late Add.
  std::vector<std::string> Get() {
    AutoLock auto_lock(lock);
    return labels;
  }
};

// Binds the label into a one-shot closure that appends it when run.
OneShotClosure Record(Recorder* recorder, std::string label) {
  return BindOneShot([](Recorder* r, std::string l) { r->Add(std::move(l)); }, recorder,
                     std::move(label));
}

TEST(ThreadTest, ServiceThreadRunsImmediateAndDelayedTasksInOrder) {
  Thread thread("ThreadPoolServiceThread");
  ASSERT_TRUE(thread.StartWithOptions(Thread::Options()));
  ASSERT_TRUE(thread.WaitUntilThreadStarted());
  EXPECT_TRUE(thread.IsRunning());
  // Only checked after WaitUntilThreadStarted returned true.
  EXPECT_NE(0u, thread.GetThreadId());

  Recorder recorder;
  scoped_refptr<SingleThreadTaskRunner> runner = thread.task_runner();
  std::string name_seen;
  // Posted first, so it has run before the 60 ms task signals done and name_seen is safe to read
  // then.
  runner->PostTask(
      FROM_HERE,
      BindOneShot([](std::string* name) { *name = PlatformThread::GetName(); }, &name_seen));
  // The delayed tasks are posted before the immediate ones and in reverse due order; the expected
  // order shows that immediate tasks come first and delayed tasks follow their due times, 20 ms
  // before 40 ms.
  runner->PostDelayedTask(FROM_HERE, Record(&recorder, "delayed 40ms"),
                          TimeDelta::Milliseconds(40));
  runner->PostDelayedTask(FROM_HERE, Record(&recorder, "delayed 20ms"),
                          TimeDelta::Milliseconds(20));
  runner->PostTask(FROM_HERE, Record(&recorder, "immediate 1"));
  runner->PostTask(FROM_HERE, Record(&recorder, "immediate 2"));

  WaitableEvent done;
  const TimeTicks start = TimeTicks::Now();
  runner->PostDelayedTask(FROM_HERE, BindOneShot(&WaitableEvent::Signal, Unretained(&done)),
                          TimeDelta::Milliseconds(60));
  // Due at 60 ms, after both other delayed tasks, so every label is recorded once this returns.
  done.Wait();
  // Delayed tasks never run early (the 16 ms leeway only allows lateness).
  EXPECT_GE(TimeTicks::Now() - start, TimeDelta::Milliseconds(60));
  EXPECT_EQ(
      (std::vector<std::string>{"immediate 1", "immediate 2", "delayed 20ms", "delayed 40ms"}),
      recorder.Get());
  EXPECT_EQ("ThreadPoolServiceThread", name_seen);
  thread.Stop();
  EXPECT_FALSE(thread.IsRunning());
}

TEST(ThreadTest, StopLetsQueuedWorkAndItsFollowUpsRunFirst) {
  Thread thread("ThreadPoolServiceThread");
  ASSERT_TRUE(thread.StartWithOptions(Thread::Options()));
  Recorder recorder;
  scoped_refptr<SingleThreadTaskRunner> runner = thread.task_runner();
  WaitableEvent release;
  // Blocks the thread, so the next task and both StopSoon requests are queued before any of it
  // runs.
  runner->PostTask(FROM_HERE, BindOneShot(&WaitableEvent::Wait, Unretained(&release)));
  runner->PostTask(FROM_HERE, BindOneShot(
                                  [](Recorder* r, scoped_refptr<SingleThreadTaskRunner> runner) {
                                    r->Add("queued");
                                    runner->PostTask(FROM_HERE, Record(r, "posted by queued"));
                                  },
                                  &recorder, runner));
  thread.StopSoon();
  thread.StopSoon();  // a second request posts nothing more
  release.Signal();
  thread.Stop();
  // Stop returned only after the queued task and the one it posted had both run.
  EXPECT_EQ((std::vector<std::string>{"queued", "posted by queued"}), recorder.Get());
  // Stopped and joined: the loop and its queue are gone, so posts fail.
  EXPECT_FALSE(runner->PostTask(FROM_HERE, BindOneShot([] {})));
}

// The default pump's thread runs several tasks per pump turn. Within such a
// batch, tasks still run in posting order, a delayed task that falls due is
// taken in between, and a quit ends the batch: a task queued behind the one
// that quits a nested loop runs only after that loop returned.
TEST(ThreadTest, BatchedTasksKeepOrderLetDueDelayedTasksInAndStopAtQuit) {
  Thread thread("ThreadPoolServiceThread");
  ASSERT_TRUE(thread.StartWithOptions(Thread::Options()));
  scoped_refptr<SingleThreadTaskRunner> runner = thread.task_runner();

  // Order: far more tasks than a batch, from this thread and reposted from
  // the loop's own thread (the path that skips the incoming queue).
  Recorder recorder;
  // Each outer task, run on the loop's thread, posts one inner task, so 400 labels are expected.
  constexpr int kTasks = 200;
  // Held until every outer task is queued, so that the order is known.
  WaitableEvent release;
  runner->PostTask(FROM_HERE, BindOneShot(&WaitableEvent::Wait, Unretained(&release)));
  for (int i = 0; i < kTasks; ++i) {
    runner->PostTask(FROM_HERE, BindOneShot(
                                    [](Recorder* r, scoped_refptr<SingleThreadTaskRunner> runner,
                                       int index) {
                                      r->Add("outer " + std::to_string(index));
                                      runner->PostTask(FROM_HERE,
                                                       Record(r, "inner " + std::to_string(index)));
                                    },
                                    &recorder, runner, i));
  }
  // Posted from the loop after the last outer task: behind every inner one.
  WaitableEvent ordered;
  // Runs after every outer task, so its Signal is queued behind all 200 inner tasks and `ordered`
  // fires only when they have run.
  runner->PostTask(FROM_HERE, BindOneShot(
                                  [](scoped_refptr<SingleThreadTaskRunner> runner,
                                     WaitableEvent* event) {
                                    runner->PostTask(FROM_HERE, BindOneShot(&WaitableEvent::Signal,
                                                                            Unretained(event)));
                                  },
                                  runner, &ordered));
  release.Signal();
  ordered.Wait();
  std::vector<std::string> expected;
  for (int i = 0; i < kTasks; ++i)
    expected.push_back("outer " + std::to_string(i));
  // The inner tasks were all posted after every outer one.
  for (int i = 0; i < kTasks; ++i)
    expected.push_back("inner " + std::to_string(i));
  EXPECT_EQ(expected, recorder.Get());

  // A due delayed task: a chain of immediate tasks that never leaves the
  // queue empty ends as soon as the delayed task ran (or gives up).
  struct Chain {
    // Set by the delayed task and read by Step and, after done, by the test thread.
    std::atomic<bool> delayed_ran{false};
    int steps = 0;
    bool gave_up = false;
    WaitableEvent done;
    scoped_refptr<SingleThreadTaskRunner> runner;
    static void Step(Chain* chain) {
      if (chain->delayed_ran) {
        chain->done.Signal();
        return;
      }
      // A cap of ten million steps, so a delayed task that never gets a turn fails the test
      // instead of hanging it.
      if (++chain->steps > 10'000'000) {
        chain->gave_up = true;
        chain->done.Signal();
        return;
      }
      chain->runner->PostTask(FROM_HERE, BindOneShot(&Chain::Step, Unretained(chain)));
    }
  } chain;
  chain.runner = runner;
  // The delay and the first step start in one task, so the 2 ms clock runs while the chain keeps
  // the immediate queue non-empty.
  runner->PostTask(FROM_HERE, BindOneShot(
                                  [](Chain* c) {
                                    c->runner->PostDelayedTask(
                                        FROM_HERE, BindOneShot([](Chain* d) { d->delayed_ran = true; }, c),
                                        TimeDelta::Milliseconds(2));
                                    Chain::Step(c);
                                  },
                                  &chain));
  chain.done.Wait();
  EXPECT_FALSE(chain.gave_up);
  EXPECT_TRUE(chain.delayed_ran);

  // Quit: "after" is queued behind the task that quits the nested loop.
  Recorder quit_recorder;
  WaitableEvent quit_done;
  runner->PostTask(FROM_HERE,
                   BindOneShot(
                       [](Recorder* r, scoped_refptr<SingleThreadTaskRunner> runner,
                          WaitableEvent* done) {
                         // Allows tasks to run inside this nested loop while the outer task is
                         // still running.
                         RunLoop nested(RunLoop::Type::kNestableTasksAllowed);
                         runner->PostTask(FROM_HERE, BindOneShot(
                                                         [](Recorder* rec, RunLoop* loop) {
                                                           rec->Add("quit");
                                                           loop->Quit();
                                                         },
                                                         r, &nested));
                         runner->PostTask(FROM_HERE, Record(r, "after"));
                         // Queued behind "after", so quit_done means all three labels are
                         // recorded.
                         runner->PostTask(FROM_HERE,
                                          BindOneShot(&WaitableEvent::Signal, Unretained(done)));
                         nested.Run();
                         r->Add("nested loop returned");
                       },
                       &quit_recorder, runner, &quit_done));
  quit_done.Wait();
  // Quitting leaves "after" queued: the outer task's own label comes first, and "after" runs once
  // control is back in the thread's main loop.
  EXPECT_EQ((std::vector<std::string>{"quit", "nested loop returned", "after"}),
            quit_recorder.Get());
  thread.Stop();
}

TEST(ThreadTest, StopOnANeverStartedThreadDoesNothing) {
  Thread thread("never");
  // Neither call may crash or block when no thread was ever started.
  thread.Stop();
  thread.StopSoon();
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(nullptr, thread.task_runner());
  EXPECT_FALSE(thread.WaitUntilThreadStarted());
}

TEST(ThreadTest, DelayedTaskNotYetDueIsDroppedAtStop) {
  Thread thread("ThreadPoolServiceThread");
  ASSERT_TRUE(thread.StartWithOptions(Thread::Options()));
  struct Flag {
    std::atomic<bool>* destroyed;
    explicit Flag(std::atomic<bool>* d) : destroyed(d) {}
    // Moving clears the source, so only the Flag held by the bound closure can set the flag; the
    // temporary built in the PostDelayedTask call is destroyed without touching it.
    Flag(Flag&& other) : destroyed(std::exchange(other.destroyed, nullptr)) {}
    ~Flag() {
      if (destroyed)
        destroyed->store(true);
    }
  };
  std::atomic<bool> ran{false};
  std::atomic<bool> destroyed{false};
  thread.task_runner()->PostDelayedTask(
      FROM_HERE,
      BindOneShot([](std::atomic<bool>* r, Flag) { r->store(true); }, &ran, Flag(&destroyed)),
      TimeDelta::Hours(1));
  thread.Stop();
  EXPECT_FALSE(ran.load());
  // Stop is expected to destroy the pending closure, and with it the bound Flag, without running
  // it.
  EXPECT_TRUE(destroyed.load());
}

TEST(ThreadTest, PumpFactoryGivesCustomPumpType) {
  Thread thread("custom");
  Thread::Options options;
  std::atomic<bool> factory_ran{false};
  options.message_pump_factory = BindOneShot(
      [](std::atomic<bool>* ran) {
        ran->store(true);
        // The factory's pump is of the default type.
        return MessagePump::Create(MessagePumpType::kDefault);
      },
      &factory_ran);
  ASSERT_TRUE(thread.StartWithOptions(std::move(options)));
  WaitableEvent done;
  MessagePumpType type_seen = MessagePumpType::kDefault;
  thread.task_runner()->PostTask(
      FROM_HERE, BindOneShot(
                     [](MessagePumpType* type, WaitableEvent* event) {
                       *type = sequence_manager::internal::SequenceManagerImpl::GetCurrent()
                                   ->settings()
                                   .message_loop_type;
                       event->Signal();
                     },
                     &type_seen, &done));
  done.Wait();
  thread.Stop();
  EXPECT_TRUE(factory_ran.load());
  // A pump from the factory is expected to be reported as kCustom even though the factory built a
  // default one.
  EXPECT_EQ(MessagePumpType::kCustom, type_seen);
}

TEST(ThreadTest, TheThreadsDefaultRunnerIsCurrentOnIt) {
  Thread thread("ThreadPoolServiceThread");
  ASSERT_TRUE(thread.StartWithOptions(Thread::Options()));
  WaitableEvent done;
  bool belongs = false;
  bool same_runner = false;
  scoped_refptr<SingleThreadTaskRunner> runner = thread.task_runner();
  runner->PostTask(
      FROM_HERE,
      BindOneShot(
          [](SingleThreadTaskRunner* expected, bool* b, bool* same, WaitableEvent* event) {
            *b = expected->BelongsToCurrentThread();
            *same = SingleThreadTaskRunner::GetCurrentDefault().get() == expected &&
                    SequencedTaskRunner::GetCurrentDefault().get() == expected;
            event->Signal();
          },
          runner.get(), &belongs, &same_runner, &done));
  done.Wait();
  EXPECT_TRUE(belongs);
  EXPECT_TRUE(same_runner);
  // The same runner, checked from the test thread, must not claim it.
  EXPECT_FALSE(runner->BelongsToCurrentThread());
  EXPECT_FALSE(runner->RunsTasksInCurrentSequence());
  thread.Stop();
}

TEST(ThreadTest, RunOrPostTaskRunsSynchronouslyWhileTheThreadIsIdle) {
  Thread thread("ThreadPoolServiceThread");
  ASSERT_TRUE(thread.StartWithOptions(Thread::Options()));
  ASSERT_TRUE(thread.WaitUntilThreadStarted());
  scoped_refptr<SingleThreadTaskRunner> runner = thread.task_runner();
  // Let the thread go idle.
  WaitableEvent idle;
  runner->PostTask(FROM_HERE, BindOneShot(&WaitableEvent::Signal, Unretained(&idle)));
  idle.Wait();

  bool ran_here = false;
  bool in_sequence = false;
  bool default_is_queue = false;
  // The thread may still be finishing its pass: try until it is idle.
  for (int attempt = 0; attempt < 1000 && !ran_here; ++attempt) {
    // Each attempt waits 1 ms, for up to 1000 attempts, so the worker can finish its pass and go
    // idle.
    PlatformThread::Sleep(TimeDelta::Milliseconds(1));
    ASSERT_TRUE(runner->RunOrPostTask(
        FROM_HERE, BindOneShot(
                       [](PlatformThreadId caller, SingleThreadTaskRunner* expected, bool* here,
                          bool* sequence, bool* default_runner) {
                         // A closure that was posted rather than run here still runs later on the
                         // worker; this check keeps it from writing the results from that thread.
                         if (PlatformThread::CurrentId() != caller)
                           return;
                         *here = true;
                         *sequence = expected->RunsTasksInCurrentSequence();
                         *default_runner =
                             SequencedTaskRunner::GetCurrentDefault().get() == expected &&
                             !SingleThreadTaskRunner::HasCurrentDefault();
                       },
                       PlatformThread::CurrentId(), runner.get(), &ran_here, &in_sequence,
                       &default_is_queue)));
  }
  EXPECT_TRUE(ran_here);
  EXPECT_TRUE(in_sequence);
  EXPECT_TRUE(default_is_queue);
  // Outside the synchronous run this thread is not in the sequence.
  EXPECT_FALSE(runner->RunsTasksInCurrentSequence());
  thread.Stop();
}

TEST(ThreadTest, StopSoonFromAnotherThreadWhileTheOwnerStops) {
  // Repeated 20 times so that StopSoon from the other thread meets Stop at different points.
  for (int i = 0; i < 20; ++i) {
    Thread thread("ThreadPoolServiceThread");
    ASSERT_TRUE(thread.StartWithOptions(Thread::Options()));
    std::thread other([&] { thread.StopSoon(); });
    thread.Stop();
    other.join();
    EXPECT_FALSE(thread.IsRunning());
  }
}

}  // namespace
}  // namespace base
