#include "winsys/process/toolhelp.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "winsys/handles/kernel_object.h"
#include "winsys/process/process_internal.h"
#include "winsys/security/token.h"  // ERROR_BAD_LENGTH

namespace winsys {
namespace {

class SnapshotObject : public KernelObject {
 public:
  std::vector<PROCESSENTRY32W> entries;
  size_t next = 0;  // Under `lock`.
  std::mutex lock;
};

std::string ReadSmallFile(const std::string& path) {
  FILE* file = fopen(path.c_str(), "re");
  if (!file)
    return std::string();
  char buffer[1024];
  const size_t length = fread(buffer, 1, sizeof(buffer), file);
  fclose(file);
  return std::string(buffer, length);
}

// The entry of `pid`; false when the process is gone.
bool ReadEntry(pid_t pid, PROCESSENTRY32W* entry) {
  const std::string folder = "/proc/" + std::to_string(pid);
  const std::string stat = ReadSmallFile(folder + "/stat");
  const size_t open = stat.find('(');
  const size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open)
    return false;
  std::string name = stat.substr(open + 1, close - open - 1);
  // After ")": state, ppid, ... ; num_threads is field 20.
  std::vector<std::string> fields;
  const char* p = stat.c_str() + close + 1;
  while (*p) {
    while (*p == ' ' || *p == '\n')
      ++p;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\n')
      ++p;
    if (p > start)
      fields.emplace_back(start, p);
  }
  if (fields.size() < 18)
    return false;
  char target[4096];
  const ssize_t length = readlink((folder + "/exe").c_str(), target, sizeof(target) - 1);
  if (length > 0) {
    std::string path(target, static_cast<size_t>(length));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.ends_with(kDeleted))
      path.resize(path.size() - kDeleted.size());
    name = path.substr(path.find_last_of('/') + 1);
  }
  *entry = PROCESSENTRY32W();
  entry->dwSize = sizeof(PROCESSENTRY32W);
  entry->th32ProcessID = static_cast<DWORD>(pid);
  entry->th32ParentProcessID = static_cast<DWORD>(strtoul(fields[1].c_str(), nullptr, 10));
  entry->cntThreads = static_cast<DWORD>(strtoul(fields[17].c_str(), nullptr, 10));
  entry->pcPriClassBase = 8;
  const std::u16string wide = process_internal::Utf8ToUtf16(name);
  const size_t copied = std::min<size_t>(wide.size(), MAX_PATH - 1);
  std::copy(wide.begin(), wide.begin() + static_cast<ptrdiff_t>(copied), entry->szExeFile);
  entry->szExeFile[copied] = u'\0';
  return true;
}

std::shared_ptr<SnapshotObject> SnapshotFromHandle(HANDLE handle) {
  auto snapshot = std::dynamic_pointer_cast<SnapshotObject>(ReferenceObjectByHandle(handle));
  if (!snapshot)
    SetLastError(ERROR_INVALID_HANDLE);
  return snapshot;
}

BOOL NextEntry(HANDLE handle, PROCESSENTRY32W* entry, bool first) {
  std::shared_ptr<SnapshotObject> snapshot = SnapshotFromHandle(handle);
  if (!snapshot)
    return 0;
  if (!entry || entry->dwSize != sizeof(PROCESSENTRY32W)) {
    SetLastError(ERROR_BAD_LENGTH);
    return 0;
  }
  std::lock_guard<std::mutex> hold(snapshot->lock);
  if (first)
    snapshot->next = 0;
  if (snapshot->next >= snapshot->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return 0;
  }
  *entry = snapshot->entries[snapshot->next++];
  return 1;
}

}  // namespace

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD process_id) {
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
