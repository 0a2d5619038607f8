// RunLoop: runs the current thread's task loop until told to quit.
//
// A RunLoop does not schedule anything itself: each thread that can run loops
// has one RunLoop::Delegate (the thread controller) bound to it, and a RunLoop
// asks that delegate to run. Run loops nest: a task may run another RunLoop on
// the same thread; the delegate keeps the stack of active loops and tells its
// nesting observers when nesting begins and ends.
//
//   RunLoop run_loop;
//   runner->PostTask(FROM_HERE, run_loop.QuitClosure());
//   run_loop.Run();

#ifndef BASE_TASK_RUN_LOOP_H_
#define BASE_TASK_RUN_LOOP_H_

#include <stdint.h>

#include <vector>

#include "base/containers/observer_list.h"
#include "base/functional/callback.h"
#include "base/functional/location.h"
#include "base/memory/scoped_refptr.h"
#include "base/memory/weak_ptr.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"

namespace base {

class RunLoop {
 public:
  enum class Type : int32_t {
    kDefault = 0,
    // A nested loop of this type runs application tasks.
    kNestableTasksAllowed = 1,
  };

  class NestingObserver {
   public:
    virtual ~NestingObserver() = default;
    virtual void OnBeginNestedRunLoop() = 0;
    virtual void OnExitNestedRunLoop() = 0;
  };

  // The thread's loop runner (the thread controller).
  class Delegate {
   public:
    Delegate();
    Delegate(const Delegate&) = delete;
    Delegate& operator=(const Delegate&) = delete;
    // Unbinds from the thread when bound.
    virtual ~Delegate();

    // Binds this delegate to the calling thread (one per thread).
    void BindToCurrentThread();

    // Runs until Quit; application tasks run only when allowed. The loop
    // also quits at its first idle point after `timeout` (maximum: never).
    virtual void Run(bool application_tasks_allowed, TimeDelta timeout) = 0;
    virtual void Quit() = 0;
    // Makes sure a pass over the work happens soon.
    virtual void EnsureWorkPending() = 0;

    // The innermost active loop's quit-when-idle flag (one must be active).
    bool ShouldQuitWhenIdle();

   protected:
    bool bound() const { return bound_; }

   private:
    friend class RunLoop;

    std::vector<RunLoop*> active_run_loops_;
    ObserverList<NestingObserver> nesting_observers_;
    bool bound_ = false;
  };

  // The thread must have a current default single-thread runner.
  explicit RunLoop(Type type = Type::kDefault);
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;
  ~RunLoop();

  // Runs until quit. A loop is run at most once.
  void Run(const Location& location = Location());
  // QuitWhenIdle, then Run.
  void RunUntilIdle();

  // Stops the loop as soon as the current task returns; any thread.
  void Quit();
  // Stops the loop the next time the thread has no work; any thread.
  void QuitWhenIdle();

  // Closures that call Quit / QuitWhenIdle while this loop lives.
  RepeatableClosure QuitClosure();
  RepeatableClosure QuitWhenIdleClosure();

  bool running() const { return running_; }

  // Whether the thread runs more than one loop.
  static bool IsNestedOnThisThread();
  static void AddNestingObserverOnThisThread(NestingObserver* observer);
  static void RemoveNestingObserverOnThisThread(NestingObserver* observer);

  // The thread's run-loop timeout: when set, each Run on the thread quits
  // after `timeout` and then runs `on_timeout` with the Run's location.
  struct RunLoopTimeout {
    TimeDelta timeout;
    RepeatableCallback<void(const Location&)> on_timeout;
  };
  static void SetTimeoutForCurrentThread(const RunLoopTimeout* timeout);

 private:
  bool BeforeRun();
  void AfterRun();
  bool IsInnermostActive() const;

  Delegate* const delegate_;
  const Type type_;
  bool quit_called_ = false;
  bool running_ = false;
  bool quit_when_idle_called_ = false;
  bool quit_when_idle_ = false;
  const scoped_refptr<SingleThreadTaskRunner> origin_task_runner_;
  WeakPtrFactory<RunLoop> weak_factory_{this};
};

}  // namespace base

#endif  // BASE_TASK_RUN_LOOP_H_
