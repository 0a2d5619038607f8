/*
 * Keeps, per thread, the notification now being delivered, so that AddObserver can tell when it
 * runs inside one of its own list's deliveries.
 */
#include "base/containers/observer_list_threadsafe.h"

namespace base::internal {

namespace {

thread_local const ObserverNotificationBase* g_current_notification = nullptr;

}  // namespace

const ObserverNotificationBase* GetCurrentObserverNotification() {
  return g_current_notification;
}

// Saving the previous value lets a nested delivery restore the outer one when it ends.
ScopedCurrentObserverNotification::ScopedCurrentObserverNotification(
    const ObserverNotificationBase* notification)
    : previous_(g_current_notification) {
  g_current_notification = notification;
}

ScopedCurrentObserverNotification::~ScopedCurrentObserverNotification() {
  g_current_notification = previous_;
}

}  // namespace base::internal
