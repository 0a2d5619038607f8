/*
 * Records which owner holds each handle. It crashes, with evidence copied onto the stack, when a
 * handle is tracked twice, untracked when it was never tracked, untracked by the wrong owner, or
 * closed outside the verifier. If this code is in the executable, GetVerifier installs a verifier
 * that is enabled. If the executable exports GetHandleVerifier but this code is in another module,
 * the executable's verifier is shared. If the executable exports none, a disabled verifier is
 * installed. A close hook reports platform closes, so closes of tracked handles that bypass
 * HandleVerifier::CloseHandle are caught.
 */
#include "base/win/handle_verifier.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <string.h>

#include "base/check.h"
#include "base/immediate_crash.h"
#include "base/synchronization/lock.h"

namespace base::win {

namespace {

// Set once, under the verifier lock, and read without it; release and acquire publish the fully
// built verifier.
std::atomic<HandleVerifier*> g_installed{nullptr};

// True only while HandleVerifier::CloseHandle closes a handle on this thread.
thread_local bool t_closing_inside_verifier = false;

// Allocated once and never freed, so every verifier shares the same lock for the life of the
// process.
Lock* GetVerifierLock() {
  static Lock* const lock = new Lock();
  return lock;
}

// The loader's record of the module that holds `address`.
const link_map* ModuleOf(const void* address) {
  Dl_info info;
  link_map* map = nullptr;
  // With RTLD_DL_LINKMAP, dladdr1 fills in the loader's link_map for the object holding the
  // address. A zero result means no loaded object holds it.
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP))
    return nullptr;
  return map;
}

// Its address identifies the module this code was linked into.
void AnchorInThisModule() {}

// The executable's own export "GetHandleVerifier", or null. A lookup through
// the executable's handle also searches the libraries loaded with it, so the
// owner of the symbol found is checked.
void* FindExecutableExport(const link_map** executable) {
  void* self = dlopen(nullptr, RTLD_NOW);
  if (!self)
    return nullptr;
  link_map* map = nullptr;
  void* symbol = nullptr;
  if (dlinfo(self, RTLD_DI_LINKMAP, &map) == 0) {
    symbol = dlsym(self, "GetHandleVerifier");
    if (symbol && ModuleOf(symbol) != map)
      symbol = nullptr;
  }
  // When dlinfo fails, *executable is null and no symbol is returned.
  dlclose(self);
  *executable = map;
  return symbol;
}

void OnCloseHandleHook(winsys::HANDLE handle, winsys::CloseOperation operation) {
  HandleVerifier* verifier = HandleVerifier::Installed();
  if (!verifier)
    return;
  // The hook's close operation is mapped to the verifier's codes, which CrashWithHandleRecord
  // keeps as the crash reason.
  verifier->OnHandleBeingClosed(handle, operation == winsys::CloseOperation::kCloseHandle
                                            ? kHandleBeingClosed
                                            : kHandleBeingClosedByDuplicate);
}

// Keeps `value` in memory up to here, for a crash dump.
template <typename T>
void KeepAlive(const T& value) {
  // The empty asm takes the value's address and clobbers memory, so the compiler must keep the
  // value stored.
  asm volatile("" : : "r"(&value) : "memory");
}

}  // namespace

HandleVerifier::HandleVerifier(bool enabled) : enabled_(enabled), lock_(GetVerifierLock()) {
  handles_.max_load_factor(1.0f);
}

HandleVerifier::~HandleVerifier() = default;

// static
void HandleVerifier::Install(HandleVerifier* existing, bool enabled) {
  AutoLock lock(*GetVerifierLock());
  // A second install, even of a different verifier, changes nothing.
  if (g_installed.load(std::memory_order_acquire))
    return;
  HandleVerifier* verifier = existing;
  if (!verifier) {
    // Only a verifier created here can be enabled; one passed in as existing is shared as it is.
    verifier = new HandleVerifier(enabled);
    // Closes that bypass the verifier are checked only by the tracking copy.
    if (enabled)
      winsys::SetCloseHandleHook(&OnCloseHandleHook);
  }
  g_installed.store(verifier, std::memory_order_release);
}

// static
HandleVerifier* HandleVerifier::Installed() {
  return g_installed.load(std::memory_order_acquire);
}

bool HandleVerifier::enabled() const {
  return enabled_.load(std::memory_order_relaxed);
}

bool HandleVerifier::CloseHandle(winsys::HANDLE handle) {
  if (!enabled()) {
    CHECK(winsys::CloseHandle(handle));
    return true;
  }
  // The flag is saved and restored rather than cleared, so a nested close on the same thread keeps
  // it set while the hook ignores this close.
  const bool was_closing = t_closing_inside_verifier;
  t_closing_inside_verifier = true;
  const winsys::BOOL closed = winsys::CloseHandle(handle);
  t_closing_inside_verifier = was_closing;
  CHECK(closed);
  return true;
}

void HandleVerifier::StartTracking(winsys::HANDLE handle,
                                   const void* owner,
                                   const void* pc1,
                                   const void* pc2) {
  if (!enabled())
    return;
  // Captured before the lock: unwinding may take the loader's lock.
  auto stack = std::make_unique<debug::StackTrace>();
  HandleRecord record;
  record.owner = owner;
  record.pc1 = pc1;
  record.pc2 = pc2;
  record.stack = std::move(stack);
  record.thread_id = static_cast<uint32_t>(gettid());

  AutoLock lock(*lock_);
  // Keyed by the handle's value. try_emplace leaves an existing record in place, so the crash
  // reports where the handle was first tracked.
  auto [it, inserted] = handles_.try_emplace(reinterpret_cast<uintptr_t>(handle));
  if (!inserted)
    CrashWithHandleRecord(&it->second, kHandleAlreadyTracked);
  it->second = std::move(record);
}

void HandleVerifier::StopTracking(winsys::HANDLE handle, const void* owner) {
  if (!enabled())
    return;
  // The removed stack trace is moved out here and destroyed when the function returns, after the
  // lock is released.
  std::unique_ptr<debug::StackTrace> stack;
  {
    AutoLock lock(*lock_);
    auto it = handles_.find(reinterpret_cast<uintptr_t>(handle));
    if (it == handles_.end())
      CrashWithHandleRecord(nullptr, kHandleNotTracked);
    // Example: if owner A tracked the handle, StopTracking(handle, B) crashes with
    // kHandleWrongOwner and A's record.
    if (it->second.owner != owner)
      CrashWithHandleRecord(&it->second, kHandleWrongOwner);
    stack = std::move(it->second.stack);
    handles_.erase(it);
  }
}

void HandleVerifier::Disable() {
  enabled_.store(false, std::memory_order_relaxed);
}

void HandleVerifier::OnHandleBeingClosed(winsys::HANDLE handle, int32_t operation) {
  // Closes made inside CloseHandle are expected and ignored. After Disable nothing is checked.
  if (!enabled() || t_closing_inside_verifier)
    return;
  AutoLock lock(*lock_);
  auto it = handles_.find(reinterpret_cast<uintptr_t>(handle));
  // Untracked handles may close freely; only a tracked one crashes.
  if (it != handles_.end())
    CrashWithHandleRecord(&it->second, operation);
}

const void* HandleVerifier::GetModule() const {
  Dl_info info;
  // dli_fbase is the load address of the module holding this code.
  if (!dladdr(reinterpret_cast<const void*>(&AnchorInThisModule), &info))
    return nullptr;
  return info.dli_fbase;
}

size_t HandleVerifier::TrackedCountForTesting() const {
  AutoLock lock(*lock_);
  return handles_.size();
}

// noinline gives the function a frame of its own for the copies below.
__attribute__((noinline)) void HandleVerifier::CrashWithHandleRecord(const HandleRecord* record,
                                                                     int32_t operation) const {
  // Copies on this frame's stack, where a crash dump keeps them.
  int32_t operation_copy = operation;
  const void* creation_frames[debug::StackTrace::kMaxTraces] = {};
  const std::span<const void* const> creation = creation_stack_.addresses();
  memcpy(creation_frames, creation.data(), creation.size_bytes());
  uint64_t creation_count = creation.size();
  const void* record_frames[debug::StackTrace::kMaxTraces] = {};
  uint64_t record_count = 0;
  // With no record, or a record whose stack was moved out, record_count stays 0.
  if (record && record->stack) {
    const std::span<const void* const> frames = record->stack->addresses();
    memcpy(record_frames, frames.data(), frames.size_bytes());
    record_count = frames.size();
  }
  KeepAlive(operation_copy);
  KeepAlive(creation_frames);
  KeepAlive(creation_count);
  KeepAlive(record_frames);
  KeepAlive(record_count);
  IMMEDIATE_CRASH();
}

HandleVerifier* GetVerifier() {
  if (HandleVerifier* verifier = HandleVerifier::Installed())
    return verifier;
  const link_map* executable = nullptr;
  void* symbol = FindExecutableExport(&executable);
  // The executable exports no verifier, so a disabled one is installed and the close hook is never
  // set.
  if (!symbol) {
    HandleVerifier::Install(nullptr, false);
  } else if (ModuleOf(reinterpret_cast<const void*>(&AnchorInThisModule)) == executable) {
    HandleVerifier::Install(nullptr, true);
  } else {
    // Another module's copy: share the executable's verifier.
    auto* get_verifier = reinterpret_cast<HandleVerifier* (*)()>(symbol);
    HandleVerifier::Install(get_verifier(), false);
  }
  return HandleVerifier::Installed();
}

}  // namespace base::win

// C linkage gives the export a plain name. FindExecutableExport, in any module, can then find the
// executable's copy and share its verifier.
extern "C" base::win::HandleVerifier* GetHandleVerifier() {
  return base::win::GetVerifier();
}
