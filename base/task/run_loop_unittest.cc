/*
 * Tests RunLoop against a single-thread task environment: a Quit made before Run, nesting
 * observers and IsNestedOnThisThread under a nested loop, a Quit made from another thread, the
 * thread-wide run-loop timeout, and the need for a current default runner. Each test builds its
 * own environment first, and observers are removed before the test's locals go out of scope.
 */
#include "base/task/run_loop.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/sequence_manager/test/test_support.h"
#include "base/trace_event/trace_recorder.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using sequence_manager::test::SingleThreadTaskEnvironment;

// Collects the names of the recorded trace events in order, skipping unnamed ones, so tests can
// search for an event name with std::find.
std::vector<std::string> EventNames(const trace_event::ScopedTraceRecording& recording) {
  std::vector<std::string> names;
  for (const auto& event : recording.GetEvents()) {
    if (!event.name.empty())
      names.push_back(event.name);
  }
  return names;
}

TEST(RunLoopTest, QuitBeforeRunExitsEarlyWithoutTouchingTheDelegate) {
  SingleThreadTaskEnvironment env;
  struct Observer : RunLoop::NestingObserver {
    int begins = 0;
    void OnBeginNestedRunLoop() override { ++begins; }
    void OnExitNestedRunLoop() override {}
  } observer;
  RunLoop::AddNestingObserverOnThisThread(&observer);
  trace_event::ScopedTraceRecording recording("toplevel.flow");
  RunLoop run_loop;
  // Quit comes before Run, so Run is expected to return at once: the trace shows the early-exit
  // event only, and no nesting begins.
  run_loop.Quit();
  run_loop.Run();
  RunLoop::RemoveNestingObserverOnThisThread(&observer);
  const std::vector<std::string> names = EventNames(recording);
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "RunLoop_ExitedEarly"));
  EXPECT_EQ(names.end(), std::find(names.begin(), names.end(), "RunLoop_Exited"));
  EXPECT_EQ(0, observer.begins);
  EXPECT_FALSE(RunLoop::IsNestedOnThisThread());
}

TEST(RunLoopTest, NestingObserversHearNestedLoopsOnly) {
  SingleThreadTaskEnvironment env;
  struct Observer : RunLoop::NestingObserver {
    std::vector<std::string> calls;
    void OnBeginNestedRunLoop() override { calls.push_back("begin"); }
    void OnExitNestedRunLoop() override { calls.push_back("exit"); }
  } observer;
  RunLoop::AddNestingObserverOnThisThread(&observer);
  bool nested_seen = false;
  // The inner loop runs inside a task of the outer env.RunUntilIdle loop, so it is nested; its
  // type lets it run the task posted from inside it, which samples IsNestedOnThisThread while both
  // loops are active.
  env.runner()->PostTask(
      FROM_HERE,
      BindOneShot(
          [](bool* nested) {
            RunLoop inner(RunLoop::Type::kNestableTasksAllowed);
            SingleThreadTaskRunner::GetCurrentDefault()->PostTask(
                FROM_HERE,
                BindOneShot([](bool* n) { *n = RunLoop::IsNestedOnThisThread(); }, nested));
            inner.RunUntilIdle();
          },
          &nested_seen));
  env.RunUntilIdle();
  RunLoop::RemoveNestingObserverOnThisThread(&observer);
  EXPECT_TRUE(nested_seen);
  // One begin and one exit: the outer top-level loop is not reported to the observers.
  EXPECT_EQ((std::vector<std::string>{"begin", "exit"}), observer.calls);
}

TEST(RunLoopTest, QuitFromAnotherThreadIsPostedToTheLoop) {
  SingleThreadTaskEnvironment env;
  RunLoop run_loop;
  // join makes sure Quit has been called, from the other thread, before Run starts.
  std::thread other([&] { run_loop.Quit(); });
  other.join();
  // The quit arrives as a task, so the loop runs until it meets it.
  run_loop.Run();
  EXPECT_FALSE(run_loop.running());
}

TEST(RunLoopTest, RunLoopTimeoutQuitsAndRunsItsCallback) {
  SingleThreadTaskEnvironment env;
  std::vector<std::string> timed_out;
  RunLoop::RunLoopTimeout timeout{
      TimeDelta::Seconds(5),
      BindRepeatable([](std::vector<std::string>* out,
                        const Location& location) { out->push_back(location.function_name()); },
                     &timed_out)};
  RunLoop::SetTimeoutForCurrentThread(&timeout);
  const TimeTicks start = env.Now();
  RunLoop run_loop;
  // No task ever quits this loop, so it ends only through the thread's 5-second timeout, whose
  // callback receives the Location given to Run.
  run_loop.Run(Location("RunForever", "test", 1));
  // Cleared so that later Run calls on this thread are not bound by the timeout.
  RunLoop::SetTimeoutForCurrentThread(nullptr);
  EXPECT_EQ((std::vector<std::string>{"RunForever"}), timed_out);
  EXPECT_EQ(start + TimeDelta::Seconds(5), env.Now());
}

TEST(RunLoopDeathTest, NeedsACurrentDefaultRunner) {
  // With no environment, the thread has no current default runner, so constructing the loop is
  // expected to stop the process.
  EXPECT_DEATH({ RunLoop run_loop; }, "");
}

}  // namespace
}  // namespace base
