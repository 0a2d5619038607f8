// Thread: a named platform thread that runs its own task loop (a sequence
// manager with one default task queue, driven by a message pump inside a
// RunLoop). Other threads post to it through its task runner and stop it with
// Stop, which lets the queued work finish first (the loop quits when idle).
//
//   Thread thread("Worker");
//   thread.StartWithOptions(Thread::Options());
//   thread.task_runner()->PostTask(FROM_HERE, BindOneShot(&Work));
//   thread.Stop();

#ifndef BASE_THREADING_THREAD_H_
#define BASE_THREADING_THREAD_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "base/message_loop/message_pump.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/task_runner.h"
#include "base/threading/platform_thread.h"

namespace base {

class RunLoop;

class Thread : PlatformThread::Delegate {
 public:
  // What runs the thread's loop; made on the starting thread, bound on the
  // new thread.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual scoped_refptr<SingleThreadTaskRunner> GetDefaultTaskRunner() = 0;
    virtual void BindToCurrentThread() = 0;
  };

  using MessagePumpFactory = OneShotCallback<std::unique_ptr<MessagePump>()>;

  struct Options {
    Options();
    Options(Options&& other);
    Options& operator=(Options&& other);
    ~Options();

    MessagePumpType message_pump_type = MessagePumpType::kDefault;
    std::unique_ptr<Delegate> delegate;
    MessagePumpFactory message_pump_factory;
    // 0: the platform default.
    size_t stack_size = 0;
    ThreadType thread_type = ThreadType::kDefault;
    bool joinable = true;
    bool moved_from = false;
  };

  explicit Thread(const std::string& name);
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Stops the thread (see Stop).
  ~Thread() override;

  // Starts the thread; false when the platform thread cannot be created.
  bool StartWithOptions(Options options);
  // Asks the loop to quit once idle; returns at once; any thread.
  void StopSoon();
  // StopSoon, then joins the thread. Nothing when never started.
  void Stop();
  // Waits until the loop is about to run; false without a delegate.
  bool WaitUntilThreadStarted() const;

  // The thread's default runner (null before start).
  scoped_refptr<SingleThreadTaskRunner> task_runner() const;

  const std::string& thread_name() const { return name_; }
  // 0 until the thread runs.
  PlatformThreadId GetThreadId() const;
  bool IsRunning() const;

 protected:
  // The loop; subclasses may wrap it (they must call RunLoop::Run).
  virtual void Run(RunLoop* run_loop);
  virtual void BeforeLoop() {}
  virtual void AfterLoop() {}

 private:
  void ThreadMain() override;

  // The COM mode stays "none": nothing in this system changes it.
  int32_t com_mode_ = 0;
  bool joinable_ = true;
  std::atomic<bool> stopping_{false};
  bool running_ = false;
  mutable Lock running_lock_;
  PlatformThreadHandle thread_;
  Lock thread_lock_;
  PlatformThreadId id_ = 0;
  mutable WaitableEvent id_event_;
  std::unique_ptr<Delegate> delegate_;
  // The delegate's default runner, kept apart so that StopSoon and
  // task_runner() may run on any thread while the thread tears its delegate
  // down (posts are then refused).
  mutable Lock task_runner_lock_;
  scoped_refptr<SingleThreadTaskRunner> task_runner_;
  std::atomic<RunLoop*> run_loop_{nullptr};
  const std::string name_;
  mutable WaitableEvent start_event_;
};

}  // namespace base

#endif  // BASE_THREADING_THREAD_H_
