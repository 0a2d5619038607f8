#include "winsys/files/mapped_view_copy.h"

#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace winsys {
namespace {

// The copy running on this thread: the bytes whose loss it answers for, and
// where it resumes when one is lost.
struct CopyGuard {
  uintptr_t destination_begin;
  uintptr_t destination_end;
  uintptr_t source_begin;
  uintptr_t source_end;
  sigjmp_buf resume;
};

// Read by the SIGBUS handler on the thread that faulted. Nothing the compiler
// can see reads it between arming and clearing (memcpy is known not to), so
// a plain variable loses the arming store at -O2; an atomic, fenced against
// the signal on both sides of the copy, keeps it. Initial-exec TLS: the
// handler must not allocate the slot of a thread that never copied.
[[gnu::tls_model("initial-exec")]] constinit thread_local std::atomic<CopyGuard*> t_guard{nullptr};

struct sigaction g_previous_action;

bool Within(uintptr_t address, uintptr_t begin, uintptr_t end) {
  return address >= begin && address < end;
}

void OnBusError(int signal_number, siginfo_t* info, void* context) {
  // Only a fault the kernel raised names an address (si_code > 0).
  const bool fault = info && info->si_code > 0;
  if (fault) {
    CopyGuard* guard = t_guard.load(std::memory_order_relaxed);
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    if (guard && (Within(address, guard->destination_begin, guard->destination_end) ||
                  Within(address, guard->source_begin, guard->source_end))) {
      siglongjmp(guard->resume, 1);
    }
  }
  if (g_previous_action.sa_flags & SA_SIGINFO) {
    g_previous_action.sa_sigaction(signal_number, info, context);
    return;
  }
  // A sent signal may be ignored; a fault cannot (the access would only
  // fault again), and without this handler the kernel ends the process.
  if (g_previous_action.sa_handler == SIG_IGN && !fault)
    return;
  if (g_previous_action.sa_handler == SIG_DFL || g_previous_action.sa_handler == SIG_IGN) {
    // Pending until this handler returns; a fault also strikes again then.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    return;
  }
  g_previous_action.sa_handler(signal_number);
}

void InstallBusErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = &OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous_action);
  });
}

// Out of line, so that the copy stays one call between the fences below even
// when everything around it is inlined (LTO included).
[[gnu::noinline]] void CopyBytes(void* destination, const void* source, size_t size) {
  std::memcpy(destination, source, size);
}

}  // namespace

bool CopyToMappedView(void* destination, const void* source, size_t size) {
  if (size == 0)
    return true;
  InstallBusErrorHandler();
  // Filled before sigsetjmp: nothing that the jump back reads changes after it.
  CopyGuard guard;
  guard.destination_begin = reinterpret_cast<uintptr_t>(destination);
  guard.destination_end = guard.destination_begin + size;
  guard.source_begin = reinterpret_cast<uintptr_t>(source);
  guard.source_end = guard.source_begin + size;
  // Saving the signal mask lets the jump unblock SIGBUS again.
  if (sigsetjmp(guard.resume, 1) != 0) {
    t_guard.store(nullptr, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    SetLastError(ERROR_SWAPERROR);
    return false;
  }
  t_guard.store(&guard, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  CopyBytes(destination, source, size);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_guard.store(nullptr, std::memory_order_relaxed);
  return true;
}

}  // namespace winsys
