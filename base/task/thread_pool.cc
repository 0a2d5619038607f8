/*
 * Forwards each ThreadPool entry point to the process-wide ThreadPoolInstance. Overloads without
 * traits or a delay fill in default TaskTraits and a zero TimeDelta, so every post ends in the
 * four-argument PostDelayedTask. PostTaskAndReply gives internal::PostTaskAndReplyImpl a lambda
 * that posts its relay closure with the caller's traits. Each path to the instance goes through
 * GetInstance, which crashes the process when no pool exists.
 */
#include "base/task/thread_pool.h"

#include <utility>

#include "base/check.h"
#include "base/task/thread_pool/thread_pool_instance.h"

namespace base {

namespace {

ThreadPoolInstance* GetInstance() {
  ThreadPoolInstance* instance = ThreadPoolInstance::Get();
  // Posting needs a pool.
  CHECK(instance);
  return instance;
}

}  // namespace

bool ThreadPool::PostTask(const Location& from_here, OneShotClosure task) {
  // Default traits are USER_BLOCKING, SKIP_ON_SHUTDOWN, PREFER_BACKGROUND, not blocking, with no
  // field marked explicit.
  return PostDelayedTask(from_here, TaskTraits(), std::move(task), TimeDelta());
}

bool ThreadPool::PostTask(const Location& from_here,
                          const TaskTraits& traits,
                          OneShotClosure task) {
  return PostDelayedTask(from_here, traits, std::move(task), TimeDelta());
}

bool ThreadPool::PostDelayedTask(const Location& from_here, OneShotClosure task, TimeDelta delay) {
  return PostDelayedTask(from_here, TaskTraits(), std::move(task), delay);
}

bool ThreadPool::PostDelayedTask(const Location& from_here,
                                 const TaskTraits& traits,
                                 OneShotClosure task,
                                 TimeDelta delay) {
  // The instance's result is returned unchanged.
  return GetInstance()->PostDelayedTask(from_here, traits, std::move(task), delay);
}

bool ThreadPool::PostTaskAndReply(const Location& from_here,
                                  const TaskTraits& traits,
                                  OneShotClosure task,
                                  OneShotClosure reply) {
  return internal::PostTaskAndReplyImpl(
      [&traits](const Location& location, OneShotClosure relay) {
        return PostDelayedTask(location, traits, std::move(relay), TimeDelta());
      },
      from_here, std::move(task), std::move(reply));
}

scoped_refptr<SequencedTaskRunner> ThreadPool::CreateSequencedTaskRunner(const TaskTraits& traits) {
  return GetInstance()->CreateSequencedTaskRunner(traits);
}

scoped_refptr<SingleThreadTaskRunner> ThreadPool::CreateSingleThreadTaskRunner(
    const TaskTraits& traits,
    SingleThreadTaskRunnerThreadMode thread_mode) {
  return GetInstance()->CreateSingleThreadTaskRunner(traits, thread_mode);
}

}  // namespace base
