/*
 * Builds process snapshots from /proc. CreateToolhelp32Snapshot reads each numeric /proc entry
 * into a PROCESSENTRY32W once and stores the list in a SnapshotObject behind a handle.
 * Process32FirstW and Process32NextW then walk that fixed list with one cursor shared by every
 * user of the handle. A process that exits during the scan is skipped, and processes started later
 * never appear.
 */
#include "winsys/process/toolhelp.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "winsys/base/text_util.h"
#include "winsys/handles/kernel_object.h"
#include "winsys/process/process_internal.h"
#include "winsys/security/token.h"  // ERROR_BAD_LENGTH

namespace winsys {
namespace {

class SnapshotObject : public KernelObject {
 public:
  std::vector<PROCESSENTRY32W> entries;
  // Entries are filled before the handle exists and are only read afterward, so only the cursor
  // needs the mutex.
  size_t next = 0;  // Under `lock`.
  std::mutex lock;
};

// The entry of `pid`; false when the process is gone.
bool ReadEntry(pid_t pid, PROCESSENTRY32W* entry) {
  // The name from the stat fields is used only when the executable path cannot be read.
  std::string name;
  const std::vector<std::string> fields = process_internal::ReadStatFields(pid, &name);
  // proc(5): field 4 is the parent's id, field 20 the number of threads.
  const std::optional<uint64_t> parent = process_internal::StatField(fields, 4);
  const std::optional<uint64_t> threads = process_internal::StatField(fields, 20);
  if (!parent || !threads)
    return false;
  // With no slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is kept.
  if (const std::optional<std::string> path = process_internal::ReadExecutablePath(pid))
    name = path->substr(path->find_last_of('/') + 1);
  *entry = PROCESSENTRY32W();
  entry->dwSize = sizeof(PROCESSENTRY32W);
  entry->th32ProcessID = static_cast<DWORD>(pid);
  entry->th32ParentProcessID = static_cast<DWORD>(*parent);
  entry->cntThreads = static_cast<DWORD>(*threads);
  entry->pcPriClassBase = 8;
  const std::u16string wide = Utf8ToUtf16(name);
  // Caps the copy at MAX_PATH - 1 characters so the terminator always fits.
  const size_t copied = std::min<size_t>(wide.size(), MAX_PATH - 1);
  std::copy(wide.begin(), wide.begin() + static_cast<ptrdiff_t>(copied), entry->szExeFile);
  entry->szExeFile[copied] = u'\0';
  return true;
}

std::shared_ptr<SnapshotObject> SnapshotFromHandle(HANDLE handle) {
  // A handle to any other kind of object fails the cast and yields ERROR_INVALID_HANDLE.
  auto snapshot = std::dynamic_pointer_cast<SnapshotObject>(ReferenceObjectByHandle(handle));
  if (!snapshot)
    SetLastError(ERROR_INVALID_HANDLE);
  return snapshot;
}

BOOL NextEntry(HANDLE handle, PROCESSENTRY32W* entry, bool first) {
  std::shared_ptr<SnapshotObject> snapshot = SnapshotFromHandle(handle);
  if (!snapshot)
    return 0;
  // The caller must set dwSize before the call, as with every later entry.
  if (!entry || entry->dwSize != sizeof(PROCESSENTRY32W))
    return process_internal::Fail(ERROR_BAD_LENGTH);
  std::lock_guard<std::mutex> hold(snapshot->lock);
  if (first)
    snapshot->next = 0;
  // Past the end, the cursor stays put, so repeated Next calls keep returning ERROR_NO_MORE_FILES.
  if (snapshot->next >= snapshot->entries.size())
    return process_internal::Fail(ERROR_NO_MORE_FILES);
  *entry = snapshot->entries[snapshot->next++];
  return 1;
}

}  // namespace

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD process_id) {
  // Any other flag set is refused, and process_id is not used.
  if (flags != TH32CS_SNAPPROCESS) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  DIR* proc = opendir("/proc");
  if (!proc) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  auto snapshot = std::make_shared<SnapshotObject>();
  while (dirent* item = readdir(proc)) {
    char* end = nullptr;
    const unsigned long pid = strtoul(item->d_name, &end, 10);
    // "1234" parses fully, while "self" or "." stops early and is skipped; id 0 is skipped too.
    if (!end || *end != '\0' || pid == 0)
      continue;
    PROCESSENTRY32W entry;
    if (ReadEntry(static_cast<pid_t>(pid), &entry))
      snapshot->entries.push_back(entry);
  }
  closedir(proc);
  return CreateHandleForObject(std::move(snapshot));
}

BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  return NextEntry(snapshot, entry, true);
}

BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  return NextEntry(snapshot, entry, false);
}

}  // namespace winsys
