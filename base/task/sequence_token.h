// SequenceToken and TaskScope: which sequence and which task the calling code
// runs in.
//
// Every sequence (a pool sequence, a sequence manager's thread) has a token
// from one process-wide counter. A thread outside any task still has a stable
// token of its own, made on first request. A TaskScope installs the sequence
// token of the task being run (and a fresh task token) for its lifetime.

#ifndef BASE_TASK_SEQUENCE_TOKEN_H_
#define BASE_TASK_SEQUENCE_TOKEN_H_

#include <stdint.h>

namespace base {

class SequenceToken {
 public:
  // The invalid token.
  constexpr SequenceToken() = default;

  // A new token from the process-wide counter.
  static SequenceToken Create();
  // The calling thread's current token; a thread without one gets a new one,
  // kept for later calls.
  static SequenceToken GetForCurrentThread();

  bool IsValid() const { return token_ != kInvalid; }
  int32_t ToInternalValue() const { return token_; }
  static SequenceToken FromInternalValue(int32_t value) { return SequenceToken(value); }

  // Equal only when both are valid and their values are equal.
  bool operator==(const SequenceToken& other) const { return token_ == other.token_ && IsValid(); }
  bool operator!=(const SequenceToken& other) const { return !(*this == other); }

 private:
  static constexpr int32_t kInvalid = -1;
  explicit constexpr SequenceToken(int32_t token) : token_(token) {}

  int32_t token_ = kInvalid;
};

// The token of the task being run on the calling thread.
class TaskToken {
 public:
  constexpr TaskToken() = default;
  static TaskToken GetForCurrentThread();
  bool IsValid() const { return token_ != kInvalid; }
  bool operator==(const TaskToken& other) const { return token_ == other.token_ && IsValid(); }

 private:
  friend class TaskScope;
  static constexpr int32_t kInvalid = -1;
  explicit constexpr TaskToken(int32_t token) : token_(token) {}
  static TaskToken Create();

  int32_t token_ = kInvalid;
};

// Installs a task's sequence token, a fresh task token and the two flags for
// its lifetime; restores the saved ones when destroyed.
class TaskScope {
 public:
  TaskScope(SequenceToken sequence_token, bool is_single_threaded, bool is_thread_bound = false);
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;
  ~TaskScope();

 private:
  const TaskToken previous_task_token_;
  const SequenceToken previous_sequence_token_;
  const bool previous_is_single_threaded_;
  const bool previous_is_thread_bound_;
};

// Whether the calling code runs a task of a single-thread sequence.
bool CurrentTaskIsSingleThreaded();
// Whether the calling code runs a task bound to its thread.
bool CurrentTaskIsThreadBound();

}  // namespace base

#endif  // BASE_TASK_SEQUENCE_TOKEN_H_
