// ObserverListThreadSafe: a list of observers that any thread may join,
// leave or notify, where each observer is told on its own sequence.
//
// An observer is registered with the calling thread's current default
// SequencedTaskRunner. Notify posts, to each registered observer's runner, a
// delivery task that calls the method on the observer only if the observer is
// still registered under the same registration when the task runs; an
// observer removed (or added again) in between is skipped, so removal is
// safe from any thread. With ObserverListPolicy::ALL, an observer added on a
// thread that is delivering one of this list's notifications gets that
// notification too. Observers are called without the list's lock held.
//
//   auto list = MakeRefCounted<ObserverListThreadSafe<Obs>>();
//   list->AddObserver(&obs);                      // on obs's sequence
//   list->Notify(FROM_HERE, &Obs::OnChanged, 3);  // any thread

#ifndef BASE_CONTAINERS_OBSERVER_LIST_THREADSAFE_H_
#define BASE_CONTAINERS_OBSERVER_LIST_THREADSAFE_H_

#include <stdint.h>

#include <unordered_map>
#include <utility>
#include <vector>

#include "base/containers/observer_list.h"
#include "base/functional/bind.h"
#include "base/functional/callback.h"
#include "base/functional/location.h"
#include "base/memory/ref_counted.h"
#include "base/memory/scoped_refptr.h"
#include "base/synchronization/lock.h"
#include "base/task/task_runner.h"

namespace base {

namespace internal {

// The part of a notification that the thread-local slot identifies it by.
struct ObserverNotificationBase {
  const void* observer_list;
  Location from_here;
};

// The notification being delivered on the calling thread, or null.
const ObserverNotificationBase* GetCurrentObserverNotification();

// Makes `notification` the calling thread's current one for the scope's
// lifetime.
class ScopedCurrentObserverNotification {
 public:
  explicit ScopedCurrentObserverNotification(const ObserverNotificationBase* notification);
  ScopedCurrentObserverNotification(const ScopedCurrentObserverNotification&) = delete;
  ScopedCurrentObserverNotification& operator=(const ScopedCurrentObserverNotification&) = delete;
  ~ScopedCurrentObserverNotification();

 private:
  const ObserverNotificationBase* const previous_;
};

}  // namespace internal

template <class ObserverType>
class ObserverListThreadSafe : public AtomicRefCounted<ObserverListThreadSafe<ObserverType>> {
 public:
  // What a notification does to one observer.
  using Method = RepeatableCallback<void(ObserverType*)>;

  ObserverListThreadSafe() = default;
  explicit ObserverListThreadSafe(ObserverListPolicy policy) : policy_(policy) {}
  ObserverListThreadSafe(const ObserverListThreadSafe&) = delete;
  ObserverListThreadSafe& operator=(const ObserverListThreadSafe&) = delete;

  // Registers `observer` to be told on the calling thread's current default
  // SequencedTaskRunner (the process stops when the thread has none), under
  // a new registration id. An observer already registered keeps one entry,
  // with this runner and the new id. Returns whether the list had observers
  // before.
  bool AddObserver(ObserverType* observer) {
    scoped_refptr<SequencedTaskRunner> task_runner = SequencedTaskRunner::GetCurrentDefault();
    const internal::ObserverNotificationBase* current = internal::GetCurrentObserverNotification();
    bool had_observers;
    uint64_t observer_id;
    {
      AutoLock hold(lock_);
      had_observers = !observers_.empty();
      observer_id = ++last_observer_id_;
      observers_.insert_or_assign(observer, ObserverTaskRunnerInfo{task_runner, observer_id});
    }
    // Joining while this list's notification is being delivered here: the
    // new observer gets it too. The slot names this list, so the
    // notification is of this type.
    if (policy_ == ObserverListPolicy::ALL && current && current->observer_list == this) {
      const auto* notification = static_cast<const NotificationData*>(current);
      PostDelivery(
          task_runner, observer,
          NotificationData(this, notification->from_here, notification->method, observer_id));
    }
    return had_observers;
  }

  // Unregisters `observer`; an observer that is not registered changes
  // nothing. Returns whether observers remain.
  bool RemoveObserver(ObserverType* observer) {
    AutoLock hold(lock_);
    observers_.erase(observer);
    return !observers_.empty();
  }

  // Posts `method` to every registered observer's runner, made at
  // `from_here`. Any thread.
  void Notify(const Location& from_here, Method method) {
    std::vector<std::pair<ObserverType*, ObserverTaskRunnerInfo>> targets;
    {
      AutoLock hold(lock_);
      targets.assign(observers_.begin(), observers_.end());
    }
    // Posted outside the lock: a runner's posting path may take locks of
    // its own, and each delivery checks the registration when it runs.
    for (auto& [observer, info] : targets) {
      PostDelivery(info.task_runner, observer,
                   NotificationData(this, from_here, method, info.observer_id));
    }
  }

  // Notify with a method of the observer and its arguments (copied).
  template <typename... Params, typename... Args>
  void Notify(const Location& from_here, void (ObserverType::*method)(Params...), Args&&... args) {
    Notify(from_here,
           Method(BindRepeatable([method, ... args = std::forward<Args>(args)](
                                     ObserverType* observer) { (observer->*method)(args...); })));
  }

 private:
  friend class AtomicRefCounted<ObserverListThreadSafe<ObserverType>>;

  struct ObserverTaskRunnerInfo {
    scoped_refptr<SequencedTaskRunner> task_runner;
    uint64_t observer_id;
  };

  struct NotificationData : internal::ObserverNotificationBase {
    NotificationData(const ObserverListThreadSafe* list,
                     const Location& from_here,
                     Method method,
                     uint64_t observer_id)
        : internal::ObserverNotificationBase{list, from_here},
          method(std::move(method)),
          observer_id(observer_id) {}
    Method method;
    // The registration the delivery is meant for.
    uint64_t observer_id;
  };

  ~ObserverListThreadSafe() = default;

  void PostDelivery(const scoped_refptr<SequencedTaskRunner>& task_runner,
                    ObserverType* observer,
                    NotificationData notification) {
    const Location from_here = notification.from_here;
    task_runner->PostTask(from_here, BindOneShot(&ObserverListThreadSafe::NotifyWrapper,
                                                 scoped_refptr<ObserverListThreadSafe>(this),
                                                 observer, std::move(notification)));
  }

  // The delivery task, on the observer's sequence.
  void NotifyWrapper(ObserverType* observer, const NotificationData& notification) {
    {
      AutoLock hold(lock_);
      auto it = observers_.find(observer);
      // Removed, or added again since: this delivery is not for it.
      if (it == observers_.end() || it->second.observer_id != notification.observer_id)
        return;
    }
    internal::ScopedCurrentObserverNotification scope(&notification);
    notification.method.Run(observer);
  }

  const ObserverListPolicy policy_ = ObserverListPolicy::ALL;
  mutable Lock lock_;
  uint64_t last_observer_id_ = 0;
  std::unordered_map<ObserverType*, ObserverTaskRunnerInfo> observers_;
};

}  // namespace base

#endif  // BASE_CONTAINERS_OBSERVER_LIST_THREADSAFE_H_
