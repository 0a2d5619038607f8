/*
 * Keeps a process-wide singleton that maps threads to names. Each distinct name is interned once
 * and never freed, so the raw pointers held by threads and maps stay valid. RegisterThread links a
 * thread id to its handle and gives the handle the empty name. SetName interns the name, points
 * the calling thread's thread-local name at it, and either updates that handle's entry or, for an
 * unregistered thread, records the main thread. Every map is used under lock_, while
 * GetNameForCurrentThread reads only the thread-local pointer.
 */
#include "base/threading/thread_id_name_manager.h"

#include <atomic>

#include "base/lazy_creation.h"
#include "base/logging/check_error.h"

namespace base {
namespace {

constexpr char kEmptyName[] = "";

// Each thread starts with the empty name and reads this pointer without locking.
thread_local const char* t_current_thread_name = kEmptyName;

// Values below 2 are taken to mean no instance yet; any other value is the instance's address.
std::atomic<uintptr_t> g_instance_state{0};

}  // namespace

ThreadIdNameManager::ThreadIdNameManager() {
  AutoLock hold(lock_);
  // Interning the empty name here means RegisterThread's lookup of std::string() finds a real
  // string rather than inserting a null entry.
  InternLocked(std::string());
}

ThreadIdNameManager* ThreadIdNameManager::GetInstance() {
  uintptr_t value = g_instance_state.load(std::memory_order_acquire);
  // Fast path is a single acquire load; otherwise one caller claims and completes creation, and
  // each caller reloads the published pointer.
  if (value < 2) {
    if (ClaimLazyCreation(&g_instance_state))
      CompleteLazyCreation(&g_instance_state, new ThreadIdNameManager, nullptr, nullptr);
    value = g_instance_state.load(std::memory_order_acquire);
  }
  return reinterpret_cast<ThreadIdNameManager*>(value);
}

const std::string* ThreadIdNameManager::InternLocked(const std::string& name) {
  // Duplicates share one string: two threads both named "Worker" get the same pointer, and the
  // count grows by one.
  auto it = name_to_interned_name_.find(name);
  if (it != name_to_interned_name_.end())
    return it->second;
  // Never freed: threads keep pointers to their names.
  auto* interned = new std::string(name);
  name_to_interned_name_.emplace(name, interned);
  return interned;
}

void ThreadIdNameManager::SetName(const std::string& name) {
  const PlatformThreadId id = PlatformThread::CurrentId();
  AutoLock hold(lock_);
  const std::string* interned = InternLocked(name);
  t_current_thread_name = interned->c_str();
  auto id_it = thread_id_to_handle_.find(id);
  // A thread that was never registered is treated as the main thread, and each such call
  // overwrites the main thread's name and id.
  if (id_it == thread_id_to_handle_.end()) {
    main_thread_name_ = interned;
    main_thread_id_ = id;
    return;
  }
  thread_handle_to_interned_name_[id_it->second] = interned;
}

void ThreadIdNameManager::RegisterThread(winsys::HANDLE handle, PlatformThreadId id) {
  AutoLock hold(lock_);
  thread_id_to_handle_[id] = handle;
  // A new thread starts with the empty name until it calls SetName.
  thread_handle_to_interned_name_[handle] = name_to_interned_name_[std::string()];
}

void ThreadIdNameManager::RemoveName(winsys::HANDLE handle, PlatformThreadId id) {
  AutoLock hold(lock_);
  auto handle_to_name_iter = thread_handle_to_interned_name_.find(handle);
  if (handle_to_name_iter == thread_handle_to_interned_name_.end()) {
    // A missing handle is reported, but the id entry is still cleaned up below.
    CheckError::Check("handle_to_name_iter != thread_handle_to_interned_name_.end()",
                      kCurrentMilestone,
                      Location("RemoveName", "base\\threading\\thread_id_name_manager", 130));
  } else {
    thread_handle_to_interned_name_.erase(handle_to_name_iter);
  }

  auto id_to_handle_iter = thread_id_to_handle_.find(id);
  if (id_to_handle_iter == thread_id_to_handle_.end()) {
    CheckError::Check("id_to_handle_iter != thread_id_to_handle_.end()", kCurrentMilestone,
                      Location("RemoveName", "base\\threading\\thread_id_name_manager", 135));
    return;
  }
  // The id may have been reused by a thread registered since.
  if (id_to_handle_iter->second == handle)
    thread_id_to_handle_.erase(id_to_handle_iter);
}

const char* ThreadIdNameManager::GetNameForCurrentThread() {
  // No lock is needed, because the pointer is thread-local and the interned string it points to is
  // never freed.
  return t_current_thread_name;
}

const char* ThreadIdNameManager::GetNameForIdForTesting(PlatformThreadId id) {
  AutoLock hold(lock_);
  auto id_it = thread_id_to_handle_.find(id);
  if (id_it == thread_id_to_handle_.end())
    return nullptr;
  auto it = thread_handle_to_interned_name_.find(id_it->second);
  // Null when the id is unknown or its handle has no name entry.
  return it == thread_handle_to_interned_name_.end() ? nullptr : it->second->c_str();
}

bool ThreadIdNameManager::IsIdRegisteredForTesting(PlatformThreadId id) {
  AutoLock hold(lock_);
  return thread_id_to_handle_.count(id) != 0;
}

const char* ThreadIdNameManager::GetMainThreadNameForTesting() {
  AutoLock hold(lock_);
  return main_thread_name_ ? main_thread_name_->c_str() : nullptr;
}

PlatformThreadId ThreadIdNameManager::GetMainThreadIdForTesting() {
  AutoLock hold(lock_);
  return main_thread_id_;
}

size_t ThreadIdNameManager::InternedNameCountForTesting() {
  AutoLock hold(lock_);
  return name_to_interned_name_.size();
}

}  // namespace base
