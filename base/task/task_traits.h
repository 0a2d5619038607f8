// TaskTraits: how a task posted to the thread pool is scheduled: its
// priority, what happens to it at shutdown, which threads may run it, and
// whether it may block. Five one-byte fields; the shutdown behaviour and
// the thread policy remember whether the caller gave them explicitly (bit 7).
//
//   ThreadPool::PostTask(FROM_HERE, {TaskPriority::BEST_EFFORT, MayBlock()}, task);

#ifndef BASE_TASK_TASK_TRAITS_H_
#define BASE_TASK_TASK_TRAITS_H_

#include <stdint.h>

#include <type_traits>

namespace base {

enum class TaskPriority : uint8_t {
  BEST_EFFORT = 0,
  USER_VISIBLE = 1,
  USER_BLOCKING = 2,
  LOWEST = BEST_EFFORT,
  HIGHEST = USER_BLOCKING,
};

enum class TaskShutdownBehavior : uint8_t {
  // Not run once shutdown started; a running one is not waited for.
  CONTINUE_ON_SHUTDOWN = 0,
  // Not started once shutdown started; a running one is waited for.
  SKIP_ON_SHUTDOWN = 1,
  // Shutdown waits until it has run.
  BLOCK_SHUTDOWN = 2,
};

enum class ThreadPolicy : uint8_t {
  PREFER_BACKGROUND = 0,
  MUST_USE_FOREGROUND = 1,
};

// The task may block (files, processes, the registry).
struct MayBlock {};
// The task may wait on locks, events and condition variables.
struct WithBaseSyncPrimitives {};

class TaskTraits {
 public:
  // User blocking, skip on shutdown, prefer background, may not block.
  constexpr TaskTraits() = default;

  // Any of TaskPriority, TaskShutdownBehavior, ThreadPolicy, MayBlock and
  // WithBaseSyncPrimitives, each at most once, in any order.
  template <typename... Args>
  constexpr TaskTraits(Args... args) {  // NOLINT(google-explicit-constructor)
    (Apply(args), ...);
  }

  constexpr TaskPriority priority() const { return static_cast<TaskPriority>(priority_); }
  constexpr TaskShutdownBehavior shutdown_behavior() const {
    return static_cast<TaskShutdownBehavior>(shutdown_behavior_ & kValueMask);
  }
  constexpr bool shutdown_behavior_set_explicitly() const {
    return (shutdown_behavior_ & kExplicitBit) != 0;
  }
  constexpr ThreadPolicy thread_policy() const {
    return static_cast<ThreadPolicy>(thread_policy_ & kValueMask);
  }
  constexpr bool thread_policy_set_explicitly() const {
    return (thread_policy_ & kExplicitBit) != 0;
  }
  constexpr bool may_block() const { return may_block_ != 0; }
  constexpr bool with_base_sync_primitives() const { return with_base_sync_primitives_ != 0; }

  constexpr void UpdatePriority(TaskPriority priority) {
    priority_ = static_cast<uint8_t>(priority);
  }

  // The five stored bytes, in field order (for tests and diagnostics).
  constexpr uint8_t raw_byte(int index) const {
    const uint8_t bytes[] = {priority_, shutdown_behavior_, thread_policy_, may_block_,
                             with_base_sync_primitives_};
    return bytes[index];
  }

  friend constexpr bool operator==(const TaskTraits&, const TaskTraits&) = default;

 private:
  static constexpr uint8_t kExplicitBit = 0x80;
  static constexpr uint8_t kValueMask = 0x7F;

  constexpr void Apply(TaskPriority priority) { priority_ = static_cast<uint8_t>(priority); }
  constexpr void Apply(TaskShutdownBehavior behavior) {
    shutdown_behavior_ = static_cast<uint8_t>(behavior) | kExplicitBit;
  }
  constexpr void Apply(ThreadPolicy policy) {
    thread_policy_ = static_cast<uint8_t>(policy) | kExplicitBit;
  }
  constexpr void Apply(MayBlock) { may_block_ = 1; }
  constexpr void Apply(WithBaseSyncPrimitives) { with_base_sync_primitives_ = 1; }

  uint8_t priority_ = static_cast<uint8_t>(TaskPriority::USER_BLOCKING);
  uint8_t shutdown_behavior_ = static_cast<uint8_t>(TaskShutdownBehavior::SKIP_ON_SHUTDOWN);
  uint8_t thread_policy_ = static_cast<uint8_t>(ThreadPolicy::PREFER_BACKGROUND);
  uint8_t may_block_ = 0;
  uint8_t with_base_sync_primitives_ = 0;
};

static_assert(sizeof(TaskTraits) == 5);
static_assert(std::is_trivially_copyable_v<TaskTraits>);

}  // namespace base

#endif  // BASE_TASK_TASK_TRAITS_H_
