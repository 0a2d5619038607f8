/*
 * Sends a child's full exit code back to the process that started it and restores the handles it
 * inherited. A constructor runs before main and reads two environment variables. It accepts each
 * only when the pid inside equals this process's pid, and unsets both. The exit variable names a
 * pipe descriptor kept in g_exit_fd; ExitProcess, RaiseException, ReturnFromMain and the on_exit
 * hook each write a pid-and-code record to it. The handle variable lists descriptors that are
 * wrapped in kernel objects and registered at the handle values given.
 */
#include "winsys/process/exit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "winsys/files/files.h"
#include "winsys/handles/kernel_object.h"
#include "winsys/process/process_internal.h"

namespace winsys {
namespace {

using process_internal::ExitRecord;

// Stays -1 until TakeExitChannel accepts a FIFO; it is stored once before main and only read
// afterwards.
std::atomic<int> g_exit_fd{-1};

void WriteExitRecord(DWORD code) {
  const int fd = g_exit_fd.load(std::memory_order_acquire);
  if (fd < 0)
    return;
  // One write of the whole record; a failed write is ignored because the process is ending.
  const ExitRecord record = {static_cast<uint32_t>(getpid()), code};
  [[maybe_unused]] ssize_t ignored = write(fd, &record, sizeof(record));
}

// exit() and a return from main come through here with the whole int.
void OnExit(int status, void*) {
  WriteExitRecord(static_cast<DWORD>(status));
}

// Rejects empty text and text over 16 characters, the longest 64-bit value in hex. The copy gives
// strtoull a terminated string, and any character left unparsed fails the parse.
bool ParseNumber(std::string_view text, int base, uint64_t* value) {
  if (text.empty() || text.size() > 16)
    return false;
  const std::string copy(text);
  char* end = nullptr;
  *value = strtoull(copy.c_str(), &end, base);
  return end && *end == '\0';
}

// Splits `text` at the first `separator`.
std::string_view Take(std::string_view* text, char separator) {
  // Without a separator, the whole text is the head and the rest becomes empty. For example,
  // "3:0000004321" gives "3" and leaves "0000004321".
  const size_t at = text->find(separator);
  std::string_view head = text->substr(0, at);
  *text = at == std::string_view::npos ? std::string_view() : text->substr(at + 1);
  return head;
}

bool MeantForThisProcess(std::string_view pid_text) {
  uint64_t pid = 0;
  // The launcher writes the pid as ten zero-padded digits, for example "0000004321", which base 10
  // reads as 4321. A variable carried into any other process fails this test.
  return ParseNumber(pid_text, 10, &pid) && pid == static_cast<uint64_t>(getpid());
}

void TakeExitChannel() {
  const char* value = getenv(process_internal::kExitCodeFdVariable);
  if (!value)
    return;
  std::string_view text = value;
  uint64_t fd = 0;
  const bool parsed = ParseNumber(Take(&text, ':'), 10, &fd);
  // The descriptor must be at most 1024 and refer to a pipe. Close-on-exec keeps it from reaching
  // this program's own children.
  if (parsed && MeantForThisProcess(text) && fd <= 1024) {
    struct stat info;
    if (fstat(static_cast<int>(fd), &info) == 0 && S_ISFIFO(info.st_mode)) {
      fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
      g_exit_fd.store(static_cast<int>(fd), std::memory_order_release);
      on_exit(&OnExit, nullptr);
    }
  }
  // Removed whether or not the channel was accepted.
  unsetenv(process_internal::kExitCodeFdVariable);
}

void TakeInheritedHandles() {
  const char* value = getenv(process_internal::kInheritedHandlesVariable);
  if (!value)
    return;
  std::string_view text = value;
  // The format is the pid, then ';'-separated fd:handle:kind:access items with handle and access
  // in hex, for example "0000004321;4:1a4:f:120089".
  if (MeantForThisProcess(Take(&text, ';'))) {
    while (!text.empty()) {
      std::string_view item = Take(&text, ';');
      uint64_t fd = 0, handle = 0, access = 0;
      const bool fd_ok = ParseNumber(Take(&item, ':'), 10, &fd);
      const bool handle_ok = ParseNumber(Take(&item, ':'), 16, &handle);
      const std::string_view kind = Take(&item, ':');
      const bool access_ok = ParseNumber(item, 16, &access);
      // A malformed item, or a descriptor above 1024, is skipped and the remaining items are still
      // processed.
      if (!fd_ok || !handle_ok || !access_ok || fd > 1024)
        continue;
      const int descriptor = static_cast<int>(fd);
      if (fcntl(descriptor, F_SETFD, FD_CLOEXEC) != 0)
        continue;
      std::shared_ptr<KernelObject> object;
      if (kind == "f")
        object = CreateFileObjectForDescriptor(descriptor, static_cast<DWORD>(access));
      else if (kind == "p")
        object = process_internal::AdoptProcessDescriptor(descriptor, static_cast<DWORD>(access));
      // A kind other than "f" or "p", or a failed wrap, leaves no object, so the descriptor is
      // closed here.
      if (!object) {
        close(descriptor);
        continue;
      }
      // A value already taken drops the object, which closes the descriptor.
      CreateHandleForObjectAt(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)),
                              std::move(object), HANDLE_FLAG_INHERIT);
    }
  }
  unsetenv(process_internal::kInheritedHandlesVariable);
}

// Before main, while the program is still single-threaded.
__attribute__((constructor)) void StartProcess() {
  // Both run before main, with the exit channel taken first.
  TakeExitChannel();
  TakeInheritedHandles();
}

}  // namespace

void ExitProcess(UINT exit_code) {
  // The record goes out before _exit. Because _exit skips on_exit handlers, OnExit sends no second
  // record.
  WriteExitRecord(exit_code);
  fflush(nullptr);
  _exit(static_cast<int>(exit_code));
}

void RaiseException(DWORD exception_code,
                    DWORD exception_flags,
                    DWORD number_of_arguments,
                    const uintptr_t* arguments) {
  // Kept where a crash dump finds them.
  volatile uintptr_t kept[EXCEPTION_MAXIMUM_PARAMETERS + 2] = {};
  kept[0] = exception_code;
  kept[1] = exception_flags;
  for (DWORD i = 0; arguments && i < number_of_arguments && i < EXCEPTION_MAXIMUM_PARAMETERS; ++i)
    kept[i + 2] = arguments[i];
  // The empty asm takes the array's address and clobbers memory, so the stores above cannot be
  // removed as dead.
  asm volatile("" : : "r"(kept) : "memory");
  WriteExitRecord(exception_code);
  // The record carries the full 32-bit code, while the exit status keeps only its low 8 bits.
  _exit(static_cast<int>(exception_code));
}

int ReturnFromMain(DWORD exit_code) {
  // The return from main then calls exit with this value. That runs OnExit, which sends the same
  // code again.
  WriteExitRecord(exit_code);
  return static_cast<int>(exit_code);
}

bool HasExitCodeChannel() {
  // True only after TakeExitChannel accepted a descriptor.
  return g_exit_fd.load(std::memory_order_acquire) >= 0;
}

}  // namespace winsys
