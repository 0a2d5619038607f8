// TaskAnnotator: numbers and traces posts, carries the chain of posting sites
// into each new task, and runs a task with its diagnostics in place. Both
// schedulers (the thread pool and the sequence manager) use it.

#ifndef BASE_TASK_TASK_ANNOTATOR_H_
#define BASE_TASK_TASK_ANNOTATOR_H_

#include <stdint.h>

#include "base/task/pending_task.h"

namespace base {

class TaskAnnotator {
 public:
  // The IPC context a thread runs in (set by IPC code; copied into the tasks
  // it posts).
  struct IpcContext {
    uint32_t ipc_hash = 0;
    const char* ipc_interface_name = nullptr;
  };

  // Told about every task just before it runs (installed by tests).
  class ObserverForTesting {
   public:
    virtual ~ObserverForTesting() = default;
    virtual void BeforeRunTask(const PendingTask* pending_task) = 0;
  };

  TaskAnnotator() = default;
  TaskAnnotator(const TaskAnnotator&) = delete;
  TaskAnnotator& operator=(const TaskAnnotator&) = delete;

  // Stamps `pending_task` before it is queued: a flow event named
  // `trace_name`, and, once per task, the IPC context and the posting chain
  // of the task being run on this thread.
  void WillQueueTask(const char* trace_name, PendingTask* pending_task);

  // Runs `pending_task` (consuming its closure) inside a trace slice named
  // `trace_name`, as the thread's current pending task.
  void RunTask(const char* trace_name, PendingTask& pending_task);

  // The flow id that links a task's post to its run.
  uint64_t GetTaskTraceID(const PendingTask& task) const;

  // The task being run on the calling thread, or null.
  static const PendingTask* CurrentTaskForThread();

  // The calling thread's IPC context, or null (not owned).
  static void SetCurrentIpcContext(const IpcContext* context);
  static const IpcContext* CurrentIpcContext();

  static void RegisterObserverForTesting(ObserverForTesting* observer);
  static void ClearObserverForTesting();

 private:
  void RunTaskImpl(PendingTask& pending_task);
};

}  // namespace base

#endif  // BASE_TASK_TASK_ANNOTATOR_H_
