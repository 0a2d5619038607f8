#include "drav/common/kro/task_pump.h"

#include <stdio.h>
#include <stdlib.h>

#include <chrono>

#include "drav/common/drav_time.h"
#include "drav/common/kro/lock_order.h"
#include "winsys/handles/handles.h"
#include "winsys/sync/thread.h"

namespace kro {

namespace {

using internal::DelayedLockScope;
using internal::QueueLockScope;

// With nothing scheduled the pump still looks again this often.
constexpr double kIdleWaitSeconds = 30.0;
// Added to a wait so that its truncation to milliseconds rounds to nearest.
constexpr double kWaitRoundingSeconds = 0.0005;

}  // namespace

void TaskBase::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!done_.load(std::memory_order_acquire))
    done_condition_.wait(lock);
}

void TaskBase::MarkDone() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_.store(true, std::memory_order_release);
  }
  done_condition_.notify_all();
}

void TaskPump::DelayedTask::Run() {
  task_->Run();
  task_->MarkDone();
}

TaskPump::TaskPump(std::string name) : name_(std::move(name)) {
  winsys::HANDLE thread =
      winsys::CreateThread(nullptr, 0, &TaskPump::ThreadStart, this, 0, &thread_id_);
  if (!thread) {
    fprintf(stderr, "thread constructor failed\n");
    abort();
  }
  // The pump keeps no handle: its thread runs until the process ends.
  winsys::CloseHandle(thread);
}

winsys::DWORD TaskPump::ThreadStart(void* pump) {
  static_cast<TaskPump*>(pump)->ThreadMain();
  return 0;
}

void TaskPump::Post(std::shared_ptr<TaskBase> task, uint64_t delay_ms) {
  if (delay_ms == 0)
    PostTask(std::move(task));
  else
    PostDelayedTask(std::move(task), static_cast<double>(delay_ms) / 1000.0);
}

void TaskPump::PostTask(std::shared_ptr<TaskBase> task) {
  QueueLockScope lock(queue_lock_);
  queue_.push_back(std::move(task));
  woken_ = true;
  task_available_.notify_one();
}

void TaskPump::PostDelayedTask(std::shared_ptr<TaskBase> task, double delay_seconds) {
  const double now = drav::MonotonicSeconds();
  DelayedLockScope lock(delayed_lock_);
  auto position = delayed_.begin();
  while (position != delayed_.end() && (*position)->due() <= now + delay_seconds)
    ++position;
  // The due time is the one the walk used: a second clock read (later, if
  // the lock was contended) could place the task before entries due earlier
  // and hold them up behind it.
  delayed_.insert(position, std::make_shared<DelayedTask>(std::move(task), now + delay_seconds));
  Wake();
}

size_t TaskPump::PendingTaskCount() {
  QueueLockScope lock(queue_lock_);
  return queue_.size();
}

void TaskPump::Wake() {
  QueueLockScope lock(queue_lock_);
  woken_ = true;
  task_available_.notify_one();
}

TaskPump::WaitRecord TaskPump::GetWaitRecordForTesting() {
  QueueLockScope lock(queue_lock_);
  return wait_record_;
}

void TaskPump::SetBeforeWaitHookForTesting(const std::function<void()>* hook) {
  before_wait_hook_.store(hook, std::memory_order_release);
}

void TaskPump::ThreadMain() {
  for (;;) {
    {
      // A wake from here on ends the coming wait before it starts, so a
      // delayed task inserted after the wait was computed is not missed.
      QueueLockScope lock(queue_lock_);
      woken_ = false;
    }
    MoveDueDelayedTasks();
    bool queue_empty;
    {
      QueueLockScope lock(queue_lock_);
      queue_empty = queue_.empty();
    }
    if (queue_empty) {
      double now = 0;
      const double wait = ComputeWait(&now);
      if (wait >= 0) {
        if (const std::function<void()>* hook = before_wait_hook_.load(std::memory_order_acquire))
          (*hook)();
        WaitForTask(wait, now);
        continue;
      }
    }
    TakeTask();
  }
}

void TaskPump::MoveDueDelayedTasks() {
  const double now = drav::MonotonicSeconds();
  DelayedLockScope lock(delayed_lock_);
  while (!delayed_.empty() && delayed_.front()->due() <= now) {
    PostTask(delayed_.front());
    delayed_.pop_front();
  }
}

double TaskPump::ComputeWait(double* now) {
  DelayedLockScope lock(delayed_lock_);
  *now = drav::MonotonicSeconds();
  if (delayed_.empty())
    return kIdleWaitSeconds;
  const double due = delayed_.front()->due();
  if (due <= *now)
    return -1;
  return due - *now + kWaitRoundingSeconds;
}

void TaskPump::TakeTask() {
  std::shared_ptr<TaskBase> task;
  {
    QueueLockScope lock(queue_lock_);
    if (queue_.empty())
      return;
    task = std::move(queue_.front());
    queue_.pop_front();
  }
  task->Run();
  task->MarkDone();
}

void TaskPump::WaitForTask(double wait_seconds, double now) {
  QueueLockScope lock(queue_lock_);
  if (!queue_.empty() || woken_)
    return;
  const auto wait_ms = static_cast<int64_t>(wait_seconds * 1000);
  wait_record_.last_wait_ms = wait_ms;
  wait_record_.last_now = now;
  ++wait_record_.wait_count;
  task_available_.wait_for(lock.lock(), std::chrono::milliseconds(wait_ms));
}

TaskPump* GetTaskPump(int type) {
  // Pumps are never destroyed: their threads run on until the process ends.
  switch (type) {
    case kIOThread: {
      static TaskPump* const pump = new TaskPump("IOThread");
      return pump;
    }
    case kWorkThread: {
      static TaskPump* const pump = new TaskPump("WorkThread");
      return pump;
    }
    case kFileThread: {
      static TaskPump* const pump = new TaskPump("FileThread");
      return pump;
    }
    default:
      return nullptr;
  }
}

void RunOnTaskPump(TaskPump* pump, std::shared_ptr<TaskBase> task, bool sync, uint64_t delay_ms) {
  if (!pump || !task)
    return;
  if (sync && pump->thread_id() == winsys::GetCurrentThreadId()) {
    // Queuing here and waiting would stop the very thread that is to run it.
    task->Run();
    task->MarkDone();
    return;
  }
  pump->Post(task, delay_ms);
  if (sync && !task->done())
    task->Wait();
}

void PostTask(int type, std::function<void()> work, bool sync, uint64_t delay_ms) {
  RunOnTaskPump(GetTaskPump(type), MakeRunnableTask(std::move(work)), sync, delay_ms);
}

}  // namespace kro
