// ScopedDeferTaskPosting: holds the posts made on the calling thread while it
// is alive, and makes them when the outermost such scope ends.
//
// Code that must not post at a given moment (for instance while it holds a
// lock that posting takes too) opens a scope; the posting code routes its
// posts through PostOrDefer. Scopes nest: only the outermost one holds
// posts, and it posts them, in the order they were made, when it ends. A post
// made while it is posting them goes out at once.

#ifndef BASE_TASK_SCOPED_DEFER_TASK_POSTING_H_
#define BASE_TASK_SCOPED_DEFER_TASK_POSTING_H_

#include <vector>

#include "base/functional/callback.h"
#include "base/functional/location.h"
#include "base/memory/scoped_refptr.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"

namespace base {

class ScopedDeferTaskPosting {
 public:
  // Posts `task` through `task_runner`'s PostDelayedTask, or, while the
  // calling thread has a scope, keeps the post for the scope's end. Returns
  // the runner's answer, or true for a kept post (whose later answer is not
  // reported). A null runner stops the process.
  static bool PostOrDefer(scoped_refptr<SequencedTaskRunner> task_runner,
                          const Location& from_here,
                          OneShotClosure task,
                          TimeDelta delay);

  // Whether posts made on the calling thread are being kept.
  static bool IsPresent();

  // Becomes the thread's scope unless one exists already (then it does
  // nothing).
  ScopedDeferTaskPosting();
  ScopedDeferTaskPosting(const ScopedDeferTaskPosting&) = delete;
  ScopedDeferTaskPosting& operator=(const ScopedDeferTaskPosting&) = delete;
  // The outermost scope stops keeping posts, then posts the kept ones in
  // order, then releases them (and their runners), last first.
  ~ScopedDeferTaskPosting();

 private:
  struct DeferredTask {
    scoped_refptr<SequencedTaskRunner> task_runner;
    Location from_here;
    OneShotClosure task;
    TimeDelta delay;
  };

  std::vector<DeferredTask> deferred_tasks_;
  const bool top_level_scope_;
};

}  // namespace base

#endif  // BASE_TASK_SCOPED_DEFER_TASK_POSTING_H_
