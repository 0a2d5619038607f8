// HandleVerifier: the process-wide bookkeeping of which owner holds each
// kernel-object handle, and the exported GetHandleVerifier through which
// every module of the process shares the executable's verifier.
//
// Every ScopedHandle reports the handles it adopts (StartTracking) and gives
// up (StopTracking) and closes through CloseHandle here. A handle tracked
// twice, untracked by an owner that did not track it, or closed behind its
// owner's back stops the process, with the stack traces of the handle's
// tracking and of the verifier's creation kept on the crashing thread's
// stack. Nothing is logged.
//
// The verifier is installed on first use and never destroyed. Only the copy
// in the executable tracks: a module that carries this code but is not the
// executable shares the executable's verifier, and one in a process whose
// executable exports no GetHandleVerifier gets a verifier with tracking off.

#ifndef BASE_WIN_HANDLE_VERIFIER_H_
#define BASE_WIN_HANDLE_VERIFIER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "base/debug/stack_trace.h"
#include "winsys/handles/handles.h"

namespace base {
class Lock;
}

namespace base::win {

// Why a close check stopped the process (kept in the crashing frame).
enum HandleOperation : int32_t {
  kHandleAlreadyTracked = 0,
  kHandleNotTracked = 1,
  kHandleWrongOwner = 2,
  kHandleBeingClosed = 3,
  kHandleBeingClosedByDuplicate = 4,
};

// One tracked handle.
struct HandleRecord {
  const void* owner = nullptr;
  const void* pc1 = nullptr;
  const void* pc2 = nullptr;
  std::unique_ptr<debug::StackTrace> stack;
  uint32_t thread_id = 0;
};

class HandleVerifier {
 public:
  // The slots other modules call through; their order is the contract
  // between modules and must not change.
  // Closes `handle` and answers true; a failing close stops the process.
  // While tracking is on, the close is marked as the verifier's own so the
  // close check lets it pass.
  virtual bool CloseHandle(winsys::HANDLE handle);
  // Records that `owner` adopted `handle`; pc1/pc2 are code addresses the
  // owner gives to find it later. Tracking a handle already tracked stops
  // the process. Does nothing while tracking is off.
  virtual void StartTracking(winsys::HANDLE handle,
                             const void* owner,
                             const void* pc1,
                             const void* pc2);
  // Forgets `handle`. Stops the process when it is not tracked or when
  // another owner tracked it. Does nothing while tracking is off.
  virtual void StopTracking(winsys::HANDLE handle, const void* owner);
  // Turns tracking off for good.
  virtual void Disable();
  // The close check: stops the process when `handle` is still tracked and
  // the close does not come from CloseHandle above on this thread.
  // `operation` is kept in the crashing frame. Nothing while tracking is off.
  virtual void OnHandleBeingClosed(winsys::HANDLE handle, int32_t operation);
  // The base address of the module that holds the verifier's code.
  virtual const void* GetModule() const;

  // Installs `existing`, or a new verifier with tracking `enabled` when
  // `existing` is null, unless a verifier is installed already (which is
  // kept). Thread-safe.
  static void Install(HandleVerifier* existing, bool enabled);

  // The installed verifier, or null before installation.
  static HandleVerifier* Installed();

  // Whether tracking is on.
  bool enabled() const;

  // Number of handles tracked now. For tests.
  size_t TrackedCountForTesting() const;

 protected:
  explicit HandleVerifier(bool enabled);
  // Never destroyed once installed.
  virtual ~HandleVerifier();

 private:
  [[noreturn]] void CrashWithHandleRecord(const HandleRecord* record, int32_t operation) const;

  debug::StackTrace creation_stack_;
  std::atomic<bool> enabled_;
  Lock* lock_;
  std::unordered_map<uintptr_t, HandleRecord> handles_;
};

// The verifier every ScopedHandle of this module uses: the installed one,
// found and installed on first use as described above.
HandleVerifier* GetVerifier();

}  // namespace base::win

extern "C" {
// The process's handle verifier. Exported by the executable so that modules
// loaded into the process share its verifier; installs it on first call.
__attribute__((visibility("default"))) base::win::HandleVerifier* GetHandleVerifier();
}

#endif  // BASE_WIN_HANDLE_VERIFIER_H_
