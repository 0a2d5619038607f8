/*
 * Implements Thread. StartWithOptions picks or builds a delegate, caches its default task runner
 * under a lock and creates the platform thread, which enters ThreadMain. ThreadMain publishes the
 * thread id, binds the delegate's pump, runs BeforeLoop, marks the thread running, signals the
 * start event, and then runs a RunLoop. StopSoon ends that loop by posting a quit-when-idle task,
 * and Stop joins the thread under thread_lock_. Afterwards ThreadMain runs AfterLoop and destroys
 * the delegate along with its queue. GetThreadId, WaitUntilThreadStarted and IsRunning each wait
 * on or lock their own event or lock.
 */
#include "base/threading/thread.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/run_loop.h"
#include "base/task/sequence_manager/sequence_manager.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/threading/scoped_blocking_call.h"

namespace base {

namespace {

// With the default pump, up to 32 queued tasks run per DoWork.
constexpr int kDefaultPumpWorkBatchSize = 32;

// The delegate made when the options bring none: a sequence manager with one
// default queue, bound to a pump made on the new thread.
class DefaultThreadDelegate : public Thread::Delegate {
 public:
  // Built on the starting thread: the manager is created unbound, and its pump is made later by
  // BindToCurrentThread on the new thread.
  DefaultThreadDelegate(MessagePumpType pump_type, Thread::MessagePumpFactory factory)
      : sequence_manager_([&] {
          sequence_manager::SequenceManagerSettings settings;
          settings.message_loop_type = pump_type;
          return sequence_manager::CreateUnboundSequenceManager(std::move(settings));
        }()),
        default_task_queue_(sequence_manager_->CreateTaskQueue(
            sequence_manager::TaskQueueSpec{.name = sequence_manager::DEFAULT_TQ,
                                            .monitor_quiescence = false,
                                            .notify_observers = true,
                                            .delayed_fence_allowed = false,
                                            .non_waking = false})),
        message_pump_factory_(std::move(factory)) {
    // This is the runner that Thread caches as task_runner_, so tasks posted before the loop runs
    // wait in this queue.
    sequence_manager_->SetDefaultTaskRunner(default_task_queue_.task_runner());
    // The default pump has no native work to interleave: running several
    // tasks per DoWork spares a round trip through the pump per task. The UI
    // and IO pumps get a turn after every task.
    if (pump_type == MessagePumpType::kDefault)
      sequence_manager_->SetWorkBatchSize(kDefaultPumpWorkBatchSize);
  }

  ~DefaultThreadDelegate() override = default;

  scoped_refptr<SingleThreadTaskRunner> GetDefaultTaskRunner() override {
    return sequence_manager_->GetDefaultTaskRunner();
  }

  void BindToCurrentThread() override {
    // The factory is one-shot and is moved out when it runs, so a second bind fails this CHECK.
    CHECK(message_pump_factory_);
    sequence_manager_->BindToMessagePump(std::move(message_pump_factory_).Run());
  }

 private:
  std::unique_ptr<sequence_manager::internal::SequenceManagerImpl> sequence_manager_;
  // Declared after the manager: the queue goes first.
  sequence_manager::TaskQueue default_task_queue_;
  Thread::MessagePumpFactory message_pump_factory_;
};

}  // namespace

Thread::Options::Options() = default;

// Marks the source so that passing it to StartWithOptions again fails the CHECK; the new object's
// own flag keeps its default of false.
Thread::Options::Options(Options&& other)
    : message_pump_type(other.message_pump_type),
      delegate(std::move(other.delegate)),
      message_pump_factory(std::move(other.message_pump_factory)),
      stack_size(other.stack_size),
      thread_type(other.thread_type),
      joinable(other.joinable) {
  other.moved_from = true;
}

Thread::Options& Thread::Options::operator=(Options&& other) {
  message_pump_type = other.message_pump_type;
  delegate = std::move(other.delegate);
  message_pump_factory = std::move(other.message_pump_factory);
  stack_size = other.stack_size;
  thread_type = other.thread_type;
  joinable = other.joinable;
  other.moved_from = true;
  return *this;
}

Thread::Options::~Options() = default;

Thread::Thread(const std::string& name)
    : id_event_(WaitableEvent::ResetPolicy::kManual, WaitableEvent::InitialState::kNotSignaled),
      name_(name),
      start_event_(WaitableEvent::ResetPolicy::kManual, WaitableEvent::InitialState::kNotSignaled) {
}

Thread::~Thread() {
  Stop();
}

bool Thread::StartWithOptions(Options options) {
  CHECK(!options.moved_from);
  // Cleared so that, on a restart, GetThreadId waits for the new thread's id rather than returning
  // the old one.
  id_event_.Reset();
  id_ = 0;

  // An explicit delegate wins. Otherwise a pump factory gives a default delegate of kCustom type,
  // and with neither, the pump comes from MessagePump::Create for message_pump_type.
  if (options.delegate) {
    delegate_ = std::move(options.delegate);
  } else if (options.message_pump_factory) {
    delegate_ = std::make_unique<DefaultThreadDelegate>(MessagePumpType::kCustom,
                                                        std::move(options.message_pump_factory));
  } else {
    const MessagePumpType type = options.message_pump_type;
    delegate_ = std::make_unique<DefaultThreadDelegate>(
        type, BindOneShot([](MessagePumpType pump_type) { return MessagePump::Create(pump_type); },
                          type));
  }

  {
    // Set before the thread exists, so callers can post right after start returns.
    AutoLock lock(task_runner_lock_);
    task_runner_ = delegate_->GetDefaultTaskRunner();
  }
  start_event_.Reset();

  bool success;
  {
    // thread_ is written here and read by Stop under the same lock, so Stop cannot join a handle
    // that is only half assigned.
    AutoLock lock(thread_lock_);
    // The non-joinable path leaves thread_ null, so Stop then only calls StopSoon and does not
    // join.
    success = options.joinable
                  ? PlatformThread::Create(options.stack_size, this, &thread_, options.thread_type,
                                           options.message_pump_type)
                  : PlatformThread::CreateNonJoinable(options.stack_size, this, options.thread_type,
                                                      options.message_pump_type);
  }
  if (!success)
    return false;
  joinable_ = options.joinable;
  return true;
}

bool Thread::WaitUntilThreadStarted() const {
  if (!delegate_)
    return false;
  ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow(
      Location("WaitUntilThreadStarted", "base/threading/thread", 242));
  // Released once ThreadMain has run BeforeLoop and set running_; the event is manual-reset, so
  // later calls return at once.
  start_event_.Wait();
  return true;
}

void Thread::StopSoon() {
  scoped_refptr<SingleThreadTaskRunner> runner = task_runner();
  // exchange makes the first caller post the only quit task for this run; before start there is no
  // runner and nothing happens.
  if (!runner || stopping_.exchange(true))
    return;
  // Runs on the thread inside the loop, where run_loop_ is already set; QuitWhenIdle lets
  // already-queued tasks run first.
  runner->PostTask(Location("StopSoon", "base\\threading\\thread", 299),
                   BindOneShot([](Thread* thread) { thread->run_loop_.load()->QuitWhenIdle(); },
                               Unretained(this)));
}

void Thread::Stop() {
  // Held across StopSoon and Join, so a concurrent Stop waits for this one to finish.
  AutoLock lock(thread_lock_);
  StopSoon();
  if (thread_.is_null())
    return;
  PlatformThread::Join(thread_);
  thread_ = PlatformThreadHandle();
  // Reset only after the join, so a restarted thread can be stopped again.
  stopping_ = false;
}

scoped_refptr<SingleThreadTaskRunner> Thread::task_runner() const {
  AutoLock lock(task_runner_lock_);
  return task_runner_;
}

PlatformThreadId Thread::GetThreadId() const {
  // Blocks until ThreadMain publishes the id; after that the manual-reset event lets every call
  // through.
  id_event_.Wait();
  return id_;
}

bool Thread::IsRunning() const {
  AutoLock lock(running_lock_);
  return running_;
}

void Thread::Run(RunLoop* run_loop) {
  run_loop->Run(Location("Run", "base\\threading\\thread", 338));
}

void Thread::ThreadMain() {
  // Published before naming and binding, so GetThreadId callers are released earliest.
  id_ = PlatformThread::CurrentId();
  id_event_.Signal();

  PlatformThread::SetName(name_.c_str());
  delegate_->BindToCurrentThread();
  BeforeLoop();
  {
    AutoLock lock(running_lock_);
    running_ = true;
  }
  // Signalled after running_ is set, so IsRunning called right after WaitUntilThreadStarted
  // returns true until the loop ends.
  start_event_.Signal();

  auto run_loop = std::make_unique<RunLoop>();
  // Published before Run, so the quit task posted by StopSoon can find the loop.
  run_loop_ = run_loop.get();
  Run(run_loop.get());
  {
    AutoLock lock(running_lock_);
    running_ = false;
  }
  AfterLoop();
  // The sequence manager, its queue (with the tasks still queued) and the
  // pump go with the delegate.
  delegate_.reset();
  // Cleared before the RunLoop is destroyed.
  run_loop_ = nullptr;
  run_loop.reset();
}

}  // namespace base
