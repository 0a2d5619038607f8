/*
 * Annotates tasks as they are posted and runs them with diagnostics in place. WillQueueTask runs
 * on the posting thread and reads the thread locals that RunTaskImpl sets for the task being run,
 * building each new task's chain of posting sites from its parent's. RunTask sets the current task
 * for the length of the closure and restores the previous one, so nested runs unwind correctly.
 * GetTaskTraceID ties the flow event of a post to the terminating flow at its run.
 */
#include "base/task/task_annotator.h"

#include <atomic>
#include <utility>

#include "base/check.h"
#include "base/trace_event/trace_event.h"

namespace base {

namespace {

thread_local const PendingTask* g_current_pending_task = nullptr;
thread_local const TaskAnnotator::IpcContext* g_current_ipc_context = nullptr;
std::atomic<TaskAnnotator::ObserverForTesting*> g_task_annotator_observer{nullptr};

constexpr uintptr_t kStackSnapshotHead = static_cast<uintptr_t>(0xC001C0DED017D00DULL);
constexpr uintptr_t kStackSnapshotTail = static_cast<uintptr_t>(0x00D00D1D1D178119ULL);

}  // namespace

void TaskAnnotator::WillQueueTask(const char* trace_name, PendingTask* pending_task) {
  TRACE_EVENT_INSTANT("toplevel.flow", trace_name,
                      trace_event::Flow::ProcessScoped(GetTaskTraceID(*pending_task)));

  // A task is annotated once.
  if (pending_task->task_backtrace[0])
    return;

  // Reached only for a task whose first backtrace slot is still empty, so the IPC context is
  // copied at most once.
  if (const IpcContext* ipc = g_current_ipc_context) {
    pending_task->ipc_hash = ipc->ipc_hash;
    pending_task->ipc_interface_name = ipc->ipc_interface_name;
  }

  const PendingTask* parent = g_current_pending_task;
  if (!parent)
    return;
  // The chain shifts by one: with length 4, a parent posted from p with chain a, b, c, d gives the
  // child p, a, b, c, and overflow is set because d was dropped.
  pending_task->task_backtrace[0] = parent->posted_from.program_counter();
  for (size_t i = 1; i < PendingTask::kTaskBacktraceLength; ++i)
    pending_task->task_backtrace[i] = parent->task_backtrace[i - 1];
  pending_task->task_backtrace_overflow =
      parent->task_backtrace_overflow ||
      parent->task_backtrace[PendingTask::kTaskBacktraceLength - 1] != nullptr;
}

void TaskAnnotator::RunTask(const char* trace_name, PendingTask& pending_task) {
  TRACE_EVENT("toplevel", trace_name, "posted_from", pending_task.posted_from,
              trace_event::TerminatingFlow::ProcessScoped(GetTaskTraceID(pending_task)));
  RunTaskImpl(pending_task);
}

void TaskAnnotator::RunTaskImpl(PendingTask& pending_task) {
  // Kept on the stack so that a crash dump shows where the task came from.
  // Written one element at a time: an initializer list is built in a
  // temporary and copied with wide loads that stall on the narrow stores.
  [[maybe_unused]] volatile uintptr_t task_snapshot[8];
  // The two marker words bracket the snapshot so that it can be located in a stack dump; both are
  // cleared after the run.
  task_snapshot[0] = kStackSnapshotHead;
  task_snapshot[1] = reinterpret_cast<uintptr_t>(pending_task.posted_from.program_counter());
  task_snapshot[2] = reinterpret_cast<uintptr_t>(pending_task.task_backtrace[0]);
  task_snapshot[3] = reinterpret_cast<uintptr_t>(pending_task.task_backtrace[1]);
  task_snapshot[4] = reinterpret_cast<uintptr_t>(pending_task.task_backtrace[2]);
  task_snapshot[5] = reinterpret_cast<uintptr_t>(pending_task.task_backtrace[3]);
  task_snapshot[6] = pending_task.ipc_hash;
  task_snapshot[7] = kStackSnapshotTail;

  // The previous task is kept so that a task run inside another restores the outer one afterwards.
  const PendingTask* previous_pending_task = std::exchange(g_current_pending_task, &pending_task);
  if (ObserverForTesting* observer = g_task_annotator_observer.load(std::memory_order_acquire))
    observer->BeforeRunTask(&pending_task);
  std::move(pending_task.task).Run();
  g_current_pending_task = previous_pending_task;

  // A later dump must not find a stale snapshot.
  task_snapshot[0] = 0;
  task_snapshot[7] = 0;
}

uint64_t TaskAnnotator::GetTaskTraceID(const PendingTask& task) const {
  // The sequence number is cast to 32 bits first so that a negative value cannot sign-extend into
  // the high bits: sequence 5 gives 5 in the high half and the annotator address's low 32 bits in
  // the low half.
  return (static_cast<uint64_t>(static_cast<uint32_t>(task.sequence_num)) << 32) |
         (reinterpret_cast<uintptr_t>(this) & 0xffffffffu);
}

const PendingTask* TaskAnnotator::CurrentTaskForThread() {
  return g_current_pending_task;
}

void TaskAnnotator::SetCurrentIpcContext(const IpcContext* context) {
  g_current_ipc_context = context;
}

const TaskAnnotator::IpcContext* TaskAnnotator::CurrentIpcContext() {
  return g_current_ipc_context;
}

void TaskAnnotator::RegisterObserverForTesting(ObserverForTesting* observer) {
  // The release store pairs with the acquire load in RunTaskImpl, so state the observer set up
  // before registering is visible when it is called.
  g_task_annotator_observer.store(observer, std::memory_order_release);
}

void TaskAnnotator::ClearObserverForTesting() {
  g_task_annotator_observer.store(nullptr, std::memory_order_release);
}

}  // namespace base
