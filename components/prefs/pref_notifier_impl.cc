/*
 * Keeps the observers a PrefService hands out and tells them when a preference changes. Per-path
 * observer lists live in a map keyed by path, and each list is made on its first add. A separate
 * list holds the observers of every path, and a vector holds one-shot callbacks that wait for the
 * stores' load outcome. OnPrefChanged funnels into NotifyPrefObservers, which drops paths the
 * service does not find as registered. It then tells the every-path observers before the path's
 * own. SetPrefService must run before the first change arrives, because the notify path
 * dereferences the service.
 */
#include "components/prefs/pref_notifier_impl.h"

#include <string>
#include <utility>

#include "base/logging/logging.h"
#include "components/prefs/pref_service.h"

namespace prefs {

PrefNotifierImpl::PrefNotifierImpl() = default;

PrefNotifierImpl::~PrefNotifierImpl() {
  // Observers that outlive the service forgot to remove themselves.
  for (auto& [path, observers] : pref_observers_) {
    // Removal never erases a list from the map, so a path whose observers have all left keeps an
    // empty entry; only non-empty lists are reported.
    if (!observers->empty())
      LOG(WARNING) << "Pref observer for " << path << " found at shutdown.";
  }
  if (!init_observers_.empty())
    LOG(WARNING) << "Init observer found at shutdown.";
}

void PrefNotifierImpl::SetPrefService(PrefService* service) {
  pref_service_ = service;
}

void PrefNotifierImpl::AddPrefObserver(std::string_view path, PrefObserver* observer) {
  auto it = pref_observers_.find(path);
  if (it == pref_observers_.end())
    it = pref_observers_.emplace(std::string(path), std::make_unique<PrefObserverList>()).first;
  it->second->AddObserver(observer);
}

void PrefNotifierImpl::RemovePrefObserver(std::string_view path, PrefObserver* observer) {
  auto it = pref_observers_.find(path);
  if (it != pref_observers_.end())
    it->second->RemoveObserver(observer);
}

void PrefNotifierImpl::AddPrefObserverAllPrefs(PrefObserver* observer) {
  all_prefs_observers_.AddObserver(observer);
}

void PrefNotifierImpl::RemovePrefObserverAllPrefs(PrefObserver* observer) {
  all_prefs_observers_.RemoveObserver(observer);
}

void PrefNotifierImpl::AddInitObserver(base::OneShotCallback<void(bool success)> callback) {
  init_observers_.push_back(std::move(callback));
}

void PrefNotifierImpl::OnPrefChanged(std::string_view path) {
  NotifyPrefObservers(path);
}

void PrefNotifierImpl::OnInitializationCompleted(bool success) {
  // A callback may add another; that one waits for the next completion.
  std::vector<base::OneShotCallback<void(bool)>> callbacks = std::move(init_observers_);
  init_observers_.clear();
  for (base::OneShotCallback<void(bool)>& callback : callbacks)
    std::move(callback).Run(success);
}

void PrefNotifierImpl::NotifyPrefObservers(std::string_view path) {
  if (!pref_service_->FindPreference(path))
    return;
  // The path is copied: an observer may change the value that `path` views.
  const std::string path_copy(path);
  for (PrefObserver& observer : all_prefs_observers_)
    observer.OnPrefChanged(pref_service_, path_copy);
  auto it = pref_observers_.find(path_copy);
  if (it == pref_observers_.end())
    return;
  for (PrefObserver& observer : *it->second)
    observer.OnPrefChanged(pref_service_, path_copy);
}

}  // namespace prefs
