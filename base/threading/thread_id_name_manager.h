// ThreadIdNameManager: the process-wide registry of thread names.
//
// Threads started through PlatformThread::Create register themselves with
// their handle and id for the length of their work; a name set on such a
// thread is recorded for its handle. A name set on any other thread (the main
// thread) becomes the main-thread name. Name texts are interned: one copy per
// distinct text, kept for the life of the process, so a thread's name pointer
// stays valid after the thread ends.

#ifndef BASE_THREADING_THREAD_ID_NAME_MANAGER_H_
#define BASE_THREADING_THREAD_ID_NAME_MANAGER_H_

#include <map>
#include <string>

#include "base/synchronization/lock.h"
#include "base/threading/platform_thread.h"
#include "winsys/handles/handles.h"

namespace base {

class ThreadIdNameManager {
 public:
  // The registry, created on first use and never destroyed.
  static ThreadIdNameManager* GetInstance();

  ThreadIdNameManager(const ThreadIdNameManager&) = delete;
  ThreadIdNameManager& operator=(const ThreadIdNameManager&) = delete;

  // Records `name` as the calling thread's name (see above).
  void SetName(const std::string& name);

  // Records a thread that starts with the empty name.
  void RegisterThread(winsys::HANDLE handle, PlatformThreadId id);

  // Forgets the thread. A handle or id that is not registered is reported
  // as a failed (non-fatal) check; an id registered with another handle
  // keeps that entry.
  void RemoveName(winsys::HANDLE handle, PlatformThreadId id);

  // The calling thread's interned name, "" when none was set.
  static const char* GetNameForCurrentThread();

  // For tests: the name recorded for a registered thread id (null when the
  // id is not registered), whether an id is registered, the main-thread name
  // and id, and how many distinct names are interned.
  const char* GetNameForIdForTesting(PlatformThreadId id);
  bool IsIdRegisteredForTesting(PlatformThreadId id);
  const char* GetMainThreadNameForTesting();
  PlatformThreadId GetMainThreadIdForTesting();
  size_t InternedNameCountForTesting();

 private:
  ThreadIdNameManager();
  ~ThreadIdNameManager() = delete;

  // The interned copy of `name`. Lock held.
  const std::string* InternLocked(const std::string& name);

  Lock lock_;
  std::map<std::string, std::string*> name_to_interned_name_;
  std::map<PlatformThreadId, winsys::HANDLE> thread_id_to_handle_;
  std::map<winsys::HANDLE, const std::string*> thread_handle_to_interned_name_;
  const std::string* main_thread_name_ = nullptr;
  PlatformThreadId main_thread_id_ = 0;
};

}  // namespace base

#endif  // BASE_THREADING_THREAD_ID_NAME_MANAGER_H_
