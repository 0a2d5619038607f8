/*
 * Hands out sequence and task tokens from two process-wide counters, in per-thread blocks. The
 * calling thread's current sequence token, task token and two flags live in thread locals.
 * TaskScope saves these, installs a running task's values and restores the saved ones when it is
 * destroyed, so nested scopes unwind in reverse order.
 */
#include "base/task/sequence_token.h"

#include <atomic>

namespace base {

namespace {

// Each thread takes its values in blocks: every sequence made and every
// task run needs one, and a counter shared by every poster and worker would
// bounce between their caches. Values stay unique (unsigned arithmetic wraps
// as the shared counter did).
constexpr uint32_t kTokensPerBlock = 256;

struct TokenBlock {
  uint32_t next = 0;
  uint32_t left = 0;
};

std::atomic<uint32_t> g_sequence_token_generator{0};
std::atomic<uint32_t> g_task_token_generator{0};
thread_local TokenBlock g_sequence_token_block;
thread_local TokenBlock g_task_token_block;

// Example: a thread's first call, with the counter at 512, reserves 512 to 767, moves the counter
// to 768 and returns 512, leaving 255 in its block.
int32_t NextToken(std::atomic<uint32_t>& generator, TokenBlock& block) {
  if (block.left == 0) {
    block.next = generator.fetch_add(kTokensPerBlock, std::memory_order_relaxed);
    block.left = kTokensPerBlock;
  }
  --block.left;
  return static_cast<int32_t>(block.next++);
}

thread_local SequenceToken g_current_sequence_token;
thread_local TaskToken g_current_task_token;
thread_local bool g_current_is_single_threaded = false;
thread_local bool g_current_is_thread_bound = false;

}  // namespace

SequenceToken SequenceToken::Create() {
  return SequenceToken(NextToken(g_sequence_token_generator, g_sequence_token_block));
}

SequenceToken SequenceToken::GetForCurrentThread() {
  // The token made here is stored, so later calls on this thread outside any task return the same
  // one.
  if (!g_current_sequence_token.IsValid())
    g_current_sequence_token = Create();
  return g_current_sequence_token;
}

TaskToken TaskToken::Create() {
  return TaskToken(NextToken(g_task_token_generator, g_task_token_block));
}

TaskToken TaskToken::GetForCurrentThread() {
  return g_current_task_token;
}

// The previous sequence token is read through GetForCurrentThread, so a thread without one gets it
// made and saved here, and the destructor restores it rather than the invalid token.
TaskScope::TaskScope(SequenceToken sequence_token, bool is_single_threaded, bool is_thread_bound)
    : previous_task_token_(g_current_task_token),
      previous_sequence_token_(SequenceToken::GetForCurrentThread()),
      previous_is_single_threaded_(g_current_is_single_threaded),
      previous_is_thread_bound_(g_current_is_thread_bound) {
  // Every scope gets a fresh task token, even when two run the same sequence.
  g_current_task_token = TaskToken::Create();
  g_current_sequence_token = sequence_token;
  g_current_is_single_threaded = is_single_threaded;
  g_current_is_thread_bound = is_thread_bound;
}

TaskScope::~TaskScope() {
  g_current_task_token = previous_task_token_;
  g_current_sequence_token = previous_sequence_token_;
  g_current_is_single_threaded = previous_is_single_threaded_;
  g_current_is_thread_bound = previous_is_thread_bound_;
}

bool CurrentTaskIsSingleThreaded() {
  return g_current_is_single_threaded;
}

bool CurrentTaskIsThreadBound() {
  return g_current_is_thread_bound;
}

}  // namespace base
