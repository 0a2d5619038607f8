// RecordingTaskRunner: a SequencedTaskRunner for tests that keeps every post
// and runs the kept tasks only when the test says so, in posting order, on the
// calling thread. Posting is allowed from any thread.

#ifndef BASE_TASK_RECORDING_TASK_RUNNER_H_
#define BASE_TASK_RECORDING_TASK_RUNNER_H_

#include <deque>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "base/functional/location.h"
#include "base/synchronization/lock.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"

namespace base::test {

class RecordingTaskRunner : public SequencedTaskRunner {
 public:
  struct Post {
    Location from_here;
    OneShotClosure task;
    TimeDelta delay;
    bool nestable = true;
  };

  RecordingTaskRunner() = default;

  bool PostDelayedTask(const Location& from_here, OneShotClosure task, TimeDelta delay) override {
    AutoLock hold(lock_);
    posts_.push_back({from_here, std::move(task), delay, true});
    return true;
  }
  bool PostNonNestableDelayedTask(const Location& from_here,
                                  OneShotClosure task,
                                  TimeDelta delay) override {
    AutoLock hold(lock_);
    posts_.push_back({from_here, std::move(task), delay, false});
    return true;
  }
  bool RunsTasksInCurrentSequence() const override { return true; }

  // The number of posts kept and not yet taken or run.
  size_t num_pending() const {
    AutoLock hold(lock_);
    return posts_.size();
  }

  // Takes the kept posts, oldest first, without running them.
  std::vector<Post> TakePosts() {
    AutoLock hold(lock_);
    std::vector<Post> posts(std::make_move_iterator(posts_.begin()),
                            std::make_move_iterator(posts_.end()));
    posts_.clear();
    return posts;
  }

  // Runs the oldest kept task; false when there was none.
  bool RunNextTask() {
    OneShotClosure task;
    {
      AutoLock hold(lock_);
      if (posts_.empty())
        return false;
      task = std::move(posts_.front().task);
      posts_.pop_front();
    }
    std::move(task).Run();
    return true;
  }

  // Runs kept tasks, and the tasks they post, until none is left; returns
  // how many ran.
  size_t RunUntilIdle() {
    size_t ran = 0;
    while (RunNextTask())
      ++ran;
    return ran;
  }

 protected:
  ~RecordingTaskRunner() override = default;

 private:
  mutable Lock lock_;
  std::deque<Post> posts_;
};

}  // namespace base::test

#endif  // BASE_TASK_RECORDING_TASK_RUNNER_H_
